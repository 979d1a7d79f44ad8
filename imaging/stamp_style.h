// Time stamps in any corner of their rectangle, with an outline or a shadow that keeps the
// glyphs readable on any picture.
#pragma once

#include <cstdint>

#include "imaging/surface.h"
#include "imaging/time_stamp.h"

enum class StampPlace { BottomRight, BottomLeft, TopRight, TopLeft };
// Drawn before the glyphs, in its own colour: around them (each glyph at the eight neighbouring
// pixels) or one pixel to the right and below them.
enum class StampEffect { None, Outline, Shadow };

// Where the text of textWidth x textHeight goes in the rectangle (x, y, width, height): one free
// column and row between it and the corner's edges; a text that does not fit starts at the
// rectangle's left or top edge.
void PlaceStamp(StampPlace place, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t textWidth, int32_t textHeight, int64_t& left, int64_t& top);

// Draws the position's text (as DrawTimeStamp formats it) in the corner, the effect first in
// effectColour (0x00BBGGRR), then the text in the context's colours and mode. With
// BottomRight and no effect it draws exactly what DrawTimeStamp draws.
void DrawStyledTimeStamp(MemoryDC& dc, Surface& target, int64_t position, int32_t x, int32_t y,
                         int32_t width, int32_t height, StampPlace place, StampEffect effect,
                         uint32_t effectColour);

// The width of the position's text in the context's font.
int32_t TimeStampWidth(const MemoryDC& dc, int64_t position);
