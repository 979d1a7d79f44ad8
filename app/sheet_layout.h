// Where the cells of a contact sheet lie: a grid of equal cells with an optional gap between
// them and around the grid, below an optional header band. Pure arithmetic in 64 bits, so that
// no setting can overflow it.
#pragma once

#include <cstdint>

struct SheetLayout {
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t cellWidth = 0;
  int32_t cellHeight = 0;
  int32_t gap = 0;           // pixels between neighbouring cells and between the grid and the edges
  int32_t headerHeight = 0;  // pixels above the grid
  // Pixels of a sheet width set apart from the cells' own: the grid sits in the middle, the odd
  // pixel to its right.
  int32_t slack = 0;

  // The sheet's size; with no gap, header or slack exactly columns x cellWidth by
  // rows x cellHeight.
  int64_t Width() const;
  int64_t Height() const;
  // The top-left corner of the cell in the given column and row (counted from 0, rows top down).
  int64_t CellLeft(int32_t column) const;
  int64_t CellTop(int32_t row) const;
};
