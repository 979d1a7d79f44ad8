#include "app/stamp_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Makes picture 160 x 60 of one colour (0x00BBGGRR).
void Paint(Surface& picture, uint32_t colour) {
  ASSERT_TRUE(picture.Create(160, 60, 24, nullptr));
  picture.FillRect(0, 0, 160, 60, colour);
}

int Luma(const Surface& picture, int32_t x, int32_t y) {
  const uint8_t* p = picture.PixelAddress(x, y);
  return (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8;
}

// Pixels of light text that touch a dark pixel: the stamp can be read where there are many.
int ReadableEdges(const Surface& picture) {
  int edges = 0;
  for (int32_t y = 1; y + 1 < picture.height(); ++y) {
    for (int32_t x = 1; x + 1 < picture.width(); ++x) {
      if (Luma(picture, x, y) < 192) continue;
      const int darkest = std::min({Luma(picture, x - 1, y), Luma(picture, x + 1, y),
                                    Luma(picture, x, y - 1), Luma(picture, x, y + 1)});
      if (darkest <= 64) ++edges;
    }
  }
  return edges;
}

// The box around every pixel that differs from the picture's colour at (0, 0).
struct Ink {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};
Ink InkOf(const Surface& picture) {
  Ink ink;
  const int background = Luma(picture, 0, 0);
  for (int32_t y = 0; y < picture.height(); ++y) {
    for (int32_t x = 0; x < picture.width(); ++x) {
      if (Luma(picture, x, y) == background) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

struct StampSettings : CaptureSettings {
  StampSettings() {
    drawTime = true;
    fontSize = 9;
    textColour = 0xFFFFFF;
    backColour = 0;
  }
};

}  // namespace

TEST(StampPainter, EveryStyleButPlainCanBeReadOnWhiteAndOnBlack) {
  const struct {
    StampStyle style;
    bool transparent;  // -fcolbk tp
    bool onWhite, onBlack;
  } cases[] = {
      {StampStyle::Auto, false, true, true},     // a box
      {StampStyle::Box, false, true, true},
      {StampStyle::Outline, false, true, true},
      {StampStyle::Shadow, false, true, true},
      {StampStyle::Outline, true, true, true},   // black, to stand out from white text
      {StampStyle::Plain, false, false, true},
      {StampStyle::Auto, true, false, true},     // plain glyphs, as before
  };
  for (const auto& c : cases) {
    StampSettings settings;
    settings.stampStyle = c.style;
    if (c.transparent) settings.backColour = kTransparentColour;
    settings.backColourGiven = c.transparent;
    StampPainter painter(settings, 160, 60);
    for (const bool white : {true, false}) {
      Surface picture;
      Paint(picture, white ? 0xFFFFFF : 0x000000);
      painter.Paint(picture, 37230450000, 0, 0, 160, 60);
      const bool readable = ReadableEdges(picture) >= 20;
      EXPECT_EQ(readable, white ? c.onWhite : c.onBlack)
          << static_cast<int>(c.style) << " tp " << c.transparent << " white " << white;
    }
  }
}

TEST(StampPainter, TheStampSitsInItsCornerWithOneFreeColumnAndRow) {
  const struct {
    StampCorner corner;
    bool right, bottom;
  } cases[] = {{StampCorner::BottomRight, true, true},
               {StampCorner::BottomLeft, false, true},
               {StampCorner::TopRight, true, false},
               {StampCorner::TopLeft, false, false}};
  for (const auto& c : cases) {
    StampSettings settings;
    settings.stampCorner = c.corner;
    StampPainter painter(settings, 160, 60);
    Surface picture;
    Paint(picture, 0x808080);
    painter.Paint(picture, 0, 0, 0, 160, 60);
    const Ink ink = InkOf(picture);  // the box, whose edges are the text's line box
    ASSERT_GE(ink.right, 0);
    EXPECT_EQ(c.right ? ink.right : ink.left, c.right ? 158 : 1) << static_cast<int>(c.corner);
    EXPECT_EQ(c.bottom ? ink.bottom : ink.top, c.bottom ? 58 : 1) << static_cast<int>(c.corner);
    EXPECT_LT(ink.right - ink.left, 150);
  }
}

TEST(StampPainter, AutoSizeFollowsTheCellAndContrastPicksBlackOrWhite) {
  EXPECT_EQ(StampPainter::AutoPixels(36), 8);  // at least 8 pixels
  EXPECT_EQ(StampPainter::AutoPixels(120), 10);
  EXPECT_EQ(StampPainter::AutoPixels(1080), 90);
  // A stamp of auto size is larger in a larger cell.
  StampSettings settings;
  settings.fontSizeAuto = true;
  const StampPainter small(settings, 400, 100), large(settings, 2400, 600);
  EXPECT_GT(large.Width(0), 3 * small.Width(0));
  EXPECT_EQ(ContrastingColour(0xFFFFFF), 0x000000u);
  EXPECT_EQ(ContrastingColour(0x000000), 0xFFFFFFu);
  EXPECT_EQ(ContrastingColour(0x00FFFF), 0x000000u);  // yellow
  EXPECT_EQ(ContrastingColour(0x800000), 0xFFFFFFu);  // dark blue
}

TEST(StampPainter, AutoSizeStaysInsideANarrowCell) {
  // Cells of portrait video: a twelfth of the height would be wider than the cell.
  for (const StampStyle style : {StampStyle::Box, StampStyle::Outline, StampStyle::Shadow}) {
    StampSettings settings;
    settings.fontSizeAuto = true;
    settings.stampStyle = style;
    const StampPainter narrow(settings, 108, 234), wide(settings, 416, 234);
    EXPECT_LE(narrow.Width(0), 106 - (style == StampStyle::Outline ? 2 : style == StampStyle::Shadow ? 1 : 0))
        << static_cast<int>(style);
    EXPECT_GT(narrow.Width(0), 90) << static_cast<int>(style);  // no smaller than it must be
    EXPECT_GT(wide.Width(0), narrow.Width(0) + 20) << static_cast<int>(style);
    // Never under 8 pixels: a cell too narrow even for that gets the 8-pixel stamp.
    const StampPainter tiny(settings, 20, 240), eight(settings, 400, 96);
    EXPECT_EQ(tiny.Width(0), eight.Width(0)) << static_cast<int>(style);
  }
}
