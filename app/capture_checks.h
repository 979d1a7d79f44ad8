// What a capture run finds out before it decodes a cell: a start or end moved into the video,
// outputs that cannot be made, pictures too large to make. Each check returns what it found;
// the Report functions print it as the run does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/capture_plan.h"
#include "app/settings.h"

// A start (-st) or end (-ed) outside the video, and the time used instead. Milliseconds.
struct RangeNote {
  enum class Kind { PastTheEnd, BeforeTheStart };
  const char* option = "";
  Kind kind = Kind::PastTheEnd;
  int64_t givenMs = 0;
  int64_t usedMs = 0;
};
// The notes for the settings' start and end (in milliseconds or as shares of the length) in a
// video whose range runs from earliest to latest (media time), with the plan made for them: at
// most one for each, start first.
std::vector<RangeNote> RangeNotes(const CaptureSettings& settings, int64_t earliest, int64_t latest,
                                  const CapturePlan& plan);
// One warning line for each note.
void ReportRangeNotes(const std::vector<RangeNote>& notes, int64_t latest);

// Cells narrower or lower than this show little of a picture; the run warns and goes on.
inline constexpr int32_t kSmallestUsefulCellSide = 8;
// One warning line when the cell size given (-w, -h, or one of them and the picture's aspect)
// makes cells under that on a side; the default size is not warned about on a tiny video.
void ReportSmallCells(const CaptureSettings& settings, const CapturePlan& plan);

// The sheet width the settings ask for (-W), when the plan's sheet cannot be it: columns of
// 1-pixel cells and their gaps are wider. 0 when it is met or none is asked for.
int64_t UnmetSheetWidth(const CaptureSettings& settings, const CapturePlan& plan);
// Warns that the sheet is wider than asked.
void ReportSheetWidth(const CaptureSettings& settings, const CapturePlan& plan);

// Why a picture of the run cannot be made at its planned size: none, the cells' picture (too
// large for memory's arithmetic), frame files past the largest side their format allows, the
// sheet (too large for memory's arithmetic), or a sheet past the largest side of its format.
struct SizeCheck {
  enum class Problem { None, Cell, FormatFrames, Sheet, FormatSheet };
  Problem problem = Problem::None;
  int64_t width = 0;  // of the picture the problem is with
  int64_t height = 0;
  int64_t maxSide = 0;  // the format's largest side; 0 where only memory bounds it
};
// Only the sizes are looked at: whether the memory can be had is found when the pictures are
// made. headerHeight is the header's above the grid (0: none).
SizeCheck CheckPictureSizes(const CaptureSettings& settings, const CapturePlan& plan,
                            int32_t headerHeight);
// Reports a problem found; true when there is none.
bool ReportSizeCheck(const SizeCheck& check, const CaptureSettings& settings,
                     const CapturePlan& plan);

// True when the plan's cells are within the settings' -maxcells; else reports the count and
// the bound (the run is refused before anything is written).
bool ReportCellCount(const CaptureSettings& settings, const CapturePlan& plan);

// Whether the outputs of the settings can be made: the folder they go in exists and takes new
// files, and a sheet's name is no folder and no file that may not be written; the same for the
// track and the cells' data. A sheet meant for a device, a FIFO or standard output is written as
// it is. Looks at the file system.
struct OutputCheck {
  int reason = 0;       // an errno value; 0 when the outputs can be made
  bool folder = false;  // the reason is the folder's, not the sheet file's
  std::string subject;  // the file's name or the folder
};
OutputCheck CheckOutputs(const CaptureSettings& settings);
// Reports a problem found; true when there is none.
bool ReportOutputCheck(const OutputCheck& check);

// A picture the run needs could not be had although its size is fine: the memory is short. In
// Japanese the transcript's line first.
void ReportNoMemory(const char* transcriptLine, const char* subject, int64_t width,
                    int64_t height);
