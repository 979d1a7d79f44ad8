#include "imaging/colour_lut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/colour_rows.h"
#include "support/colour_difference.h"

namespace {

VideoColour Kind(Transfer transfer, Primaries primaries, int bitDepth, bool fullRange) {
  VideoColour colour;
  if (primaries == Primaries::kBt2020) {
    colour.kr = 0.2627;
    colour.kb = 0.0593;
  }
  colour.transfer = transfer;
  colour.primaries = primaries;
  colour.bitDepth = bitDepth;
  colour.fullRange = fullRange;
  return colour;
}

// One pixel through the table.
void ConvertOne(const ColourLut& lut, int bitDepth, int y, int cb, int cr, uint8_t out[4]) {
  const uint16_t samples[3] = {static_cast<uint16_t>(y), static_cast<uint16_t>(cb),
                               static_cast<uint16_t>(cr)};
  uint8_t bytes[3][2] = {};
  for (int i = 0; i < 3; ++i) {
    if (bitDepth > 8) {
      std::memcpy(bytes[i], &samples[i], 2);
    } else {
      bytes[i][0] = static_cast<uint8_t>(samples[i]);
    }
  }
  YuvPlanes planes;
  for (int i = 0; i < 3; ++i) planes.data[i] = bytes[i];
  planes.width = planes.height = 1;
  planes.bitDepth = bitDepth;
  lut.Convert(planes, out, 4);
}

TEST(ColourLut, MatchesTheRenderingItSamples) {
  // Colours of every kind a picture holds (R'G'B' within 0..1, many at the edge of the cube
  // where the rendering bends most), through the tables and through the rendering itself:
  // mostly the same level, never a visible difference.
  const VideoColour kKinds[] = {
      Kind(Transfer::kPq, Primaries::kBt2020, 10, false),
      Kind(Transfer::kHlg, Primaries::kBt2020, 10, false),
      Kind(Transfer::kSdr, Primaries::kBt2020, 10, false),
      Kind(Transfer::kSdr, Primaries::kDisplayP3, 8, true),
      Kind(Transfer::kPq, Primaries::kBt2020, 12, true),
  };
  for (const VideoColour& colour : kKinds) {
    SCOPED_TRACE(testing::Message() << "transfer " << static_cast<int>(colour.transfer)
                                    << " depth " << colour.bitDepth);
    const ColourLut lut(colour);
    const ColourRenderer renderer(colour);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double top = std::ldexp(1.0, colour.bitDepth) - 1;
    const double scale = std::ldexp(1.0, colour.bitDepth - 8);
    std::vector<double> errors;
    for (int n = 0; n < 20000; ++n) {
      double rgb[3] = {unit(random), unit(random), unit(random)};
      if (n % 3 == 0) rgb[n % 2] = n % 4 < 2 ? 0.0 : 1.0;
      const double y = colour.kr * rgb[0] + (1 - colour.kr - colour.kb) * rgb[1] + colour.kb * rgb[2];
      const double cb = (rgb[2] - y) / (2 * (1 - colour.kb));
      const double cr = (rgb[0] - y) / (2 * (1 - colour.kr));
      int codes[3];
      if (colour.fullRange) {
        codes[0] = static_cast<int>(std::lround(y * top));
        codes[1] = static_cast<int>(std::lround((cb + 0.5) * top));
        codes[2] = static_cast<int>(std::lround((cr + 0.5) * top));
      } else {
        codes[0] = static_cast<int>(std::lround((16 + 219 * y) * scale));
        codes[1] = static_cast<int>(std::lround((128 + 224 * cb) * scale));
        codes[2] = static_cast<int>(std::lround((128 + 224 * cr) * scale));
      }
      uint8_t out[4];
      ConvertOne(lut, colour.bitDepth, codes[0], codes[1], codes[2], out);
      EXPECT_EQ(out[3], 255);
      double exact[3];
      renderer.Render(codes[0], codes[1], codes[2], exact);
      const Lab want = ScreenToLab(static_cast<int>(std::lround(exact[0] * 255)),
                                   static_cast<int>(std::lround(exact[1] * 255)),
                                   static_cast<int>(std::lround(exact[2] * 255)));
      errors.push_back(DeltaE(ScreenToLab(out[2], out[1], out[0]), want));
    }
    std::sort(errors.begin(), errors.end());
    double sum = 0;
    for (const double e : errors) sum += e;
    EXPECT_LT(sum / errors.size(), 0.05);
    EXPECT_LT(errors[errors.size() * 99 / 100], 1.0);
    EXPECT_LT(errors.back(), 2.0);
  }
}

TEST(ColourLut, ReadsPlanesAsLaidOut) {
  // A 37 x 5 picture with padded rows, chroma subsampled each way, written bottom row first
  // through a negative stride: every pixel is what the table gives for its own samples, in the
  // columns looked up eight at a time as in the tail past them, alone and in runs of equal
  // pixels. Some samples carry bits above the depth, as damaged video does; they are masked off.
  struct Layout {
    int bitDepth, shiftX, shiftY;
  };
  const Layout kLayouts[] = {{8, 1, 1}, {10, 1, 1}, {10, 1, 0}, {12, 0, 0}, {16, 1, 1}};
  const int width = 37;
  const int height = 5;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(testing::Message() << layout.bitDepth << " bits, shifts " << layout.shiftX
                                    << "," << layout.shiftY);
    const VideoColour colour = Kind(Transfer::kPq, Primaries::kBt2020, layout.bitDepth, false);
    const ColourLut lut(colour);
    const int bytes = layout.bitDepth > 8 ? 2 : 1;
    const int top = (1 << layout.bitDepth) - 1;
    const int widths[3] = {width, (width + 1) >> layout.shiftX, (width + 1) >> layout.shiftX};
    const int heights[3] = {height, (height + 1) >> layout.shiftY, (height + 1) >> layout.shiftY};
    std::vector<uint8_t> planes[3];
    YuvPlanes picture;
    std::mt19937 random(5);
    for (int p = 0; p < 3; ++p) {
      const ptrdiff_t stride = widths[p] * bytes + 13;
      planes[p].assign(static_cast<size_t>(stride) * heights[p], 0xEE);
      for (int row = 0; row < heights[p]; ++row) {
        for (int x = 0; x < widths[p]; ++x) {
          uint16_t value = static_cast<uint16_t>(random() % (top + 1));
          if (bytes == 2 && layout.bitDepth < 16 && random() % 5 == 0) value |= 0xF000;
          // Runs of equal samples in the first rows, as flat areas have: drawn from their
          // first pixel.
          if (x > 0 && row < 2 && random() % 4 != 0) {
            std::memcpy(&value, &planes[p][row * stride + (x - 1) * bytes], bytes);
          }
          std::memcpy(&planes[p][row * stride + x * bytes], &value, bytes);
        }
      }
      picture.data[p] = planes[p].data();
      picture.stride[p] = stride;
    }
    picture.width = width;
    picture.height = height;
    picture.bitDepth = layout.bitDepth;
    picture.chromaShiftX = layout.shiftX;
    picture.chromaShiftY = layout.shiftY;
    std::vector<uint8_t> out(width * 4 * height + 8, 0x55);
    lut.Convert(picture, out.data() + (height - 1) * width * 4, -width * 4);
    EXPECT_EQ(out[width * 4 * height], 0x55) << "nothing written past the picture";
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) {
        const auto sample = [&](int p, int px, int py) {
          uint16_t value = 0;
          std::memcpy(&value, &planes[p][py * picture.stride[p] + px * bytes], bytes);
          return static_cast<int>(value) & top;
        };
        uint8_t want[4];
        ConvertOne(lut, layout.bitDepth, sample(0, x, row),
                   sample(1, x >> layout.shiftX, row >> layout.shiftY),
                   sample(2, x >> layout.shiftX, row >> layout.shiftY), want);
        const uint8_t* got = &out[((height - 1 - row) * width + x) * 4];
        ASSERT_EQ(std::memcmp(got, want, 4), 0) << "pixel " << x << "," << row;
      }
    }
    // Rows in parts, from odd rows that share their chroma with the row before, and ranges
    // reaching past the picture: the same bytes as the whole, nothing outside the range.
    const int kRanges[][2] = {{0, 1}, {1, 4}, {3, 5}, {4, 9}, {-2, 2}, {2, 2}};
    for (const auto& range : kRanges) {
      const int first = std::max(range[0], 0);
      const int end = std::min(range[1], height);
      std::vector<uint8_t> part(width * 4 * height + 8, 0x55);
      lut.ConvertRows(picture, range[0], range[1], part.data(), width * 4);
      for (int row = first; row < end; ++row) {
        EXPECT_EQ(std::memcmp(&part[(row - first) * width * 4],
                              &out[(height - 1 - row) * width * 4], width * 4), 0)
            << "row " << row << " of " << range[0] << ".." << range[1];
      }
      EXPECT_EQ(part[std::max(end - first, 0) * width * 4], 0x55)
          << "nothing written past " << range[0] << ".." << range[1];
    }
  }
}

#if FRAMESHEET_COLOUR_AVX2
TEST(ColourLut, Avx2RowPassesGiveThePortableBits) {
  // A picture renders to the same bytes on every processor: light of every kind (dark, bright,
  // outside the gamut on either side), in rows whose length leaves a tail past the vectors,
  // through each kind of row pass in both builds.
  if (__builtin_cpu_supports("avx2") == 0) GTEST_SKIP() << "no AVX2";
  const int count = 1037;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> light(-0.3f, 6.0f);
  std::vector<float> rows(3 * static_cast<size_t>(count));
  for (float& value : rows) value = light(random);
  for (int x = 0; x < count; x += 7) rows[x] = rows[count + x] = rows[2 * count + x] = 0.0f;
  double m[9];
  PrimariesToBt709(Primaries::kBt2020, m);
  float matrix[9];
  for (int i = 0; i < 9; ++i) matrix[i] = static_cast<float>(m[i]);
  for (const int kind : {0, 1, 2, 3}) {
    SCOPED_TRACE(kind);
    const bool primaries = (kind & 1) != 0;
    const bool tone = (kind & 2) != 0;
    std::vector<float> portable = rows;
    std::vector<float> vector = rows;
    std::vector<float> beforePortable(3 * static_cast<size_t>(count));
    std::vector<float> beforeVector(3 * static_cast<size_t>(count));
    float* p = portable.data();
    float* v = vector.data();
    ShapeRowOfKind(primaries, tone, p, p + count, p + 2 * count, count, matrix, 4.9f,
                   beforePortable.data());
    ShapeRowAvx2(primaries, tone, v, v + count, v + 2 * count, count, matrix, 4.9f,
                 beforeVector.data());
    EXPECT_EQ(std::memcmp(portable.data(), vector.data(), portable.size() * sizeof(float)), 0);
    if (primaries) {
      EXPECT_EQ(std::memcmp(beforePortable.data(), beforeVector.data(),
                            beforePortable.size() * sizeof(float)), 0);
    }
  }
  // The colours outside the gamut, clipped or queued to be moved, in groups that are all
  // inside, all outside or mixed, up to a short group at the end.
  std::vector<float> before(3 * static_cast<size_t>(count));
  for (int x = 0; x < count; ++x) {
    const bool inside = (x / 8) % 3 == 0 || ((x / 8) % 3 == 1 && x % 2 == 0);
    for (int c = 0; c < 3; ++c) {
      float& value = before[c * count + x];
      value = inside ? std::clamp(rows[c * count + x] / 6.0f, 0.0f, 1.0f) : rows[c * count + x];
    }
  }
  std::vector<float> portable(3 * static_cast<size_t>(count), 0.5f);
  std::vector<float> vector = portable;
  std::vector<int32_t> wherePortable(count);
  std::vector<int32_t> whereVector(count);
  std::vector<float> sharesPortable(count);
  std::vector<float> sharesVector(count);
  float* p = portable.data();
  float* v = vector.data();
  const int n = ClipOutside(before.data(), p, p + count, p + 2 * count, count,
                            wherePortable.data(), sharesPortable.data());
  ASSERT_EQ(ClipOutsideAvx2(before.data(), v, v + count, v + 2 * count, count,
                            whereVector.data(), sharesVector.data()), n);
  EXPECT_GT(n, 0);
  EXPECT_EQ(std::memcmp(portable.data(), vector.data(), portable.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(wherePortable.data(), whereVector.data(), n * sizeof(int32_t)), 0);
  EXPECT_EQ(std::memcmp(sharesPortable.data(), sharesVector.data(), n * sizeof(float)), 0);
}
#endif

TEST(ColourLut, OneTableIsSharedForOneKindOfVideo) {
  const VideoColour pq = Kind(Transfer::kPq, Primaries::kBt2020, 10, false);
  VideoColour brighter = pq;
  brighter.peakNits = 4000;
  const std::shared_ptr<const ColourLut> first = SharedColourLut(pq);
  const std::shared_ptr<const ColourLut> second = SharedColourLut(pq);
  const std::shared_ptr<const ColourLut> other = SharedColourLut(brighter);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_NE(first.get(), other.get());
  EXPECT_EQ(other->colour().peakNits, 4000);
}

}  // namespace
