// Writes a 24-bit surface as a PNG file: indexed with a palette when it has at most 256
// colours, red-green-blue otherwise.
#pragma once

#include <cstdint>

#include "writers/output_file.h"
#include "writers/png_image.h"

class Surface;

// Transparent colour values for SavePng.
constexpr uint32_t kPngNoTransparency = 0xFFFFFFFF;
constexpr uint32_t kPngTopLeftTransparent = 0xFEFFFFFF;

// level goes to zlib (-1 its default, 0 to 9); filterMode 0 none, 1 Sub, 2 Up, 3 Average,
// 4 Paeth, 5 adaptive, anything else none. transparent is kPngNoTransparency, the top-left
// pixel's colour (kPngTopLeftTransparent), or red in bits 0-7, green 8-15, blue 16-23.
//
// True when every byte reached the file and it closed cleanly. False otherwise with errno
// telling why (EINVAL for a surface that is not 24-bit or a level zlib refuses, ENOMEM, the
// errno of a failed write, EIO for another zlib failure); a file that was created but could not
// be finished is removed. A pipe or a FIFO receives the same bytes as a regular file.
bool SavePng(const Surface& surface, const char* path, int level, int filterMode,
             uint32_t transparent);

// The steps SavePng takes, open for tests and fuzzing: rows made from surface memory and
// filtered (png_image.cpp, no file involved), then the chunks written out (png_writer.cpp).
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

  // Writes image to path as a PNG file. transparent: 0xFFFFFFFF none,
  // 0xFEFFFFFF the colour of the top-left pixel, else red in bits 0-7, green 8-15, blue 16-23.
  bool WriteImage(const char* path, PngImage& picture, int level, int filterMode,
                  uint32_t transparent);

 private:
  bool WriteChunks(int level, int filterMode, uint32_t transparent);
  bool WriteChunk(const char* type, const uint8_t* data, uint32_t length);
  bool WriteTransparency(uint32_t transparent);
  bool WriteImageData(const uint8_t* data, uint64_t size, int level);
};
