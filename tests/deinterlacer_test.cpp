#include "source/deinterlacer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/media_time.h"
#include "source/frame_source.h"
#include "support/frame_pattern.h"

namespace {

// How much each line differs from the mean of the lines above and below it, summed over the
// green bytes and averaged per pixel: two fields of different moments woven together make every
// other line stand out, so this is large for a combed picture and small for one of one moment.
double CombMeasure(const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
  uint64_t sum = 0;
  for (int32_t y = 1; y + 1 < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto at = [&](int32_t row) { return int{bgra[(static_cast<size_t>(row) * width + x) * 4 + 1]}; };
      sum += static_cast<uint64_t>(std::abs(2 * at(y) - at(y - 1) - at(y + 1)));
    }
  }
  return static_cast<double>(sum) / (static_cast<double>(width) * (height - 2));
}

std::vector<uint8_t> Grab(const char* fixture, DeinterlaceMode mode, int64_t position,
                          int32_t& width, int32_t& height) {
  FrameSource source;
  source.SetDeinterlacing(mode);
  EXPECT_TRUE(source.Open(FixturePath(fixture).c_str()));
  source.FrameSize(width, height);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  EXPECT_EQ(source.GrabFrame(position, pixels.data()), 1);
  return pixels;
}

}  // namespace

TEST(Deinterlacing, InterlacedFramesLoseTheirCombingAndProgressiveOnesStayAsTheyAre) {
  int32_t width = 0, height = 0;
  const int64_t position = kMediaTimePerSecond / 2;
  const std::vector<uint8_t> woven = Grab("interlaced.mp4", DeinterlaceMode::Off, position, width, height);
  const std::vector<uint8_t> clean = Grab("interlaced.mp4", DeinterlaceMode::Auto, position, width, height);
  const std::vector<uint8_t> forced = Grab("interlaced.mp4", DeinterlaceMode::On, position, width, height);
  int32_t pw = 0, ph = 0;
  const std::vector<uint8_t> progressive =
      Grab("progressive.mp4", DeinterlaceMode::Off, position, pw, ph);
  const double combed = CombMeasure(woven, width, height);
  const double cleaned = CombMeasure(clean, width, height);
  const double reference = CombMeasure(progressive, pw, ph);
  // The stripes run up and down, so a picture of one moment has next to no comb; the woven one
  // has much, and the cleaned one is back near none.
  EXPECT_LT(reference, 0.5);
  EXPECT_GT(combed, 20.0) << combed;
  EXPECT_LT(cleaned, reference + 0.5) << cleaned << " vs " << reference;
  EXPECT_EQ(forced, clean);  // the frame is marked interlaced, so On and Auto agree

  // Progressive frames are left alone by Auto; On still runs the filter over them.
  EXPECT_EQ(Grab("progressive.mp4", DeinterlaceMode::Auto, position, pw, ph), progressive);
  EXPECT_NE(Grab("progressive.mp4", DeinterlaceMode::On, position, pw, ph), progressive);
}

TEST(Deinterlacing, TheSameFrameGivesTheSamePictureHoweverItIsReached) {
  // Reached by a seek, by decoding on from an earlier grab, and grabbed twice in a row.
  int32_t width = 0, height = 0;
  const int64_t position = 13 * kMediaTimePerSecond / 25;
  const std::vector<uint8_t> direct =
      Grab("interlaced.mp4", DeinterlaceMode::Auto, position, width, height);
  FrameSource source;
  ASSERT_TRUE(source.Open(FixturePath("interlaced.mp4").c_str()));
  std::vector<uint8_t> pixels(direct.size());
  ASSERT_EQ(source.GrabFrame(position - 3 * kMediaTimePerSecond / 25, pixels.data()), 1);
  ASSERT_EQ(source.GrabFrame(position, pixels.data()), 1);
  EXPECT_EQ(pixels, direct);
  ASSERT_EQ(source.GrabFrame(position, pixels.data()), 1);
  EXPECT_EQ(pixels, direct);
}

TEST(Deinterlacing, TheOtherFieldIsInterpolatedFromTheKeptOne) {
  // One column of 8 rows; the even rows (the top field) are kept.
  uint8_t rows[8] = {10, 99, 20, 99, 40, 99, 80, 99};
  InterpolateField(rows, 1, 1, 8, 0, 255);
  // Row 1: next to the edge, the mean of its neighbours. Row 3: (-10 + 9*20 + 9*40 - 80 + 8) /
  // 16 = 28. Row 5: too near the bottom for four taps. Row 7: the last row copies row 6.
  const uint8_t expected[8] = {10, 15, 20, 28, 40, 60, 80, 80};
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 8), std::vector<uint8_t>(expected, expected + 8));

  // The bottom field kept instead, and 10-bit samples held to their range by the cubic's
  // overshoot.
  uint16_t deep[8] = {0, 1023, 0, 1023, 0, 1023, 0, 0};
  InterpolateField(deep, 1, 1, 8, 1, 1023);
  EXPECT_EQ(deep[0], 1023);  // the first row copies row 1
  EXPECT_EQ(deep[4], 1023);  // (9 * 2046 - 1023 - 0 + 8) / 16 = 1087: held at 1023
  EXPECT_EQ(deep[3], 1023);
  EXPECT_EQ(deep[6], 512);   // between 1023 and 0, near the edge
}
