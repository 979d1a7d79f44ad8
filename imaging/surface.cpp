/*
 * Holds pictures in memory and clears, fills, copies and scales them. Make sets the size, the
 * stride and the offset of the top row together, and the pixel code relies on these agreeing with
 * the block allocated. PixelAddress turns picture coordinates into memory, where rows run
 * bottom-up, and ReadPixel and WritePixel convert between formats through blue, green, red.
 * CopyRect clips first to the destination, then to the source, while FitRect is plain arithmetic
 * on a rectangle.
 */
#include "imaging/surface.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool Surface::Fits(int64_t width, int64_t height, int32_t bitCount) {
  // Bounding both sides first keeps the 64-bit products below from overflowing, whatever the
  // caller passes.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
  // Offsets into the picture are 32-bit, so the whole block must stay addressable by them.
  const int64_t stride = (bitCount / 8 * width + 3) & ~int64_t{3};
  // The stride is tested before it is multiplied, so the product stays under 2^62.
  return stride <= INT32_MAX && stride * height <= INT32_MAX;
}

bool Surface::Create(int32_t width, int32_t height, int32_t bitCount, const uint8_t* palette) {
  return Make(width, height, bitCount, palette, true);
}

bool Surface::Make(int32_t width, int32_t height, int32_t bitCount, const uint8_t* palette,
                   bool zeroFill) {
  // Released before the checks, so every failure leaves an empty surface. The palette passed in
  // must therefore not be this surface's own.
  Release();
  if (!Fits(width, height, bitCount)) return false;

  const int64_t bytesPerPixel = bitCount / 8;
  // Rounds up to a multiple of 4: 5 pixels of 3 bytes make 15, plus 3 is 18, and clearing the low
  // two bits gives 16.
  const int64_t stride = (bytesPerPixel * width + 3) & ~int64_t{3};
  const int64_t total = stride * height;

  HeapBlock table;
  if (bitCount == 8) {
    if (table.Allocate(1024, false) == nullptr) return false;
    if (palette != nullptr) {
      std::memcpy(table.Address(), palette, 1024);
    } else {
      std::memset(table.Address(), 0, 1024);
    }
  }
  // calloc hands out zeroed pages without touching them, which keeps a large sheet cheap.
  HeapBlock block;
  if (block.Allocate(static_cast<size_t>(total), zeroFill) == nullptr) return false;

  // Members change only once both allocations have succeeded; a failure before this point drops
  // the local blocks.
  bitmap_.Swap(block);
  palette_.Swap(table);
  width_ = width;
  height_ = height;
  bytesPerPixel_ = static_cast<int32_t>(bytesPerPixel);
  stride_ = static_cast<int32_t>(stride);
  bits_ = bitmap_.Address();
  // The top row is last in memory: with 3 rows of 16 bytes it begins at 32. Fits has kept the
  // whole block within 32 bits, so this cannot overflow.
  lastRowOffset_ = (height - 1) * stride_;
  return true;
}

bool Surface::Recreate(int32_t width, int32_t height, int32_t bitCount) {
  if (IsEmpty() || bitCount == 8 || width != width_ || height != height_ ||
      bitCount != bytesPerPixel_ * 8) {
    // An 8-bit picture is made anew even at the same size, which also resets its palette to black.
    if (bitCount == 8) return Create(width, height, bitCount, nullptr);
    if (!Make(width, height, bitCount, nullptr, false)) return false;
  }
  // Kept or unzeroed memory can hold old bytes after the pixels. A 24-bit row 5 pixels wide has 15
  // bytes in a stride of 16, so one byte is zeroed; 32-bit rows have no padding.
  const size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
  const size_t padding = static_cast<size_t>(stride_) - rowBytes;
  if (padding != 0) {
    for (int32_t y = 0; y < height_; ++y) {
      std::memset(bits_ + static_cast<ptrdiff_t>(y) * stride_ + rowBytes, 0, padding);
    }
  }
  return true;
}

void Surface::Release() {
  bitmap_.Free();
  palette_.Free();
  width_ = height_ = stride_ = bytesPerPixel_ = lastRowOffset_ = 0;
  bits_ = nullptr;
}

void Surface::Swap(Surface& other) noexcept {
  bitmap_.Swap(other.bitmap_);
  palette_.Swap(other.palette_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(stride_, other.stride_);
  std::swap(bytesPerPixel_, other.bytesPerPixel_);
  std::swap(bits_, other.bits_);
  std::swap(lastRowOffset_, other.lastRowOffset_);
}

uint8_t* Surface::PixelAddress(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  // Going down the picture means going back in memory. With 3 rows, a stride of 16 and 3 bytes a
  // pixel, (2, 1) lies at 32 + 6 - 16 = 22.
  return bits_ + lastRowOffset_ + static_cast<ptrdiff_t>(x) * bytesPerPixel_ -
         static_cast<ptrdiff_t>(y) * stride_;
}

void Surface::Clear() {
  if (bits_ != nullptr) std::memset(bits_, 0, byteCount());
}

void Surface::FillRect(int64_t left, int64_t top, int64_t right, int64_t bottom,
                       uint32_t colour) {
  if (bits_ == nullptr || (bytesPerPixel_ != 3 && bytesPerPixel_ != 4)) return;
  // Cut to the picture while still 64-bit, so the narrowing casts below lose nothing and
  // PixelAddress cannot return null.
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, width_);
  bottom = std::min<int64_t>(bottom, height_);
  if (left >= right || top >= bottom) return;
  const auto blue = static_cast<uint8_t>(colour >> 16);
  const auto green = static_cast<uint8_t>(colour >> 8);
  const auto red = static_cast<uint8_t>(colour);
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* p = PixelAddress(static_cast<int32_t>(left), static_cast<int32_t>(y));
    for (int64_t x = left; x < right; ++x, p += bytesPerPixel_) {
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    }
  }
}

namespace {

// Reads one pixel as blue, green, red.
void ReadPixel(const Surface& s, const uint8_t* p, uint8_t bgr[3]) {
  switch (s.bytesPerPixel()) {
    case 4:
    case 3:
      bgr[0] = p[0];
      bgr[1] = p[1];
      bgr[2] = p[2];
      break;
    case 2: {
      const unsigned word = p[0] | (p[1] << 8);
      // Widen 5 bits to 8 by repeating the top bits, so white stays white.
      const auto widen = [](unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
      // Blue sits in the lowest five bits. A channel of 16 widens to 128 | 4 = 132, and 31 to 248
      // | 7 = 255.
      bgr[0] = widen(word & 0x1F);
      bgr[1] = widen((word >> 5) & 0x1F);
      bgr[2] = widen((word >> 10) & 0x1F);
      break;
    }
    default: {
      const uint8_t* entry = s.palette() + 4 * p[0];
      bgr[0] = entry[0];
      bgr[1] = entry[1];
      bgr[2] = entry[2];
      break;
    }
  }
}

void WritePixel(const Surface& s, uint8_t* p, const uint8_t bgr[3]) {
  switch (s.bytesPerPixel()) {
    case 4:
      p[3] = 0;
      [[fallthrough]];
    case 3:
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
      break;
    case 2: {
      // Dropping the low three bits undoes the widening in ReadPixel exactly: 132 >> 3 is 16
      // again.
      const unsigned word = ((bgr[2] >> 3) << 10) | ((bgr[1] >> 3) << 5) | (bgr[0] >> 3);
      p[0] = static_cast<uint8_t>(word);
      p[1] = static_cast<uint8_t>(word >> 8);
      break;
    }
    default: {
      // Nearest palette entry by squared distance.
      int best = 0;
      // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so entry 0 is always
      // accepted first. On a tie the lowest index wins.
      int bestDistance = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        const uint8_t* e = s.palette() + 4 * i;
        const int db = e[0] - bgr[0], dg = e[1] - bgr[1], dr = e[2] - bgr[2];
        const int d = db * db + dg * dg + dr * dr;
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
      p[0] = static_cast<uint8_t>(best);
      break;
    }
  }
}

}  // namespace

void Surface::StretchCopyTo(Surface& destination, bool /*halftone*/) const {
  if (IsEmpty() || destination.IsEmpty()) return;
  const int32_t dw = destination.width_;
  const int32_t dh = destination.height_;

  // The common case, a 32-bit frame into a 24-bit picture of the same size, as a tight loop.
  if (dw == width_ && dh == height_ && bytesPerPixel_ == 4 && destination.bytesPerPixel_ == 3) {
    // Both pictures are stored bottom-up, so the same y in memory is the same picture row in each
    // and no flipping is needed.
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* __restrict src = bits_ + static_cast<ptrdiff_t>(y) * stride_;
      uint8_t* __restrict dst = destination.bits_ + static_cast<ptrdiff_t>(y) * destination.stride_;
      for (int32_t x = 0; x < width_; ++x) {
        dst[3 * x + 0] = src[4 * x + 0];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x + 2];
      }
    }
    return;
  }
  // 8-bit pictures are left to the general loop, because equal indexes may mean different colours
  // in two palettes.
  if (dw == width_ && dh == height_ && bytesPerPixel_ == destination.bytesPerPixel_ &&
      bytesPerPixel_ != 1) {
    const size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
    for (int32_t y = 0; y < height_; ++y) {
      std::memcpy(destination.bits_ + static_cast<ptrdiff_t>(y) * destination.stride_,
                  bits_ + static_cast<ptrdiff_t>(y) * stride_, rowBytes);
    }
    return;
  }
  for (int32_t y = 0; y < dh; ++y) {
    // Rounds down, so 4 source rows onto 3 give rows 0, 1 and 2. As y is below dh, the result
    // stays below height_ and PixelAddress finds a pixel.
    const auto sy = static_cast<int32_t>(static_cast<int64_t>(y) * height_ / dh);
    for (int32_t x = 0; x < dw; ++x) {
      const auto sx = static_cast<int32_t>(static_cast<int64_t>(x) * width_ / dw);
      uint8_t bgr[3];
      ReadPixel(*this, PixelAddress(sx, sy), bgr);
      WritePixel(destination, destination.PixelAddress(x, y), bgr);
    }
  }
}

void Surface::ClipRect(int32_t& dstX, int32_t& dstY, const Surface& source, int32_t& srcX,
                       int32_t& srcY, int32_t& width, int32_t& height) const {
  // Zero is replaced before any clipping, so a width that the cuts below bring to 0 still means
  // nothing to copy.
  if (width == 0) width = source.width_;
  if (height == 0) height = source.height_;
  // Saturated: a far-off negative point must not overflow (it then copies nothing).
  const auto saturate = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  };
  // Moves the source along with the destination: dstX -10, srcX 0 and width 50 become 0, 10 and
  // 40. The width can end up negative, which callers must check.
  if (dstX < 0) {
    width = saturate(int64_t{width} + dstX);
    srcX = saturate(int64_t{srcX} - dstX);
    dstX = 0;
  }
  if (dstY < 0) {
    height = saturate(int64_t{height} + dstY);
    srcY = saturate(int64_t{srcY} - dstY);
    dstY = 0;
  }
  // 64-bit sums: a far-off point must not wrap around into the picture.
  if (static_cast<int64_t>(dstX) + width > width_) width = width_ - dstX;
  if (static_cast<int64_t>(dstY) + height > height_) height = height_ - dstY;
}

void Surface::CopyRect(int32_t dstX, int32_t dstY, const Surface& source, int32_t srcX,
                       int32_t srcY, int32_t width, int32_t height) {
  // Bytes are copied unconverted, hence the equal pixel sizes; 8-bit pictures copy indexes and
  // keep their own palettes.
  if (IsEmpty() || source.IsEmpty() || bytesPerPixel_ != source.bytesPerPixel_) return;
  ClipRect(dstX, dstY, source, srcX, srcY, width, height);
  // A source rectangle reaching out of the source is cut at its edge rather than read beyond.
  if (srcX >= 0 && static_cast<int64_t>(srcX) + width > source.width_) width = source.width_ - srcX;
  if (srcY >= 0 && static_cast<int64_t>(srcY) + height > source.height_) {
    height = source.height_ - srcY;
  }
  if (width <= 0 || height <= 0) return;

  uint8_t* dst = PixelAddress(dstX, dstY);
  const uint8_t* src = source.PixelAddress(srcX, srcY);
  // A negative source start is not cut above; it yields null here and nothing is copied.
  if (dst == nullptr || src == nullptr) return;
  const size_t rowBytes = static_cast<size_t>(bytesPerPixel_) * width;
  for (int32_t row = 0; row < height; ++row) {
    std::memcpy(dst, src, rowBytes);
    // Stepping back one stride moves one picture row down; each surface uses its own, since their
    // widths may differ.
    dst -= stride_;
    src -= source.stride_;
  }
}

void FitRect(RECT& rect, int32_t targetWidth, int32_t targetHeight, bool centreIfFits) {
  const int32_t w = rect.right - rect.left;
  const int32_t h = rect.bottom - rect.top;
  // Here 100 x 50 in a box of 200 x 200 moves by 50 and 75. Otherwise both sides must be non-zero,
  // as each is a divisor below.
  if (centreIfFits && w <= targetWidth && h <= targetHeight) {
    rect.left += (targetWidth - w) / 2;
    rect.top += (targetHeight - h) / 2;
    rect.right = rect.left + w;
    rect.bottom = rect.top + h;
    return;
  }
  // Products in 64 bits: a frame side times a cell side can pass 2^31.
  // Compared in 64 bits too: the side chosen is at most its target, so it fits 32 bits.
  const int64_t sw = static_cast<int64_t>(w) * targetHeight / h;
  const int64_t sh = static_cast<int64_t>(h) * targetWidth / w;
  int32_t newWidth;
  int32_t newHeight;
  // For 1920 x 1080 in 320 x 320, sw is 568, so the width is the limit: 320 x 180, moved down by
  // 70. Turned on its side, sw is 180 and the height is the limit. A very flat rectangle can round
  // to height 0.
  if (sw >= targetWidth) {
    newWidth = targetWidth;
    newHeight = static_cast<int32_t>(sh);
    rect.top += (targetHeight - newHeight) / 2;
  } else {
    newWidth = static_cast<int32_t>(sw);
    newHeight = targetHeight;
    rect.left += (targetWidth - newWidth) / 2;
  }
  rect.right = rect.left + newWidth;
  rect.bottom = rect.top + newHeight;
}
