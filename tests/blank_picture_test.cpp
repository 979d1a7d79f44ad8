#include "imaging/blank_picture.h"

#include <gtest/gtest.h>

namespace {

// A 24- or 32-bit picture of 100 x 50 pixels of one grey, of which `others` pixels (the first
// ones in memory order) have grey `other` instead.
void Make(Surface& s, int32_t bitCount, uint8_t grey, int32_t others, uint8_t other) {
  ASSERT_TRUE(s.Create(100, 50, bitCount, nullptr));
  int32_t painted = 0;
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) {
      const uint8_t value = painted++ < others ? other : grey;
      uint8_t* p = s.PixelAddress(x, y);
      p[0] = p[1] = p[2] = value;
    }
  }
}

}  // namespace

TEST(BlankPicture, NearlyOneColourIsBlank) {
  // 5000 pixels: 98 % is 4900, so 100 others are the most a blank picture may hold.
  const struct {
    uint8_t grey;
    int32_t others;
    uint8_t other;
    bool blank;
  } cases[] = {
      {0, 0, 0, true},        // black
      {255, 0, 0, true},      // white
      {16, 0, 0, true},       // video black
      {0, 100, 255, true},    // 2 % far off: still blank
      {0, 103, 255, false},   // just over 2 %
      {0, 5000 / 2, 255, false},  // half and half
      {100, 5000, 109, true},     // all pixels 9 levels away from a mean they make themselves
      {100, 2500, 120, true},     // two greys 20 apart: each exactly 10 from the mean
      {100, 2500, 122, false},    // 22 apart: each 11 from the mean
  };
  for (const int32_t bitCount : {24, 32}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << bitCount << " bits, grey " << int{c.grey} << " with "
                                      << c.others << " of " << int{c.other});
      Surface s;
      Make(s, bitCount, c.grey, c.others, c.other);
      EXPECT_EQ(IsBlankPicture(s), c.blank);
    }
  }
}

TEST(BlankPicture, ColourCountsByItsLuma) {
  Surface s;
  ASSERT_TRUE(s.Create(8, 8, 24, nullptr));
  s.FillRect(0, 0, 8, 8, 0x0000FF);  // pure red: not black, but one colour
  EXPECT_TRUE(IsBlankPicture(s));
  s.FillRect(0, 0, 4, 8, 0x00FF00);  // half green
  EXPECT_FALSE(IsBlankPicture(s));
}

TEST(BlankPicture, EmptyOrOtherDepthsAreNotBlank) {
  Surface empty;
  EXPECT_FALSE(IsBlankPicture(empty));
  Surface palette;
  ASSERT_TRUE(palette.Create(4, 4, 8, nullptr));
  EXPECT_FALSE(IsBlankPicture(palette));
}
