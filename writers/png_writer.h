// Writes a 24-bit surface as a PNG file: indexed with a palette when it has at most 256
// colours, red-green-blue otherwise.
#pragma once

#include <cstdint>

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
