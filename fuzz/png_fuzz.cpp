// The PNG pixel preparation and filters over arbitrary small pictures.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/surface.h"
#include "imaging/heap_block.h"
#include "writers/png_image.h"
#include "writers/png_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Header: width, height (1 to 64), output bit depth choice, filter mode; then the pixels.
  const int32_t width = 1 + data[0] % 64;
  const int32_t height = 1 + data[1] % 64;
  static const int32_t kDepths[] = {1, 2, 4, 8, 24, 32};
  const int32_t bitDepth = kDepths[data[2] % 6];
  const int32_t mode = data[3] % 8;
  data += 4;
  size -= 4;

  Surface surface;
  if (!surface.Create(width, height, 24, nullptr)) return 0;
  // Few distinct bytes keep many pictures under 256 colours, so both paths are reached.
  for (size_t i = 0; i < surface.byteCount(); ++i) {
    surface.bits()[i] = size == 0 ? 0 : static_cast<uint8_t>(data[i % size] & 0xF0);
  }

  uint8_t table[1024] = {};
  int32_t count = 0;
  if (!CountColours(surface, table, count)) return 0;
  PngImage image;
  if (!PngWriter::ConvertSurface(width, height, 24, surface.bits(), image, bitDepth, table, count)) {
    return 0;
  }
  PngWriter writer;
  writer.image = &image;
  std::vector<uint8_t> filtered(static_cast<size_t>(image.height) * image.bytesPerRow);
  writer.FilterRows(filtered.data(), mode);
  return 0;
}
