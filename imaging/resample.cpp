#include "imaging/resample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FRAMESHEET_X86 1
#endif

// Bit budget of the 16.16 accumulators. Each destination pixel's weights are the kernel values
// divided by their own sum; the negative lobes of Lanczos-3 are small, so the absolute weights
// of one pixel add up to about 1.55 x 65536 at most (every pair of sizes up to 400 checked), and
// no single weight passes 65536: under 2^17 in all. With bytes of at most 255 (8 bits), |acc|
// stays below 2^25, far inside int32 even with the 32768 of rounding, and a pair of int16
// products in pmaddwd below 2^24. Merging taps that share a source index leaves the integer sum
// as it was and so within the same budget. The sums are still formed in unsigned arithmetic
// where a compiler could see signed overflow, so a table outside this budget would wrap rather
// than be undefined, exactly as the reference wraps.

namespace {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T[], FreeDeleter>;

// Uninitialised (or zeroed) array of count elements, null when it cannot be had.
template <typename T>
Block<T> AllocateArray(int64_t count, bool zero = false) {
  if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T) / 2) return nullptr;
  const size_t bytes = static_cast<size_t>(count) * sizeof(T);
  void* block = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
  return Block<T>(static_cast<T*>(block));
}

int32_t ClampIndex(int64_t e, int32_t srcSize) {
  if (e < 0) return 0;
  if (e >= srcSize) return srcSize - 1;
  return static_cast<int32_t>(e);
}

// (acc + 32768) >> 16 with an arithmetic shift, clamped to a byte.
inline uint8_t RoundToByte(uint32_t acc) {
  const int32_t v = static_cast<int32_t>(acc + 32768u) >> 16;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Tables are filled only when every array is held; otherwise they stay empty.
bool AllocateTable(int32_t dstSize, int64_t taps, ResampleTable& table, Block<double>& scratch) {
  table = ResampleTable{};
  if (taps <= 0 || taps > INT32_MAX) return false;
  Block<int32_t> weights = AllocateArray<int32_t>(taps * dstSize);
  Block<int32_t> indices = AllocateArray<int32_t>(taps * dstSize);
  scratch = AllocateArray<double>(taps);
  if (!weights || !indices || !scratch) return false;
  table.weights = weights.release();
  table.indices = indices.release();
  table.taps = static_cast<int32_t>(taps);
  return true;
}

}  // namespace

// The builders below are evaluated exactly as written in IEEE double. No expression has the
// shape a * b + c, so contraction into fused multiply-adds cannot change a weight either.

double Lanczos3(double x) {
  const double a = std::fabs(x);
  if (a < 2.220446049250313e-16) return 1.0;
  if (a >= 3.0) return 0.0;
  return (std::sin(x * 3.141592653589793) * std::sin(x * 1.0471975511965976)) /
         ((x * x) * 3.2898681336964524);
}

bool BuildDownscaleTable(int32_t srcSize, int32_t dstSize, ResampleTable& table) {
  table = ResampleTable{};
  if (srcSize <= 0 || dstSize <= 0 || dstSize > srcSize) return false;
  // The kernel spans 3 destination pixels each way, ceil(6 * srcSize / dstSize) source pixels.
  const int64_t taps = (static_cast<int64_t>(dstSize) + 6 * static_cast<int64_t>(srcSize) - 1) /
                       dstSize;
  Block<double> w;
  if (!AllocateTable(dstSize, taps, table, w)) return false;
  const int32_t n = table.taps;
  for (int32_t i = 0; i < dstSize; ++i) {
    const double first =
        std::floor((((static_cast<double>(i) - 3.0) + 0.5) * srcSize) / dstSize + 0.5);
    const auto firstIndex = static_cast<int64_t>(first);
    int32_t* indices = table.indices + static_cast<ptrdiff_t>(i) * n;
    int32_t* weights = table.weights + static_cast<ptrdiff_t>(i) * n;
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const int64_t e = firstIndex + j;
      indices[j] = ClampIndex(e, srcSize);
      const double x =
          ((static_cast<double>(e) + 0.5) * dstSize) / srcSize - (static_cast<double>(i) + 0.5);
      w[j] = Lanczos3(x);
      sum = w[j] + sum;
    }
    for (int32_t j = 0; j < n; ++j) weights[j] = static_cast<int32_t>((w[j] / sum) * 65536.0);
  }
  return true;
}

bool BuildUpscaleTable(int32_t srcSize, int32_t dstSize, ResampleTable& table) {
  table = ResampleTable{};
  if (srcSize <= 0 || dstSize <= srcSize) return false;
  Block<double> w;
  if (!AllocateTable(dstSize, 6, table, w)) return false;
  for (int32_t i = 0; i < dstSize; ++i) {
    const double centre = ((static_cast<double>(i) + 0.5) * srcSize) / dstSize;
    const double first = std::floor(centre - 2.5);
    const auto firstIndex = static_cast<int64_t>(first);
    double d = (first + 0.5) - centre;
    int32_t* indices = table.indices + static_cast<ptrdiff_t>(i) * 6;
    int32_t* weights = table.weights + static_cast<ptrdiff_t>(i) * 6;
    double sum = 0.0;
    for (int32_t j = 0; j < 6; ++j) {
      indices[j] = ClampIndex(firstIndex + j, srcSize);
      w[j] = Lanczos3(d);
      sum = w[j] + sum;
      d = d + 1.0;
    }
    for (int32_t j = 0; j < 6; ++j) weights[j] = static_cast<int32_t>((w[j] / sum) * 65536.0);
  }
  return true;
}

void FreeTable(int32_t /*dstSize*/, ResampleTable& table) {
  std::free(table.weights);
  std::free(table.indices);
  table = ResampleTable{};
}

void HorizontalPassReference(const Surface& source, Surface& intermediate,
                             const ResampleTable& table) {
  if (source.IsEmpty() || intermediate.IsEmpty() || table.weights == nullptr) return;
  if (source.height() != intermediate.height() || intermediate.bytesPerPixel() != 3) return;
  const int32_t bpp = source.bytesPerPixel();
  const int32_t taps = table.taps;
  for (int32_t y = 0; y < source.height(); ++y) {
    const uint8_t* src = source.PixelAddress(0, y);
    uint8_t* dst = intermediate.PixelAddress(0, y);
    for (int32_t i = 0; i < intermediate.width(); ++i) {
      const int32_t* weights = table.weights + static_cast<ptrdiff_t>(i) * taps;
      const int32_t* indices = table.indices + static_cast<ptrdiff_t>(i) * taps;
      for (int32_t k = 0; k < 3; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < taps; ++j) {
          acc += static_cast<uint32_t>(weights[j]) * src[static_cast<ptrdiff_t>(indices[j]) * bpp + k];
        }
        dst[3 * i + k] = RoundToByte(acc);
      }
    }
  }
}

void VerticalPassReference(const Surface& intermediate, Surface& target,
                           const ResampleTable& table) {
  if (intermediate.IsEmpty() || target.IsEmpty() || table.weights == nullptr) return;
  if (intermediate.width() != target.width() || intermediate.bytesPerPixel() != 3 ||
      target.bytesPerPixel() != 3) {
    return;
  }
  const int32_t taps = table.taps;
  for (int32_t i = 0; i < target.height(); ++i) {
    const int32_t* weights = table.weights + static_cast<ptrdiff_t>(i) * taps;
    const int32_t* indices = table.indices + static_cast<ptrdiff_t>(i) * taps;
    uint8_t* dst = target.PixelAddress(0, i);
    for (int32_t x = 0; x < target.width(); ++x) {
      for (int32_t k = 0; k < 3; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < taps; ++j) {
          acc += static_cast<uint32_t>(weights[j]) * intermediate.PixelAddress(x, indices[j])[k];
        }
        dst[3 * x + k] = RoundToByte(acc);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Production passes.
//
// A table row repeats the edge pixel for taps outside the source and, in reductions, carries
// zero weights at its ends. Integer multiply-adds give the same sum in any order and
// w1 * p + w2 * p = (w1 + w2) * p, so each row is first merged into one run of consecutive
// source pixels with summed weights, trimmed of zero weights at both ends. A 1920 to 1 row of
// 11520 taps becomes at most 1920, and every row becomes a contiguous run the vector code can
// load directly.

namespace {

// Merged rows: destination pixel i takes weights[i * length + j] times source pixel
// start[i] + j. Every run lies inside the source; short rows are padded with zero weights.
struct RunTable {
  Block<int32_t> start;
  Block<int32_t> weights;
  int32_t length = 0;
};

// Merges the table into runs of a length that is a multiple of `multiple`; rows are moved left
// (with zeros in front) so that start + length never passes srcSize. False when memory cannot be
// had or the padded length does not fit in the source.
bool BuildRuns(const ResampleTable& table, int32_t srcSize, int32_t dstSize, int32_t multiple,
               RunTable& runs) {
  Block<int32_t> first = AllocateArray<int32_t>(dstSize);
  Block<int32_t> last = AllocateArray<int32_t>(dstSize);
  if (!first || !last) return false;
  int32_t length = 0;
  const int32_t taps = table.taps;
  for (int32_t i = 0; i < dstSize; ++i) {
    const int32_t* w = table.weights + static_cast<ptrdiff_t>(i) * taps;
    const int32_t* idx = table.indices + static_cast<ptrdiff_t>(i) * taps;
    int32_t lo = INT32_MAX;
    int32_t hi = -1;
    for (int32_t j = 0; j < taps; ++j) {
      if (w[j] == 0) continue;
      lo = idx[j] < lo ? idx[j] : lo;
      hi = idx[j] > hi ? idx[j] : hi;
    }
    if (hi < 0) lo = hi = 0;  // no tap: one pixel of weight 0
    first[i] = lo;
    last[i] = hi;
    length = hi - lo + 1 > length ? hi - lo + 1 : length;
  }
  length = (length + multiple - 1) / multiple * multiple;
  if (length > srcSize) return false;
  runs.length = length;
  runs.start = AllocateArray<int32_t>(dstSize);
  runs.weights = AllocateArray<int32_t>(static_cast<int64_t>(dstSize) * length, true);
  if (!runs.start || !runs.weights) return false;
  for (int32_t i = 0; i < dstSize; ++i) {
    const int32_t start = first[i] + length <= srcSize ? first[i] : srcSize - length;
    runs.start[i] = start;
    // Unsigned sums: the merged weight is the same integer the reference adds up tap by tap.
    auto* out = reinterpret_cast<uint32_t*>(runs.weights.get() + static_cast<ptrdiff_t>(i) * length);
    const int32_t* w = table.weights + static_cast<ptrdiff_t>(i) * taps;
    const int32_t* idx = table.indices + static_cast<ptrdiff_t>(i) * taps;
    for (int32_t j = 0; j < taps; ++j) {
      if (w[j] != 0) out[idx[j] - start] += static_cast<uint32_t>(w[j]);
    }
  }
  return true;
}

bool FitsInt16(const RunTable& runs, int32_t dstSize) {
  const int32_t* w = runs.weights.get();
  const int64_t count = static_cast<int64_t>(dstSize) * runs.length;
  bool fits = true;
  for (int64_t n = 0; n < count; ++n) fits &= w[n] >= -32768 && w[n] <= 32767;
  return fits;
}

// Portable horizontal pass over merged runs, two rows at a time (an odd last row pairs with
// itself) so that each weight serves both; the channel sums of a pixel sit side by side, the
// shape the compiler's straight-line vectoriser takes for a 32-bit source.
template <int32_t kBpp>
void HorizontalRuns(const Surface& source, Surface& intermediate, const RunTable& runs) {
  const int32_t length = runs.length;
  const int32_t dstWidth = intermediate.width();
  const int32_t height = source.height();
  for (int32_t row = 0; row < height; row += 2) {
    const int32_t row1 = row + 1 < height ? row + 1 : row;
    const uint8_t* src0 = source.bits() + static_cast<ptrdiff_t>(row) * source.stride();
    const uint8_t* src1 = source.bits() + static_cast<ptrdiff_t>(row1) * source.stride();
    uint8_t* dst0 = intermediate.bits() + static_cast<ptrdiff_t>(row) * intermediate.stride();
    uint8_t* dst1 = intermediate.bits() + static_cast<ptrdiff_t>(row1) * intermediate.stride();
    for (int32_t i = 0; i < dstWidth; ++i) {
      const int32_t* __restrict w = runs.weights.get() + static_cast<ptrdiff_t>(i) * length;
      const uint8_t* __restrict p0 = src0 + static_cast<ptrdiff_t>(runs.start[i]) * kBpp;
      const uint8_t* __restrict p1 = src1 + static_cast<ptrdiff_t>(runs.start[i]) * kBpp;
      uint32_t acc0[kBpp] = {};
      uint32_t acc1[kBpp] = {};
      for (int32_t j = 0; j < length; ++j) {
        const auto wj = static_cast<uint32_t>(w[j]);
        for (int32_t k = 0; k < kBpp; ++k) {
          acc0[k] += wj * p0[k];
          acc1[k] += wj * p1[k];
        }
        p0 += kBpp;
        p1 += kBpp;
      }
      for (int32_t k = 0; k < 3; ++k) {
        dst0[3 * i + k] = RoundToByte(acc0[k]);
        dst1[3 * i + k] = RoundToByte(acc1[k]);
      }
    }
  }
}

// Portable vertical pass: whole rows of taps accumulate into one int32 row, clamped once.
bool VerticalRuns(const Surface& intermediate, Surface& target, const RunTable& runs) {
  const int32_t rowBytes = target.width() * 3;
  Block<uint32_t> accRow = AllocateArray<uint32_t>(rowBytes);
  if (!accRow) return false;
  uint32_t* __restrict acc = accRow.get();
  const uint8_t* top = intermediate.bits() + intermediate.lastRowOffset();
  for (int32_t i = 0; i < target.height(); ++i) {
    std::memset(acc, 0, static_cast<size_t>(rowBytes) * sizeof(uint32_t));
    const int32_t* w = runs.weights.get() + static_cast<ptrdiff_t>(i) * runs.length;
    for (int32_t j = 0; j < runs.length; ++j) {
      if (w[j] == 0) continue;
      const auto wj = static_cast<uint32_t>(w[j]);
      const uint8_t* __restrict src =
          top - static_cast<ptrdiff_t>(runs.start[i] + j) * intermediate.stride();
      for (int32_t x = 0; x < rowBytes; ++x) acc[x] += wj * src[x];
    }
    uint8_t* __restrict dst = target.PixelAddress(0, i);
    for (int32_t x = 0; x < rowBytes; ++x) dst[x] = RoundToByte(acc[x]);
  }
  return true;
}

#if FRAMESHEET_X86

// The horizontal kernels work on two rows at a time (the last of an odd height pairs with
// itself): every weight load and the fold at the end of each destination pixel serve both rows.
//
// Rounds, clamps and stores two pixels whose sums are blue, green, red, unused in the low half
// (row 0) and the high half (row 1). The fourth byte lands on the next pixel, written after;
// the last pixel of a row stores 3 bytes, so the padding after it stays untouched.
__attribute__((target("avx2"))) inline void StoreTwo(__m256i sums, uint8_t* dst0, uint8_t* dst1,
                                                     bool last) {
  sums = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(32768)), 16);
  sums = _mm256_packs_epi32(sums, sums);  // saturation then packus equals the clamp to 0..255
  sums = _mm256_packus_epi16(sums, sums);
  const auto bgrx0 = static_cast<uint32_t>(_mm256_extract_epi32(sums, 0));
  const auto bgrx1 = static_cast<uint32_t>(_mm256_extract_epi32(sums, 4));
  std::memcpy(dst0, &bgrx0, last ? 3 : 4);
  std::memcpy(dst1, &bgrx1, last ? 3 : 4);
}

// Horizontal pass for a 32-bit source with weights that fit in int16: four taps per step. The
// 16 bytes of the step's four pixels go into both halves of a register and are spread into int16
// pairs, blue and green in the low half, red and the unused byte in the high half:
//   B0 B1 B2 B3 G0 G1 G2 G3 | R0 R1 R2 R3 X0 X1 X2 X3
// The four weights w0 w1 w2 w3 (8 bytes) are repeated over the register, so pmaddwd forms
// w0 * B0 + w1 * B1, w2 * B2 + w3 * B3, ... exactly (products and sums far inside int32).
// Keeping the weights at 2 bytes a tap holds a whole row of them in the first-level cache even
// for large reductions (1920 to 96: 96 pixels x 120 taps = 23 KB).
__attribute__((target("avx2"))) void HorizontalMadd4(const Surface& source, Surface& intermediate,
                                                     const RunTable& runs, const int16_t* packed) {
  const int32_t steps = runs.length / 4;
  const int32_t dstWidth = intermediate.width();
  const int32_t height = source.height();
  const __m256i spread = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1,
                                          2, -1, 6, -1, 10, -1, 14, -1, 3, -1, 7, -1, 11, -1,
                                          15, -1);
  for (int32_t row = 0; row < height; row += 2) {
    const int32_t row1 = row + 1 < height ? row + 1 : row;
    const uint8_t* src0 = source.bits() + static_cast<ptrdiff_t>(row) * source.stride();
    const uint8_t* src1 = source.bits() + static_cast<ptrdiff_t>(row1) * source.stride();
    uint8_t* dst0 = intermediate.bits() + static_cast<ptrdiff_t>(row) * intermediate.stride();
    uint8_t* dst1 = intermediate.bits() + static_cast<ptrdiff_t>(row1) * intermediate.stride();
    const int16_t* w = packed;
    for (int32_t i = 0; i < dstWidth; ++i) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(runs.start[i]) * 4;
      const uint8_t* p0 = src0 + offset;
      const uint8_t* p1 = src1 + offset;
      __m256i acc0 = _mm256_setzero_si256();
      __m256i acc1 = _mm256_setzero_si256();
#pragma GCC unroll 2
      for (int32_t s = 0; s < steps; ++s) {
        int64_t ws;
        std::memcpy(&ws, w, 8);
        const __m256i weights = _mm256_set1_epi64x(ws);
        const __m256i px0 = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0)));
        const __m256i px1 = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(px0, spread), weights));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(px1, spread), weights));
        p0 += 16;
        p1 += 16;
        w += 4;
      }
      // B01 B23 G01 G23 | R01 R23 X01 X23 of each row -> B G R X of row 0 | of row 1
      const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi32(acc0, acc1), 0xD8);
      StoreTwo(sums, dst0 + 3 * i, dst1 + 3 * i, i + 1 == dstWidth);
    }
  }
}

// Horizontal pass for a 32-bit source with any weights: two taps per step, widened to int32
// and multiplied with pmulld. `packed` holds per pixel and step w0 (x4) w1 (x4) as int32.
__attribute__((target("avx2"))) void HorizontalMullo2(const Surface& source, Surface& intermediate,
                                                      const RunTable& runs, const int32_t* packed) {
  const int32_t steps = runs.length / 2;
  const int32_t dstWidth = intermediate.width();
  const int32_t height = source.height();
  for (int32_t row = 0; row < height; row += 2) {
    const int32_t row1 = row + 1 < height ? row + 1 : row;
    const uint8_t* src0 = source.bits() + static_cast<ptrdiff_t>(row) * source.stride();
    const uint8_t* src1 = source.bits() + static_cast<ptrdiff_t>(row1) * source.stride();
    uint8_t* dst0 = intermediate.bits() + static_cast<ptrdiff_t>(row) * intermediate.stride();
    uint8_t* dst1 = intermediate.bits() + static_cast<ptrdiff_t>(row1) * intermediate.stride();
    const int32_t* w = packed;
    for (int32_t i = 0; i < dstWidth; ++i) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(runs.start[i]) * 4;
      const uint8_t* p0 = src0 + offset;
      const uint8_t* p1 = src1 + offset;
      __m256i acc0 = _mm256_setzero_si256();
      __m256i acc1 = _mm256_setzero_si256();
      for (int32_t s = 0; s < steps; ++s) {
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i px0 =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)));
        const __m256i px1 =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
        acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(px0, weights));
        acc1 = _mm256_add_epi32(acc1, _mm256_mullo_epi32(px1, weights));
        p0 += 8;
        p1 += 8;
        w += 8;
      }
      // Even taps | odd taps of each row -> B G R X of row 0 | of row 1
      const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(acc0, acc1, 0x20),
                                            _mm256_permute2x128_si256(acc0, acc1, 0x31));
      StoreTwo(sums, dst0 + 3 * i, dst1 + 3 * i, i + 1 == dstWidth);
    }
  }
}

bool HorizontalVector(const Surface& source, Surface& intermediate, const ResampleTable& table) {
  const int32_t srcWidth = source.width();
  const int32_t dstWidth = intermediate.width();
  RunTable runs;
  if (!BuildRuns(table, srcWidth, dstWidth, 4, runs)) return false;
  if (FitsInt16(runs, dstWidth)) {
    const int64_t count = static_cast<int64_t>(dstWidth) * runs.length;
    Block<int16_t> packed = AllocateArray<int16_t>(count);
    if (!packed) return false;
    for (int64_t n = 0; n < count; ++n) packed[n] = static_cast<int16_t>(runs.weights[n]);
    HorizontalMadd4(source, intermediate, runs, packed.get());
    return true;
  }
  const int32_t steps = runs.length / 2;
  Block<int32_t> packed = AllocateArray<int32_t>(static_cast<int64_t>(dstWidth) * steps * 8);
  if (!packed) return false;
  int32_t* out = packed.get();
  for (int32_t i = 0; i < dstWidth; ++i) {
    const int32_t* w = runs.weights.get() + static_cast<ptrdiff_t>(i) * runs.length;
    for (int32_t j = 0; j < 2 * steps; ++j) {
      for (int32_t c = 0; c < 4; ++c) *out++ = w[j];
    }
  }
  HorizontalMullo2(source, intermediate, runs, packed.get());
  return true;
}

// Vertical pass in pairs of rows. Every weight is cut into pieces of at most 32767 in size
// (one piece for the ordinary taps of a reduction, two or three for the near-1.0 taps of an
// enlargement), and the pieces of one destination row are paired: (row a, weight a, row b,
// weight b). For 32 bytes of a row at a time, the bytes of rows a and b are widened to int16
// pairs and pmaddwd adds wa * a + wb * b into int32 lanes kept in registers over all pairs; then
// one rounding, and packs/packus clamp and restore the byte order.
struct RowPair {
  int32_t rowA;
  int32_t rowB;
  int32_t weights;  // int16 weight a in the low half, weight b in the high half
};

__attribute__((target("avx2"))) void VerticalPairs(const Surface& intermediate, Surface& target,
                                                   const RowPair* pairs, const int32_t* pairStart) {
  const int32_t rowBytes = target.width() * 3;
  const ptrdiff_t stride = intermediate.stride();
  const uint8_t* top = intermediate.bits() + intermediate.lastRowOffset();
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(32768);
  for (int32_t i = 0; i < target.height(); ++i) {
    const RowPair* first = pairs + pairStart[i];
    const RowPair* end = pairs + pairStart[i + 1];
    uint8_t* dst = target.PixelAddress(0, i);
    int32_t x = 0;
    for (; x + 32 <= rowBytes; x += 32) {
      __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
      for (const RowPair* pair = first; pair != end; ++pair) {
        const __m256i a = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(top - pair->rowA * stride + x));
        const __m256i b = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(top - pair->rowB * stride + x));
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
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(acc0, acc1),
                                                _mm256_packs_epi32(acc2, acc3));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    for (; x < rowBytes; ++x) {
      uint32_t acc = 0;
      for (const RowPair* pair = first; pair != end; ++pair) {
        acc += static_cast<uint32_t>(static_cast<int16_t>(pair->weights & 0xFFFF)) *
               top[x - pair->rowA * stride];
        acc += static_cast<uint32_t>(static_cast<int16_t>(static_cast<uint32_t>(pair->weights) >> 16)) *
               top[x - pair->rowB * stride];
      }
      dst[x] = RoundToByte(acc);
    }
  }
}

bool VerticalVector(const Surface& intermediate, Surface& target, const RunTable& runs) {
  const int32_t dstHeight = target.height();
  // Count the pieces first: a weight w takes ceil(|w| / 32767) pieces.
  int64_t pieces = 0;
  const int64_t count = static_cast<int64_t>(dstHeight) * runs.length;
  for (int64_t n = 0; n < count; ++n) {
    const int64_t w = runs.weights[n];
    pieces += ((w < 0 ? -w : w) + 32766) / 32767 + 1;  // +1: room for padding a row's last pair
  }
  Block<RowPair> pairs = AllocateArray<RowPair>(pieces / 2 + dstHeight + 1);
  Block<int32_t> pairStart = AllocateArray<int32_t>(static_cast<int64_t>(dstHeight) + 1);
  if (!pairs || !pairStart) return false;
  int32_t used = 0;
  for (int32_t i = 0; i < dstHeight; ++i) {
    pairStart[i] = used;
    const int32_t* w = runs.weights.get() + static_cast<ptrdiff_t>(i) * runs.length;
    bool open = false;  // a pair holds its a half, waiting for b
    for (int32_t j = 0; j < runs.length; ++j) {
      int32_t rest = w[j];
      const int32_t row = runs.start[i] + j;
      while (rest != 0) {
        const int32_t piece = rest > 32767 ? 32767 : (rest < -32767 ? -32767 : rest);
        rest -= piece;
        const auto bits = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(piece)));
        if (!open) {
          pairs[used] = RowPair{row, row, static_cast<int32_t>(bits)};
        } else {
          RowPair& pair = pairs[used++];
          pair.rowB = row;
          pair.weights = static_cast<int32_t>(static_cast<uint32_t>(pair.weights) | (bits << 16));
        }
        open = !open;
      }
    }
    if (open) ++used;  // the b half keeps weight 0
  }
  pairStart[dstHeight] = used;
  VerticalPairs(intermediate, target, pairs.get(), pairStart.get());
  return true;
}

bool VectorSupported() {
  __builtin_cpu_init();  // may run before the constructors that would have done it
  return __builtin_cpu_supports("avx2") != 0;
}

#else

bool VectorSupported() { return false; }

#endif

bool useVector = VectorSupported();

}  // namespace

bool SetResampleVectorPasses(bool enabled) {
  useVector = enabled && VectorSupported();
  return useVector;
}

// Each pass falls back to the reference loops when the memory of its merged table cannot be
// had (or the merged rows do not fit the source), so a pass always fills its output.
void HorizontalPass(const Surface& source, Surface& intermediate, const ResampleTable& table) {
  if (source.IsEmpty() || intermediate.IsEmpty() || table.weights == nullptr) return;
  if (source.height() != intermediate.height() || intermediate.bytesPerPixel() != 3) return;
#if FRAMESHEET_X86
  if (useVector && source.bytesPerPixel() == 4 && HorizontalVector(source, intermediate, table)) {
    return;
  }
#endif
  RunTable runs;
  if (BuildRuns(table, source.width(), intermediate.width(), 1, runs)) {
    if (source.bytesPerPixel() == 4) {
      HorizontalRuns<4>(source, intermediate, runs);
    } else {
      HorizontalRuns<3>(source, intermediate, runs);
    }
  } else {
    HorizontalPassReference(source, intermediate, table);
  }
}

void VerticalPass(const Surface& intermediate, Surface& target, const ResampleTable& table) {
  if (intermediate.IsEmpty() || target.IsEmpty() || table.weights == nullptr) return;
  if (intermediate.width() != target.width() || intermediate.bytesPerPixel() != 3 ||
      target.bytesPerPixel() != 3) {
    return;
  }
  RunTable runs;
  if (BuildRuns(table, intermediate.height(), target.height(), 1, runs)) {
#if FRAMESHEET_X86
    if (useVector && VerticalVector(intermediate, target, runs)) return;
#endif
    if (VerticalRuns(intermediate, target, runs)) return;
  }
  VerticalPassReference(intermediate, target, table);
}

void Resample(const Surface& source, Surface& target, int32_t targetWidth, int32_t targetHeight) {
  if (source.IsEmpty() || source.bytesPerPixel() < 3 || targetWidth <= 0 || targetHeight <= 0) {
    return;
  }
  if (targetWidth == source.width() && targetHeight == source.height()) {
    if (target.Create(targetWidth, targetHeight, 24, nullptr)) source.StretchCopyTo(target, false);
    return;
  }
  Surface intermediate;
  if (!intermediate.Create(targetWidth, source.height(), 24, nullptr)) return;
  ResampleTable widthTable;
  const bool widthBuilt = targetWidth > source.width()
                              ? BuildUpscaleTable(source.width(), targetWidth, widthTable)
                              : BuildDownscaleTable(source.width(), targetWidth, widthTable);
  if (!widthBuilt) return;
  HorizontalPass(source, intermediate, widthTable);
  FreeTable(targetWidth, widthTable);

  // Only now is the target's previous picture released.
  if (!target.Create(targetWidth, targetHeight, 24, nullptr)) return;
  ResampleTable heightTable;
  const bool heightBuilt = targetHeight > source.height()
                               ? BuildUpscaleTable(source.height(), targetHeight, heightTable)
                               : BuildDownscaleTable(source.height(), targetHeight, heightTable);
  if (!heightBuilt) {
    target.Release();  // an unscaled picture would pass for a result
    return;
  }
  VerticalPass(intermediate, target, heightTable);
  FreeTable(targetHeight, heightTable);
}
