/*
 * Checks how a bottom-up surface becomes the top-down rows and palette of a PNG, and how those
 * rows are then filtered. Colours are first counted into a 256-entry table, the table drives the
 * conversion to palette indices, and the filters work on the converted rows. The hashed count is
 * compared with a plain linear one, and filtered rows are turned back by a small decoder written
 * here. Random data uses fixed seeds, so a failure repeats in the next run.
 */
#include "writers/png_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imaging/surface.h"
#include "writer_files.h"
#include "writers/png_writer.h"

using writer_test::FillColours;
using writer_test::KeyAt;
using writer_test::SetPixel;

namespace {

// An entry is four bytes, blue, green, red and a zero, so the key comes out as 0xRRGGBB: bytes 5,
// 0, 35 give 0x230005. The fourth byte is left out here.
uint32_t TableKey(const uint8_t* table, int i) {
  return table[4 * i + 2] << 16 | table[4 * i + 1] << 8 | table[4 * i];
}

// Undoes the PNG row filters as a decoder does, from the standard's reconstruction rules.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t>& filtered, int height, int bytesPerRow,
                              int unit) {
  // Rows are rebuilt from the top down, because each prediction reads bytes already restored, from
  // the same row and from the one above, and not the filtered ones.
  std::vector<uint8_t> raw(filtered.size());
  const int n = bytesPerRow - 1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* f = &filtered[y * bytesPerRow];
    uint8_t* r = &raw[y * bytesPerRow];
    const uint8_t* prior = y > 0 ? &raw[(y - 1) * bytesPerRow] : nullptr;
    r[0] = 0;
    for (int i = 1; i <= n; ++i) {
      // Samples start at index 1, so bytes 1 to unit have no left neighbour and count it as 0;
      // with three-byte pixels, byte 4 is the first that looks back, to byte 1.
      const int a = i > unit ? r[i - unit] : 0;
      const int b = prior ? prior[i] : 0;
      const int c = prior && i > unit ? prior[i - unit] : 0;
      int predicted = 0;
      switch (f[0]) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4:
          // The predictor is the writer's own, so a mistake in it would cancel out here;
          // RowBytesAndPaethPredictor pins its values separately.
          predicted = PngWriter::PaethPredictor(a, b, c);
          break;
        default:
          ADD_FAILURE() << "filter type " << int(f[0]);
          return raw;
      }
      // The sum wraps at 256, undoing the filter's wrapped subtraction: a stored 250 with a
      // prediction of 10 gives 260, kept as 4.
      r[i] = static_cast<uint8_t>(f[i] + predicted);
    }
  }
  return raw;
}

}  // namespace

TEST(PngRows, RowBytesAndPaethPredictor) {
  struct Rows {
    int64_t width;
    int32_t depth;
    int64_t bytes;
  };
  // The pixels' bits are rounded up to whole bytes and one byte is added for the filter type: 9
  // pixels at 1 bit need 2 + 1 = 3 bytes, and so do 3 pixels at 4 bits.
  for (const Rows c :
       {Rows{1, 1, 2}, Rows{1, 2, 2}, Rows{1, 4, 2}, Rows{1, 8, 2}, Rows{8, 1, 2}, Rows{9, 1, 3},
        Rows{5, 2, 3}, Rows{3, 4, 3}, Rows{1, 24, 4}, Rows{1, 32, 5}, Rows{10, 24, 31}}) {
    EXPECT_EQ(PngWriter::RowBytes(c.width, c.depth), c.bytes) << c.width << " at " << c.depth;
  }
  struct Paeth {
    uint8_t a, b, c, predicted;
  };
  // The prediction is whichever of a, b and c lies nearest to a + b - c, ties going to a, then b.
  // For 5, 9, 7 the estimate is 7, which is c itself; for 0, 255, 255 it is 0, so a wins.
  for (const Paeth c : {Paeth{10, 10, 10, 10}, Paeth{10, 20, 10, 20}, Paeth{10, 20, 20, 10},
                        Paeth{0, 255, 255, 0}, Paeth{5, 9, 7, 7}}) {
    EXPECT_EQ(PngWriter::PaethPredictor(c.a, c.b, c.c), c.predicted)
        << int(c.a) << "," << int(c.b) << "," << int(c.c);
  }
}

TEST(PngRows, CountColoursInFirstAppearanceOrder) {
  Surface s;
  ASSERT_TRUE(s.Create(20, 20, 24, nullptr));
  uint8_t table[1024];
  int32_t count = -1;

  FillColours(s, 256);
  std::memset(table, 0xAB, sizeof table);
  ASSERT_TRUE(CountColours(s, table, count));
  EXPECT_EQ(count, 256);
  // Memory order starts at the bottom-left pixel and runs along the bottom row.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(TableKey(table, i), KeyAt(s, i % 20, 19 - i / 20)) << i;
    ASSERT_EQ(table[4 * i + 3], 0);
  }

  FillColours(s, 257);
  std::memset(table, 0xAB, sizeof table);
  ASSERT_TRUE(CountColours(s, table, count));
  // More than 256 colours is not a failure: the call succeeds, and a count of 0 tells the caller
  // that no palette will do.
  EXPECT_EQ(count, 0);
  for (uint8_t byte : table) ASSERT_EQ(byte, 0xAB) << "the table is left as it was";

  FillColours(s, 3);
  ASSERT_TRUE(CountColours(s, table, count));
  EXPECT_EQ(count, 3);
  for (int i = 3; i < 256; ++i) ASSERT_EQ(TableKey(table, i), 0u) << "zero past the count";
  ASSERT_TRUE(CountColours(s, nullptr, count));
  EXPECT_EQ(count, 3);

  Surface frame;
  ASSERT_TRUE(frame.Create(2, 2, 32, nullptr));
  count = -1;
  EXPECT_FALSE(CountColours(frame, table, count));
  EXPECT_EQ(count, -1);
}

TEST(PngRows, HashedCountMatchesLinearSearch) {
  std::mt19937 random(11);
  // The picture has 37 * 29 = 1073 pixels, so a random draw need not use every key, and 5000 keys
  // cannot all appear. The expected count therefore comes from the linear search and not from
  // colours.
  for (const int colours : {1, 2, 17, 255, 256, 257, 5000}) {
    SCOPED_TRACE(colours);
    Surface s;
    ASSERT_TRUE(s.Create(37, 29, 24, nullptr));
    // Colours drawn at random from a set whose keys collide in the low bits.
    std::vector<uint32_t> keys(colours);
    for (int i = 0; i < colours; ++i)
      keys[i] = (static_cast<uint32_t>(i) << 10 | (i * 37)) & 0xFFFFFF;
    for (int y = 0; y < s.height(); ++y) {
      for (int x = 0; x < s.width(); ++x) {
        const uint32_t k = keys[random() % colours];
        SetPixel(s, x, y, k >> 16, k >> 8, k);
      }
    }
    uint8_t fast[1024], plain[1024];
    // Both tables start with the same bytes, since past 256 colours they are left untouched and
    // must still compare equal. The counts start unequal, so a pair of calls that set neither
    // would be noticed.
    std::memset(fast, 1, sizeof fast);
    std::memset(plain, 1, sizeof plain);
    int32_t fastCount = -1, plainCount = -2;
    ASSERT_TRUE(CountColours(s, fast, fastCount));
    ASSERT_TRUE(CountColoursLinear(s, plain, plainCount));
    EXPECT_EQ(fastCount, plainCount);
    EXPECT_EQ(std::memcmp(fast, plain, sizeof fast), 0);
  }
}

TEST(PngRows, FlatRunsCountAndIndexLikeSinglePixels) {
  // Runs of one colour of every length around the 16-pixel steps taken over flat areas.
  std::mt19937 random(8);
  for (const int width : {1, 15, 16, 17, 32, 33, 50, 97}) {
    SCOPED_TRACE(width);
    Surface s;
    ASSERT_TRUE(s.Create(width, 12, 24, nullptr));
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < width;) {
        const uint32_t k = random() % 200;
        for (int run = 1 + random() % 40; run > 0 && x < width; --run, ++x) {
          SetPixel(s, x, y, k, k >> 8, 3 * k);
        }
      }
    }
    // The tables need no filling here: with at most 200 colours, both counts are expected to write
    // the whole table, zeros past the count included.
    uint8_t fast[1024], plain[1024];
    int32_t fastCount = -1, plainCount = -2;
    ASSERT_TRUE(CountColours(s, fast, fastCount));
    ASSERT_TRUE(CountColoursLinear(s, plain, plainCount));
    ASSERT_EQ(fastCount, plainCount);
    ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0);
    PngImage image;
    ASSERT_TRUE(PngWriter::ConvertSurface(width, 12, 24, s.bits(), image, 8, fast, fastCount));
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < width; ++x) {
        const int index = image.rawRows.Address()[y * image.bytesPerRow + 1 + x];
        ASSERT_EQ(TableKey(fast, index), KeyAt(s, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(PngRows, ConvertsBottomUpMemoryToTopDownRows) {
  // White bottom-left, black elsewhere: palette 0 is white although rows run from the top.
  Surface s;
  // Only one pixel is set below, so the expected black comes from a new surface starting out as
  // zeros.
  ASSERT_TRUE(s.Create(3, 2, 24, nullptr));
  SetPixel(s, 0, 1, 255, 255, 255);
  uint8_t table[1024];
  int32_t count = 0;
  ASSERT_TRUE(CountColours(s, table, count));
  ASSERT_EQ(count, 2);
  PngImage image;
  ASSERT_TRUE(PngWriter::ConvertSurface(3, 2, 24, s.bits(), image, 8, table, count));
  EXPECT_EQ(image.bytesPerRow, 4);
  EXPECT_EQ(image.paletteEntryCount, 2);
  const uint8_t* palette = image.palette.Address();
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 6),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
  const uint8_t* raw = image.rawRows.Address();
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 8), (std::vector<uint8_t>{0, 1, 1, 1, 0, 0, 1, 1}));

  // Blue 0x10, green 0x20, red 0x30 in memory: key 0x302010, samples red first.
  Surface one;
  ASSERT_TRUE(one.Create(1, 1, 24, nullptr));
  SetPixel(one, 0, 0, 0x30, 0x20, 0x10);
  ASSERT_TRUE(CountColours(one, table, count));
  EXPECT_EQ(TableKey(table, 0), 0x302010u);
  PngImage indexed, truecolour, alpha;
  ASSERT_TRUE(PngWriter::ConvertSurface(1, 1, 24, one.bits(), indexed, 8, table, count));
  EXPECT_EQ(std::vector<uint8_t>(indexed.palette.Address(), indexed.palette.Address() + 3),
            (std::vector<uint8_t>{0x30, 0x20, 0x10}));
  ASSERT_TRUE(PngWriter::ConvertSurface(1, 1, 24, one.bits(), truecolour, 24, table, count));
  EXPECT_EQ(std::vector<uint8_t>(truecolour.rawRows.Address(), truecolour.rawRows.Address() + 4),
            (std::vector<uint8_t>{0, 0x30, 0x20, 0x10}));
  ASSERT_TRUE(PngWriter::ConvertSurface(1, 1, 24, one.bits(), alpha, 32, table, count));
  EXPECT_EQ(std::vector<uint8_t>(alpha.rawRows.Address(), alpha.rawRows.Address() + 5),
            (std::vector<uint8_t>{0, 0x30, 0x20, 0x10, 255}));
}

TEST(PngRows, PacksAndReadsEveryDepth) {
  uint8_t table[1024] = {};
  for (int i = 0; i < 256; ++i) table[4 * i] = static_cast<uint8_t>(i);  // entry i is blue i
  struct Case {
    int32_t sourceBits;
    std::vector<uint8_t> source;  // one row, padded to 4 bytes
    int32_t width, depth;
    std::vector<uint8_t> row;  // the raw row after its filter-type byte
  };
  // Indices are packed from the high bits down and the rest of the last byte is zero: at depth 2,
  // blues 3, 2 and 9 become 3, 2 and 3, which is 11 10 11 00. A 32-bit source has its blue and red
  // bytes swapped and keeps its alpha.
  const Case cases[] = {
      // Colour source looked up in the table; indices clamp to what the depth can hold.
      {24, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 3, 1, {0b10100000}},
      {24, {3, 0, 0, 2, 0, 0, 9, 0, 0, 0, 0, 0}, 3, 2, {0b11101100}},
      {24, {3, 0, 0, 20, 0, 0, 9, 0, 0, 0, 0, 0}, 3, 4, {0x3F, 0x90}},
      {24, {7, 0, 0, 0, 0, 1, 0, 0}, 2, 8, {7, 0}},  // a colour not in the table is index 0
      // Index sources copy their indices.
      {1, {0b01100000, 0, 0, 0}, 3, 8, {0, 1, 1}},
      {4, {0x5A, 0x30, 0, 0}, 3, 8, {5, 10, 3}},
      {8, {4, 9, 0, 0}, 2, 4, {0x49}},
      {32, {1, 2, 3, 4}, 1, 32, {3, 2, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceBits << " bits to depth " << c.depth);
    PngImage image;
    ASSERT_TRUE(PngWriter::ConvertSurface(c.width, 1, c.sourceBits, c.source.data(), image, c.depth,
                                          table, 256));
    ASSERT_EQ(image.bytesPerRow, static_cast<int32_t>(c.row.size() + 1));
    const uint8_t* raw = image.rawRows.Address();
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(raw + 1, raw + image.bytesPerRow), c.row);
  }
}

TEST(PngRows, FiltersInvertAndHonourTheirEdges) {
  std::mt19937 random(3);
  for (const int depth : {1, 8, 24, 32}) {
    for (const int width : {1, 2, 7, 33}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " width " << width);
      PngImage image;
      image.bitDepth = static_cast<uint16_t>(depth);
      image.width = width;
      image.height = 4;
      image.bytesPerRow = static_cast<int32_t>(PngWriter::RowBytes(width, depth));
      const int bpr = image.bytesPerRow;
      uint8_t* raw = image.rawRows.Allocate(4 * bpr, true);
      for (int y = 0; y < 4; ++y) {
        // Index 0 is skipped so that the type byte stays zero, which is what Unfilter puts there.
        for (int i = 1; i < bpr; ++i) raw[y * bpr + i] = static_cast<uint8_t>(random());
      }
      PngWriter writer;
      writer.image = &image;
      std::vector<std::vector<uint8_t>> out(6, std::vector<uint8_t>(4 * bpr));
      for (int mode = 0; mode <= 5; ++mode) {
        writer.FilterRows(out[mode].data(), mode);
        // Modes 0 to 4 put their own number in front of each row; mode 5 chooses row by row, so
        // for it only the round trip is checked.
        for (int y = 0; y < 4 && mode < 5; ++y) ASSERT_EQ(out[mode][y * bpr], mode);
        EXPECT_EQ(Unfilter(out[mode], 4, bpr, (depth + 7) / 8),
                  std::vector<uint8_t>(raw, raw + 4 * bpr))
            << "mode " << mode;
      }
      EXPECT_EQ(writer.rowDataLength, bpr - 1);
      EXPECT_EQ(writer.filterUnit, (depth + 7) / 8);
      // Row 0 has nothing above it: Up is None there and Paeth is Sub.
      EXPECT_TRUE(std::equal(out[2].begin() + 1, out[2].begin() + bpr, out[0].begin() + 1));
      EXPECT_TRUE(std::equal(out[4].begin() + 1, out[4].begin() + bpr, out[1].begin() + 1));
      // Sub looks only along its row, whatever the row's index.
      std::vector<uint8_t> sub(bpr);
      // FilterSub takes the samples without the type byte and writes none, so bpr - 1 bytes are
      // compared. Row 2's data is passed as row 0 to show that the index changes nothing.
      writer.FilterSub(sub.data(), raw + 2 * bpr + 1, 0);
      EXPECT_TRUE(std::equal(sub.begin(), sub.end() - 1, out[1].begin() + 2 * bpr + 1));
      // The first filter unit of a row is stored as it is by Sub, and by Average on row 0.
      const int unit = std::min((depth + 7) / 8, bpr - 1);
      for (int i = 1; i <= unit; ++i) {
        EXPECT_EQ(out[1][2 * bpr + i], raw[2 * bpr + i]);
        EXPECT_EQ(out[3][i], raw[i]);
      }
    }
  }
}

TEST(PngRows, AdaptiveTiesGoToNone) {
  // A flat row filters to zeros under every filter, so the lowest number wins.
  PngImage image;
  image.bitDepth = 24;
  image.width = 4;
  image.height = 2;
  image.bytesPerRow = 13;
  image.rawRows.Allocate(26, true);
  PngWriter writer;
  writer.image = &image;
  std::vector<uint8_t> out(26, 0xFF);
  writer.FilterRows(out.data(), 5);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[13], 0);
  // A horizontal ramp is cheapest under Sub.
  for (int i = 1; i < 13; ++i) image.rawRows.Address()[13 + i] = static_cast<uint8_t>(10 * i);
  // In the second row the values climb by 10 to 120, but with 3-byte pixels Sub leaves 10, 20, 30
  // and then nine times 30. Paeth leaves the same, as the row above is zero, and the lower number
  // wins the tie.
  writer.FilterRows(out.data(), 5);
  EXPECT_EQ(out[13], 1);
}
