// A 24-bit bottom-up BMP file as the program writes it, read back for the end-to-end tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/files.h"

struct Bmp {
  int32_t width = 0;
  int32_t height = 0;
  std::string bytes;

  bool Load(const std::string& path) {
    bytes = ReadText(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    std::memcpy(&width, bytes.data() + 18, 4);
    std::memcpy(&height, bytes.data() + 22, 4);
    return bytes.size() == 54 + static_cast<size_t>(Stride()) * height;
  }
  int32_t Stride() const { return (3 * width + 3) & ~3; }
  // Brightest channel of pixel (x, y), y from the top.
  int At(int32_t x, int32_t y) const {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 54 +
                    static_cast<size_t>(height - 1 - y) * Stride() + 3 * x;
    return std::max({p[0], p[1], p[2]});
  }
  // Reads the frame index shown by the picture at (left, top) of the given size, drawn as bits
  // bars, bit 0 leftmost; -1 when the area is black.
  int IndexIn(int32_t left, int32_t top, int32_t w, int32_t h, int bits = 8) const {
    int index = 0;
    bool lit = false;
    for (int bit = 0; bit < bits; ++bit) {
      const int32_t x = left + (2 * bit + 1) * w / (2 * bits);
      const int value = At(x, top + h / 2);
      if (value > 128) index |= 1 << bit;
      if (value > 8) lit = true;
    }
    return lit ? index : -1;
  }
};
