#include "support/frame_pattern.h"

#include <cstdlib>

namespace {

// The brightness of picture pixel (x, y), y counted from the top row.
int Brightness(const uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y) {
  const uint8_t* p = pixels + (static_cast<int64_t>(height - 1 - y) * width + x) * 4;
  return (p[0] + p[1] + p[2]) / 3;
}

}  // namespace

int ReadFrameIndex(const uint8_t* pixels, int32_t width, int32_t height, int rotation) {
  int index = 0;
  for (int bar = 0; bar < 8; ++bar) {
    // The bar's centre in the clip's own picture, as fractions of its width and height.
    const double u = (bar + 0.5) / 8;
    const double v = 0.25;
    double x = u;
    double y = v;
    if (rotation == 90) {  // the right edge turns to the top
      x = v;
      y = 1 - u;
    } else if (rotation == 180) {
      x = 1 - u;
      y = 1 - v;
    } else if (rotation == 270) {
      x = 1 - v;
      y = u;
    }
    const int b = Brightness(pixels, width, height, static_cast<int32_t>(x * width),
                             static_cast<int32_t>(y * height));
    if (b > 60 && b < 190) return -1;
    index = index * 2 + (b >= 190 ? 1 : 0);
  }
  return index;
}

std::string FixturePath(const std::string& name) {
  const char* folder = std::getenv("FRAMESHEET_FIXTURES");
  return std::string(folder != nullptr ? folder : ".") + "/" + name;
}
