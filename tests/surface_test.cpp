/*
 * Checks Surface, a picture held in memory with its bottom row first and each row padded to a
 * multiple of four bytes, and FitRect, which scales and centres a rectangle in an area. The tests
 * go from layout and palettes through failed creation, clearing and reuse of memory to copying
 * between surfaces. Each builds its own surfaces, so their order does not matter. The larger ones
 * walk a table of cases and name the failing case in the message. Bytes compares whole buffers,
 * padding included, while MakeLabelled makes a source whose pixels can be traced after a copy.
 */
#include "imaging/surface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// The two pointers select the vector's range constructor, so this is a copy of the whole buffer
// that later changes to the surface do not touch.
std::vector<uint8_t> Bytes(const Surface& s) { return {s.bits(), s.bits() + s.byteCount()}; }

// A 24-bit picture whose pixel (x, y) reads x, y, 77: every copied pixel tells where it came from.
void MakeLabelled(Surface& s, int32_t width, int32_t height) {
  // ASSERT_TRUE needs a function that returns void, so the picture is handed back through the
  // parameter.
  ASSERT_TRUE(s.Create(width, height, 24, nullptr));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = s.PixelAddress(x, y);
      // The casts make labels repeat after 256, so pixels are told apart only in pictures up to
      // 256 on a side. The fixed 77 tells a copied pixel (0, 0) from a black one.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 77;
    }
  }
}

}  // namespace

TEST(Surface, GeometryOfBottomUpRows) {
  Surface s;
  ASSERT_TRUE(s.Create(3, 2, 24, nullptr));
  // Three pixels of 3 bytes make 9, rounded up to 12. Row 1 is the bottom row and comes first in
  // memory, so pixel (2, 1) is at 2 * 3 = 6, while row 0 starts at 12.
  EXPECT_EQ(s.stride(), 12);
  EXPECT_EQ(s.lastRowOffset(), 12);
  EXPECT_EQ(s.PixelAddress(0, 0), s.bits() + 12);
  EXPECT_EQ(s.PixelAddress(2, 1), s.bits() + 6);
}

TEST(Surface, GeometryTable) {
  // The strides cover rows with and without padding: 5 pixels of 3 bytes are 15, padded to 16,
  // while 7 pixels of 4 bytes are 28 and need none.
  const struct { int32_t width, height, bitCount, bytesPerPixel, stride; } cases[] = {
      {3, 2, 24, 3, 12}, {5, 1, 24, 3, 16}, {3, 4, 16, 2, 8}, {7, 3, 32, 4, 28},
      {3, 3, 8, 1, 4},   {1, 1, 24, 3, 4},  {4, 2, 24, 3, 12}, {1, 5, 16, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bitCount);
    Surface s;
    ASSERT_TRUE(s.Create(c.width, c.height, c.bitCount, nullptr));
    EXPECT_EQ(s.width(), c.width);
    EXPECT_EQ(s.height(), c.height);
    EXPECT_EQ(s.bytesPerPixel(), c.bytesPerPixel);
    EXPECT_EQ(s.stride(), c.stride);
    EXPECT_EQ(s.lastRowOffset(), (c.height - 1) * c.stride);
    EXPECT_EQ(s.byteCount(), static_cast<size_t>(c.stride) * c.height);
    // A new picture is zero throughout, its padding included.
    EXPECT_EQ(Bytes(s), std::vector<uint8_t>(s.byteCount(), 0));
    // Top-left pixel in the last row in memory, bottom-right at the end of the first row.
    EXPECT_EQ(s.PixelAddress(0, 0), s.bits() + s.lastRowOffset());
    EXPECT_EQ(s.PixelAddress(c.width - 1, c.height - 1),
              s.bits() + (c.width - 1) * c.bytesPerPixel);
    if (c.height > 1) {
      // Going down one row on the picture goes back one stride in memory.
      EXPECT_EQ(s.PixelAddress(0, 1) + c.stride, s.PixelAddress(0, 0));
    }
    // One step outside each edge must give null. The extreme values further down would overflow an
    // offset calculated in 32 bits before the range check.
    EXPECT_EQ(s.PixelAddress(c.width, 0), nullptr);
    EXPECT_EQ(s.PixelAddress(-1, 0), nullptr);
    EXPECT_EQ(s.PixelAddress(0, c.height), nullptr);
    EXPECT_EQ(s.PixelAddress(0, -1), nullptr);
    EXPECT_EQ(s.PixelAddress(INT32_MIN, INT32_MAX), nullptr);
  }
}

TEST(Surface, PaletteOfEightBitPictures) {
  Surface s;
  ASSERT_TRUE(s.Create(2, 2, 8, nullptr));
  ASSERT_NE(s.palette(), nullptr);
  // 256 entries of 4 bytes each; without a palette argument they are all zero.
  EXPECT_EQ(std::vector<uint8_t>(s.palette(), s.palette() + 1024), std::vector<uint8_t>(1024, 0));

  std::vector<uint8_t> grey(1024);
  // Gives each entry four equal bytes, its own index: bytes 20 to 23 are all 5.
  for (int i = 0; i < 1024; ++i) grey[i] = static_cast<uint8_t>(i / 4);
  ASSERT_TRUE(s.Create(2, 2, 8, grey.data()));
  EXPECT_EQ(std::vector<uint8_t>(s.palette(), s.palette() + 1024), grey);

  // A palette passed for a 32-bit picture is not kept, and the one from the 8-bit picture before
  // it is gone too.
  ASSERT_TRUE(s.Create(2, 2, 32, grey.data()));
  EXPECT_EQ(s.palette(), nullptr);
}

TEST(Surface, FailedCreateLeavesSurfaceEmpty) {
  const struct { int32_t width, height, bitCount; } cases[] = {
      {0, 4, 24},                  // no width
      {4, -1, 24},                 // negative height
      {4, 4, 12},                  // unknown bit count
      {INT32_MAX, 1, 32},          // stride beyond 32 bits
      {INT32_MAX, INT32_MAX, 8},   // product far beyond
      {70000, 70000, 32},          // 19.6 GB: offsets no longer fit in 32 bits
      {INT32_MIN, INT32_MIN, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bitCount);
    Surface s;
    ASSERT_TRUE(s.Create(4, 4, 24, nullptr));  // the old picture goes even when this one fails
    EXPECT_FALSE(s.Create(c.width, c.height, c.bitCount, nullptr));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.bits(), nullptr);
    EXPECT_EQ(s.width(), 0);
    EXPECT_EQ(s.byteCount(), 0u);
    EXPECT_EQ(s.PixelAddress(0, 0), nullptr);
    s.Clear();  // nothing to clear, nothing to crash
  }
}

TEST(Surface, ClearZeroesEveryByte) {
  Surface s;
  ASSERT_TRUE(s.Create(5, 3, 24, nullptr));
  // The fill must not be zero, or a Clear that did nothing would pass. Rows here are 15 bytes of
  // pixels and 1 of padding, so the comparison covers both.
  std::memset(s.bits(), 0x5A, s.byteCount());
  s.Clear();
  EXPECT_EQ(Bytes(s), std::vector<uint8_t>(s.byteCount(), 0));
}

// Only the padding of a recreated picture is set: its pixels are the caller's to write.
TEST(Surface, RecreateKeepsMemoryOfTheSameShapeOnly) {
  Surface s;
  ASSERT_TRUE(s.Recreate(5, 3, 24));  // nothing held: a new picture
  ASSERT_EQ(s.width(), 5);
  ASSERT_EQ(s.stride(), 16);
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(s.PixelAddress(0, y)[15], 0) << "padding zeroed";
  // Dirties pixels and padding alike, so the second Recreate shows which bytes it writes: byte 15
  // of each row must return to 0 and the 15 before it must stay 0x5A.
  std::memset(s.bits(), 0x5A, s.byteCount());
  const uint8_t* bits = s.bits();
  ASSERT_TRUE(s.Recreate(5, 3, 24));
  // The same address shows that the memory was reused and not allocated again.
  EXPECT_EQ(s.bits(), bits);
  for (int32_t y = 0; y < 3; ++y) {
    const uint8_t* row = s.PixelAddress(0, y);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 15), std::vector<uint8_t>(15, 0x5A)) << "pixels kept";
    EXPECT_EQ(row[15], 0) << "padding zeroed as Create leaves it";
  }
  // Each shape differs from the one held just before it, first in width, then in width and height,
  // then in height and bit count. The padding per row is 3 bytes, 1 byte and none, so for the last
  // shape the ranges compared are empty.
  const struct { int32_t width, height, bitCount; } others[] = {{3, 3, 24}, {5, 4, 24}, {5, 3, 32}};
  for (const auto& c : others) {
    std::memset(s.bits(), 0x5A, s.byteCount());
    ASSERT_TRUE(s.Recreate(c.width, c.height, c.bitCount));
    EXPECT_EQ(s.width(), c.width);
    EXPECT_EQ(s.height(), c.height);
    EXPECT_EQ(s.bytesPerPixel() * 8, c.bitCount);
    const size_t rowBytes = static_cast<size_t>(c.width) * s.bytesPerPixel();
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t* row = s.PixelAddress(0, y);
      EXPECT_EQ(std::vector<uint8_t>(row + rowBytes, row + s.stride()),
                std::vector<uint8_t>(s.stride() - rowBytes, 0))
          << c.width << "x" << c.height << " row " << y;
    }
  }
  // A failed Recreate also drops the picture that was held.
  EXPECT_FALSE(s.Recreate(0, 3, 24));
  EXPECT_TRUE(s.IsEmpty());
}

TEST(Surface, StretchCopyOfEqualSizeDropsFourthByte) {
  Surface frame, cell;
  ASSERT_TRUE(frame.Create(5, 3, 32, nullptr));
  // 37 is odd, so the values repeat only after 256 bytes. The 60 bytes of this frame all differ
  // and none is 0, so a byte from the wrong place shows up.
  for (size_t n = 0; n < frame.byteCount(); ++n) frame.bits()[n] = static_cast<uint8_t>(n * 37 + 1);
  ASSERT_TRUE(cell.Create(5, 3, 24, nullptr));
  frame.StretchCopyTo(cell, false);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(0, std::memcmp(cell.PixelAddress(x, y), frame.PixelAddress(x, y), 3));
    }
    // Byte 3 counted from the last pixel is the row's one padding byte, which a copy of all four
    // source bytes would overwrite.
    EXPECT_EQ(cell.PixelAddress(4, y)[3], 0) << "padding stays zero";
  }
}

// The destination and source are both 10 x 4, 24 bits; the destination starts black.
TEST(Surface, CopyRectClipsToDestination) {
  // A width or height of 0 takes the source's full size, which is then clipped. In the last case
  // columns 8 and 9 are all that is left of the source from x = 8. At (3, 1) the destination has
  // room for 10 - 3 = 7 columns and 4 - 1 = 3 rows.
  const struct {
    const char* what;
    int32_t dstX, dstY, srcX, srcY, width, height;
    int32_t copiedColumns, copiedRows;  // the size of the copied block
  } cases[] = {
      {"explicit rectangle", 1, 2, 2, 1, 3, 2, 3, 2},
      {"0 means the whole source", 0, 0, 0, 0, 0, 0, 10, 4},
      {"whole source clipped right and bottom", 3, 1, 0, 0, 0, 0, 7, 3},
      {"negative x skips source columns", -5, 0, 0, 0, 0, 0, 5, 4},
      {"negative y skips source rows", 0, -2, 0, 0, 0, 0, 10, 2},
      {"at the right edge", 10, 0, 0, 0, 0, 0, 0, 0},
      {"at the bottom edge", 0, 4, 0, 0, 0, 0, 0, 0},
      {"far right", INT32_MAX, 0, 0, 0, 0, 0, 0, 0},
      {"far left", INT32_MIN, INT32_MIN, 0, 0, 5, 5, 0, 0},
      {"source rectangle past the source", 0, 0, 8, 0, 0, 0, 2, 4},
  };
  Surface source;
  MakeLabelled(source, 10, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Surface dest;
    ASSERT_TRUE(dest.Create(10, 4, 24, nullptr));
    dest.CopyRect(c.dstX, c.dstY, source, c.srcX, c.srcY, c.width, c.height);
    // Where the copied block starts in the destination and in the source.
    const int32_t dx = c.dstX < 0 ? 0 : c.dstX, dy = c.dstY < 0 ? 0 : c.dstY;
    // A negative destination moves the start in the source by the same amount: with dstX -5,
    // source column 5 lands in column 0. The sum is 64-bit because INT32_MIN cannot be negated in
    // 32 bits.
    const int64_t sx = int64_t{c.srcX} - (c.dstX < 0 ? c.dstX : 0);
    const int64_t sy = int64_t{c.srcY} - (c.dstY < 0 ? c.dstY : 0);
    int copied = 0;
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 10; ++x) {
        const uint8_t* p = dest.PixelAddress(x, y);
        const bool inside = x >= dx && x < dx + c.copiedColumns && y >= dy && y < dy + c.copiedRows;
        const uint8_t expected[3] = {static_cast<uint8_t>(inside ? sx + x - dx : 0),
                                     static_cast<uint8_t>(inside ? sy + y - dy : 0),
                                     static_cast<uint8_t>(inside ? 77 : 0)};
        EXPECT_EQ(0, std::memcmp(p, expected, 3)) << x << "," << y;
        copied += p[2] == 77;
      }
    }
    // The count catches what the pixel checks cannot: a block in the table reaching outside the 10
    // x 4 picture would match at each pixel visited, yet its area would be larger than the count.
    EXPECT_EQ(copied, c.copiedColumns * c.copiedRows);
  }
}

TEST(Surface, CopyRectNeedsTwoPicturesOfOneFormat) {
  Surface source, empty, wide, dest;
  MakeLabelled(source, 4, 4);
  ASSERT_TRUE(wide.Create(4, 4, 32, nullptr));
  // The source must differ from the black destination, or a copy made in spite of the unequal
  // formats would go unnoticed.
  std::memset(wide.bits(), 0xFF, wide.byteCount());
  ASSERT_TRUE(dest.Create(4, 4, 24, nullptr));
  dest.CopyRect(0, 0, empty, 0, 0, 0, 0);
  dest.CopyRect(0, 0, wide, 0, 0, 0, 0);
  EXPECT_EQ(Bytes(dest), std::vector<uint8_t>(dest.byteCount(), 0));
  // An empty destination stays empty; it does not take on the size of the source.
  empty.CopyRect(0, 0, source, 0, 0, 0, 0);
  EXPECT_TRUE(empty.IsEmpty());
}

// The tighter side sets the scale, and divisions round down. For 720 x 480 into 160 x 120 the full
// width gives a height of 480 * 160 / 720 = 106, and (120 - 106) / 2 = 7 is the top. For 480 x 640
// the height decides: the width is 90 and the left edge 35. With centreIfFits a rectangle that
// fits keeps its size, and its own offset is added to the centring: 10 + 30 = 40 and 20 + 35 = 55.
// One that is too large is scaled all the same.
TEST(Surface, FitRect) {
  const struct {
    RECT rect;
    int32_t width, height;
    bool centreIfFits;
    RECT expected;
  } cases[] = {
      {{0, 0, 720, 480}, 160, 120, false, {0, 7, 160, 113}},
      {{0, 0, 480, 640}, 160, 120, false, {35, 0, 125, 120}},
      {{0, 0, 720, 576}, 160, 120, false, {5, 0, 155, 120}},
      {{0, 0, 320, 240}, 160, 120, false, {0, 0, 160, 120}},
      {{0, 0, 100, 50}, 160, 120, false, {0, 20, 160, 100}},  // smaller: scaled up
      {{0, 0, 100, 50}, 160, 120, true, {30, 35, 130, 85}},   // smaller: only centred
      {{10, 20, 110, 70}, 160, 120, true, {40, 55, 140, 105}},
      {{0, 0, 720, 480}, 1, 1, false, {0, 0, 1, 0}},  // a side may come out 0
      {{0, 0, 3840, 2160}, 1920, 1080, true, {0, 0, 1920, 1080}},
      {{0, 0, 100000, 100000}, 60000, 30000, false, {15000, 0, 45000, 30000}},  // 64-bit products
  };
  for (const auto& c : cases) {
    // FitRect changes the rectangle in place, so it works on a copy and the message can still show
    // the input.
    RECT r = c.rect;
    FitRect(r, c.width, c.height, c.centreIfFits);
    EXPECT_EQ(r, c.expected) << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                             << c.rect.bottom << " into " << c.width << "x" << c.height << " gives "
                             << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}
