// The reference passes, the merged runs and the portable passes of the resampler, and the
// packing of runs for its AVX2 kernels (see resample_passes.h).
#include <cstring>

#include "imaging/resample_passes.h"

void HorizontalPassReference(const Surface& source, Surface& intermediate,
                             const ResampleTable& table) {
  if (source.IsEmpty() || intermediate.IsEmpty() || !table.weights) return;
  if (source.height() != intermediate.height() || intermediate.bytesPerPixel() != 3) return;
  const int32_t bpp = source.bytesPerPixel();
  const int32_t taps = table.taps;
  for (int32_t y = 0; y < source.height(); ++y) {
    const uint8_t* src = source.PixelAddress(0, y);
    uint8_t* dst = intermediate.PixelAddress(0, y);
    for (int32_t i = 0; i < intermediate.width(); ++i) {
      const int32_t* weights = table.weights.get() + static_cast<ptrdiff_t>(i) * taps;
      const int32_t* indices = table.indices.get() + static_cast<ptrdiff_t>(i) * taps;
      for (int32_t k = 0; k < 3; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < taps; ++j) {
          acc +=
              static_cast<uint32_t>(weights[j]) * src[static_cast<ptrdiff_t>(indices[j]) * bpp + k];
        }
        dst[3 * i + k] = RoundToByte(acc);
      }
    }
  }
}

void VerticalPassReference(const Surface& intermediate, Surface& target,
                           const ResampleTable& table) {
  if (intermediate.IsEmpty() || target.IsEmpty() || !table.weights) return;
  if (intermediate.width() != target.width() || intermediate.bytesPerPixel() != 3 ||
      target.bytesPerPixel() != 3) {
    return;
  }
  VerticalRowsReference(SourceRows::Of(intermediate), target, table, 0, target.height());
}

void VerticalRowsReference(const SourceRows& rows, Surface& target, const ResampleTable& table,
                           int32_t first, int32_t end) {
  const int32_t taps = table.taps;
  for (int32_t i = first; i < end; ++i) {
    const int32_t* weights = table.weights.get() + static_cast<ptrdiff_t>(i) * taps;
    const int32_t* indices = table.indices.get() + static_cast<ptrdiff_t>(i) * taps;
    uint8_t* dst = target.PixelAddress(0, i);
    for (int32_t x = 0; x < target.width(); ++x) {
      for (int32_t k = 0; k < 3; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < taps; ++j) {
          acc += static_cast<uint32_t>(weights[j]) * rows.Row(indices[j])[3 * x + k];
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

bool BuildRuns(const ResampleTable& table, int32_t srcSize, int32_t dstSize, int32_t multiple,
               RunTable& runs) {
  HeapArray<int32_t> first;
  HeapArray<int32_t> last;
  if (first.Allocate(dstSize) == nullptr || last.Allocate(dstSize) == nullptr) return false;
  int32_t length = 0;
  const int32_t taps = table.taps;
  for (int32_t i = 0; i < dstSize; ++i) {
    const int32_t* w = table.weights.get() + static_cast<ptrdiff_t>(i) * taps;
    const int32_t* idx = table.indices.get() + static_cast<ptrdiff_t>(i) * taps;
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
  if (runs.start.Allocate(dstSize) == nullptr ||
      runs.weights.Allocate(static_cast<int64_t>(dstSize) * length, true) == nullptr) {
    return false;
  }
  for (int32_t i = 0; i < dstSize; ++i) {
    const int32_t start = first[i] + length <= srcSize ? first[i] : srcSize - length;
    runs.start[i] = start;
    // Unsigned sums: the merged weight is the same integer the reference adds up tap by tap.
    auto* out =
        reinterpret_cast<uint32_t*>(runs.weights.get() + static_cast<ptrdiff_t>(i) * length);
    const int32_t* w = table.weights.get() + static_cast<ptrdiff_t>(i) * taps;
    const int32_t* idx = table.indices.get() + static_cast<ptrdiff_t>(i) * taps;
    for (int32_t j = 0; j < taps; ++j) {
      if (w[j] != 0) out[idx[j] - start] += static_cast<uint32_t>(w[j]);
    }
  }
  return true;
}

namespace {

// The channel sums of a pixel sit side by side, the shape the compiler's straight-line
// vectoriser takes for a 32-bit source.
template <int32_t kBpp>
void HorizontalRunsOf(const Surface& source, Surface& intermediate, const RunTable& runs) {
  const int32_t length = runs.length;
  const int32_t dstWidth = intermediate.width();
  ForEachRowPair(
      source, intermediate,
      [&](const uint8_t* src0, const uint8_t* src1, uint8_t* dst0, uint8_t* dst1) {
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
      });
}

}  // namespace

void HorizontalRuns(const Surface& source, Surface& intermediate, const RunTable& runs) {
  if (source.bytesPerPixel() == 4) {
    HorizontalRunsOf<4>(source, intermediate, runs);
  } else {
    HorizontalRunsOf<3>(source, intermediate, runs);
  }
}

// Portable vertical pass: whole rows of taps accumulate into one int32 row, clamped once.
bool VerticalRuns(const SourceRows& rows, Surface& target, const RunTable& runs, int32_t first,
                  int32_t end) {
  const int32_t rowBytes = target.width() * 3;
  HeapArray<uint32_t> accRow;
  if (accRow.Allocate(rowBytes) == nullptr) return false;
  uint32_t* __restrict acc = accRow.get();
  for (int32_t i = first; i < end; ++i) {
    std::memset(acc, 0, static_cast<size_t>(rowBytes) * sizeof(uint32_t));
    const int32_t* w = runs.weights.get() + static_cast<ptrdiff_t>(i) * runs.length;
    for (int32_t j = 0; j < runs.length; ++j) {
      if (w[j] == 0) continue;
      const auto wj = static_cast<uint32_t>(w[j]);
      const uint8_t* __restrict src = rows.Row(runs.start[i] + j);
      for (int32_t x = 0; x < rowBytes; ++x) acc[x] += wj * src[x];
    }
    uint8_t* __restrict dst = target.PixelAddress(0, i);
    for (int32_t x = 0; x < rowBytes; ++x) dst[x] = RoundToByte(acc[x]);
  }
  return true;
}

#if FRAMESHEET_X86

// The packing for the AVX2 kernels is plain integer work and is built here, without -mavx2;
// only the kernels need the instructions.

namespace {

bool FitsInt16(const RunTable& runs, int32_t dstSize) {
  const int32_t* w = runs.weights.get();
  const int64_t count = static_cast<int64_t>(dstSize) * runs.length;
  bool fits = true;
  for (int64_t n = 0; n < count; ++n) fits &= w[n] >= -32768 && w[n] <= 32767;
  return fits;
}

}  // namespace

bool PackHorizontal(const ResampleTable& table, int32_t srcWidth, int32_t dstWidth,
                    HorizontalPacking& packing) {
  RunTable& runs = packing.runs;
  if (!BuildRuns(table, srcWidth, dstWidth, 4, runs)) return false;
  if (FitsInt16(runs, dstWidth)) {
    const int64_t count = static_cast<int64_t>(dstWidth) * runs.length;
    if (packing.narrow.Allocate(count) == nullptr) return false;
    for (int64_t n = 0; n < count; ++n) packing.narrow[n] = static_cast<int16_t>(runs.weights[n]);
    return true;
  }
  const int32_t steps = runs.length / 2;
  if (packing.wide.Allocate(static_cast<int64_t>(dstWidth) * steps * 8) == nullptr) return false;
  int32_t* out = packing.wide.get();
  for (int32_t i = 0; i < dstWidth; ++i) {
    const int32_t* w = runs.weights.get() + static_cast<ptrdiff_t>(i) * runs.length;
    for (int32_t j = 0; j < 2 * steps; ++j) {
      for (int32_t c = 0; c < 4; ++c) *out++ = w[j];
    }
  }
  return true;
}

void HorizontalPacked(const Surface& source, Surface& intermediate,
                      const HorizontalPacking& packing) {
  const RunTable& runs = packing.runs;
  if (packing.narrow) {
    HorizontalMadd4Avx2(source, intermediate, runs.start.get(), runs.length, packing.narrow.get());
  } else {
    HorizontalMullo2Avx2(source, intermediate, runs.start.get(), runs.length, packing.wide.get());
  }
}

bool PackVertical(const RunTable& runs, int32_t dstHeight, VerticalPacking& packing) {
  // Count the pieces first: a weight w takes ceil(|w| / 32767) pieces.
  int64_t pieces = 0;
  const int64_t count = static_cast<int64_t>(dstHeight) * runs.length;
  for (int64_t n = 0; n < count; ++n) {
    const int64_t w = runs.weights[n];
    pieces += ((w < 0 ? -w : w) + 32766) / 32767 + 1;  // +1: room for padding a row's last pair
  }
  HeapArray<WeightPair>& pairs = packing.pairs;
  HeapArray<int32_t>& pairStart = packing.pairStart;
  if (pairs.Allocate(pieces / 2 + dstHeight + 1) == nullptr ||
      pairStart.Allocate(static_cast<int64_t>(dstHeight) + 1) == nullptr) {
    return false;
  }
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
          pairs[used] = WeightPair{row, row, static_cast<int32_t>(bits)};
        } else {
          WeightPair& pair = pairs[used++];
          pair.rowB = row;
          pair.weights = static_cast<int32_t>(static_cast<uint32_t>(pair.weights) | (bits << 16));
        }
        open = !open;
      }
    }
    if (open) ++used;  // the b half keeps weight 0
  }
  pairStart[dstHeight] = used;
  return true;
}

void VerticalPacked(const SourceRows& rows, Surface& target, const VerticalPacking& packing,
                    int32_t first, int32_t end) {
  VerticalPairsAvx2(rows, target, packing.pairs.get(), packing.pairStart.get(), first,
                    end);
}

#endif
