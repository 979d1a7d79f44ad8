#include "writers/bmp_writer.h"

#include <cerrno>
#include <cstdint>

#include "imaging/surface.h"
#include "writers/output_file.h"

namespace {

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

}  // namespace

bool SaveBmp(const Surface& surface, const char* path) {
  if (surface.bytesPerPixel() != 3) {
    errno = EINVAL;
    return false;
  }
  // A surface's pixel memory is at most INT32_MAX bytes, so the sizes fit their fields.
  const uint32_t pixelBytes = static_cast<uint32_t>(surface.byteCount());

  uint8_t fileHeader[14] = {'B', 'M'};
  Put32(fileHeader + 2, pixelBytes + 54);
  Put32(fileHeader + 10, 54);

  uint8_t infoHeader[40] = {};
  Put32(infoHeader + 0, 40);
  Put32(infoHeader + 4, static_cast<uint32_t>(surface.width()));
  // Positive height: the rows are stored bottom-up, as they lie in memory.
  Put32(infoHeader + 8, static_cast<uint32_t>(surface.height()));
  Put16(infoHeader + 12, 1);
  Put16(infoHeader + 14, static_cast<uint32_t>(surface.bytesPerPixel() * 8));
  // Resolution in pixels per metre.
  Put32(infoHeader + 24, 96);
  Put32(infoHeader + 28, 96);

  OutputFile file;
  if (!file.Create(path)) return false;
  const auto pixelCount = static_cast<int32_t>(pixelBytes);
  const bool written = file.Write(fileHeader, 14) == 14 && file.Write(infoHeader, 40) == 40 &&
                       file.Write(surface.bits(), pixelCount) == pixelCount && file.Close();
  if (!written) {
    file.Discard(path);
    return false;
  }
  return true;
}
