#include "imaging/surface.h"

#include <gtest/gtest.h>

TEST(Surface, GeometryOfBottomUpRows) {
  Surface s;
  ASSERT_TRUE(s.Create(3, 2, 24, nullptr));
  EXPECT_EQ(s.stride(), 12);
  EXPECT_EQ(s.lastRowOffset(), 12);
  EXPECT_EQ(s.PixelAddress(0, 0), s.bits() + 12);
  EXPECT_EQ(s.PixelAddress(2, 1), s.bits() + 6);
}
