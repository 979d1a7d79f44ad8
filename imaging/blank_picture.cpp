#include "imaging/blank_picture.h"

#include <cstddef>
#include <vector>

namespace {

// Luma of one row into out: one type throughout, so the loop vectorises.
void RowLuma(const uint8_t* __restrict pixels, int32_t bytesPerPixel, int32_t width,
             uint16_t* __restrict out) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(x) * bytesPerPixel;
    out[x] = static_cast<uint16_t>((29u * p[0] + 150u * p[1] + 77u * p[2] + 128u) >> 8);
  }
}

}  // namespace

bool IsBlankPicture(const Surface& picture) {
  if (picture.IsEmpty() || picture.width() <= 0 || picture.height() <= 0) return false;
  const int32_t bytes = picture.bytesPerPixel();
  if (bytes != 3 && bytes != 4) return false;
  const int32_t width = picture.width();
  const int32_t height = picture.height();
  // The luma of every pixel is kept: a cell is small, and the second pass needs the mean.
  std::vector<uint16_t> luma(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint64_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint16_t* row = luma.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    RowLuma(picture.PixelAddress(0, y), bytes, width, row);
    for (int32_t x = 0; x < width; ++x) sum += row[x];
  }
  const uint64_t count = luma.size();
  const auto mean = static_cast<int32_t>((sum + count / 2) / count);
  uint64_t near = 0;
  for (const uint16_t value : luma) {
    const int32_t difference = value - mean;
    near += (difference <= kBlankTolerance && difference >= -kBlankTolerance) ? 1u : 0u;
  }
  return near * 100 >= count * static_cast<uint64_t>(kBlankShare);
}
