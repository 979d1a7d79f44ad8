#include "app/sheet_layout.h"

#include <gtest/gtest.h>

TEST(SheetLayout, CellOriginsAndSheetSize) {
  const struct {
    SheetLayout layout;
    int64_t width, height;
    int32_t column, row;
    int64_t left, top;
  } cases[] = {
      // No gap, no header: the plain grid.
      {{5, 3, 192, 144, 0, 0}, 960, 432, 0, 0, 0, 0},
      {{5, 3, 192, 144, 0, 0}, 960, 432, 4, 2, 768, 288},
      // A gap between the cells and around the grid.
      {{5, 3, 192, 144, 8, 0}, 1008, 464, 0, 0, 8, 8},
      {{5, 3, 192, 144, 8, 0}, 1008, 464, 1, 1, 208, 160},
      {{5, 3, 192, 144, 8, 0}, 1008, 464, 4, 2, 808, 312},
      // A header above the grid moves only the rows.
      {{2, 2, 10, 10, 1, 30}, 23, 53, 1, 1, 12, 42},
      // Sizes past 32 bits stay exact.
      {{100000, 100000, 40000, 40000, 7, 0}, 4000700007LL, 4000700007LL, 99999, 0, 4000660000LL, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout.columns << "x" << c.layout.rows << " gap "
                                    << c.layout.gap << " header " << c.layout.headerHeight);
    EXPECT_EQ(c.layout.Width(), c.width);
    EXPECT_EQ(c.layout.Height(), c.height);
    EXPECT_EQ(c.layout.CellLeft(c.column), c.left);
    EXPECT_EQ(c.layout.CellTop(c.row), c.top);
  }
}
