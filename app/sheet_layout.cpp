#include "app/sheet_layout.h"

namespace {

// count cells of size side with a gap before each and one after the last.
int64_t Span(int32_t count, int32_t side, int32_t gap) {
  return int64_t{count} * side + (int64_t{count} + 1) * gap;
}

}  // namespace

int64_t SheetLayout::Width() const { return Span(columns, cellWidth, gap) + slack; }

int64_t SheetLayout::Height() const { return headerHeight + Span(rows, cellHeight, gap); }

int64_t SheetLayout::CellLeft(int32_t column) const {
  return slack / 2 + gap + int64_t{column} * (int64_t{cellWidth} + gap);
}

int64_t SheetLayout::CellTop(int32_t row) const {
  return headerHeight + gap + int64_t{row} * (int64_t{cellHeight} + gap);
}
