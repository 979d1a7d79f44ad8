// Where the cells of one run lie in the video and how large they are: pure arithmetic on the
// settings, the video's seekable range and its frame size.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/settings.h"
#include "imaging/media_time.h"
#include "imaging/surface.h"
#include "source/frame_source.h"

struct CapturePlan {
  int64_t start = 0;          // first position of the clamped range
  int64_t end = 0;            // last position of the clamped range
  int64_t step = 0;           // distance between neighbouring cells
  int64_t firstPosition = 0;  // position of the first cell
  int32_t rowCount = 0;       // the rows setting, or the count an interval needs
  int32_t columns = 0;        // cells in a row
  bool stopsAtEnd = false;    // with an interval: the walk ends once a position passes end
  int32_t cellPixelWidth = 0;
  int32_t cellPixelHeight = 0;
  RECT pictureRect;  // where the picture lies inside a cell
  int32_t sheetSlack = 0;  // with a sheet width set: its pixels beyond the cells and gaps
};

// Without an interval the rows x columns cells lie in the middle of equal shares of the range;
// with one they lie at start, start + step, ... up to end, in as many rows as that takes, and the
// last row may be left short. Millisecond settings are taken as unsigned
// 32-bit numbers. A cell size of 0 becomes 1; with keepAspect the picture keeps the frame's
// aspect ratio, centred in the cell, otherwise it fills the cell. A sheet width (sheet mode
// only) sets the cell width instead: the widest cells that fit columns of them and their gaps,
// at least 1 pixel, their height by the frame's aspect ratio; what is left over is the slack.
CapturePlan PlanCapture(const CaptureSettings& settings, int64_t earliest, int64_t latest, int32_t frameWidth,
                        int32_t frameHeight);

// A position given in milliseconds (share < 0), or as a share of the video's length (millionths)
// from its first position; 0 and a share of 0 stay 0 (for the end: the end of the video).
int64_t TimeUnits(int32_t ms, int32_t share, int64_t earliest, int64_t length);

// One cell of the walk. nextPosition is where the cell after it lies, or FrameSource::kNoNextGrab
// when none follows; endsRow marks the last cell the walk visits in its row.
struct PlannedCell {
  int32_t row = 0;
  int32_t column = 0;
  int32_t index = 0;  // cells visited before it
  int64_t position = 0;
  int64_t nextPosition = FrameSource::kNoNextGrab;
  bool endsRow = false;
  // Where the frame shown in the cell's picture begins, once the picture is made; -1 before.
  int64_t shownTime = -1;
};

// The cells of a plan in the order they are visited: rowCount rows of columns cells, left to
// right, advancing by step; with stopsAtEnd the walk ends after the last position at or before
// end. Positions wrap instead of overflowing. Used as a range: for (const PlannedCell& c : walk).
class CellWalk {
 public:
  explicit CellWalk(const CapturePlan& plan) : plan_(&plan) {}

  struct End {};
  class Iterator {
   public:
    explicit Iterator(const CapturePlan& plan);
    const PlannedCell& operator*() const { return cell_; }
    const PlannedCell* operator->() const { return &cell_; }
    Iterator& operator++();
    bool operator==(End) const { return done_; }

   private:
    // Fills in what follows cell_.position: the next position and whether the row ends.
    void LookAhead();

    const CapturePlan* plan_;
    PlannedCell cell_;
    bool last_ = false;  // cell_ is the walk's last cell
    bool done_ = false;
  };

  Iterator begin() const { return Iterator(*plan_); }
  End end() const { return End{}; }

 private:
  const CapturePlan* plan_;
};

// The key frame nearest position within [start, end], found through keyDistance: how far a
// position lies past the key frame at or before it, -1 where the file's index does not tell (as
// FrameSource::KeyFrameDistance tells it). A grab there decodes one frame. position itself when
// the index tells nothing; the earlier one of two as near.
int64_t NearestKeyFrame(int64_t position, int64_t start, int64_t end,
                        const std::function<int64_t(int64_t)>& keyDistance);

// The cells a plan holds in its grid, whether the walk visits them all or not.
uint64_t GridCells(const CapturePlan& plan);

// The positions of the walk, in order. Empty when the grid holds more than limit cells.
std::vector<int64_t> PlannedPositions(const CapturePlan& plan, size_t limit);
