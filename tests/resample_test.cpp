#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

// Owns a table for the length of a test.
struct Table {
  ResampleTable table;
  int32_t dstSize = 0;
  ~Table() { FreeTable(dstSize, table); }
  std::vector<int32_t> Weights(int32_t i) const { return Row(table.weights.get(), i); }
  std::vector<int32_t> Indices(int32_t i) const { return Row(table.indices.get(), i); }
  std::vector<int32_t> Row(const int32_t* values, int32_t i) const {
    std::vector<int32_t> row(table.taps);
    for (int32_t j = 0; j < table.taps; ++j) row[j] = values[i * table.taps + j];
    return row;
  }
  int64_t WeightSum(int32_t i) const {
    const auto w = Weights(i);
    return std::accumulate(w.begin(), w.end(), int64_t{0});
  }
};

// One row of 32-bit pixels whose three channels all carry the given values.
void MakeRow(Surface& s, const std::vector<uint8_t>& values) {
  ASSERT_TRUE(s.Create(static_cast<int32_t>(values.size()), 1, 32, nullptr));
  for (size_t x = 0; x < values.size(); ++x) {
    uint8_t* p = s.PixelAddress(static_cast<int32_t>(x), 0);
    p[0] = p[1] = p[2] = values[x];
    p[3] = 0xAB;
  }
}

void Fill(Surface& s, int32_t width, int32_t height, int32_t bitCount, std::mt19937& random,
          bool extremes) {
  ASSERT_TRUE(s.Create(width, height, bitCount, nullptr));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width * s.bytesPerPixel(); ++x) {
      const uint32_t r = random();
      // Extremes: 0 and 255 only, which drives the overshoot into the clamps.
      s.PixelAddress(0, y)[x] = extremes ? ((r & 1) ? 255 : 0) : static_cast<uint8_t>(r);
    }
  }
}

std::vector<uint8_t> Channel(const Surface& s, int32_t k) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) out.push_back(s.PixelAddress(x, y)[k]);
  }
  return out;
}

// Every byte of every row, padding included.
std::vector<uint8_t> Bytes(const Surface& s) { return {s.bits(), s.bits() + s.byteCount()}; }

// The steps of Resample with the reference passes.
void ResampleReference(const Surface& source, Surface& target, int32_t width, int32_t height) {
  Surface intermediate;
  ASSERT_TRUE(intermediate.Create(width, source.height(), 24, nullptr));
  Table w{{}, width};
  ASSERT_TRUE(width > source.width() ? BuildUpscaleTable(source.width(), width, w.table)
                                     : BuildDownscaleTable(source.width(), width, w.table));
  HorizontalPassReference(source, intermediate, w.table);
  ASSERT_TRUE(target.Create(width, height, 24, nullptr));
  Table h{{}, height};
  ASSERT_TRUE(height > source.height() ? BuildUpscaleTable(source.height(), height, h.table)
                                       : BuildDownscaleTable(source.height(), height, h.table));
  VerticalPassReference(intermediate, target, h.table);
}

using V = std::vector<int32_t>;

}  // namespace

TEST(ResampleTable, UpscaleTwoToFour) {
  Table t{{}, 4};
  ASSERT_TRUE(BuildUpscaleTable(2, 4, t.table));
  ASSERT_EQ(t.table.taps, 6);
  EXPECT_EQ(t.Indices(0), (V{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(t.Weights(0), (V{483, -4456, 17760, 58508, -8734, 1973}));
  EXPECT_EQ(t.WeightSum(0), 65534);
  EXPECT_EQ(t.Indices(1), (V{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(t.Weights(1), (V{1973, -8734, 58508, 17760, -4456, 483}));
}

TEST(ResampleTable, DownscaleFourToTwo) {
  Table t{{}, 2};
  ASSERT_TRUE(BuildDownscaleTable(4, 2, t.table));
  ASSERT_EQ(t.table.taps, 12);
  EXPECT_EQ(t.Indices(0), (V{0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3}));
  EXPECT_EQ(t.Weights(0),
            (V{241, 986, -2228, -4367, 8880, 29254, 29254, 8880, -4367, -2228, 986, 241}));
  EXPECT_EQ(t.WeightSum(0), 65532);
}

TEST(ResampleTable, TapCounts) {
  const struct { int32_t src, dst, taps; } cases[] = {
      {7, 7, 6}, {100, 50, 12}, {720, 160, 27}, {1920, 160, 72}, {1920, 1, 11520}, {3, 9, 6}};
  for (const auto& c : cases) {
    Table t{{}, c.dst};
    ASSERT_TRUE(c.dst > c.src ? BuildUpscaleTable(c.src, c.dst, t.table)
                              : BuildDownscaleTable(c.src, c.dst, t.table));
    EXPECT_EQ(t.table.taps, c.taps) << c.src << " to " << c.dst;
  }
}

TEST(ResampleTable, UnchangedAxisCopies) {
  Table t{{}, 5};
  ASSERT_TRUE(BuildDownscaleTable(5, 5, t.table));
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.Weights(i), (V{0, 0, 65536, 0, 0, 0})) << i;
    for (int32_t j = 0; j < 6; ++j) EXPECT_EQ(t.Indices(i)[j], std::clamp(i - 2 + j, 0, 4));
  }
}

TEST(ResampleTable, RejectsSizesItDoesNotServe) {
  ResampleTable t;
  EXPECT_FALSE(BuildDownscaleTable(4, 5, t));
  EXPECT_FALSE(BuildDownscaleTable(0, 0, t));
  EXPECT_FALSE(BuildUpscaleTable(4, 4, t));
  EXPECT_FALSE(BuildUpscaleTable(0, 4, t));
  EXPECT_EQ(t.weights.get(), nullptr);
  EXPECT_EQ(t.indices.get(), nullptr);
}

TEST(Lanczos3, Kernel) {
  EXPECT_EQ(Lanczos3(0.0), 1.0);
  EXPECT_EQ(Lanczos3(3.0), 0.0);
  EXPECT_EQ(Lanczos3(-3.5), 0.0);
  EXPECT_NEAR(Lanczos3(1.0), 0.0, 1e-15);
  EXPECT_NEAR(Lanczos3(0.5), Lanczos3(-0.5), 0.0);
  EXPECT_NEAR(Lanczos3(0.5), 0.6079271018540267, 1e-15);  // sinc(0.5) * sinc(1/6)
}

TEST(Resample, RowExamples) {
  const struct {
    std::vector<uint8_t> row;
    int32_t width;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{0, 255}, 4, {0, 54, 201, 255}},  // undershoot and overshoot clamped
      {{0, 255, 0, 255}, 2, {93, 162}},
      {{10, 20, 30, 40, 50, 60, 70, 80}, 4, {15, 35, 55, 75}},
  };
  for (const bool vector : {true, false}) {
    SetResampleVectorPasses(vector);
    for (const auto& c : cases) {
      Surface source, target;
      MakeRow(source, c.row);
      Resample(source, target, c.width, 1);
      ASSERT_EQ(target.bytesPerPixel(), 3);
      for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Channel(target, k), c.expected) << k;
    }
  }
  SetResampleVectorPasses(true);
}

TEST(Resample, UniformRows) {
  // Truncated weights add up to less than 65536, so a large reduction darkens a little.
  Table one{{}, 1};
  ASSERT_TRUE(BuildDownscaleTable(1920, 1, one.table));
  EXPECT_EQ(one.WeightSum(0), 64096);
  Table ordinary{{}, 160};
  ASSERT_TRUE(BuildDownscaleTable(1920, 160, ordinary.table));
  EXPECT_EQ(ordinary.WeightSum(80), 65526);

  const struct { uint8_t value; int32_t width; uint8_t expected; } cases[] = {
      {255, 1, 249}, {255, 160, 255}, {128, 160, 128}};
  for (const auto& c : cases) {
    Surface source, target;
    MakeRow(source, std::vector<uint8_t>(1920, c.value));
    Resample(source, target, c.width, 1);
    EXPECT_EQ(Channel(target, 1), std::vector<uint8_t>(c.width, c.expected)) << c.width;
  }
}

TEST(Resample, OnePixelUpToThree) {
  Table t{{}, 3};
  ASSERT_TRUE(BuildUpscaleTable(1, 3, t.table));
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(t.Indices(i), (V{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t.Weights(1), (V{0, 0, 65536, 0, 0, 0}));

  Surface source, target;
  ASSERT_TRUE(source.Create(1, 1, 32, nullptr));
  const uint8_t pixel[4] = {12, 200, 77, 1};
  std::memcpy(source.bits(), pixel, 4);
  Resample(source, target, 3, 3);
  ASSERT_EQ(target.width(), 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(0, std::memcmp(target.PixelAddress(x, y), pixel, 3)) << x << "," << y;
    }
  }
}

TEST(Resample, EqualSizeCopiesChannels) {
  std::mt19937 random(7);
  Surface source, target;
  Fill(source, 5, 3, 32, random, false);
  Resample(source, target, 5, 3);
  ASSERT_EQ(target.bytesPerPixel(), 3);
  ASSERT_EQ(target.width(), 5);
  ASSERT_EQ(target.height(), 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(0, std::memcmp(target.PixelAddress(x, y), source.PixelAddress(x, y), 3));
    }
  }
}

TEST(Resample, DeclinedCasesLeaveTargetUntouched) {
  std::mt19937 random(3);
  Surface rgb, word, indexed, target;
  Fill(rgb, 8, 8, 32, random, false);
  Fill(word, 8, 8, 16, random, false);
  Fill(indexed, 8, 8, 8, random, false);
  const struct { const Surface* source; int32_t width, height; } cases[] = {
      {&word, 4, 4}, {&indexed, 4, 4}, {&rgb, 0, 4}, {&rgb, 4, 0}, {&rgb, -4, 4}};
  for (const auto& c : cases) {
    Fill(target, 2, 2, 24, random, false);
    const uint8_t* bits = target.bits();
    const auto before = Bytes(target);
    EXPECT_FALSE(Resample(*c.source, target, c.width, c.height));
    EXPECT_EQ(target.bits(), bits);
    EXPECT_EQ(Bytes(target), before);
  }
}

TEST(Resample, ImpossibleSizeDoesNotCrash) {
  // The intermediate picture (about 3 GB) cannot be created: nothing else is touched.
  std::mt19937 random(5);
  Surface source, target;
  Fill(source, 2, 2, 32, random, false);
  Fill(target, 2, 2, 24, random, false);
  const auto before = Bytes(target);
  EXPECT_FALSE(Resample(source, target, 1'000'000'000, 1));
  EXPECT_EQ(Bytes(target), before);
}

// The fast passes must give the reference's bytes, padding included, for every ratio: up, down,
// one axis unchanged, 1-pixel sides, sizes that leave vector remainders, extreme reductions.
TEST(Resample, FastPassesMatchReference) {
  const struct { int32_t sw, sh, dw, dh; } cases[] = {
      {1920, 1080, 96, 54}, {4000, 3, 1, 1},  {640, 480, 1280, 960}, {720, 576, 160, 120},
      {97, 61, 33, 200},    {61, 97, 200, 33}, {50, 40, 50, 17},      {50, 40, 23, 40},
      {1, 1, 7, 5},         {1, 9, 5, 1},      {9, 1, 1, 5},          {2, 2, 3, 3},
      {13, 11, 12, 10},     {1000, 7, 999, 8}, {5, 300, 3, 299},      {300, 5, 299, 2},
      {33, 33, 1, 33},      {8, 8, 67, 3},
      // Runs of 20, 24, 32 and 44 taps with int16 weights and 12 with int32 over heights of
      // each remainder by 4.
      {1280, 6, 384, 5},    {143, 7, 37, 3},   {301, 5, 59, 2},       {121, 6, 17, 4},
      {77, 7, 41, 6},
  };
  std::mt19937 random(11);
  for (const int32_t bitCount : {32, 24}) {
    for (const bool extremes : {false, true}) {
      for (const auto& c : cases) {
        Surface source, expected, actual;
        Fill(source, c.sw, c.sh, bitCount, random, extremes);
        ResampleReference(source, expected, c.dw, c.dh);
        for (const bool vector : {true, false}) {
          SetResampleVectorPasses(vector);
          Resample(source, actual, c.dw, c.dh);
          ASSERT_EQ(Bytes(actual), Bytes(expected))
              << bitCount << " bits " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
              << (vector ? " vector" : " portable") << (extremes ? " extremes" : "");
        }
        SetResampleVectorPasses(true);
      }
    }
  }
}

// Each thread keeps the tables of its last sizes: threads scaling different sizes at once, each
// switching between them and into targets of stale bytes of the same size, still give the
// reference's bytes, padding included.
TEST(Resample, ThreadsAndChangingSizesMatchReference) {
  const struct { int32_t sw, sh, dw, dh; } cases[] = {
      {160, 90, 38, 21}, {160, 90, 37, 22}, {90, 160, 21, 38}, {64, 36, 130, 70}};
  constexpr int kCases = 4;
  Surface sources[kCases];
  Surface expected[kCases];
  std::mt19937 random(13);
  for (int i = 0; i < kCases; ++i) {
    Fill(sources[i], cases[i].sw, cases[i].sh, 32, random, false);
    ResampleReference(sources[i], expected[i], cases[i].dw, cases[i].dh);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Surface target;
      for (int round = 0; round < 12; ++round) {
        const int i = (t + round / 3) % kCases;  // three in a row of one size, then the next
        if (!target.IsEmpty()) std::memset(target.bits(), 0xA5, target.byteCount());
        if (!Resample(sources[i], target, cases[i].dw, cases[i].dh) ||
            Bytes(target) != Bytes(expected[i])) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// A source handed over in bands, top row first in each, gives Resample's bytes: bands of one
// row, bands that do not divide the height, bands in order (only a window of rows kept), bands
// backwards, the first half in order and the rest backwards (the window, moved on by then,
// grows to the last row), a reduction, an enlargement, an unchanged axis; with the vector
// passes and without.
TEST(BandResample, BandsGiveResamplesBytes) {
  const struct { int32_t sw, sh, dw, dh; } cases[] = {
      {1920, 1080, 96, 54}, {97, 61, 33, 200}, {50, 40, 50, 17}, {50, 40, 23, 40}, {9, 1, 1, 5},
  };
  std::mt19937 random(5);
  for (const auto& c : cases) {
    Surface source;
    Fill(source, c.sw, c.sh, 32, random, false);
    for (const bool vector : {true, false}) {
      SetResampleVectorPasses(vector);
      Surface expected;
      ASSERT_TRUE(Resample(source, expected, c.dw, c.dh));
      for (const int32_t bandRows : {1, 7, 32, 5000}) {
        for (const int order : {0, 1, 2}) {  // in order, backwards, half in order
          SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
                                          << (vector ? " vector" : " portable") << " bands of "
                                          << bandRows << " order " << order);
          BandResample banded;
          Surface actual;
          ASSERT_TRUE(banded.Begin(c.sw, c.sh, c.dw, c.dh, actual));
          const int32_t bands = (c.sh + bandRows - 1) / bandRows;
          for (int32_t k = 0; k < bands; ++k) {
            const int32_t half = bands / 2;
            const int32_t index = order == 0 ? k
                                  : order == 1 ? bands - 1 - k
                                  : k < half   ? k
                                               : bands - 1 - (k - half);
            const int32_t first = index * bandRows;
            const int32_t rows = std::min(bandRows, c.sh - first);
            Surface band;
            ASSERT_TRUE(band.Create(c.sw, rows, 32, nullptr));
            for (int32_t j = 0; j < rows; ++j) {
              std::memcpy(band.bits() + j * band.stride(), source.PixelAddress(0, first + j),
                          static_cast<size_t>(c.sw) * 4);
            }
            banded.AddBand(band, first);
          }
          ASSERT_TRUE(banded.Finish());
          EXPECT_EQ(Bytes(actual), Bytes(expected));
        }
      }
    }
    SetResampleVectorPasses(true);
  }
}

// Sizes the band path does not serve are declined at the start, and a band that does not fit
// the source fails the result instead of leaving rows unset.
TEST(BandResample, DeclinesAndFails) {
  BandResample banded;
  Surface target;
  EXPECT_FALSE(banded.Begin(40, 30, 40, 30, target));  // equal sizes: Resample copies them
  EXPECT_FALSE(banded.Begin(40, 30, 0, 10, target));
  EXPECT_TRUE(target.IsEmpty());
  ASSERT_TRUE(banded.Begin(40, 30, 20, 15, target));
  Surface band;
  ASSERT_TRUE(band.Create(40, 10, 32, nullptr));
  banded.AddBand(band, 25);  // reaches past the last row
  EXPECT_FALSE(banded.Finish());
  EXPECT_TRUE(target.IsEmpty());
  // A source whose last rows never come.
  ASSERT_TRUE(banded.Begin(40, 30, 20, 15, target));
  banded.AddBand(band, 0);
  EXPECT_FALSE(banded.Finish());
  EXPECT_TRUE(target.IsEmpty());
}
