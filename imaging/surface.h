// An in-memory picture laid out as a bottom-up device-independent bitmap.
//
// Rows lie in memory from the bottom row of the picture to the top row, each padded to a
// multiple of 4 bytes. Coordinates are picture coordinates: x to the right, y downward from the
// top row, so pixel (x, y) begins at bits + lastRowOffset + x * bytesPerPixel - y * stride.
//
//   32 bits: blue, green, red, one ignored byte
//   24 bits: blue, green, red
//   16 bits: little-endian word, 5 bits a channel (red 0x7C00, green 0x03E0, blue 0x001F)
//    8 bits: an index into a palette of 256 entries of blue, green, red, reserved
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/heap_block.h"

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  friend bool operator==(const RECT&, const RECT&) = default;
};

class Surface {
 public:
  Surface() = default;
  ~Surface() { Release(); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Releases the picture held so far (also when this creation then fails), then makes a
  // zero-filled picture. bitCount is 8, 16, 24 or 32; palette (256 entries of 4 bytes) is read
  // for 8 bits only, null meaning every index is black. Returns false, leaving the surface
  // empty, for a non-positive size, another bit count, or a size whose memory cannot be had.
  bool Create(int32_t width, int32_t height, int32_t bitCount, const uint8_t* palette);
  // For a picture about to be overwritten whole, every pixel of it: keeps the memory held when
  // the picture already has this size and a bit count of 16, 24 or 32, else allocates it
  // without zeroing it (an 8-bit picture is made as Create makes it). The pixels are left as
  // they were, or unset; the padding at the end of each row is zeroed, as Create leaves it. The
  // result is as Create's.
  bool Recreate(int32_t width, int32_t height, int32_t bitCount);
  // Whether Create takes the size and bit count at all, memory aside.
  static bool Fits(int64_t width, int64_t height, int32_t bitCount);
  void Release();
  bool IsEmpty() const { return bitmap_.IsEmpty(); }
  // Trades pictures with other, without copying pixels.
  void Swap(Surface& other) noexcept;

  // Null outside the picture; never clamps.
  uint8_t* PixelAddress(int32_t x, int32_t y) const;

  // Zeroes every byte of the pixel memory, padding included: a 24- or 32-bit picture turns black.
  void Clear();
  // Paints the rectangle from (left, top) to (right, bottom), right and bottom excluded and cut to
  // the picture, in colour (0x00BBGGRR: red in the low byte). 24- and 32-bit pictures only; the
  // fourth byte of a 32-bit pixel is left as it was.
  void FillRect(int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour);

  // Stretches the whole picture onto the whole destination picture. The equal-size case is
  // exact: each pixel converted to the destination's format (32 to 24 bits drops the fourth
  // byte). Unequal sizes take the nearest source pixel.
  void StretchCopyTo(Surface& destination, bool halftone) const;

  // Called on the destination: copies a rectangle of source to (dstX, dstY), clipped to this
  // picture. A width or height of 0 means the source's whole width or height. Surfaces of
  // different bit counts copy nothing; a source rectangle reaching out of the source is cut at
  // the source's edge.
  void CopyRect(int32_t dstX, int32_t dstY, const Surface& source, int32_t srcX, int32_t srcY,
                int32_t width, int32_t height);
  void ClipRect(int32_t& dstX, int32_t& dstY, const Surface& source, int32_t& srcX, int32_t& srcY,
                int32_t& width, int32_t& height) const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  int32_t bytesPerPixel() const { return bytesPerPixel_; }
  int32_t lastRowOffset() const { return lastRowOffset_; }
  uint8_t* bits() const { return bits_; }
  // Pixel memory size: stride * height bytes.
  size_t byteCount() const { return static_cast<size_t>(stride_) * static_cast<size_t>(height_); }
  // 256 entries of blue, green, red, reserved; only for 8-bit pictures, null otherwise.
  const uint8_t* palette() const { return palette_.Address(); }

 private:
  bool Make(int32_t width, int32_t height, int32_t bitCount, const uint8_t* palette,
            bool zeroFill);

  HeapBlock bitmap_;
  HeapBlock palette_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int32_t bytesPerPixel_ = 0;
  uint8_t* bits_ = nullptr;
  int32_t lastRowOffset_ = 0;
};

// Fits rect into a box of targetWidth x targetHeight whose corner is the rectangle's top-left
// corner, keeping its aspect ratio, centred; with centreIfFits a rectangle that already fits
// keeps its size and is only centred. The result may have a zero width or height.
void FitRect(RECT& rect, int32_t targetWidth, int32_t targetHeight, bool centreIfFits);
