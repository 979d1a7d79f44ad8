// Where the cells of one run lie in the video and how large they are: pure arithmetic on the
// settings, the video's seekable range and its frame size.
#pragma once

#include <cstdint>
#include <vector>

#include "app/settings.h"
#include "imaging/media_time.h"
#include "imaging/surface.h"


struct CapturePlan {
  int64_t start = 0;          // first position of the clamped range
  int64_t end = 0;            // last position of the clamped range
  int64_t step = 0;           // distance between neighbouring cells
  int64_t firstPosition = 0;  // position of the first cell
  int32_t rowCount = 0;       // the rows setting, or the count an interval needs
  int32_t cellPixelWidth = 0;
  int32_t cellPixelHeight = 0;
  RECT pictureRect;  // where the picture lies inside a cell
};

// Without an interval the rows x columns cells lie in the middle of equal shares of the range;
// with one they lie at start, start + step, ... up to end, in as many rows as that takes (the
// caller then replaces settings.rows by rowCount). Millisecond settings are taken as unsigned
// 32-bit numbers. A cell size of 0 becomes 1; with keepAspect the picture keeps the frame's
// aspect ratio, centred in the cell, otherwise it fills the cell.
CapturePlan PlanCapture(const CaptureSettings& settings, int64_t earliest, int64_t latest, int32_t frameWidth,
                        int32_t frameHeight);

// The positions the walk visits, in order: rowCount rows of columns cells, advancing by step;
// with an interval a row ends once the position has passed end. Empty when the grid holds more
// than limit cells.
std::vector<int64_t> PlannedPositions(const CapturePlan& plan, int32_t columns, bool interval,
                                      size_t limit);
