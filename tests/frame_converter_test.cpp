#include "source/frame_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "source/ffmpeg_owners.h"

namespace {

// A picture in memory whose every pixel is told apart by its blue byte, 10 * y + x.
Frame NumberedFrame(int32_t width, int32_t height) {
  Frame frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
      p[0] = static_cast<uint8_t>(10 * y + x);
      p[1] = 0;
      p[2] = 0;
      p[3] = 255;
    }
  }
  return frame;
}

TEST(FrameConverter, TurnsTheFrameBottomRowFirstIntoExactlyItsBytes) {
  const int32_t width = 5;
  const int32_t height = 3;
  auto frame = NumberedFrame(width, height);
  ASSERT_TRUE(frame);
  // Each shown row from the top, as the blue bytes of the frame's pixels.
  const struct {
    int rotation;
    std::vector<std::vector<int>> shown;
  } cases[] = {
      {0, {{0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}}},
      {90, {{4, 14, 24}, {3, 13, 23}, {2, 12, 22}, {1, 11, 21}, {0, 10, 20}}},
      {180, {{24, 23, 22, 21, 20}, {14, 13, 12, 11, 10}, {4, 3, 2, 1, 0}}},
      {270, {{20, 10, 0}, {21, 11, 1}, {22, 12, 2}, {23, 13, 3}, {24, 14, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    FrameConverter converter;
    converter.SetSize(width, height, c.rotation);
    const size_t rows = c.shown.size();
    const size_t columns = c.shown[0].size();
    const auto pixels = std::make_unique<uint8_t[]>(rows * columns * 4);
    ASSERT_TRUE(converter.Convert(frame.get(), pixels.get()));
    for (size_t y = 0; y < rows; ++y) {
      for (size_t x = 0; x < columns; ++x) {
        EXPECT_EQ(pixels[((rows - 1 - y) * columns + x) * 4], c.shown[y][x]) << x << ", " << y;
      }
    }
  }
}

TEST(FrameConverter, RefusesWhatItCannotConvert) {
  auto frame = NumberedFrame(5, 3);
  ASSERT_TRUE(frame);
  uint8_t pixels[5 * 3 * 4] = {};
  FrameConverter unsized;
  EXPECT_FALSE(unsized.Convert(frame.get(), pixels));
  FrameConverter converter;
  converter.SetSize(5, 3, 0);
  frame->format = AV_PIX_FMT_NB;  // names no format
  EXPECT_FALSE(converter.Convert(frame.get(), pixels));
}

}  // namespace
