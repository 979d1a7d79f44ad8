#include "writers/webp_writer.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/surface.h"
#include "writer_files.h"

using writer_test::SetPixel;

namespace {

struct Decoded {
  bool ok = false;
  bool lossless = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top row first
};

// An independent reading of the file through libwebp's decoder.
Decoded Decode(const std::vector<uint8_t>& file) {
  Decoded result;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) return result;
  result.lossless = features.format == 2;
  uint8_t* pixels = WebPDecodeRGB(file.data(), file.size(), &result.width, &result.height);
  if (pixels == nullptr) return result;
  result.rgb.assign(pixels, pixels + static_cast<size_t>(result.width) * result.height * 3);
  WebPFree(pixels);
  result.ok = true;
  return result;
}

// The picture as red, green, blue bytes, top row first, like the decoder's output.
std::vector<uint8_t> TopDownRgb(const Surface& s) {
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) {
      const uint8_t* p = s.PixelAddress(x, y);
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return rgb;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Smooth gradients with fine detail, like a frame of video.
void FillPhoto(Surface& s) {
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) {
      SetPixel(s, x, y, static_cast<uint8_t>(255 * x / s.width()),
               static_cast<uint8_t>(255 * y / s.height()),
               static_cast<uint8_t>(128 + 60 * std::sin((x + 2 * y) / 5.0)));
    }
  }
}

bool SaveLossy(const Surface& s, const char* path) { return SaveWebp(s, path, 85, false); }
bool SaveLossless(const Surface& s, const char* path) { return SaveWebp(s, path, 85, true); }

}  // namespace

TEST(SaveWebp, LosslessKeepsEveryPixelAndTheRowOrder) {
  // An odd width leaves padding at the end of each row in memory, which must not show.
  Surface s;
  ASSERT_TRUE(s.Create(37, 23, 24, nullptr));
  writer_test::FillNoise(s, 3);
  SetPixel(s, 0, 0, 255, 0, 0);
  SetPixel(s, 36, 22, 0, 0, 255);
  TempFolder dir;
  const std::string path = dir.File("p.webp");
  ASSERT_TRUE(SaveWebp(s, path.c_str(), 85, true));
  const Decoded d = Decode(ReadFile(path));
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.lossless);
  ASSERT_EQ(d.width, 37);
  ASSERT_EQ(d.height, 23);
  EXPECT_EQ(d.rgb, TopDownRgb(s));
}

TEST(SaveWebp, LossyKeepsColoursAndRowOrderWithinTheQualitysTolerance) {
  Surface s;
  ASSERT_TRUE(s.Create(160, 96, 24, nullptr));
  FillPhoto(s);
  // Red on top and blue below, on a macroblock boundary of the subsampled chroma.
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) SetPixel(s, x, y, y < 16 ? 255 : 0, 0, y < 16 ? 0 : 255);
  }
  TempFolder dir;
  // Quality and the least PSNR it must reach (the subsampled chroma of the sharp red and blue
  // edges keeps it modest), then what it gave and the file's size.
  struct Case {
    int32_t quality;
    double minPsnr;
    double psnr = 0;
    size_t bytes = 0;
  } cases[] = {{10, 23}, {50, 29}, {85, 31}, {-3, 20}, {99, 32}};
  for (Case& c : cases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    const std::string path = dir.File("p.webp");
    ASSERT_TRUE(SaveWebp(s, path.c_str(), c.quality, false));
    const std::vector<uint8_t> file = ReadFile(path);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_FALSE(d.lossless);
    ASSERT_EQ(d.width, 160);
    ASSERT_EQ(d.height, 96);
    c.psnr = Psnr(d.rgb, TopDownRgb(s));
    c.bytes = file.size();
    EXPECT_GE(c.psnr, c.minPsnr);
    for (int y : {2, 13}) {
      const uint8_t* red = &d.rgb[(y * 160 + 8) * 3];
      EXPECT_GT(red[0], 200);
      EXPECT_LT(red[2], 60);
      const uint8_t* blue = &d.rgb[((y + 16) * 160 + 8) * 3];
      EXPECT_LT(blue[0], 60);
      EXPECT_GT(blue[2], 200);
    }
  }
  // A higher quality is closer to the picture and takes more bytes.
  EXPECT_LT(cases[0].psnr, cases[1].psnr);
  EXPECT_LT(cases[1].psnr, cases[2].psnr);
  EXPECT_LT(cases[0].bytes, cases[2].bytes);
  EXPECT_LT(cases[2].bytes, cases[4].bytes);
  // A quality below 1 is taken as 1: no better than quality 10.
  EXPECT_LE(cases[3].psnr, cases[0].psnr);
}

TEST(SaveWebp, SidesUpToTheFormatsLimit) {
  TempFolder dir;
  const std::string path = dir.File("p.webp");
  for (const bool lossless : {false, true}) {
    for (const auto& [width, height] : {std::pair{kMaxWebpSide, 1}, std::pair{1, kMaxWebpSide},
                                        std::pair{1, 1}}) {
      Surface s;
      ASSERT_TRUE(s.Create(width, height, 24, nullptr));
      ASSERT_TRUE(SaveWebp(s, path.c_str(), 85, lossless)) << width << "x" << height;
      const Decoded d = Decode(ReadFile(path));
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, width);
      EXPECT_EQ(d.height, height);
    }
    // One more is refused before anything is opened: the older file stays.
    WriteFile(path, "older");
    for (const auto& [width, height] : {std::pair{kMaxWebpSide + 1, 1}, std::pair{1, kMaxWebpSide + 1}}) {
      Surface s;
      ASSERT_TRUE(s.Create(width, height, 24, nullptr));
      errno = 0;
      EXPECT_FALSE(SaveWebp(s, path.c_str(), 85, lossless));
      EXPECT_EQ(errno, EOVERFLOW);
      EXPECT_EQ(ReadText(path), "older");
      EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"p.webp"});
    }
  }
}

TEST(SaveWebp, Failures) {
  writer_test::ExpectCommonFailures(SaveLossy);
  writer_test::ExpectCommonFailures(SaveLossless);
}

TEST(SaveWebp, StreamsIntoAPipe) {
  writer_test::ExpectFifoGetsTheFileBytes(SaveLossy);
  writer_test::ExpectFifoGetsTheFileBytes(SaveLossless);
}
