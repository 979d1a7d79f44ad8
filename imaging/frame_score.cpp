#include "imaging/frame_score.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/blank_picture.h"
#include "imaging/media_time.h"

namespace {

int32_t LumaOf(const uint8_t* p) { return (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8; }

// Mean absolute difference of two grids of one size; -1 when their sizes differ.
int32_t Difference(const FrameLook& a, const FrameLook& b) {
  if (a.luma.size() != b.luma.size() || a.luma.empty()) return -1;
  int64_t sum = 0;
  for (size_t i = 0; i < a.luma.size(); ++i) sum += std::abs(int{a.luma[i]} - int{b.luma[i]});
  return static_cast<int32_t>(sum / static_cast<int64_t>(a.luma.size()));
}

constexpr int64_t kMaxGap = 3600 * kMediaTimePerSecond;

// The grid's mean luma in 256ths of a level.
int64_t FineMean(const FrameLook& look) {
  int64_t sum = 0;
  for (const uint8_t value : look.luma) sum += value;
  return sum * 256 / static_cast<int64_t>(look.luma.size());
}

// The exposure weight in 64ths.
int64_t ExposureWeight(int32_t mean) {
  if (mean <= 16 || mean >= 240) return 0;
  if (mean < 64) return (mean - 16) * 64 / 48;
  if (mean > 192) return (240 - mean) * 64 / 48;
  return 64;
}

}  // namespace

namespace {

// Fills look's grid of a width x height picture from the luma that lumaAt(x, y) reads, and
// measures its mean, flatness and sharpness.
template <typename LumaAt>
void FillLook(int32_t width, int32_t height, const LumaAt& lumaAt, FrameLook& look) {
  look.width = std::min(kLookWidth, width / 2 * 2 == width ? width : width - 1);
  look.height = std::max<int32_t>(1, static_cast<int32_t>(int64_t{height} * look.width / width));
  look.height = std::min(look.height, height - 1);
  look.luma.resize(static_cast<size_t>(look.width) * static_cast<size_t>(look.height));
  int64_t sum = 0;
  for (int32_t gy = 0; gy < look.height; ++gy) {
    const int32_t y = static_cast<int32_t>(int64_t{gy} * (height - 1) / look.height);
    for (int32_t gx = 0; gx < look.width; ++gx) {
      const int32_t x = static_cast<int32_t>(int64_t{gx} * (width - 1) / look.width);
      const int32_t value = (lumaAt(x, y) + lumaAt(x + 1, y) + lumaAt(x, y + 1) +
                             lumaAt(x + 1, y + 1) + 2) / 4;
      look.luma[static_cast<size_t>(gy) * look.width + gx] = static_cast<uint8_t>(value);
      sum += value;
    }
  }
  const auto count = static_cast<int64_t>(look.luma.size());
  look.mean = static_cast<int32_t>((sum + count / 2) / count);
  int64_t near = 0;
  for (const uint8_t value : look.luma) near += std::abs(int{value} - look.mean) <= kBlankTolerance;
  look.flat = near * 100 >= count * kBlankShare;
  // The Laplacian's variance over the grid's inner pixels.
  int64_t laplaceSum = 0, laplaceSquares = 0, inner = 0;
  for (int32_t gy = 1; gy + 1 < look.height; ++gy) {
    const uint8_t* row = look.luma.data() + static_cast<size_t>(gy) * look.width;
    for (int32_t gx = 1; gx + 1 < look.width; ++gx) {
      const int64_t l = 4 * int64_t{row[gx]} - row[gx - 1] - row[gx + 1] - row[gx - look.width] -
                        row[gx + look.width];
      laplaceSum += l;
      laplaceSquares += l * l;
      ++inner;
    }
  }
  if (inner > 0) look.sharpness = (laplaceSquares - laplaceSum * laplaceSum / inner) / inner;
}

void ClearLook(FrameLook& look) {
  look.luma.clear();
  look.width = look.height = look.mean = 0;
  look.flat = false;
  look.sharpness = 0;
}

}  // namespace

void LookAt(const Surface& frame, FrameLook& look) {
  ClearLook(look);
  const int32_t bytes = frame.bytesPerPixel();
  if (frame.IsEmpty() || frame.width() < 2 || frame.height() < 2 || (bytes != 3 && bytes != 4)) return;
  FillLook(frame.width(), frame.height(),
           [&](int32_t x, int32_t y) { return LumaOf(frame.PixelAddress(0, y) + x * bytes); }, look);
}

void LookAt(const LumaPlane& plane, FrameLook& look) {
  ClearLook(look);
  if (plane.data == nullptr || plane.width < 2 || plane.height < 2 ||
      (plane.bytesPerSample != 1 && plane.bytesPerSample != 2)) {
    return;
  }
  // Each level as shown: limited range stretched as the conversion stretches it.
  uint8_t levels[256];
  for (int v = 0; v < 256; ++v) {
    levels[v] = plane.limited
                    ? static_cast<uint8_t>(std::clamp(((v - 16) * 255 * 2 / 219 + 1) / 2, 0, 255))
                    : static_cast<uint8_t>(v);
  }
  const auto row = [&](int32_t y) { return plane.data + static_cast<ptrdiff_t>(y) * plane.stride; };
  if (plane.bytesPerSample == 1) {
    FillLook(plane.width, plane.height, [&](int32_t x, int32_t y) { return int32_t{levels[row(y)[x]]}; },
             look);
    return;
  }
  FillLook(plane.width, plane.height,
           [&](int32_t x, int32_t y) {
             uint16_t sample = 0;
             std::memcpy(&sample, row(y) + 2 * static_cast<ptrdiff_t>(x), 2);
             return int32_t{levels[std::min(255, sample >> plane.shift)]};
           },
           look);
}

bool IsFading(const FrameLook& look, const FrameNeighbours& n) {
  // Mean lumas in 256ths of a level: a slow fade moves less than a level from frame to frame.
  const bool hasBefore = n.before != nullptr && n.beforeGap > 0 && !n.before->luma.empty();
  const bool hasAfter = n.after != nullptr && n.afterGap > 0 && !n.after->luma.empty();
  if (look.luma.empty() || (!hasBefore && !hasAfter)) return false;
  // Gaps held to an hour keep the products below in range; no fade is that slow.
  const int64_t beforeGap = std::min(n.beforeGap, kMaxGap);
  const int64_t afterGap = std::min(n.afterGap, kMaxGap);
  const int64_t mean = FineMean(look);
  const int64_t in = hasBefore ? mean - FineMean(*n.before) : 0;
  const int64_t out = hasAfter ? FineMean(*n.after) - mean : 0;
  // A step is fast enough when it moves kFadeRate levels a second over its gap.
  const auto fast = [](int64_t step, int64_t gap) {
    return std::abs(step) * kMediaTimePerSecond >= int64_t{kFadeRate} * 256 * gap;
  };
  if (hasBefore && hasAfter) {
    // A fade changes the brightness steadily: both steps one way, neither's rate more than
    // thrice the other's, unlike a cut or a flash next to a frame. The picture under a fade
    // moves the mean a little too, so each step is allowed a level more.
    const int64_t inRate = std::abs(in) * afterGap;  // the rates times both gaps
    const int64_t outRate = std::abs(out) * beforeGap;
    return (in > 0) == (out > 0) && fast(in, beforeGap) && fast(out, afterGap) &&
           3 * (inRate + 256 * afterGap) >= outRate && 3 * (outRate + 256 * beforeGap) >= inRate;
  }
  return hasBefore ? fast(in, beforeGap) : fast(out, afterGap);
}

bool IsBlend(const FrameLook& look, const FrameNeighbours& n) {
  if (n.before == nullptr || n.after == nullptr) return false;
  const int32_t apart = Difference(*n.before, *n.after);
  if (apart <= 8 || look.luma.size() != n.before->luma.size()) return false;
  int64_t sum = 0;
  for (size_t i = 0; i < look.luma.size(); ++i) {
    const int average = (int{n.before->luma[i]} + int{n.after->luma[i]} + 1) / 2;
    sum += std::abs(int{look.luma[i]} - average);
  }
  return sum * 4 < int64_t{apart} * static_cast<int64_t>(look.luma.size());
}

int64_t FrameScore(const FrameLook& look, const FrameNeighbours& neighbours) {
  if (look.luma.empty() || look.flat) return 0;
  int64_t score = look.sharpness * ExposureWeight(look.mean);
  if (IsFading(look, neighbours) || IsBlend(look, neighbours)) score /= 4;
  return score;
}

bool IsPoorFrame(const FrameLook& look, const FrameNeighbours& neighbours) {
  return look.luma.empty() || look.flat || look.mean < kDarkLuma || IsFading(look, neighbours);
}
