// The arithmetic of the colour tables over rows of light, shared by their two files and included
// by nothing else:
//   colour_lut.cpp       the tables, the row loop and its portable build of these passes
//   colour_lut_avx2.cpp  the same passes built for AVX2; they are called only once the
//                        processor has been seen to have AVX2
// Both files are built without fused multiply-adds and without reordering, so each pass gives
// the same bits in either build: a picture renders to the same bytes on every processor. The
// passes use only what is defined here (each file has its own copy, so the AVX2 build of an
// inline function is never the one linked into the portable passes) and compiler builtins.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "imaging/colour_rendering.h"

namespace {

constexpr int kSignalBits = 14;
constexpr int kSignalSteps = (1 << kSignalBits) - 1;  // a signal of 1

// Tables over light step through its float bits: 2^10 steps an octave from 2^-20 to 2^7 (past
// the brightest PQ relative to reference white), so every step changes light by less than
// 0.1 %; below 2^-20 light counts as 2^-20, which the screen shows as black.
constexpr int kLogFractionBits = 10;
constexpr int kLogOctavesDown = 20;
constexpr int kLogOctavesUp = 7;
constexpr uint32_t kLogLowest = static_cast<uint32_t>(127 - kLogOctavesDown) << 23;
constexpr int kLogSteps = ((kLogOctavesDown + kLogOctavesUp) << kLogFractionBits) + 1;
constexpr float kLogHighest = 1 << kLogOctavesUp;

inline int LogStep(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(std::clamp(value, 0.0f, kLogHighest));
  if (bits <= kLogLowest) return 0;
  return static_cast<int>((bits - kLogLowest) >> (23 - kLogFractionBits));
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
#define FRAMESHEET_COLOUR_AVX2 1

// The screen's levels of count pixels of light, from the table of a level per LogStep (read
// up to three bytes past the last step), as rows of blue, green, red, 255.
void ScreenRowAvx2(const float* red, const float* green, const float* blue, int count,
                   const uint8_t* screen, uint8_t* target);

// The AVX2 builds of ShapeRow (with the primaries converted or not, the tone curve or not) and
// of ClipOutside, of colour_lut_avx2.cpp.
void ShapeRowAvx2(bool convertPrimaries, bool toneCurve, float* red, float* green, float* blue,
                  int count, const float* m, float top, float* before);
int ClipOutsideAvx2(const float* before, float* red, float* green, float* blue, int count,
                    int32_t* where, float* shares);

#endif

namespace {

// Selections by value, which the vectoriser takes where the references of std::min and
// std::max stop it.
inline float Larger(float a, float b) { return a > b ? a : b; }
inline float Smaller(float a, float b) { return a < b ? a : b; }

inline float SquareRoot(float x) { return __builtin_sqrtf(x); }

inline int32_t BitsOf(float x) {
  int32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline float FloatOf(int32_t bits) {
  float x = 0.0f;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The arithmetic part of the rendering over one row of light, in one type and without
// branches so that it vectorises: the primaries matrix, the tone curve (the formula of
// ToneCurve above its knee) and the gamut mapping of MapIntoGamut.
//
// With the primaries converted a colour may leave the screen's gamut; its light before the
// mapping is kept in the three planes from `before` on (count values each), for the pass that
// moves such colours keeping their hue. The mapping here is then right for every colour inside.
template <bool kConvertPrimaries, bool kToneCurve>
void ShapeRow(float* __restrict red, float* __restrict green, float* __restrict blue, int count,
              const float* m, float top, float* __restrict before) {
  const float knee = static_cast<float>(kToneCurveKnee);
  const float room = 1.0f - knee;
  const float topSquared = top * top;
  const float tiny = 1e-20f;
#pragma GCC unroll 4
  for (int x = 0; x < count; ++x) {
    float r = red[x];
    float g = green[x];
    float b = blue[x];
    if constexpr (kConvertPrimaries) {
      const float r0 = r;
      const float g0 = g;
      const float b0 = b;
      r = m[0] * r0 + m[1] * g0 + m[2] * b0;
      g = m[3] * r0 + m[4] * g0 + m[5] * b0;
      b = m[6] * r0 + m[7] * g0 + m[8] * b0;
    }
    if constexpr (kToneCurve) {
      const float largest = Larger(r, Larger(g, b));
      const float u = Smaller(Larger((largest - knee) / room, 0.0f), top);
      const float curve = knee + room * u * (1.0f + u / topSquared) / (1.0f + u);
      // Below the knee the curve is the identity: the largest channel over itself.
      const float scale = (largest > knee ? curve : largest) / Larger(largest, tiny);
      r *= scale;
      g *= scale;
      b *= scale;
    }
    if constexpr (kConvertPrimaries) {
      before[x] = r;
      before[count + x] = g;
      before[2 * count + x] = b;
    }
    // Towards grey when a channel is below zero (for none, the luminance over itself), then
    // down when one is above one; black when there is no light at all.
    const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float smallest = Smaller(Smaller(r, Smaller(g, b)), 0.0f);
    const float towardsGrey = luminance / Larger(luminance - smallest, tiny);
    r = luminance + (r - luminance) * towardsGrey;
    g = luminance + (g - luminance) * towardsGrey;
    b = luminance + (b - luminance) * towardsGrey;
    const float down = 1.0f / Larger(Larger(r, Larger(g, b)), 1.0f);
    const float keep = luminance > 0.0f ? down : 0.0f;
    red[x] = Smaller(Larger(r * keep, 0.0f), 1.0f);
    green[x] = Smaller(Larger(g * keep, 0.0f), 1.0f);
    blue[x] = Smaller(Larger(b * keep, 0.0f), 1.0f);
  }
}

// ShapeRow of a kind chosen at run time.
inline void ShapeRowOfKind(bool convertPrimaries, bool toneCurve, float* red, float* green,
                           float* blue, int count, const float* m, float top, float* before) {
  if (convertPrimaries) {
    if (toneCurve) ShapeRow<true, true>(red, green, blue, count, m, top, before);
    else ShapeRow<true, false>(red, green, blue, count, m, top, before);
  } else {
    if (toneCurve) ShapeRow<false, true>(red, green, blue, count, m, top, before);
    else ShapeRow<false, false>(red, green, blue, count, m, top, before);
  }
}

// The real cube root in float, in a form that vectorises: a first guess from the bits of the
// number read as an integer, a third of them, then one of Halley's steps, to some 3e-5: it
// serves only to tell how far clipping turns the hue, where that moves the limits of half a
// degree and one by a hundredth of a degree or so.
inline float CubeRoot(float x) {
  const float magnitude = Larger(Larger(x, -x), 1e-30f);
  const auto bits = static_cast<float>(BitsOf(magnitude));
  float y = FloatOf(static_cast<int32_t>(bits * (1.0f / 3.0f) + 709921077.0f));
  const float cube = y * y * y;
  y *= (cube + 2.0f * magnitude) / (2.0f * cube + magnitude);
  return x < 0.0f ? -y : y;
}

// Oklab of light, as LightToOklab has it.
inline void OklabOf(float r, float g, float b, float& lightness, float& a, float& bb) {
  const float l = CubeRoot(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = CubeRoot(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = CubeRoot(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  lightness = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
  a = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
  bb = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// The colours outside the gamut, in the three planes of count values from cr, cg and cb on:
// the share of the clipped colour in the mapped one, by the hue turn of clipping, into share
// (2 for black, a colour of no lightness), and the clipped colour in place.
inline void ClipShares(float* __restrict cr, float* __restrict cg, float* __restrict cb,
                       float* __restrict share, int count) {
  const auto keeps = static_cast<float>(kClippingKeepsHue);
  const auto turns = static_cast<float>(kClippingTurnsHue);
  const auto unseen = static_cast<float>(kClippingUnseen);
  const auto seen = static_cast<float>(kClippingSeen);
#pragma GCC unroll 4
  for (int j = 0; j < count; ++j) {
    float lightness = 0.0f, a = 0.0f, b = 0.0f, cl = 0.0f, ca = 0.0f, cbb = 0.0f;
    OklabOf(cr[j], cg[j], cb[j], lightness, a, b);
    const float r = Smaller(Larger(cr[j], 0.0f), 1.0f);
    const float g = Smaller(Larger(cg[j], 0.0f), 1.0f);
    const float bl = Smaller(Larger(cb[j], 0.0f), 1.0f);
    OklabOf(r, g, bl, cl, ca, cbb);
    const float chroma = SquareRoot((a * a + b * b) * (ca * ca + cbb * cbb));
    const float cross = Larger(a * cbb - b * ca, b * ca - a * cbb);
    const float dot = a * ca + b * cbb;
    const float turn = dot > 0.0f ? cross / Larger(chroma, 1e-30f) : 1.0f;
    const float distance = SquareRoot((lightness - cl) * (lightness - cl) + (a - ca) * (a - ca) +
                                     (b - cbb) * (b - cbb));
    const float clippedShare = Smaller(
        Larger(Larger((turns - turn) / (turns - keeps), (seen - distance) / (seen - unseen)), 0.0f),
        1.0f);
    // No lightness: black, as a share of 2 tells.
    share[j] = lightness > 0.0f ? (chroma > 0.0f ? clippedShare : 1.0f) : 2.0f;
    cr[j] = r;
    cg[j] = g;
    cb[j] = bl;
  }
}

// Whether light lies outside the cube 0..1.
inline bool Outside(float r, float g, float b) {
  // Both tests are made, without a branch between them, so that the loops over it vectorise.
  return (static_cast<int>(Smaller(r, Smaller(g, b)) < 0.0f) |
          static_cast<int>(Larger(r, Larger(g, b)) > 1.0f)) != 0;
}

// The pixels ClipOutside takes at once: enough that the vector loops over them run long, few
// enough that the pixels inside the gamut among those outside cost little.
constexpr int kClipGroup = 64;

// The colours of a row that ShapeRow found outside the gamut, from their light before the
// mapping (three planes of count values from before on), mapped as far as ClipShares tells:
// the clipped colour where clipping keeps the hue, black where there is no lightness. Those
// to be moved within their hue get the clipped colour too, and their places and clipped shares
// go into where and shares, their count returned. The colours are taken in groups of
// kClipGroup pixels in place, a group only when one of them lies outside; ClipShares gives each
// colour the same bits wherever it stands.
inline int ClipOutside(const float* __restrict before, float* __restrict red,
                       float* __restrict green, float* __restrict blue, int count,
                       int32_t* __restrict where, float* __restrict shares) {
  const float* r0 = before;
  const float* g0 = before + count;
  const float* b0 = before + 2 * count;
  int n = 0;
  for (int first = 0; first < count; first += kClipGroup) {
    const int size = count - first < kClipGroup ? count - first : kClipGroup;
    int outside = 0;
    for (int k = 0; k < size; ++k) outside |= Outside(r0[first + k], g0[first + k], b0[first + k]);
    if (outside == 0) continue;
    // The group's light, the tail of a row filled up with black.
    float cr[kClipGroup] = {};
    float cg[kClipGroup] = {};
    float cb[kClipGroup] = {};
    float share[kClipGroup];
    std::memcpy(cr, r0 + first, sizeof(float) * static_cast<size_t>(size));
    std::memcpy(cg, g0 + first, sizeof(float) * static_cast<size_t>(size));
    std::memcpy(cb, b0 + first, sizeof(float) * static_cast<size_t>(size));
    ClipShares(cr, cg, cb, share, kClipGroup);
    int moved = 0;
    float* __restrict r = red + first;
    float* __restrict g = green + first;
    float* __restrict b = blue + first;
    for (int k = 0; k < size; ++k) {
      const bool out = Outside(r0[first + k], g0[first + k], b0[first + k]);
      const bool black = share[k] > 1.0f;
      r[k] = out ? (black ? 0.0f : cr[k]) : r[k];
      g[k] = out ? (black ? 0.0f : cg[k]) : g[k];
      b[k] = out ? (black ? 0.0f : cb[k]) : b[k];
      moved |= out & (share[k] < 1.0f);
    }
    if (moved == 0) continue;
    for (int k = 0; k < size; ++k) {
      if (Outside(r0[first + k], g0[first + k], b0[first + k]) && share[k] < 1.0f) {
        where[n] = first + k;
        shares[n++] = share[k];
      }
    }
  }
  return n;
}

}  // namespace
