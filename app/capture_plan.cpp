#include "app/capture_plan.h"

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

// Rows of columns cells, step apart, needed from a span of range: the range divided by the
// row span, rounded up. A row span too large for 64 bits exceeds every range: one row.
int64_t RowsForInterval(int64_t range, int64_t step, int32_t columns) {
  int64_t rowSpan = 0;
  if (columns <= 0 || __builtin_mul_overflow(static_cast<int64_t>(columns), step, &rowSpan)) return 1;
  if (range >= 0) return range / rowSpan + (range % rowSpan != 0 ? 1 : 0);
  return (range + rowSpan - 1) / rowSpan;  // cannot overflow for a negative range
}

}  // namespace

CapturePlan PlanCapture(const CaptureSettings& settings, int64_t earliest, int64_t latest, int32_t frameWidth,
                        int32_t frameHeight) {
  CapturePlan plan;
  plan.start = MillisecondsToUnits(settings.startMs);
  plan.end = MillisecondsToUnits(settings.endMs);
  if (plan.end == 0) plan.end = latest;
  if (plan.start < earliest || plan.start > latest) plan.start = earliest;  // restarts at the beginning
  if (plan.end < earliest) plan.end = earliest;
  if (plan.end > latest) plan.end = latest;
  if (plan.end < plan.start) plan.end = latest;

  const int64_t range = WrapSub(plan.end, plan.start);
  if (settings.intervalMs != 0) {
    plan.step = MillisecondsToUnits(settings.intervalMs);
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

std::vector<int64_t> PlannedPositions(const CapturePlan& plan, int32_t columns, bool interval,
                                      size_t limit) {
  std::vector<int64_t> positions;
  if (plan.rowCount <= 0 || columns <= 0 ||
      static_cast<uint64_t>(plan.rowCount) * static_cast<uint64_t>(columns) > limit) {
    return positions;
  }
  int64_t position = plan.firstPosition;
  for (int32_t i = 0; i < plan.rowCount; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      positions.push_back(position);
      position += plan.step;
      if (interval && position > plan.end) break;
    }
  }
  return positions;
}
