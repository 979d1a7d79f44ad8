#include "app/cell_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/failure.h"
#include "app/output_names.h"
#include "app/termination.h"
#include "writers/bmp_writer.h"
#include "writers/file_identity.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"
#include "writers/webp_writer.h"

namespace {

// A side of the sheet as a picture size, or -1 when it does not fit in 32 bits.
int32_t SheetSide(int64_t side) { return side > INT32_MAX ? -1 : static_cast<int32_t>(side); }

SheetLayout LayoutOf(const CaptureSettings& settings, const CapturePlan& plan, int32_t header) {
  return SheetLayout{plan.columns, plan.rowCount, plan.cellPixelWidth, plan.cellPixelHeight,
                     settings.gap, header, plan.sheetSlack};
}

int32_t PictureWidth(const CapturePlan& plan) {
  return plan.pictureRect.right - plan.pictureRect.left;
}

int32_t PictureHeight(const CapturePlan& plan) {
  return plan.pictureRect.bottom - plan.pictureRect.top;
}

}  // namespace

SheetSink::SheetSink(const CaptureSettings& settings, const CapturePlan& plan,
                     StampPainter& stamps, const SheetHeader* header, std::string path)
    : settings_(settings),
      path_(path.empty() ? settings.outputPath.c_str() : std::move(path)),
      plan_(plan),
      stamps_(stamps),
      header_(header),
      layout_(LayoutOf(settings, plan, header != nullptr ? header->height() : 0)) {}

int64_t SheetSink::SheetWidth(const CaptureSettings& settings, const CapturePlan& plan) {
  return LayoutOf(settings, plan, 0).Width();
}

int64_t SheetSink::SheetHeight(const CaptureSettings& settings, const CapturePlan& plan,
                               int32_t headerHeight) {
  return LayoutOf(settings, plan, headerHeight).Height();
}

bool SheetSink::Create() {
  if (!sheet_.Create(SheetSide(layout_.Width()), SheetSide(layout_.Height()), 24, nullptr)) {
    return false;
  }
  // The new sheet is already black: its pages are first touched when cells are put, spread over
  // the walk instead of all before it.
  if (settings_.sheetColour != 0) {
    sheet_.FillRect(0, 0, sheet_.width(), sheet_.height(), settings_.sheetColour);
  }
  if (header_ != nullptr) header_->Draw(sheet_);
  StartStream();
  return true;
}

// The rows of a JPEG sheet are compressed as the walk finishes them, so that the end of the run
// has little left to compress. A stream that cannot start or goes wrong is given up quietly;
// Finish then writes the sheet whole, as it would without one, with its own messages.
void SheetSink::StartStream() {
  if (settings_.format != OutputFormat::Jpeg) return;
  const char* target = OpenablePath(path_.c_str());
  if (SameFile(target, settings_.inputPath.c_str())) return;  // refused by SaveImage
  streaming_ = stream_.Begin(sheet_, target, settings_.quality, settings_.progressive);
}

// The walk goes row by row, so once it is past the last cell of a row, every row of the sheet
// above the next row of cells is final: nothing later paints there, but for what the stamps'
// glyphs may reach above their cells.
void SheetSink::WalkedPast(const PlannedCell& cell) {
  if (!streaming_ || !cell.endsRow) return;
  const int64_t end = layout_.CellTop(cell.row + 1) - stamps_.ReachAbove();
  if (end <= 0) return;
  streaming_ = stream_.WriteRows(static_cast<int32_t>(std::min<int64_t>(end, sheet_.height())));
}

CellPlace SheetSink::Place(const PlannedCell& cell) const {
  // Within 32 bits: the sheet was made, so every cell's corner lies inside it.
  return CellPlace{path_,
                   static_cast<int32_t>(layout_.CellLeft(cell.column)) + plan_.pictureRect.left,
                   static_cast<int32_t>(layout_.CellTop(cell.row)) + plan_.pictureRect.top,
                   PictureWidth(plan_), PictureHeight(plan_)};
}

bool SheetSink::Put(const PlannedCell& cell, Surface& picture) {
  if (picture.IsEmpty()) return true;
  // Within 32 bits: the sheet was made, so every cell's corner lies inside it.
  const auto cellX = static_cast<int32_t>(layout_.CellLeft(cell.column));
  const auto cellY = static_cast<int32_t>(layout_.CellTop(cell.row));
  sheet_.CopyRect(cellX + plan_.pictureRect.left, cellY + plan_.pictureRect.top, picture, 0, 0,
                  PictureWidth(plan_), PictureHeight(plan_));
  stamps_.Paint(sheet_, cell.position, cellX, cellY, plan_.cellPixelWidth, plan_.cellPixelHeight);
  return true;
}

bool SheetSink::Finish() {
  if (streaming_ && stream_.Finish()) return true;
  streaming_ = false;
  return SaveImage(settings_, path_.c_str(), sheet_);
}

FrameFileSink::FrameFileSink(const CaptureSettings& settings, const CapturePlan& plan,
                             StampPainter& stamps)
    : settings_(settings), plan_(plan), stamps_(stamps) {}

CellPlace FrameFileSink::Place(const PlannedCell& cell) const {
  return CellPlace{FrameFileName(settings_.outputPath.c_str(), cell.index, settings_.format), 0, 0,
                   PictureWidth(plan_), PictureHeight(plan_)};
}

bool FrameFileSink::Put(const PlannedCell& cell, Surface& picture) {
  if (picture.IsEmpty()) return true;
  stamps_.Paint(picture, cell.position, 0, 0, PictureWidth(plan_), PictureHeight(plan_));
  const std::string name = FrameFileName(settings_.outputPath.c_str(), cell.index, settings_.format);
  return SaveImage(settings_, name.c_str(), picture);
}

bool SaveImage(const CaptureSettings& settings, const char* path, const Surface& picture) {
  const char* target = OpenablePath(path);
  if (SameFile(target, settings.inputPath.c_str())) {
    TellFailure({{}, path, ConsoleText(Tr("not written, it is the input file"))});
    return false;
  }
  errno = 0;
  bool saved = false;
  switch (settings.format) {
    case OutputFormat::Bmp:
      saved = SaveBmp(picture, target);
      break;
    case OutputFormat::Jpeg:
      saved = SaveJpeg(picture, target, settings.quality, settings.progressive) != 0;
      break;
    case OutputFormat::Png:
      saved = SavePng(picture, target, 6, 0, kTransparentColour);
      break;
    case OutputFormat::Webp:
      saved = SaveWebp(picture, target, settings.quality, settings.quality >= 100);
      break;
  }
  const int reason = errno != 0 ? errno : EIO;
  // With -n a picture that came to exist while this one was made is kept.
  if (!saved && reason == EEXIST && settings.noClobber) {
    ReportProblem(path, Tr("exists, kept (-n)"));
    return true;
  }
  if (!saved) TellFailure({{}, path, ConsoleText(Tr("cannot write: %s"), OutputFailureText(reason))});
  return saved;
}

const char* OutputFailureText(int error) {
  switch (error) {
    case ELOOP:
      return Tr("a symbolic link is at that name, and no picture is written through one");
    case EEXIST:
      return Tr("something other than a regular file is at that name");
    default:
      return std::strerror(error);
  }
}
