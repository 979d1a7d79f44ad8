// A picture as PNG rows, and the preparation of those rows: colour counting, the palette,
// conversion from the bottom-up surface memory, and the five PNG row filters. Nothing here
// touches a file; PngWriter::WriteImage (png_writer.cpp) writes the result out.
//
// A colour table, as handed between these operations, is 256 entries of 4 bytes in the layout
// of a bitmap colour table (blue, green, red, 0) and always 1024 bytes long; only the first
// count entries mean anything. Read little-endian an entry is its colour key,
// red * 65536 + green * 256 + blue.
#pragma once

#include <cstdint>

#include "writers/heap_block.h"
#include "writers/output_file.h"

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

class PngWriter {
 public:
  OutputFile file;
  PngImage* image = nullptr;
  // Pixel bytes of one row, without its filter-type byte.
  int32_t rowDataLength = 0;
  // Distance in bytes to the left neighbour: 1 for bit depths up to 8, 3 for 24, 4 for 32.
  int32_t filterUnit = 0;

  // Bytes of a PNG row of width pixels at bitDepth, the filter-type byte included.
  static int64_t RowBytes(int64_t width, int32_t bitDepth);

  // Turns the bottom-up pixel memory of a picture (bitsPerPixel 1, 4, 8, 24 or 32, rows padded
  // to 4 bytes) into top-down raw rows of bitDepth (1, 2, 4, 8, 24 or 32). A colour source at an
  // index depth is looked up in table (first equal entry among count, else index 0); index
  // depths also get the palette built from table; an index source at a truecolour depth takes
  // its colours from table (black past count). False when memory runs out (errno ENOMEM),
  // when a row would not fit 32 bits (EOVERFLOW), or for another depth (EINVAL).
  static bool ConvertSurface(int32_t width, int32_t height, int32_t bitsPerPixel,
                             const uint8_t* bits, PngImage& image, int32_t bitDepth,
                             const uint8_t* table, int32_t count);
  // Sets the palette to the first count entries of table as red, green, blue. False when the
  // palette cannot be allocated.
  static bool BuildPalette(const uint8_t* table, PngImage& image, int32_t count);

  // Filters every raw row of image into filtered (height * bytesPerRow bytes), each row led by
  // its filter-type byte. Modes: 0 none, 1 Sub, 2 Up, 3 Average, 4 Paeth, 5 the best of them
  // row by row; any other mode is 0.
  void FilterRows(uint8_t* filtered, int32_t mode);

  // Each filter writes rowDataLength bytes to out from the raw row in (its pixel bytes, inside
  // the raw rows block so that the row above lies bytesPerRow earlier) and returns the
  // filter-type byte to store. row 0 is the top row, which has nothing above it.
  uint8_t FilterNone(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t row) const;
  uint8_t FilterSub(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t row) const;
  uint8_t FilterUp(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t row) const;
  uint8_t FilterAverage(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t row) const;
  uint8_t FilterPaeth(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t row) const;
  // Tries the five filters in order and keeps the one whose output, read as signed bytes, has
  // the least sum of magnitudes; ties go to the lower filter number.
  uint8_t FilterAdaptive(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t row) const;

  static uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c);

  // Writes image to path as a PNG file (png_writer.cpp). transparent: 0xFFFFFFFF none,
  // 0xFEFFFFFF the colour of the top-left pixel, else red in bits 0-7, green 8-15, blue 16-23.
  bool WriteImage(const char* path, PngImage& picture, int level, int filterMode,
                  uint32_t transparent);

 private:
  bool WriteChunks(int level, int filterMode, uint32_t transparent);
  bool WriteChunk(const char* type, const uint8_t* data, uint32_t length);
  bool WriteTransparency(uint32_t transparent);
  bool WriteImageData(const uint8_t* data, uint64_t size, int level);
};
