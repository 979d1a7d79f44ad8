// Where the cells of a run go: into one sheet written once the walk is over, or each into a file
// of its own.
#pragma once

#include <cstdint>
#include <string>

#include "app/capture_plan.h"
#include "app/settings.h"
#include "app/sheet_header.h"
#include "app/sheet_layout.h"
#include "app/stamp_painter.h"
#include "app/text_buffer.h"
#include "imaging/surface.h"
#include "writers/jpeg_writer.h"

// Where a cell's picture lies: the file that holds it and its rectangle there (for a sheet, the
// picture inside its cell; for a frame file, the whole picture).
struct CellPlace {
  std::string file;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

class CellSink {
 public:
  virtual ~CellSink() = default;

  // Where the cell's picture goes (or would have gone, for a cell that got none).
  virtual CellPlace Place(const PlannedCell& cell) const = 0;

  // Puts the picture made for cell (the plan's picture size, or empty when the resampler made
  // none: then nothing is put). The stamp, when the settings draw one, is painted with it. False
  // when the cell was not kept: its file could not be written.
  virtual bool Put(const PlannedCell& cell, Surface& picture) = 0;

  // Told of every cell of the walk, in walk order, once the walk is past it, whether a picture
  // was put for it or not.
  virtual void WalkedPast(const PlannedCell& /*cell*/) {}

  // Writes what waits for the end of the walk; false when it could not be written.
  virtual bool Finish() = 0;
};

// The cells laid out on one 24-bit sheet of columns x rowCount cells, with the settings' gap
// between and around them and the header above them when one is given; the sheet's colour
// (black unless set) where no picture is put. Written to the output path by Finish; a JPEG sheet
// is compressed row of cells by row of cells as the walk finishes them, where it can be.
class SheetSink final : public CellSink {
 public:
  // header, when not null, must be prepared for the sheet's width (SheetWidth) and outlive the
  // sink. The sheet is written to path, or when that is empty to the settings' output path.
  SheetSink(const CaptureSettings& settings, const CapturePlan& plan, StampPainter& stamps,
            const SheetHeader* header = nullptr, std::string path = {});

  // The width of the sheet of the settings and plan, which the header is laid out for.
  static int64_t SheetWidth(const CaptureSettings& settings, const CapturePlan& plan);
  // Its height with a header of headerHeight pixels above the grid (0: none).
  static int64_t SheetHeight(const CaptureSettings& settings, const CapturePlan& plan,
                             int32_t headerHeight);

  // Makes the blank sheet with its header; false when a sheet of that size cannot be had.
  bool Create();

  CellPlace Place(const PlannedCell& cell) const override;
  bool Put(const PlannedCell& cell, Surface& picture) override;
  void WalkedPast(const PlannedCell& cell) override;
  bool Finish() override;

 private:
  void StartStream();

  const CaptureSettings& settings_;
  std::string path_;
  const CapturePlan& plan_;
  StampPainter& stamps_;
  const SheetHeader* header_;
  SheetLayout layout_;
  Surface sheet_;
  // Declared after the sheet it reads, so that it is given up before the sheet goes.
  JpegStream stream_;
  bool streaming_ = false;
};

// Each cell in a file of its own: the output path followed by the cell's number in four digits
// or more and the format's extension.
class FrameFileSink final : public CellSink {
 public:
  FrameFileSink(const CaptureSettings& settings, const CapturePlan& plan, StampPainter& stamps);

  CellPlace Place(const PlannedCell& cell) const override;
  bool Put(const PlannedCell& cell, Surface& picture) override;
  bool Finish() override { return true; }

 private:
  const CaptureSettings& settings_;
  const CapturePlan& plan_;
  StampPainter& stamps_;
};

// The reason told for a picture file that cannot be written, from its errno: what stands at the
// name when the output file refused it, else the system's text.
const char* OutputFailureText(int error);

// Writes a 24-bit picture in the format of the settings. A failure is reported on standard error
// with the path and the reason. A path that names the input file is never written.
bool SaveImage(const CaptureSettings& settings, const char* path, const Surface& picture);
