/*
 * Checks a capture's settings and plan before cells are decoded, and turns what it finds into
 * warnings or refusals. The range, small-cell and sheet-width parts only warn, and the run goes
 * on. The size, cell-count and output parts can refuse: their Report functions return false, which
 * the caller takes as the signal to stop. Finding is mostly kept apart from telling: one function
 * returns a plain result and its Report partner words it. The size check is arithmetic alone,
 * while the output check asks the file system, so its answer holds only for the moment it was
 * asked.
 */
#include "app/capture_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/cell_sink.h"
#include "app/option_values.h"
#include "app/console.h"
#include "app/failure.h"
#include "imaging/media_time.h"
#include "imaging/surface.h"
#include "writers/output_file.h"
#include "writers/webp_writer.h"

namespace {

// The largest side a picture of the format may have; 0 where only memory bounds it.
int64_t MaxSideOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Jpeg:
      return 65500;
    case OutputFormat::Webp:
      return kMaxWebpSide;
    case OutputFormat::Bmp:
    case OutputFormat::Png:
      break;
  }
  // Reached for BMP and PNG. Whoever uses the result has to test for 0 before comparing, or every
  // side would count as too large.
  return 0;
}

// Where a file of path goes: the folder part of it, "." for a bare name.
std::string FolderOf(const char* path) {
  // Splits at the last slash: "out/a.png" gives "out", "/a.png" gives "/" and "a.png" gives ".".
  // The root is a case of its own because the text before its slash is empty.
  const std::string text = path;
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

}  // namespace

std::vector<RangeNote> RangeNotes(const CaptureSettings& settings, int64_t earliest, int64_t latest,
                                  const CapturePlan& plan) {
  std::vector<RangeNote> notes;
  // A share of the length is worked out as the plan does; milliseconds are taken as unsigned.
  const auto length = static_cast<int64_t>(static_cast<uint64_t>(latest) - static_cast<uint64_t>(earliest));
  // A share of zero or more wins over the milliseconds; a negative one means that no share was
  // set. Read as unsigned, -1 ms becomes 4294967295 ms, a very late time and not one before the
  // video.
  const auto given = [&](int32_t ms, int32_t share) {
    return share >= 0 ? TimeUnits(ms, share, earliest, length)
                      : static_cast<uint32_t>(ms) * kMediaTimePerMillisecond;
  };
  const int64_t start = given(settings.startMs, settings.startShare);
  const int64_t end = given(settings.endMs, settings.endShare);
  const int64_t startMs = start / kMediaTimePerMillisecond;
  const int64_t endMs = end / kMediaTimePerMillisecond;
  const int64_t usedStart = plan.start / kMediaTimePerMillisecond;
  const int64_t usedEnd = plan.end / kMediaTimePerMillisecond;
  // The time used comes from the plan and is not worked out again here, so the note tells what the
  // run will really do. A start exactly at latest gets no note.
  if (start > latest) {
    notes.push_back({"-st", RangeNote::Kind::PastTheEnd, startMs, usedStart});
  }
  // One chain, so the end gets one note at most. An end of 0 gets no note for lying before the
  // start. The comparison is with the plan's start, not the one given: with a planned start of 50
  // s, an end of 30 s is noted and one of 50 s is not.
  if (end > latest) {
    notes.push_back({"-ed", RangeNote::Kind::PastTheEnd, endMs, usedEnd});
  } else if (end != 0 && end < plan.start) {
    notes.push_back({"-ed", RangeNote::Kind::BeforeTheStart, endMs, usedEnd});
  }
  return notes;
}

void ReportRangeNotes(const std::vector<RangeNote>& notes, int64_t latest) {
  const std::string length = TimeText(latest / kMediaTimePerMillisecond);
  for (const RangeNote& note : notes) {
    if (note.kind == RangeNote::Kind::PastTheEnd) {
      ReportProblem(note.option, Tr("%s is past the end of the video (%s); %s is used"),
                    TimeText(note.givenMs).c_str(), length.c_str(), TimeText(note.usedMs).c_str());
    } else {
      ReportProblem(note.option, Tr("%s is before the start; %s is used"),
                    TimeText(note.givenMs).c_str(), TimeText(note.usedMs).c_str());
    }
  }
}

void ReportSmallCells(const CaptureSettings& settings, const CapturePlan& plan) {
  if (!settings.cellWidthGiven && !settings.cellHeightGiven) return;
  const bool narrow = plan.cellPixelWidth < kSmallestUsefulCellSide;
  if (!narrow && plan.cellPixelHeight >= kSmallestUsefulCellSide) return;
  // Picks the option to name. With both given, 4 x 100 names -w and 100 x 4 names -h. With one
  // given, that one is named even if the other side is the small one, because the given side led
  // to it.
  const bool byWidth = settings.cellWidthGiven && (narrow || !settings.cellHeightGiven);
  ReportProblem(byWidth ? "-w" : "-h",
                Tr("cells of %d x %d pixels are under %d pixels a side"), plan.cellPixelWidth,
                plan.cellPixelHeight, kSmallestUsefulCellSide);
}

int64_t UnmetSheetWidth(const CaptureSettings& settings, const CapturePlan& plan) {
  // Frame files have no sheet to measure, and a thumbnail size also turns the comparison off.
  if (settings.sheetWidth <= 0 || settings.singleFrames || settings.thumbSize > 0) return 0;
  const int64_t width = SheetSink::SheetWidth(settings, plan);
  return width == settings.sheetWidth ? 0 : width;
}

void ReportSheetWidth(const CaptureSettings& settings, const CapturePlan& plan) {
  const int64_t width = UnmetSheetWidth(settings, plan);
  if (width == 0) return;
  ReportProblem("-W", Tr("%d pixels do not hold %d columns and their gaps; the sheet is %lld pixels wide"),
                settings.sheetWidth, plan.columns, static_cast<long long>(width));
}

SizeCheck CheckPictureSizes(const CaptureSettings& settings, const CapturePlan& plan,
                            int32_t headerHeight) {
  SizeCheck check;
  check.width = plan.pictureRect.right - plan.pictureRect.left;
  check.height = plan.pictureRect.bottom - plan.pictureRect.top;
  // Frame files and sheets both need the cell's picture, so it is tested first, before any limit
  // of the format.
  if (!Surface::Fits(check.width, check.height, 24)) {
    check.problem = SizeCheck::Problem::Cell;
    return check;
  }
  check.maxSide = MaxSideOf(settings.format);
  const bool withinFormat =
      check.maxSide == 0 || (check.width <= check.maxSide && check.height <= check.maxSide);
  if (settings.singleFrames) {
    if (!withinFormat) check.problem = SizeCheck::Problem::FormatFrames;
    return check;
  }
  // From here the record holds the sheet's size in place of the picture's, so a report shows the
  // sheet's numbers. A JPEG sheet 70000 pixels wide that passes Fits ends as FormatSheet, since
  // 70000 is over 65500; the same sheet as PNG has a maxSide of 0 and passes.
  check.width = SheetSink::SheetWidth(settings, plan);
  check.height = SheetSink::SheetHeight(settings, plan, headerHeight);
  if (!Surface::Fits(check.width, check.height, 24)) {
    check.problem = SizeCheck::Problem::Sheet;
  } else if (check.maxSide > 0 && (check.width > check.maxSide || check.height > check.maxSide)) {
    check.problem = SizeCheck::Problem::FormatSheet;
  }
  return check;
}

bool ReportCellCount(const CaptureSettings& settings, const CapturePlan& plan) {
  const uint64_t cells = GridCells(plan);
  // The bound is at least 1: a setting of 0 still lets one cell through, and a negative one cannot
  // turn into a huge unsigned bound. With 100 allowed, 100 cells pass and 101 are refused.
  if (cells <= static_cast<uint64_t>(std::max(settings.maxCells, 1))) return true;
  TellFailure({{}, {},
               ConsoleText(settings.singleFrames
                               ? Tr("%llu frame files are more than -maxcells allows (%d); refused")
                               : Tr("%llu cells are more than -maxcells allows (%d); refused"),
                           static_cast<unsigned long long>(cells), settings.maxCells)});
  return false;
}

bool ReportSizeCheck(const SizeCheck& check, const CaptureSettings& settings,
                     const CapturePlan& plan) {
  // Used for the two sheet problems alone; the others concern cells or a whole set of frame files,
  // not one named file.
  const char* name = settings.outputPath.c_str();
  const auto width = static_cast<long long>(check.width);
  const auto height = static_cast<long long>(check.height);
  switch (check.problem) {
    case SizeCheck::Problem::None:
      return true;
    case SizeCheck::Problem::Cell:
      // Shown as given: a size past 32 bits reads as the number the user wrote.
      TellFailure({{}, {},
                   ConsoleText(Tr("no picture can be made for cells of %u x %u pixels"),
                               static_cast<uint32_t>(plan.cellPixelWidth),
                               static_cast<uint32_t>(plan.cellPixelHeight))});
      return false;
    case SizeCheck::Problem::Sheet:
      TellFailure({JapaneseMessages() ? "error CreateDIB\n" : "", name,
                   ConsoleText(Tr("a sheet of %lld x %lld pixels is too large to make"), width, height)});
      return false;
    case SizeCheck::Problem::FormatFrames:
      TellFailure({{}, {},
                   ConsoleText(Tr("pictures of %lld x %lld pixels are larger than %s allows (%lld a side)"), width,
                               height, FormatName(settings.format), static_cast<long long>(check.maxSide))});
      return false;
    case SizeCheck::Problem::FormatSheet:
      TellFailure({{}, name,
                   ConsoleText(Tr("a sheet of %lld x %lld pixels is larger than %s allows (%lld a side)"), width,
                               height, FormatName(settings.format), static_cast<long long>(check.maxSide))});
      return false;
  }
  // Reached only by a value outside the enum, which is refused like a problem.
  return false;
}

namespace {

// The file named (shown as name, opened at path) can be made, or with fileToo false only files
// in its folder.
OutputCheck CheckOutput(const char* name, const char* path, bool fileToo) {
  OutputCheck check;
  if (fileToo) {
    check.reason = OutputNameRefusal(path);
    if (check.reason != 0) {
      check.subject = name;
      return check;
    }
  }
  struct stat info;
  // A failing stat is no refusal here: the file may simply not exist yet, and the folder check
  // below then decides.
  if (fileToo && stat(path, &info) == 0) {
    // Returns with reason 0 and leaves the folder unchecked, since writing to an existing device
    // or FIFO needs no new entry beside it.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return check;
    // errno is read only right after access has failed, so it holds that call's reason. A writable
    // file passes but still goes on to the folder check.
    check.reason = S_ISDIR(info.st_mode) ? EISDIR : access(path, W_OK) != 0 ? errno : 0;
    if (check.reason != 0) {
      check.subject = name;
      return check;
    }
  }
  const std::string folder = FolderOf(path);
  // The first reason found is kept: the folder cannot be looked up, is no folder, or lacks the
  // write and search permissions that making an entry in it takes.
  if (stat(folder.c_str(), &info) != 0) {
    check.reason = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    check.reason = ENOTDIR;
  } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
    check.reason = errno;
  }
  if (check.reason != 0) {
    check.folder = true;
    check.subject = folder;
  }
  return check;
}

}  // namespace

OutputCheck CheckOutputs(const CaptureSettings& settings) {
  // With frame files the path is not itself checked as a file, only the folder part of it.
  OutputCheck check = CheckOutput(settings.outputPath.c_str(),
                                  OpenablePath(settings.outputPath.c_str()), !settings.singleFrames);
  // The track and the cells' data are files of their own, wherever they go.
  for (const std::string& description : {settings.trackPath, settings.cellDataPath}) {
    // Each check replaces the record, so the loop stops at the first problem; going on would let a
    // later good path wipe it out.
    if (check.reason != 0) break;
    if (!description.empty()) check = CheckOutput(description.c_str(), description.c_str(), true);
  }
  return check;
}

bool ReportOutputCheck(const OutputCheck& check) {
  if (check.reason == 0) return true;
  if (check.folder) {
    TellFailure({{}, check.subject,
                 ConsoleText(Tr("the output folder cannot take files: %s"), std::strerror(check.reason))});
  } else {
    TellFailure({{}, check.subject, ConsoleText(Tr("cannot write: %s"), OutputFailureText(check.reason))});
  }
  return false;
}

void ReportNoMemory(const char* transcriptLine, const char* subject, int64_t width,
                    int64_t height) {
  // ENOMEM is named directly, so the text does not depend on what errno holds by now.
  TellFailure({JapaneseMessages() ? transcriptLine : "", subject,
               ConsoleText(Tr("cannot make a picture of %lld x %lld pixels: %s"), static_cast<long long>(width),
                           static_cast<long long>(height), std::strerror(ENOMEM))});
}
