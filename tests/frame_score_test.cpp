#include "imaging/frame_score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/media_time.h"

namespace {

// A 32-bit 160 x 90 picture: vertical stripes period pixels wide, between dark and light
// levels (grey), or one flat level when period is 0.
void Stripes(Surface& picture, int period, int dark, int light) {
  ASSERT_TRUE(picture.Create(160, 90, 32, nullptr));
  for (int32_t y = 0; y < 90; ++y) {
    uint8_t* row = picture.PixelAddress(0, y);
    for (int32_t x = 0; x < 160; ++x) {
      const int level = period == 0 || (x / period) % 2 == 0 ? dark : light;
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uint8_t>(level);
    }
  }
}

FrameLook LookOf(int period, int dark, int light) {
  Surface picture;
  Stripes(picture, period, dark, light);
  FrameLook look;
  LookAt(picture, look);
  return look;
}

}  // namespace

TEST(FrameScore, BlankDarkAndBlurredFramesScoreLower) {
  const FrameNeighbours none;
  const FrameLook sharp = LookOf(2, 40, 200);
  const FrameLook soft = LookOf(16, 40, 200);  // the same levels in wide stripes: fewer edges
  const FrameLook flat = LookOf(0, 128, 128);
  const FrameLook dark = LookOf(2, 0, 40);
  const FrameLook washed = LookOf(2, 215, 255);
  EXPECT_GT(FrameScore(sharp, none), FrameScore(soft, none));
  EXPECT_EQ(FrameScore(flat, none), 0);
  EXPECT_TRUE(flat.flat);
  EXPECT_GT(FrameScore(sharp, none), FrameScore(dark, none));
  EXPECT_GT(FrameScore(sharp, none), FrameScore(washed, none));
  EXPECT_TRUE(IsPoorFrame(flat, none));
  EXPECT_TRUE(IsPoorFrame(dark, none));
  EXPECT_FALSE(IsPoorFrame(sharp, none));
  EXPECT_FALSE(IsPoorFrame(washed, none));  // washed out, but not what -skipblank passes over
}

TEST(FrameScore, FadesAndBlendsAreToldByTheirNeighbours) {
  const FrameLook dim = LookOf(4, 20, 100), mid = LookOf(4, 30, 150), lit = LookOf(4, 40, 200);
  const FrameLook other = LookOf(4, 200, 40);  // another shot: the stripes the other way round
  const FrameLook half = LookOf(4, 120, 120);  // halfway between lit and other: a blend
  // Means 120 and on by half a level and by a level and a half: a slow fade's steps.
  const FrameLook lit1 = LookOf(4, 40, 201), lit2 = LookOf(4, 40, 202);
  const FrameLook lit3 = LookOf(4, 40, 203), lit6 = LookOf(4, 40, 206);
  const int64_t at25 = kMediaTimePerSecond / 25, at60 = kMediaTimePerSecond / 60;
  const struct {
    const FrameLook* before;
    const FrameLook* look;
    const FrameLook* after;
    int64_t gap;
    bool fading, blend;
  } cases[] = {
      {&dim, &mid, &lit, at25, true, true},       // brighter and brighter: a blend with black too
      {&lit, &mid, &dim, at25, true, true},       // darker and darker
      {&lit, &lit, &lit, at25, false, false},     // still
      {&dim, &lit, &lit, at25, false, false},     // a cut in, then still
      {&lit, &lit, &other, at25, false, false},   // the last frame before a hard cut
      {&lit, &half, &other, at25, false, true},   // a dissolve between two shots
      {nullptr, &mid, &lit, at25, true, false},   // one neighbour known
      {nullptr, &lit, nullptr, at25, false, false},
      // A fade is a rate of levels a second, whatever the frames' rate: a fade from black to a
      // mean of 120 over 3 s (a level and a half a frame at 25 fps, half a level at 60) is
      // one; the same steps at 25 fps or steps of 30 levels 2 s apart are a scene's drift.
      {&lit, &lit3, &lit6, at25, true, false},
      {&lit, &lit1, &lit2, at60, true, false},
      {&lit2, &lit1, &lit, at60, true, false},
      {&lit, &lit1, &lit2, at25, false, false},
      {&dim, &mid, &lit, 2 * kMediaTimePerSecond, false, true},
  };
  for (const auto& c : cases) {
    const FrameNeighbours n{c.before, c.after, c.gap, c.gap};
    EXPECT_EQ(IsFading(*c.look, n), c.fading) << c.look->mean << " " << c.gap;
    EXPECT_EQ(IsBlend(*c.look, n), c.blend) << c.look->mean << " " << c.gap;
  }
  // Fading or blended frames weigh a quarter.
  EXPECT_EQ(FrameScore(mid, {&dim, &lit, at25, at25}), FrameScore(mid, {}) / 4);
}

TEST(FrameScore, TheDecodedLumaLooksAsItsConversionDoes) {
  // A grey picture as a converted frame and as its luma plane: at 8 bits in full range, at 8
  // bits in limited range (stretched as shown) and at 10 bits in the low bits of each sample.
  Surface picture;
  ASSERT_TRUE(picture.Create(161, 91, 32, nullptr));
  std::vector<uint8_t> full(161 * 91), limited(161 * 91);
  std::vector<uint16_t> deep(161 * 91);
  for (int32_t y = 0; y < 91; ++y) {
    uint8_t* row = picture.PixelAddress(0, y);
    for (int32_t x = 0; x < 161; ++x) {
      // A limited-range code and the level it is shown at.
      const int code = 16 + (x * 7 + y * 13) % 220;
      const auto level = static_cast<uint8_t>(std::clamp(((code - 16) * 255 * 2 / 219 + 1) / 2, 0, 255));
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = level;
      const size_t i = static_cast<size_t>(y) * 161 + static_cast<size_t>(x);
      limited[i] = static_cast<uint8_t>(code);
      full[i] = level;
      deep[i] = static_cast<uint16_t>(level * 4 + 1);
    }
  }
  FrameLook converted;
  LookAt(picture, converted);
  ASSERT_GT(converted.sharpness, 0);
  const struct {
    const void* data;
    int32_t bytes, shift;
    bool limited;
  } planes[] = {{full.data(), 1, 0, false}, {limited.data(), 1, 0, true}, {deep.data(), 2, 2, false}};
  for (const auto& p : planes) {
    LumaPlane plane;
    plane.data = static_cast<const uint8_t*>(p.data);
    plane.stride = 161 * p.bytes;
    plane.width = 161;
    plane.height = 91;
    plane.bytesPerSample = p.bytes;
    plane.shift = p.shift;
    plane.limited = p.limited;
    FrameLook decoded;
    LookAt(plane, decoded);
    EXPECT_EQ(decoded.luma, converted.luma) << p.bytes << p.limited;
    EXPECT_EQ(decoded.sharpness, converted.sharpness);
    EXPECT_EQ(decoded.mean, converted.mean);
  }
}
