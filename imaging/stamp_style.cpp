/*
 * Draws a time stamp in one corner of a rectangle, with an outline or shadow beneath its glyphs.
 * DrawStyledTimeStamp formats the position, measures the text in the context's font, takes its
 * starting point from PlaceStamp, then draws the effect and last the text over it. TimeStampWidth
 * formats and measures the same way.
 */
#include "imaging/stamp_style.h"

#include <algorithm>

void PlaceStamp(StampPlace place, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t textWidth, int32_t textHeight, int64_t& left, int64_t& top) {
  // 64-bit, so that a rectangle near the ends of the 32-bit range cannot overflow.
  const bool right = place == StampPlace::BottomRight || place == StampPlace::TopRight;
  const bool bottom = place == StampPlace::BottomRight || place == StampPlace::BottomLeft;
  left = right ? int64_t{x} + width - textWidth - 1 : int64_t{x} + 1;
  top = bottom ? int64_t{y} + height - textHeight - 1 : int64_t{y} + 1;
  // In a rectangle 100 wide at x 0, text of 40 columns goes to 59 on the right, leaving column 99
  // free; text of 100 would start at -1 and is moved to 0.
  if (left < x || int64_t{textWidth} + 1 > width) left = right ? std::max<int64_t>(left, x) : x;
  if (top < y || int64_t{textHeight} + 1 > height) top = bottom ? std::max<int64_t>(top, y) : y;
}

void DrawStyledTimeStamp(MemoryDC& dc, Surface& target, int64_t position, int32_t x, int32_t y,
                         int32_t width, int32_t height, StampPlace place, StampEffect effect,
                         uint32_t effectColour) {
  char text[32];
  FormatTimeStamp(position, text);
  int32_t textWidth = 0, textHeight = 0;
  dc.TextExtent(text, textWidth, textHeight);
  int64_t left = 0, top = 0;
  PlaceStamp(place, x, y, width, height, textWidth, textHeight, left, top);
  if (effect != StampEffect::None) {
    // The effect borrows the context's text colour; the saved one must be back before the last
    // TextOut.
    const uint32_t textColour = dc.SetTextColour(effectColour);
    if (effect == StampEffect::Shadow) {
      dc.TextOut(target, left + 1, top + 1, text);
    } else {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx != 0 || dy != 0) dc.TextOut(target, left + dx, top + dy, text);
        }
      }
    }
    dc.SetTextColour(textColour);
  }
  dc.TextOut(target, left, top, text);
}

int32_t TimeStampWidth(const MemoryDC& dc, int64_t position) {
  char text[32];
  FormatTimeStamp(position, text);
  int32_t width = 0, height = 0;
  dc.TextExtent(text, width, height);
  return width;
}
