// The colour tables' row passes built for AVX2. This file alone among the colour rendering's is
// built with -mavx2; its functions run only after colour_lut.cpp has seen the processor report
// AVX2. The passes are those of colour_rows.h, computed in the same order without fused
// multiply-adds, so they give the same bits as the portable build; the screen's levels are
// gathers of the same table entries the portable build reads one by one.
#include "imaging/colour_rows.h"

#if FRAMESHEET_COLOUR_AVX2

#include <immintrin.h>

void ShapeRowAvx2(bool convertPrimaries, bool toneCurve, float* red, float* green, float* blue,
                  int count, const float* m, float top, float* before) {
  ShapeRowOfKind(convertPrimaries, toneCurve, red, green, blue, count, m, top, before);
}

int ClipOutsideAvx2(const float* before, float* red, float* green, float* blue, int count,
                    int32_t* where, float* shares) {
  return ClipOutside(before, red, green, blue, count, where, shares);
}

void ScreenRowAvx2(const float* red, const float* green, const float* blue, int count,
                   const uint8_t* screen, uint8_t* target) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 highest = _mm256_set1_ps(kLogHighest);
  const __m256i lowest = _mm256_set1_epi32(static_cast<int32_t>(kLogLowest));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const auto level = [&](const float* light) {
    // LogStep of eight values: light held to 0..kLogHighest, the steps above the lowest.
    const __m256i bits = _mm256_castps_si256(
        _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(light), zero), highest));
    const __m256i step = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_sub_epi32(bits, lowest), 23 - kLogFractionBits),
        _mm256_cmpgt_epi32(bits, lowest));
    return _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(screen), step, 1), byte);
  };
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i pixels = _mm256_or_si256(
        _mm256_or_si256(level(blue + x), _mm256_slli_epi32(level(green + x), 8)),
        _mm256_or_si256(_mm256_slli_epi32(level(red + x), 16),
                        _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 4 * x), pixels);
  }
  for (; x < count; ++x) {
    target[x * 4 + 0] = screen[LogStep(blue[x])];
    target[x * 4 + 1] = screen[LogStep(green[x])];
    target[x * 4 + 2] = screen[LogStep(red[x])];
    target[x * 4 + 3] = 255;
  }
}

#endif
