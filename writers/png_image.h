// A picture as PNG rows, and the count of a surface's colours that decides how it is written.
// The rows are made and filtered by PngWriter (png_writer.h; the parts that touch no file are in
// png_image.cpp, its row filters in png_filters.cpp).
//
// A colour table, as handed between these operations, is 256 entries of 4 bytes in the layout
// of a bitmap colour table (blue, green, red, 0) and always 1024 bytes long; only the first
// count entries mean anything. Read little-endian an entry is its colour key,
// red * 65536 + green * 256 + blue.
#pragma once

#include <cstdint>

#include "imaging/heap_block.h"

class Surface;

struct PngImage {
  // 1, 2, 4 or 8: palette indices of that many bits; 24: red, green, blue; 32: with alpha.
  uint16_t bitDepth = 0;
  // Palette entries, 0 to 256; set for bit depths 1 to 8 only.
  uint16_t paletteEntryCount = 0;
  int32_t width = 0;
  int32_t height = 0;
  // Bytes of one row including its leading filter-type byte.
  int32_t bytesPerRow = 0;
  // height * bytesPerRow bytes, top row first; each row a filter-type byte 0 and the pixels.
  HeapBlock rawRows;
  // paletteEntryCount * 3 bytes: red, green, blue per entry, in index order.
  HeapBlock palette;
};

// Counts the distinct colours of a 24-bit surface, scanning its memory in order (bottom row
// first, each row left to right). count is the number of colours, or 0 when there are more than
// 256; table (1024 bytes, may be null) receives them in order of first appearance, zero past the
// count, and is left untouched when there are more than 256. False, count not set, for a
// surface that is not 24-bit (errno EINVAL) or when memory runs out (ENOMEM).
bool CountColours(const Surface& surface, uint8_t* table, int32_t& count);
// The same count by a linear search of the known colours at every pixel: the plain reference
// the hashed CountColours is checked against.
bool CountColoursLinear(const Surface& surface, uint8_t* table, int32_t& count);
