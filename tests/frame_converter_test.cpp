#include "source/frame_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "source/ffmpeg_owners.h"
#include "support/backwards_runner.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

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

// A frame of format whose samples are a fixed pseudo-random pattern within the format's depth.
Frame PatternFrame(AVPixelFormat format, int32_t width, int32_t height) {
  Frame frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
  const int depth = description->comp[0].depth;
  uint32_t state = 12345;
  for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
    if (plane == 1 && (description->flags & AV_PIX_FMT_FLAG_PAL)) {
      for (int i = 0; i < 1024; ++i) frame->data[1][i] = static_cast<uint8_t>(i * 7);
      break;
    }
    const int rows = plane == 0 || plane == 3 ? height : AV_CEIL_RSHIFT(height, description->log2_chroma_h);
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
      for (int x = 0; x < frame->linesize[plane]; ++x) {
        state = state * 1103515245u + 12345u;
        row[x] = static_cast<uint8_t>(state >> 16);
        // Samples of more than 8 bits stay within their depth (little-endian formats only).
        if (depth > 8 && depth < 16 && x % 2 == 1) row[x] &= static_cast<uint8_t>((1 << (depth - 8)) - 1);
      }
    }
  }
  return frame;
}

// Converting in bands gives each row the bytes of the whole frame's conversion, whatever the
// format, the band height (bands that cut chroma rows, a last band shorter than the others,
// one band for all), rows of no multiple of the vector block, mirroring and the HDR rendering,
// on one thread or several bands at once out of order.
TEST(FrameConverter, BandsHoldTheRowsOfTheWholeConversion) {
  const struct {
    AVPixelFormat format;
    int32_t width;
    int32_t height;
    bool hdr;
  } frames[] = {
      {AV_PIX_FMT_YUV420P, 64, 48, false},    {AV_PIX_FMT_YUV420P, 70, 37, false},
      {AV_PIX_FMT_YUV420P10LE, 64, 50, false}, {AV_PIX_FMT_YUV420P10LE, 33, 21, false},
      {AV_PIX_FMT_YUV422P, 48, 30, false},    {AV_PIX_FMT_YUV444P12LE, 40, 27, false},
      {AV_PIX_FMT_NV12, 64, 34, false},       {AV_PIX_FMT_YUVJ420P, 32, 18, false},
      {AV_PIX_FMT_GRAY8, 48, 20, false},      {AV_PIX_FMT_RGB24, 30, 17, false},
      {AV_PIX_FMT_BGRA, 16, 9, false},        {AV_PIX_FMT_PAL8, 20, 11, false},
      {AV_PIX_FMT_YUV420P10LE, 64, 40, true}, {AV_PIX_FMT_YUV420P10LE, 35, 19, true},
      // Rows long enough for every vector path of the scaler.
      {AV_PIX_FMT_YUV420P, 1920, 36, false},  {AV_PIX_FMT_YUV420P10LE, 1922, 34, false},
  };
  av_log_set_level(AV_LOG_QUIET);
  for (const auto& f : frames) {
    for (const int threads : {1, 3}) {
      if (threads > 1 && !f.hdr) continue;
      for (const bool mirrored : {false, true}) {
        for (const int32_t bandRows : {1, 4, 7, 16, 1000}) {
          SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(f.format) << " " << f.width << "x"
                                          << f.height << (f.hdr ? " hdr" : "")
                                          << (mirrored ? " mirrored" : "") << " bands of "
                                          << bandRows << " on " << threads << " threads");
          Frame frame = PatternFrame(f.format, f.width, f.height);
          ASSERT_TRUE(frame);
          if (f.hdr) {
            frame->color_trc = AVCOL_TRC_SMPTE2084;
            frame->color_primaries = AVCOL_PRI_BT2020;
            frame->colorspace = AVCOL_SPC_BT2020_NCL;
          }
          FrameConverter whole;
          whole.SetSize(f.width, f.height, 0, mirrored);
          const size_t rowBytes = static_cast<size_t>(f.width) * 4;
          std::vector<uint8_t> grab(rowBytes * static_cast<size_t>(f.height));
          ASSERT_TRUE(whole.Convert(frame.get(), grab.data()));
          FrameConverter banded;
          banded.SetSize(f.width, f.height, 0, mirrored);
          banded.SetRowRunner(BackwardsOnTwoThreads, threads);
          ASSERT_TRUE(banded.ConvertsInBands(frame.get()));
          std::vector<int> seen(static_cast<size_t>(f.height));
          ASSERT_TRUE(banded.ConvertInBands(frame.get(), bandRows, [&](const Surface& band,
                                                                       int32_t firstRow) {
            ASSERT_EQ(band.width(), f.width);
            ASSERT_LE(firstRow + band.height(), f.height);
            for (int32_t j = 0; j < band.height(); ++j) {
              const int32_t row = firstRow + j;
              ++seen[static_cast<size_t>(row)];
              const uint8_t* expected = grab.data() + (f.height - 1 - row) * rowBytes;
              const uint8_t* got = band.bits() + j * band.stride();
              EXPECT_EQ(std::vector<uint8_t>(got, got + rowBytes),
                        std::vector<uint8_t>(expected, expected + rowBytes))
                  << "row " << row;
            }
          }));
          EXPECT_EQ(seen, std::vector<int>(static_cast<size_t>(f.height), 1));
        }
      }
    }
  }
}

// Frames the bands cannot serve exactly are left to the whole conversion: a turned picture, a
// frame of another size than the open's, a frame whose memory is not reference-counted.
TEST(FrameConverter, LeavesToTheWholeConversionWhatBandsCannotServe) {
  Frame frame = PatternFrame(AV_PIX_FMT_YUV420P, 32, 16);
  ASSERT_TRUE(frame);
  FrameConverter turned;
  turned.SetSize(32, 16, 90);
  EXPECT_FALSE(turned.ConvertsInBands(frame.get()));
  FrameConverter other;
  other.SetSize(64, 32, 0);
  EXPECT_FALSE(other.ConvertsInBands(frame.get()));
  EXPECT_FALSE(other.ConvertInBands(frame.get(), 8, [](const Surface&, int32_t) {}));
  FrameConverter plain;
  plain.SetSize(32, 16, 0);
  EXPECT_TRUE(plain.ConvertsInBands(frame.get()));
  Frame borrowed(av_frame_alloc());
  ASSERT_EQ(av_frame_ref(borrowed.get(), frame.get()), 0);
  av_buffer_unref(&borrowed->buf[0]);
  EXPECT_FALSE(plain.ConvertsInBands(borrowed.get()));
}

}  // namespace
