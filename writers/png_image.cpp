#include "writers/png_image.h"

#include <cerrno>
#include <cstring>

#include "imaging/surface.h"
#include "writers/png_writer.h"

namespace {

constexpr int32_t kMaxColours = 256;

uint32_t KeyOf(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
}

void PutKey(uint8_t* entry, uint32_t key) {
  entry[0] = static_cast<uint8_t>(key);
  entry[1] = static_cast<uint8_t>(key >> 8);
  entry[2] = static_cast<uint8_t>(key >> 16);
  entry[3] = 0;
}

uint32_t EntryKey(const uint8_t* entry) {
  return static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[0];
}

// Pixels per step when a row repeats one colour.
constexpr int32_t kRunStep = 16;

// True when the kRunStep pixels at p all have the colour of the pixel just before p. Pixels are
// 3 bytes, so that holds exactly when every byte equals the byte 3 before it: the two byte
// ranges are compared in 8-byte words.
bool RepeatsPrevious(const uint8_t* p) {
  uint64_t differ = 0;
  for (int32_t i = 0; i < 3 * kRunStep; i += 8) {
    uint64_t here, before;
    std::memcpy(&here, p + i, 8);
    std::memcpy(&before, p + i - 3, 8);
    differ |= here ^ before;
  }
  return differ == 0;
}

// Exact map from colour key to palette index for at most 256 colours: open addressing over
// four times as many slots, so probes stay short. It returns what a linear search of the colours
// in insertion order would, because a key is only ever inserted once.
class ColourIndex {
 public:
  ColourIndex() { std::memset(slots_, 0, sizeof slots_); }

  // The index of key, or -1.
  int32_t Find(uint32_t key) const {
    const uint32_t tagged = key | kUsed;
    for (uint32_t slot = Hash(key);; slot = (slot + 1) & (kSlots - 1)) {
      if (slots_[slot] == tagged) return indices_[slot];
      if (slots_[slot] == 0) return -1;
    }
  }

  // Adds a key that Find does not know.
  void Insert(uint32_t key, int32_t index) {
    uint32_t slot = Hash(key);
    while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    slots_[slot] = key | kUsed;
    indices_[slot] = static_cast<uint8_t>(index);
  }

 private:
  static constexpr uint32_t kSlots = 1024;
  static constexpr uint32_t kUsed = 0x01000000;
  static uint32_t Hash(uint32_t key) { return (key * 0x9E3779B1u) >> 22; }

  uint32_t slots_[kSlots];
  uint8_t indices_[kSlots];
};

// The key of an index source pixel's colour for a truecolour output: the table entry.
uint32_t TableKey(const uint8_t* table, int32_t count, uint32_t index) {
  if (table == nullptr || static_cast<int32_t>(index) >= count) return 0;
  return EntryKey(table + 4 * index);
}

// The zeroed table of colours found, for a 24-bit surface; null with errno set otherwise.
uint8_t* StartCount(const Surface& surface, HeapBlock& working) {
  if (surface.bytesPerPixel() != 3) {
    errno = EINVAL;
    return nullptr;
  }
  uint8_t* colours = working.Allocate(4 * kMaxColours, true);
  if (colours == nullptr) errno = ENOMEM;
  return colours;
}

}  // namespace

bool CountColours(const Surface& surface, uint8_t* table, int32_t& count) {
  HeapBlock working;
  uint8_t* colours = StartCount(surface, working);
  if (colours == nullptr) return false;
  ColourIndex known;
  int32_t found = 0;
  // Neighbouring pixels mostly share a colour, so the last one found is tried first.
  uint32_t lastKey = 0xFFFFFFFF;
  const uint8_t* row = surface.bits();
  const int32_t width = surface.width();
  for (int32_t y = 0; y < surface.height(); ++y, row += surface.stride()) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t key = KeyOf(row + 3 * x);
      if (key == lastKey) {
        // Flat areas: skip whole steps of the same colour.
        while (x + 1 + kRunStep <= width && RepeatsPrevious(row + 3 * (x + 1))) x += kRunStep;
        continue;
      }
      lastKey = key;
      if (known.Find(key) >= 0) continue;
      if (found == kMaxColours) {
        count = 0;
        return true;
      }
      known.Insert(key, found);
      PutKey(colours + 4 * found, key);
      ++found;
    }
  }
  count = found;
  if (table != nullptr) std::memcpy(table, colours, 4 * kMaxColours);
  return true;
}

bool CountColoursLinear(const Surface& surface, uint8_t* table, int32_t& count) {
  HeapBlock working;
  uint8_t* colours = StartCount(surface, working);
  if (colours == nullptr) return false;
  int32_t found = 0;
  const uint8_t* row = surface.bits();
  for (int32_t y = 0; y < surface.height(); ++y, row += surface.stride()) {
    for (int32_t x = 0; x < surface.width(); ++x) {
      const uint32_t key = KeyOf(row + 3 * x);
      int32_t i = 0;
      while (i < found && EntryKey(colours + 4 * i) != key) ++i;
      if (i < found) continue;
      if (found == kMaxColours) {
        count = 0;
        return true;
      }
      PutKey(colours + 4 * found, key);
      ++found;
    }
  }
  count = found;
  if (table != nullptr) std::memcpy(table, colours, 4 * kMaxColours);
  return true;
}

int64_t PngWriter::RowBytes(int64_t width, int32_t bitDepth) {
  switch (bitDepth) {
    case 1:
      return (width + 7) / 8 + 1;
    case 2:
      return (width + 3) / 4 + 1;
    case 4:
      return (width + 1) / 2 + 1;
    default:
      return bitDepth * width / 8 + 1;
  }
}

bool PngWriter::BuildPalette(const uint8_t* table, PngImage& image, int32_t count) {
  image.paletteEntryCount = static_cast<uint16_t>(count);
  uint8_t* palette = image.palette.Allocate(static_cast<size_t>(count) * 3, true);
  if (palette == nullptr) {
    errno = ENOMEM;
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    palette[3 * i + 0] = table[4 * i + 2];
    palette[3 * i + 1] = table[4 * i + 1];
    palette[3 * i + 2] = table[4 * i + 0];
  }
  return true;
}

namespace {

bool IsSourceDepth(int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24 ||
         bitsPerPixel == 32;
}

bool IsOutputDepth(int32_t bitDepth) {
  return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 24 ||
         bitDepth == 32;
}

// The lookup of an index output from a colour source. Later equal entries are never found by a
// first-match search, so they are not inserted.
void IndexTable(const uint8_t* table, int32_t count, ColourIndex& lookup) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = EntryKey(table + 4 * i);
    if (lookup.Find(key) < 0) lookup.Insert(key, i);
  }
}

// The common truecolour case: blue, green, red become red, green, blue.
void ConvertBgrRow(const uint8_t* __restrict source, uint8_t* __restrict out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    out[3 * x + 0] = source[3 * x + 2];
    out[3 * x + 1] = source[3 * x + 1];
    out[3 * x + 2] = source[3 * x + 0];
  }
}

// 24-bit colours to 8-bit indices (0 for a colour the lookup lacks). A colour is looked up only
// where it changes, and a run of the same colour is filled in steps.
void IndexBgrRow(const uint8_t* __restrict source, uint8_t* __restrict out, int32_t width,
                 const ColourIndex& lookup) {
  uint32_t lastKey = 0xFFFFFFFF;
  uint8_t lastIndex = 0;
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t key = KeyOf(source + 3 * x);
    if (key != lastKey) {
      const int32_t index = lookup.Find(key);
      lastKey = key;
      lastIndex = static_cast<uint8_t>(index < 0 ? 0 : index);
    } else {
      while (x + kRunStep < width && RepeatsPrevious(source + 3 * x + 3)) {
        std::memset(out + x, lastIndex, kRunStep);
        x += kRunStep;
      }
    }
    out[x] = lastIndex;
  }
}

// One pixel on its way from any source depth to any output depth: an index for index depths,
// a colour (with alpha) for truecolour ones.
struct Pixel {
  uint32_t index = 0;
  uint8_t blue = 0, green = 0, red = 0, alpha = 255;
};

Pixel ReadPixel(const uint8_t* source, int32_t x, int32_t bitsPerPixel) {
  Pixel p;
  switch (bitsPerPixel) {
    case 1:
      p.index = (source[x / 8] >> (7 - x % 8)) & 1u;
      break;
    case 4:
      p.index = (x % 2 == 0 ? source[x / 2] >> 4 : source[x / 2]) & 0x0Fu;
      break;
    case 8:
      p.index = source[x];
      break;
    case 24:
      p.blue = source[3 * x];
      p.green = source[3 * x + 1];
      p.red = source[3 * x + 2];
      break;
    default:
      p.blue = source[4 * x];
      p.green = source[4 * x + 1];
      p.red = source[4 * x + 2];
      p.alpha = source[4 * x + 3];
      break;
  }
  return p;
}

// Index depths clamp an index too large for them to their largest index. The output row is
// zeroed, so the packed depths only set bits.
void WritePixel(uint8_t* out, int32_t x, int32_t bitDepth, const Pixel& p) {
  const uint32_t index = p.index;
  switch (bitDepth) {
    case 1:
      out[x / 8] = static_cast<uint8_t>(out[x / 8] | (index > 1 ? 1 : index) << (7 - x % 8));
      break;
    case 2:
      out[x / 4] = static_cast<uint8_t>(out[x / 4] | (index > 3 ? 3 : index) << (2 * (3 - x % 4)));
      break;
    case 4:
      out[x / 2] =
          static_cast<uint8_t>(out[x / 2] | (index > 15 ? 15 : index) << (x % 2 == 0 ? 4 : 0));
      break;
    case 8:
      out[x] = static_cast<uint8_t>(index);
      break;
    case 24:
      out[3 * x] = p.red;
      out[3 * x + 1] = p.green;
      out[3 * x + 2] = p.blue;
      break;
    default:
      out[4 * x] = p.red;
      out[4 * x + 1] = p.green;
      out[4 * x + 2] = p.blue;
      out[4 * x + 3] = p.alpha;
      break;
  }
}

// Any other pair of depths, pixel by pixel. A colour source at an index depth is looked up (index
// 0 when not found); an index source at a truecolour depth takes the table's colour.
void ConvertRow(const uint8_t* __restrict source, uint8_t* __restrict out, int32_t width,
                int32_t bitsPerPixel, int32_t bitDepth, const ColourIndex& lookup,
                const uint8_t* table, int32_t count) {
  const bool indexSource = bitsPerPixel <= 8;
  const bool indexOutput = bitDepth <= 8;
  for (int32_t x = 0; x < width; ++x) {
    Pixel p = ReadPixel(source, x, bitsPerPixel);
    if (indexOutput && !indexSource) {
      const uint32_t key = static_cast<uint32_t>(p.red) << 16 | p.green << 8 | p.blue;
      const int32_t found = table == nullptr ? -1 : lookup.Find(key);
      p.index = found < 0 ? 0 : static_cast<uint32_t>(found);
    } else if (!indexOutput && indexSource) {
      const uint32_t key = TableKey(table, count, p.index);
      p.red = static_cast<uint8_t>(key >> 16);
      p.green = static_cast<uint8_t>(key >> 8);
      p.blue = static_cast<uint8_t>(key);
    }
    WritePixel(out, x, bitDepth, p);
  }
}

}  // namespace

bool PngWriter::ConvertSurface(int32_t width, int32_t height, int32_t bitsPerPixel,
                               const uint8_t* bits, PngImage& image, int32_t bitDepth,
                               const uint8_t* table, int32_t count) {
  const int64_t bytesPerRow = RowBytes(width, bitDepth);
  image.bitDepth = static_cast<uint16_t>(bitDepth);
  image.width = width;
  image.height = height;
  image.bytesPerRow = bytesPerRow > INT32_MAX ? 0 : static_cast<int32_t>(bytesPerRow);
  image.rawRows.Free();
  if (!IsSourceDepth(bitsPerPixel) || !IsOutputDepth(bitDepth)) {
    errno = EINVAL;
    return false;
  }
  if (width < 0 || height < 0 || bytesPerRow > INT32_MAX) {
    errno = EOVERFLOW;
    return false;
  }
  uint8_t* raw =
      image.rawRows.Allocate(static_cast<size_t>(height) * static_cast<size_t>(bytesPerRow), true);
  if (raw == nullptr) {
    errno = ENOMEM;
    return false;
  }
  // The table holds 256 entries, whatever count says.
  count = count < 0 ? 0 : count > kMaxColours ? kMaxColours : count;
  const size_t sourceStride =
      ((static_cast<size_t>(bitsPerPixel) * static_cast<size_t>(width) + 7) / 8 + 3) & ~size_t{3};
  const bool indexOutput = bitDepth <= 8;

  ColourIndex lookup;
  if (indexOutput && bitsPerPixel > 8 && table != nullptr) IndexTable(table, count, lookup);

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* source = bits + static_cast<size_t>(height - 1 - y) * sourceStride;
    uint8_t* out = raw + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow) + 1;
    if (bitsPerPixel == 24 && bitDepth == 24) {
      ConvertBgrRow(source, out, width);
    } else if (bitsPerPixel == 24 && bitDepth == 8) {
      IndexBgrRow(source, out, width, lookup);
    } else {
      ConvertRow(source, out, width, bitsPerPixel, bitDepth, lookup, table, count);
    }
  }
  if (indexOutput) return BuildPalette(table, image, table == nullptr ? 0 : count);
  return true;
}
