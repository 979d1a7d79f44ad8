#include "app/capture_plan.h"

#include <algorithm>
#include <climits>

#include <algorithm>

namespace {

int64_t MillisecondsToUnits(int32_t ms) {
  return static_cast<int64_t>(static_cast<uint32_t>(ms)) * kMediaTimePerMillisecond;
}

// Differences and sums of positions wrap instead of overflowing; for any range a video has they
// are exact.
int64_t WrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }

// size, or size percent of frameSide in 32-bit arithmetic (wrapping); 0 becomes 1.
int32_t CellSide(int32_t size, bool percent, int32_t frameSide) {
  int32_t side = size;
  if (percent) side = static_cast<int32_t>(static_cast<uint32_t>(size) * static_cast<uint32_t>(frameSide)) / 100;
  return side == 0 ? 1 : side;
}

// The side of a cell across from the given one, at the picture's aspect ratio (other / given of
// the frame), rounded to the nearest pixel; at least 1, at most what 32 bits hold.
int32_t SideAtAspect(int32_t given, int32_t frameOther, int32_t frameGiven) {
  const __int128 side = (static_cast<__int128>(given) * frameOther * 2 + frameGiven) / (2 * static_cast<__int128>(frameGiven));
  return side < 1 ? 1 : side > INT32_MAX ? INT32_MAX : static_cast<int32_t>(side);
}

// Rows of columns cells, step apart, needed from a span of range: the range divided by the
// row span, rounded up. A row span too large for 64 bits exceeds every range: one row.
int64_t RowsForInterval(int64_t range, int64_t step, int32_t columns) {
  int64_t rowSpan = 0;
  if (columns <= 0 || __builtin_mul_overflow(static_cast<int64_t>(columns), step, &rowSpan)) return 1;
  if (range >= 0) return range / rowSpan + (range % rowSpan != 0 ? 1 : 0);
  return (range + rowSpan - 1) / rowSpan;  // cannot overflow for a negative range
}

// Cells of a sheet width: as wide as columns of them and their gaps allow, as high as the
// frame's aspect ratio makes them (rounded to the nearest pixel).
void FitSheetWidth(int32_t sheetWidth, int32_t columns, int32_t gap, int32_t frameWidth,
                   int32_t frameHeight, CapturePlan& plan) {
  const int64_t gaps = (int64_t{columns} + 1) * gap;
  const int64_t width = std::max<int64_t>(1, (sheetWidth - gaps) / columns);
  int64_t height = width;
  if (frameWidth > 0 && frameHeight > 0) {
    height = std::max<int64_t>(1, (width * frameHeight * 2 + frameWidth) / (int64_t{frameWidth} * 2));
  }
  plan.cellPixelWidth = static_cast<int32_t>(width);
  plan.cellPixelHeight = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
  plan.sheetSlack = static_cast<int32_t>(std::max<int64_t>(0, sheetWidth - gaps - width * columns));
}

}  // namespace

int64_t TimeUnits(int32_t ms, int32_t share, int64_t earliest, int64_t length) {
  if (share < 0) return MillisecondsToUnits(ms);
  return share == 0 ? 0 : WrapAdd(earliest, ShareOf(length, share));
}

CapturePlan PlanCapture(const CaptureSettings& settings, int64_t earliest, int64_t latest, int32_t frameWidth,
                        int32_t frameHeight) {
  CapturePlan plan;
  const int64_t length = WrapSub(latest, earliest);
  plan.start = TimeUnits(settings.startMs, settings.startShare, earliest, length);
  plan.end = TimeUnits(settings.endMs, settings.endShare, earliest, length);
  if (plan.end == 0) plan.end = latest;
  if (plan.start < earliest || plan.start > latest) plan.start = earliest;  // restarts at the beginning
  if (plan.end < earliest) plan.end = earliest;
  if (plan.end > latest) plan.end = latest;
  if (plan.end < plan.start) plan.end = latest;

  const int64_t range = WrapSub(plan.end, plan.start);
  plan.columns = settings.columns;
  plan.stopsAtEnd = HasInterval(settings);
  if (plan.stopsAtEnd) {
    // A share of a video too short for it is one unit: the cells then lie as close as can be.
    plan.step = settings.intervalShare > 0 ? std::max<int64_t>(ShareOf(length, settings.intervalShare), 1)
                                           : MillisecondsToUnits(settings.intervalMs);
    const auto rows = static_cast<int32_t>(static_cast<uint32_t>(RowsForInterval(range, plan.step, settings.columns)));
    plan.rowCount = rows == 0 ? 1 : rows;
    plan.firstPosition = plan.start;
  } else {
    plan.rowCount = settings.rows;
    const auto cells = static_cast<int32_t>(static_cast<uint32_t>(settings.rows) * static_cast<uint32_t>(settings.columns));
    // A grid of no cells (refused by the settings already) gets no spacing rather than a division by 0.
    plan.step = cells > 0 ? range / cells : 0;
    plan.firstPosition = WrapAdd(plan.start, plan.step / 2);
  }

  plan.cellPixelWidth = CellSide(settings.cellWidth, settings.cellWidthPercent, frameWidth);
  plan.cellPixelHeight = CellSide(settings.cellHeight, settings.cellHeightPercent, frameHeight);
  // One side given alone keeps the picture's shape, as a scaler's -1 does: -w 320 on a 4:3 video
  // makes cells of 320 x 240. With keepAspect the picture is fitted into the cell instead.
  if (!settings.keepAspect && settings.cellWidthGiven != settings.cellHeightGiven && frameWidth > 0 &&
      frameHeight > 0) {
    if (settings.cellWidthGiven && plan.cellPixelWidth > 0) {
      plan.cellPixelHeight = SideAtAspect(plan.cellPixelWidth, frameHeight, frameWidth);
    } else if (settings.cellHeightGiven && plan.cellPixelHeight > 0) {
      plan.cellPixelWidth = SideAtAspect(plan.cellPixelHeight, frameWidth, frameHeight);
    }
  }
  // A thumbnail's size is its own: -W plays no part in it, as in frame files.
  if (settings.sheetWidth > 0 && !settings.singleFrames && settings.thumbSize == 0 &&
      settings.columns > 0) {
    FitSheetWidth(settings.sheetWidth, settings.columns, settings.gap, frameWidth, frameHeight, plan);
  }

  // A thumbnail's cells share a box of thumbSize a side: each picture fitted at its shape into
  // its share of the box, without bars, so the whole picture fits the box.
  if (settings.thumbSize > 0 && frameWidth > 0 && frameHeight > 0) {
    const int32_t boxWidth = std::max(settings.thumbSize / std::max(settings.columns, 1), 1);
    const int32_t boxHeight = std::max(settings.thumbSize / std::max(plan.rowCount, 1), 1);
    if (static_cast<int64_t>(frameWidth) * boxHeight >= static_cast<int64_t>(frameHeight) * boxWidth) {
      plan.cellPixelWidth = boxWidth;
      plan.cellPixelHeight = std::min(SideAtAspect(boxWidth, frameHeight, frameWidth), boxHeight);
    } else {
      plan.cellPixelHeight = boxHeight;
      plan.cellPixelWidth = std::min(SideAtAspect(boxHeight, frameWidth, frameHeight), boxWidth);
    }
  }

  if (settings.keepAspect) {
    // A frame without a size has no aspect ratio, and a negative cell holds nothing: the picture
    // then stays empty and no cell is drawn.
    if (frameWidth > 0 && frameHeight > 0 && plan.cellPixelWidth > 0 && plan.cellPixelHeight > 0) {
      plan.pictureRect = RECT{0, 0, frameWidth, frameHeight};
      FitRect(plan.pictureRect, plan.cellPixelWidth, plan.cellPixelHeight, false);
    }
  } else {
    plan.pictureRect = RECT{0, 0, plan.cellPixelWidth, plan.cellPixelHeight};
  }
  return plan;
}

CellWalk::Iterator::Iterator(const CapturePlan& plan) : plan_(&plan) {
  done_ = plan.rowCount <= 0 || plan.columns <= 0;
  cell_.position = plan.firstPosition;
  if (!done_) LookAhead();
}

void CellWalk::Iterator::LookAhead() {
  const CapturePlan& plan = *plan_;
  const int64_t next = WrapAdd(cell_.position, plan.step);
  const bool lastOfGrid = cell_.row + 1 == plan.rowCount && cell_.column + 1 == plan.columns;
  last_ = lastOfGrid || (plan.stopsAtEnd && next > plan.end);
  cell_.nextPosition = last_ ? FrameSource::kNoNextGrab : next;
  cell_.endsRow = last_ || cell_.column + 1 == plan.columns;
}

CellWalk::Iterator& CellWalk::Iterator::operator++() {
  if (done_) return *this;
  if (last_) {
    done_ = true;
    return *this;
  }
  cell_.position = WrapAdd(cell_.position, plan_->step);
  ++cell_.index;
  if (++cell_.column == plan_->columns) {
    cell_.column = 0;
    ++cell_.row;
  }
  LookAhead();
  return *this;
}

uint64_t GridCells(const CapturePlan& plan) {
  if (plan.rowCount <= 0 || plan.columns <= 0) return 0;
  return static_cast<uint64_t>(plan.rowCount) * static_cast<uint64_t>(plan.columns);
}

std::vector<int64_t> PlannedPositions(const CapturePlan& plan, size_t limit) {
  std::vector<int64_t> positions;
  const uint64_t cells = GridCells(plan);
  if (cells == 0 || cells > limit) return positions;
  positions.reserve(static_cast<size_t>(cells));
  for (const PlannedCell& cell : CellWalk(plan)) positions.push_back(cell.position);
  return positions;
}

int64_t NearestKeyFrame(int64_t position, int64_t start, int64_t end,
                        const std::function<int64_t(int64_t)>& keyDistance) {
  const int64_t distance = keyDistance(position);
  if (distance < 0) return position;
  const int64_t before = std::max(position - distance, start);
  // The next key frame: the first probe, at doubling distances, whose own key frame lies past
  // position. Only as far as the one before lies back: no later one could be nearer.
  for (int64_t step = kMediaTimePerSecond / 4; step > 0 && step <= position - before; step *= 2) {
    const int64_t probe = position + step;
    if (probe > end) break;
    const int64_t probeDistance = keyDistance(probe);
    if (probeDistance < 0) break;
    const int64_t key = probe - probeDistance;
    if (key > position) return key - position < position - before ? key : before;
  }
  return before;
}
