#include "imaging/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

const char* const kDefaultFace = "ＭＳ Ｐゴシック";
const char* const kLongestText = "00:00:00:000";

enum class FontKind { FreeType, Builtin };

std::string KindName(const testing::TestParamInfo<FontKind>& info) {
  return info.param == FontKind::FreeType ? "FreeType" : "Builtin";
}

// A context set up the way a capture run does it, with the default face or, for Builtin, with
// no font selected.
struct Stamp {
  FontHandle font;
  MemoryDC dc;

  void SetUp(FontKind kind, uint32_t text, uint32_t back) {
    ASSERT_NE(dc.Create(), 0);
    if (kind == FontKind::FreeType) {
      ASSERT_EQ(font.Create(FontHandle::HeightForPoints(9), 400, 1, kDefaultFace), 1);
      EXPECT_EQ(dc.Select(&font), nullptr);
    }
    dc.SetTextColour(text);
    if (back == 0xFFFFFFFF) {
      dc.SetTransparent(1);
    } else {
      dc.SetBackColour(back);
    }
  }
};

void FillPattern(Surface& s) {
  uint32_t state = 12345;
  for (size_t i = 0; i < s.byteCount(); ++i) {
    state = state * 1103515245u + 12345u;
    s.bits()[i] = static_cast<uint8_t>(state >> 16);
  }
}

bool IsBlack(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

// Bounding rectangle of the pixels that are not black; all zero when there are none.
RECT Touched(const Surface& s) {
  RECT r{s.width(), s.height(), 0, 0};
  bool any = false;
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) {
      if (IsBlack(s.PixelAddress(x, y))) continue;
      any = true;
      r.left = std::min(r.left, x);
      r.top = std::min(r.top, y);
      r.right = std::max(r.right, x + 1);
      r.bottom = std::max(r.bottom, y + 1);
    }
  }
  return any ? r : RECT{};
}

TEST(TimeStamp, FormatsPositions) {
  const struct {
    int64_t position;
    const char* text;
  } cases[] = {
      {0, "00:00:00:000"},
      {37230450000, "01:02:03:045"},
      {100LL * 3600 * 1000 * 10000, "100:00:00:000"},
      {12349, "00:00:00:001"},
      // Truncation toward zero: less than a millisecond before 0 is still 0.
      {-9999, "00:00:00:000"},
      // The millisecond count is unsigned 32-bit: -1 ms is 2^32 - 1 ms.
      {-10000, "1193:02:47:295"},
      {(int64_t{1} << 32) * 10000 + 12340000, "00:00:01:234"},
      {INT64_MAX, "435:13:24:069"},
      {INT64_MIN, "757:49:23:227"},
  };
  for (const auto& c : cases) {
    char text[32];
    const int length = FormatTimeStamp(c.position, text);
    EXPECT_STREQ(text, c.text) << c.position;
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
  }
}

TEST(TimeStamp, HeightForPointsAt96Dpi) {
  const int32_t cases[][2] = {{9, -12},
                              {0, 0},
                              {1, -1},
                              {2, -3},
                              {24, -32},
                              {-9, 12},
                              {INT32_MAX, -INT32_MAX},
                              {INT32_MIN, INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(FontHandle::HeightForPoints(c[0]), c[1]) << c[0];
}

TEST(TimeStamp, DefaultFaceResolvesToNearestInstalledFont) {
  FontHandle font;
  ASSERT_EQ(font.Create(-12, 400, 1, kDefaultFace), 1);
  EXPECT_FALSE(font.IsEmpty());
  EXPECT_STRNE(font.fileName(), "");
  // Creating again replaces the font; the empty name asks for the default face.
  ASSERT_EQ(font.Create(-12, 0, 1, ""), 1);
  ASSERT_EQ(font.Create(-12, 700, 1, nullptr), 1);
  font.Release();
  EXPECT_TRUE(font.IsEmpty());
  EXPECT_STREQ(font.fileName(), "");
}

TEST(TimeStamp, HeightSignChoosesEmOrLineHeight) {
  FontHandle em, line;
  ASSERT_EQ(em.Create(-40, 400, 1, kDefaultFace), 1);
  ASSERT_EQ(line.Create(40, 400, 1, kDefaultFace), 1);
  MemoryDC dc;
  dc.Create();
  int32_t w = 0, emHeight = 0, lineHeight = 0;
  dc.Select(&em);
  dc.TextExtent(kLongestText, w, emHeight);
  dc.Select(&line);
  dc.TextExtent(kLongestText, w, lineHeight);
  dc.Select(nullptr);
  // A 40-pixel em has a line taller than 40; a 40-pixel line is 40, give or take rounding.
  EXPECT_GT(emHeight, 40);
  EXPECT_NEAR(lineHeight, 40, 1);
}

TEST(TimeStamp, HugeHeightsAreCapped) {
  for (const int32_t height : {INT32_MIN, -100000, INT32_MAX}) {
    FontHandle font;
    ASSERT_EQ(font.Create(height, 400, 1, kDefaultFace), 1) << height;
    MemoryDC dc;
    dc.Create();
    dc.Select(&font);
    int32_t w = 0, h = 0;
    dc.TextExtent("0", w, h);
    EXPECT_GT(h, FontHandle::kMaxPixels / 2) << height;
    EXPECT_LT(h, FontHandle::kMaxPixels * 2) << height;
    dc.Select(nullptr);
  }
}

class TimeStampDraw : public testing::TestWithParam<FontKind> {};

TEST_P(TimeStampDraw, OpaqueBoxSitsAtBottomRightWithOneFreeColumnAndRow) {
  Stamp stamp;
  stamp.SetUp(GetParam(), 0x00FFFFFF, 0x000000FF);
  int32_t tw = 0, th = 0;
  stamp.dc.TextExtent("00:00:01:000", tw, th);
  ASSERT_GT(tw, 0);
  ASSERT_GT(th, 0);
  // The built-in font is wider than 100 pixels.
  const int32_t width = tw < 99 ? 100 : 150;
  ASSERT_LT(tw, width - 1);
  ASSERT_LT(th, 49);

  Surface s;
  ASSERT_TRUE(s.Create(200, 80, 24, nullptr));
  DrawTimeStamp(stamp.dc, s, 10000000, 0, 0, width, 50);
  EXPECT_EQ(Touched(s), (RECT{width - 1 - tw, 49 - th, width - 1, 49}));
  // The box is red, bytes blue, green, red.
  const uint8_t* corner = s.PixelAddress(width - 2, 48);
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[1], 0);
  EXPECT_EQ(corner[2], 255);
}

TEST_P(TimeStampDraw, ColoursLandInBlueGreenRedOrder) {
  for (const int32_t bits : {24, 32}) {
    Stamp stamp;
    stamp.SetUp(GetParam(), 0x00665544, 0x00332211);
    Surface s;
    ASSERT_TRUE(s.Create(120, 40, bits, nullptr));
    std::memset(s.bits(), 0xAB, s.byteCount());
    DrawTimeStamp(stamp.dc, s, 0, 0, 0, s.width(), s.height());
    int box = 0, text = 0;
    for (int32_t y = 0; y < s.height(); ++y) {
      for (int32_t x = 0; x < s.width(); ++x) {
        const uint8_t* p = s.PixelAddress(x, y);
        box += p[0] == 0x33 && p[1] == 0x22 && p[2] == 0x11;
        text += p[0] == 0x66 && p[1] == 0x55 && p[2] == 0x44;
        if (bits == 32) {
          EXPECT_EQ(p[3], 0xAB) << x << "," << y;
        }
      }
    }
    EXPECT_GT(box, 0) << bits;
    EXPECT_GT(text, 0) << bits;
  }
}

// Transparent text is blended by each pixel's glyph coverage, rounded to nearest; pixels no glyph
// covers stay exactly as they were.
TEST_P(TimeStampDraw, TransparentModeBlendsOnlyGlyphPixels) {
  const int64_t position = 37230450000;
  // The coverage: white text on a black box, on a black surface.
  Surface mask;
  ASSERT_TRUE(mask.Create(150, 40, 24, nullptr));
  {
    Stamp stamp;
    stamp.SetUp(GetParam(), 0x00FFFFFF, 0x00000000);
    DrawTimeStamp(stamp.dc, mask, position, 0, 0, 150, 40);
  }
  for (const int32_t bits : {24, 32}) {
    Surface s, before;
    ASSERT_TRUE(s.Create(150, 40, bits, nullptr));
    ASSERT_TRUE(before.Create(150, 40, bits, nullptr));
    FillPattern(s);
    std::memcpy(before.bits(), s.bits(), s.byteCount());
    Stamp stamp;
    const uint8_t colour[3] = {0xFF, 0xC0, 0x30};  // blue, green, red
    stamp.SetUp(GetParam(), 0x00FFC030, 0xFFFFFFFF);
    DrawTimeStamp(stamp.dc, s, position, 0, 0, 150, 40);

    int covered = 0;
    for (int32_t y = 0; y < s.height(); ++y) {
      for (int32_t x = 0; x < s.width(); ++x) {
        const uint32_t a = mask.PixelAddress(x, y)[0];
        const uint8_t* p = s.PixelAddress(x, y);
        const uint8_t* q = before.PixelAddress(x, y);
        covered += a != 0;
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(p[c], (colour[c] * a + q[c] * (255 - a) + 127) / 255)
              << x << "," << y << " channel " << c << " coverage " << a;
        }
        if (bits == 32) {
          ASSERT_EQ(p[3], q[3]);
        }
      }
    }
    EXPECT_GT(covered, 0);
  }
}

// Drawing near or across the edges of a small surface gives exactly the crop of the same stamp
// drawn into a surface with room around it, and writes no byte outside the pixels.
TEST_P(TimeStampDraw, ClipsToSurfaceNotToRectangle) {
  constexpr int32_t kW = 41, kH = 23, kMargin = 300;
  const int32_t rects[][4] = {
      {0, 0, kW, kH},      // whole surface
      {5, 3, 20, 10},      // text wider than its rectangle: starts at its left edge
      {-30, -10, 40, 20},  // off the top-left corner
      {30, 15, 200, 100},  // off the bottom-right
      {-200, 0, 10, 10},   // entirely to the left
      {kW, kH, 10, 10},    // at the far corner: nothing to draw
  };
  for (const auto& r : rects) {
    Stamp stamp;
    stamp.SetUp(GetParam(), 0x00FFFFFF, 0x000000FF);
    Surface small, large;
    ASSERT_TRUE(small.Create(kW, kH, 24, nullptr));
    ASSERT_TRUE(large.Create(kW + 2 * kMargin, kH + 2 * kMargin, 24, nullptr));
    DrawTimeStamp(stamp.dc, small, 37230450000, r[0], r[1], r[2], r[3]);
    DrawTimeStamp(stamp.dc, large, 37230450000, r[0] + kMargin, r[1] + kMargin, r[2], r[3]);
    for (int32_t y = 0; y < kH; ++y) {
      ASSERT_EQ(
          std::memcmp(small.PixelAddress(0, y), large.PixelAddress(kMargin, y + kMargin), kW * 3),
          0)
          << r[0] << "," << r[1] << " row " << y;
      const uint8_t* row = small.PixelAddress(0, y);
      for (int32_t pad = kW * 3; pad < small.stride(); ++pad) ASSERT_EQ(row[pad], 0);
    }
  }
}

TEST_P(TimeStampDraw, TextWiderThanRectangleRunsPastIt) {
  Stamp stamp;
  stamp.SetUp(GetParam(), 0x00FFFFFF, 0x000000FF);
  Surface s;
  ASSERT_TRUE(s.Create(300, 40, 24, nullptr));
  DrawTimeStamp(stamp.dc, s, 0, 20, 4, 10, 5);
  int32_t tw = 0, th = 0;
  stamp.dc.TextExtent(kLongestText, tw, th);
  EXPECT_EQ(Touched(s), (RECT{20, 4, 20 + tw, 4 + th}));
}

TEST_P(TimeStampDraw, RectanglesAtTheEndsOfTheRangeDoNotOverflow) {
  Stamp stamp;
  stamp.SetUp(GetParam(), 0x00FFFFFF, 0x000000FF);
  Surface s;
  ASSERT_TRUE(s.Create(64, 32, 24, nullptr));
  DrawTimeStamp(stamp.dc, s, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
  DrawTimeStamp(stamp.dc, s, 0, INT32_MIN, INT32_MIN, 0, 0);
  DrawTimeStamp(stamp.dc, s, 0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN);
  EXPECT_EQ(Touched(s), RECT{});
  // Far left, with a width that brings the right edge back onto the surface.
  DrawTimeStamp(stamp.dc, s, 0, INT32_MIN + 10, 0, INT32_MAX, 32);
  EXPECT_EQ(Touched(s).left, 0);
}

INSTANTIATE_TEST_SUITE_P(Fonts, TimeStampDraw,
                         testing::Values(FontKind::FreeType, FontKind::Builtin), KindName);

TEST(TimeStamp, SelectReturnsWhatWasSelected) {
  FontHandle font;
  ASSERT_EQ(font.Create(-12, 400, 1, kDefaultFace), 1);
  MemoryDC dc;
  ASSERT_NE(dc.Create(), 0);
  FontHandle* previous = dc.Select(&font);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(dc.Select(previous), &font);
  EXPECT_EQ(dc.SetTextColour(0x123456), 0x000000u);
  EXPECT_EQ(dc.SetTextColour(0), 0x123456u);
}

TEST(TimeStamp, ContextNotCreatedDrawsNothing) {
  MemoryDC dc;
  dc.SetBackColour(0x0000FF);
  Surface s;
  ASSERT_TRUE(s.Create(100, 30, 24, nullptr));
  DrawTimeStamp(dc, s, 0, 0, 0, 100, 30);
  EXPECT_EQ(Touched(s), RECT{});
}

// The built-in font: every digit and the colon draw something; its extent is fixed.
TEST(TimeStamp, BuiltinFontDrawsEveryStampCharacter) {
  MemoryDC dc;
  ASSERT_NE(dc.Create(), 0);
  dc.SetTextColour(0xFFFFFF);
  dc.SetTransparent(1);
  for (const char* text : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":"}) {
    Surface s;
    ASSERT_TRUE(s.Create(20, 30, 24, nullptr));
    dc.TextOut(s, 0, 0, text);
    EXPECT_NE(Touched(s), RECT{}) << text;
  }
  int32_t w = 0, h = 0;
  dc.TextExtent(kLongestText, w, h);
  EXPECT_EQ(w, 9 * 12 + 3 * 6);
  EXPECT_EQ(h, 20);
}

// Draws a stamp the way a capture run does, whether or not the font could be created.
RECT StampAsCaptureDoes(FontHandle& font, int created) {
  MemoryDC dc;
  dc.Create();
  FontHandle* previous = nullptr;
  bool remembered = false;
  if (created) {
    previous = dc.Select(&font);
    remembered = true;
  }
  dc.SetTextColour(0xFFFFFF);
  dc.SetBackColour(0x800000);
  Surface s;
  if (!s.Create(200, 40, 24, nullptr)) return RECT{};
  DrawTimeStamp(dc, s, 37230450000, 0, 0, 200, 40);
  if (remembered) dc.Select(previous);
  return Touched(s);
}

TEST(TimeStamp, NoFontconfigFontsFallsBackToBuiltinFont) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string config = folder.File("fonts.conf");
  WriteFile(config, "<fontconfig></fontconfig>\n");
  const char* saved = std::getenv("FONTCONFIG_FILE");
  const std::string savedValue = saved ? saved : "";
  setenv("FONTCONFIG_FILE", config.c_str(), 1);

  FontHandle font;
  const int created = font.Create(-12, 400, 1, kDefaultFace);
  const RECT touched = StampAsCaptureDoes(font, created);

  if (saved) {
    setenv("FONTCONFIG_FILE", savedValue.c_str(), 1);
  } else {
    unsetenv("FONTCONFIG_FILE");
  }

  EXPECT_EQ(created, 0);
  EXPECT_TRUE(font.IsEmpty());
  // Built-in font: 126 x 20 at the bottom right of the 200 x 40 rectangle.
  EXPECT_EQ(touched, (RECT{73, 19, 199, 39}));
  // The configuration is read per font, so the installed fonts are found again afterwards.
  EXPECT_EQ(font.Create(-12, 400, 1, kDefaultFace), 1);
}

TEST(TimeStamp, UnreadableFontFileFallsBackToBuiltinFont) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.File("font.ttf");
  WriteFile(file, std::string("not a font file at all", 23));

  FontHandle font;
  EXPECT_EQ(font.CreateFromFile(file.c_str(), 0, -12), 0);
  EXPECT_TRUE(font.IsEmpty());
  EXPECT_EQ(font.CreateFromFile("/nonexistent/font.ttf", 0, -12), 0);
  EXPECT_EQ(StampAsCaptureDoes(font, 0), (RECT{73, 19, 199, 39}));

  // A font that holds nothing, selected anyway, draws with the built-in font too.
  EXPECT_EQ(StampAsCaptureDoes(font, 1), (RECT{73, 19, 199, 39}));
}

TEST(TimeStamp, FontFromFileMatchesFontFromFace) {
  FontHandle byFace, byFile;
  ASSERT_EQ(byFace.Create(-12, 400, 1, kDefaultFace), 1);
  ASSERT_EQ(byFile.CreateFromFile(byFace.fileName(), 0, -12), 1);
  EXPECT_EQ(StampAsCaptureDoes(byFace, 1), StampAsCaptureDoes(byFile, 1));
}

}  // namespace
