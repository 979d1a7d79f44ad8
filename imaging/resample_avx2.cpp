// The AVX2 kernels of the resampler. This file alone is built with -mavx2; its functions run
// only after resample.cpp has seen the processor report AVX2.
#include <cstring>

#include "imaging/resample_passes.h"

#if FRAMESHEET_X86

#include <immintrin.h>

namespace {

// (sum + 32768) >> 16 in every int32 lane, arithmetically.
inline __m256i Round(__m256i sums) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(sums, _mm256_set1_epi32(static_cast<int32_t>(kFixedHalf))), 16);
}

// Stores the three bytes of a pixel held in the low bytes of bgrx.
inline void StoreThree(uint8_t* dst, uint32_t bgrx) {
  const auto bg = static_cast<uint16_t>(bgrx);
  std::memcpy(dst, &bg, 2);
  dst[2] = static_cast<uint8_t>(bgrx >> 16);
}

// Rounds, clamps and stores two pixels whose sums are blue, green, red, unused in the low half
// (row 0) and the high half (row 1). The fourth byte lands on the next pixel, written after;
// the last pixel of a row stores 3 bytes, so the padding after it stays untouched.
inline void StoreTwo(__m256i sums, uint8_t* dst0, uint8_t* dst1, bool last) {
  sums = Round(sums);
  sums = _mm256_packs_epi32(sums, sums);  // saturation then packus equals the clamp to 0..255
  sums = _mm256_packus_epi16(sums, sums);
  const auto bgrx0 = static_cast<uint32_t>(_mm256_extract_epi32(sums, 0));
  const auto bgrx1 = static_cast<uint32_t>(_mm256_extract_epi32(sums, 4));
  if (last) {
    StoreThree(dst0, bgrx0);
    StoreThree(dst1, bgrx1);
  } else {
    std::memcpy(dst0, &bgrx0, 4);
    std::memcpy(dst1, &bgrx1, 4);
  }
}

// Stores four neighbouring pixels of two rows, each pair's sums already rounded and packed to
// int16 (pixels 0 and 1 in first, 2 and 3 in second, row 0 in the low half, as StoreTwo takes
// a pixel's sums): packus clamps them to bytes; twelve bytes a row, nothing beyond them.
inline void StoreFour(__m256i first, __m256i second, uint8_t* dst0, uint8_t* dst1) {
  // B0 G0 R0 X0 B1 G1 R1 X1 B2 ... X3 | the same of row 1.
  const __m256i bytes = _mm256_shuffle_epi8(
      _mm256_packus_epi16(first, second),
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                       8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m128i row0 = _mm256_castsi256_si128(bytes);
  const __m128i row1 = _mm256_extracti128_si256(bytes, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst0), row0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst1), row1);
  const auto rest0 = static_cast<uint32_t>(_mm_extract_epi32(row0, 2));
  const auto rest1 = static_cast<uint32_t>(_mm_extract_epi32(row1, 2));
  std::memcpy(dst0 + 8, &rest0, 4);
  std::memcpy(dst1 + 8, &rest1, 4);
}

// The horizontal passes' rows four at a time: body(src, dst) gets the source rows and the
// intermediate rows they fill; the last rows of a height that is not a multiple of four repeat
// the last row, which is then written more than once with the same bytes.
template <typename Body>
inline void ForEachRowQuad(const Surface& source, Surface& intermediate, Body&& body) {
  const int32_t height = source.height();
  for (int32_t row = 0; row < height; row += 4) {
    const uint8_t* src[4];
    uint8_t* dst[4];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t y = row + k < height ? row + k : height - 1;
      src[k] = source.bits() + static_cast<ptrdiff_t>(y) * source.stride();
      dst[k] = intermediate.bits() + static_cast<ptrdiff_t>(y) * intermediate.stride();
    }
    body(src, dst);
  }
}

// Every destination pixel of a horizontal pass over a 32-bit source, four rows at a time: each
// weight load, run start and address serve all four rows, and what a destination pixel costs
// besides its multiply-adds (the fold, the rounding, the stores) is spread over more work.
// sumsOf(p, i, low, high) adds up destination pixel i from the first source pixel of its run in
// each row, p[0..3], into blue, green, red, unused of rows 0 and 1 (low; row 0 in the low half)
// and of rows 2 and 3 (high). Pixels are stored four at a time, the few left at the end of a row
// one at a time.
template <typename Sums>
void HorizontalKernel(const Surface& source, Surface& intermediate, const int32_t* start,
                      Sums sumsOf) {
  const int32_t dstWidth = intermediate.width();
  ForEachRowQuad(source, intermediate, [&](const uint8_t* const src[4], uint8_t* const dst[4]) {
    const auto pixel = [&](int32_t i, __m256i& low, __m256i& high) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(start[i]) * 4;
      const uint8_t* const p[4] = {src[0] + offset, src[1] + offset, src[2] + offset,
                                   src[3] + offset};
      sumsOf(p, i, low, high);
    };
    int32_t i = 0;
    for (; i + 4 <= dstWidth; i += 4) {
      // Each pixel's sums are rounded and packed at once, so that few registers stay live
      // across the next pixel's multiply-adds.
      __m256i low, high;
      pixel(i, low, high);
      __m256i low01 = Round(low);
      __m256i high01 = Round(high);
      pixel(i + 1, low, high);
      low01 = _mm256_packs_epi32(low01, Round(low));
      high01 = _mm256_packs_epi32(high01, Round(high));
      pixel(i + 2, low, high);
      __m256i low23 = Round(low);
      __m256i high23 = Round(high);
      pixel(i + 3, low, high);
      low23 = _mm256_packs_epi32(low23, Round(low));
      high23 = _mm256_packs_epi32(high23, Round(high));
      StoreFour(low01, low23, dst[0] + 3 * i, dst[1] + 3 * i);
      StoreFour(high01, high23, dst[2] + 3 * i, dst[3] + 3 * i);
    }
    for (; i < dstWidth; ++i) {
      __m256i low, high;
      pixel(i, low, high);
      const bool last = i + 1 == dstWidth;
      StoreTwo(low, dst[0] + 3 * i, dst[1] + 3 * i, last);
      StoreTwo(high, dst[2] + 3 * i, dst[3] + 3 * i, last);
    }
  });
}

// Runs the steps of one destination pixel: unrolled whole when their count is known (short runs,
// the usual reductions of a frame to a cell), else unrolled by two, which measured best for
// long runs.
template <int32_t kSteps, typename Step>
inline void RunSteps(int32_t steps, Step&& step) {
  if constexpr (kSteps > 0) {
#pragma GCC unroll 8
    for (int32_t s = 0; s < kSteps; ++s) step(s);
  } else {
#pragma GCC unroll 2
    for (int32_t s = 0; s < steps; ++s) step(s);
  }
}

// Calls kernel<kSteps>(args...) with steps as a constant from 3 to 8, else with 0 (read at run
// time).
template <template <int32_t> class Kernel, typename... Args>
void WithSteps(int32_t steps, Args&&... args) {
  switch (steps) {
    case 3: return Kernel<3>::Run(args...);
    case 4: return Kernel<4>::Run(args...);
    case 5: return Kernel<5>::Run(args...);
    case 6: return Kernel<6>::Run(args...);
    case 7: return Kernel<7>::Run(args...);
    case 8: return Kernel<8>::Run(args...);
    default: return Kernel<0>::Run(args...);
  }
}

// Horizontal pass for a 32-bit source with weights that fit in int16: four taps per step. The
// 16 bytes of the step's four pixels go into both halves of a register and are spread into int16
// pairs, blue and green in the low half, red and the unused byte in the high half:
//   B0 B1 B2 B3 G0 G1 G2 G3 | R0 R1 R2 R3 X0 X1 X2 X3
// The four weights w0 w1 w2 w3 (8 bytes) are repeated over the register, so pmaddwd forms
// w0 * B0 + w1 * B1, w2 * B2 + w3 * B3, ... exactly (products and sums far inside int32).
// Keeping the weights at 2 bytes a tap holds a whole row of them in the first-level cache even
// for large reductions (1920 to 96: 96 pixels x 120 taps = 23 KB).
//
// Spreading only the three kept channels was measured too: for 1280 to 384 (20 taps) the
// 3-channel layouts (eight taps of two rows in three multiply-adds, or the reds of two rows
// sharing a register) cost more in shuffles, padding and folding than the multiply-adds they
// save, and for 4K sources their larger weights lose more.
template <int32_t kSteps>
struct Madd4 {
  static void Run(const Surface& source, Surface& intermediate, const int32_t* start,
                  int32_t length, const int16_t* packed) {
    const int32_t steps = length / 4;
    const __m256i spread =
        _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1, 2, -1, 6, -1,
                         10, -1, 14, -1, 3, -1, 7, -1, 11, -1, 15, -1);
    // B01 B23 G01 G23 | R01 R23 X01 X23 of two rows -> B G R X of the first | of the second
    const auto fold = [](__m256i acc0, __m256i acc1) {
      return _mm256_permute4x64_epi64(_mm256_hadd_epi32(acc0, acc1), 0xD8);
    };
    HorizontalKernel(source, intermediate, start,
                     [&](const uint8_t* const p[4], int32_t i, __m256i& low, __m256i& high) {
                       const int16_t* w = packed + static_cast<ptrdiff_t>(i) * length;
                       __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(),
                                         _mm256_setzero_si256(), _mm256_setzero_si256()};
                       RunSteps<kSteps>(steps, [&](int32_t s) {
                         int64_t ws;
                         std::memcpy(&ws, w + 4 * s, 8);
                         const __m256i weights = _mm256_set1_epi64x(ws);
                         for (int32_t k = 0; k < 4; ++k) {
                           const __m256i px = _mm256_broadcastsi128_si256(
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + 16 * s)));
                           acc[k] = _mm256_add_epi32(
                               acc[k], _mm256_madd_epi16(_mm256_shuffle_epi8(px, spread), weights));
                         }
                       });
                       low = fold(acc[0], acc[1]);
                       high = fold(acc[2], acc[3]);
                     });
  }
};

// Horizontal pass for a 32-bit source with any weights: two taps per step, widened to int32
// and multiplied with pmulld. `packed` holds per pixel and step w0 (x4) w1 (x4) as int32.
template <int32_t kSteps>
struct Mullo2 {
  static void Run(const Surface& source, Surface& intermediate, const int32_t* start,
                  int32_t length, const int32_t* packed) {
    const int32_t steps = length / 2;
    // Even taps | odd taps of two rows -> B G R X of the first | of the second
    const auto fold = [](__m256i acc0, __m256i acc1) {
      return _mm256_add_epi32(_mm256_permute2x128_si256(acc0, acc1, 0x20),
                              _mm256_permute2x128_si256(acc0, acc1, 0x31));
    };
    HorizontalKernel(source, intermediate, start,
                     [&](const uint8_t* const p[4], int32_t i, __m256i& low, __m256i& high) {
                       const int32_t* w = packed + static_cast<ptrdiff_t>(i) * steps * 8;
                       __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(),
                                         _mm256_setzero_si256(), _mm256_setzero_si256()};
                       RunSteps<kSteps>(steps, [&](int32_t s) {
                         const __m256i weights =
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * s));
                         for (int32_t k = 0; k < 4; ++k) {
                           const __m256i px = _mm256_cvtepu8_epi32(
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[k] + 8 * s)));
                           acc[k] = _mm256_add_epi32(acc[k], _mm256_mullo_epi32(px, weights));
                         }
                       });
                       low = fold(acc[0], acc[1]);
                       high = fold(acc[2], acc[3]);
                     });
  }
};

}  // namespace

void HorizontalMadd4Avx2(const Surface& source, Surface& intermediate, const int32_t* start,
                         int32_t length, const int16_t* packed) {
  WithSteps<Madd4>(length / 4, source, intermediate, start, length, packed);
}

void HorizontalMullo2Avx2(const Surface& source, Surface& intermediate, const int32_t* start,
                          int32_t length, const int32_t* packed) {
  WithSteps<Mullo2>(length / 2, source, intermediate, start, length, packed);
}

void VerticalPairsAvx2(const SourceRows& rows, Surface& target, const WeightPair* pairs,
                       const int32_t* pairStart, int32_t first, int32_t end) {
  const int32_t rowBytes = target.width() * 3;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(static_cast<int32_t>(kFixedHalf));
  for (int32_t i = first; i < end; ++i) {
    const WeightPair* from = pairs + pairStart[i];
    const WeightPair* to = pairs + pairStart[i + 1];
    uint8_t* dst = target.PixelAddress(0, i);
    int32_t x = 0;
    for (; x + 32 <= rowBytes; x += 32) {
      __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
      for (const WeightPair* pair = from; pair != to; ++pair) {
        const __m256i a =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.Row(pair->rowA) + x));
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.Row(pair->rowB) + x));
        const __m256i w = _mm256_set1_epi32(pair->weights);
        const __m256i abLo = _mm256_unpacklo_epi8(a, b);  // a0 b0 a1 b1 ...
        const __m256i abHi = _mm256_unpackhi_epi8(a, b);
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(abLo, zero), w));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(abLo, zero), w));
        acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(abHi, zero), w));
        acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(abHi, zero), w));
      }
      acc0 = _mm256_srai_epi32(_mm256_add_epi32(acc0, half), 16);
      acc1 = _mm256_srai_epi32(_mm256_add_epi32(acc1, half), 16);
      acc2 = _mm256_srai_epi32(_mm256_add_epi32(acc2, half), 16);
      acc3 = _mm256_srai_epi32(_mm256_add_epi32(acc3, half), 16);
      const __m256i bytes =
          _mm256_packus_epi16(_mm256_packs_epi32(acc0, acc1), _mm256_packs_epi32(acc2, acc3));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    for (; x < rowBytes; ++x) {
      uint32_t acc = 0;
      for (const WeightPair* pair = from; pair != to; ++pair) {
        acc += static_cast<uint32_t>(static_cast<int16_t>(pair->weights & 0xFFFF)) *
               rows.Row(pair->rowA)[x];
        acc += static_cast<uint32_t>(
                   static_cast<int16_t>(static_cast<uint32_t>(pair->weights) >> 16)) *
               rows.Row(pair->rowB)[x];
      }
      dst[x] = RoundToByte(acc);
    }
  }
}

#endif
