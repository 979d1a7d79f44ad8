// A small bitmap font drawn in the source: printable ASCII, enough for a time stamp or a sheet's
// header when no font file can be had. Glyphs are kBuiltinGlyphRows rows of up to
// 5 pixels, top row first; bit 4 of a row byte is the leftmost pixel.
#pragma once

#include <cstdint>

inline constexpr int32_t kBuiltinGlyphRows = 7;
inline constexpr int32_t kBuiltinGlyphColumns = 5;

struct BuiltinGlyph {
  int32_t width;  // columns in use, from the left; the advance is one more
  uint8_t rows[kBuiltinGlyphRows];
};

// The glyph for c, or null for a character the font does not have (drawn as a blank).
const BuiltinGlyph* FindBuiltinGlyph(unsigned char c);
