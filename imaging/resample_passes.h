// The passes behind Resample, shared by its three files and included by nothing else:
//   resample.cpp           the tables of taps and the choice of pass
//   resample_portable.cpp  the reference passes, the merged runs and the portable passes, and
//                          the packing of runs for the vector kernels
//   resample_avx2.cpp      the AVX2 kernels, the one file built with -mavx2; it is only called
//                          once the processor has been seen to have AVX2
// An inline function that the AVX2 file shares with the others could be linked in its AVX2
// build for all of them, so that file takes plain pointers and uses only the declarations here,
// the helpers at the end (each file has its own copy) and Surface's accessors.
//
// Bit budget of the 16.16 accumulators. Each destination pixel's weights are the kernel values
// divided by their own sum; the negative lobes of Lanczos-3 are small, so the absolute weights
// of one pixel add up to about 1.55 x 65536 at most (every pair of sizes up to 400 checked), and
// no single weight passes 65536: under 2^17 in all. With bytes of at most 255 (8 bits), |acc|
// stays below 2^25, far inside int32 even with the 32768 of rounding, and a pair of int16
// products in pmaddwd below 2^24. Merging taps that share a source index leaves the integer sum
// as it was and so within the same budget. The sums are still formed in unsigned arithmetic
// where a compiler could see signed overflow, so a table outside this budget would wrap rather
// than be undefined, exactly as the reference wraps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/heap_block.h"
#include "imaging/resample.h"
#include "imaging/surface.h"

#if defined(__x86_64__) || defined(__i386__)
#define FRAMESHEET_X86 1
#endif

// 16.16 fixed point: the weight of 1.0, and the half added before the shift that rounds.
constexpr int32_t kFixedOne = 65536;
constexpr uint32_t kFixedHalf = 32768;

// Merged rows: destination pixel i takes weights[i * length + j] times source pixel
// start[i] + j. Every run lies inside the source; short rows are padded with zero weights.
struct RunTable {
  HeapArray<int32_t> start;
  HeapArray<int32_t> weights;
  int32_t length = 0;
};

// Merges the table into runs of a length that is a multiple of `multiple`; rows are moved left
// (with zeros in front) so that start + length never passes srcSize. False when memory cannot be
// had or the padded length does not fit in the source.
bool BuildRuns(const ResampleTable& table, int32_t srcSize, int32_t dstSize, int32_t multiple,
               RunTable& runs);

// The rows the vertical passes read: source row r (from the top) at data + (r - first) * step.
// A whole bottom-up picture is read from its top row with a negative step.
struct SourceRows {
  const uint8_t* data = nullptr;
  ptrdiff_t step = 0;
  int32_t first = 0;

  const uint8_t* Row(int32_t r) const { return data + static_cast<ptrdiff_t>(r - first) * step; }
  static SourceRows Of(const Surface& picture) {
    return {picture.bits() + picture.lastRowOffset(), -static_cast<ptrdiff_t>(picture.stride()), 0};
  }
};

// Portable passes over merged runs. The vertical one makes target rows first to end - 1 (counted
// from the top); it needs a row of accumulators and is false, writing nothing, when that memory
// cannot be had.
void HorizontalRuns(const Surface& source, Surface& intermediate, const RunTable& runs);
bool VerticalRuns(const SourceRows& rows, Surface& target, const RunTable& runs, int32_t first,
                  int32_t end);

// The reference vertical pass over target rows first to end - 1 only.
void VerticalRowsReference(const SourceRows& rows, Surface& target, const ResampleTable& table,
                           int32_t first, int32_t end);

#if FRAMESHEET_X86

// Vertical pass in pairs of rows. Every weight is cut into pieces of at most 32767 in size
// (one piece for the ordinary taps of a reduction, two or three for the near-1.0 taps of an
// enlargement), and the pieces of one destination row are paired: (row a, weight a, row b,
// weight b). For 32 bytes of a row at a time, the bytes of rows a and b are widened to int16
// pairs and pmaddwd adds wa * a + wb * b into int32 lanes kept in registers over all pairs; then
// one rounding, and packs/packus clamp and restore the byte order.
struct WeightPair {
  int32_t rowA;
  int32_t rowB;
  int32_t weights;  // int16 weight a in the low half, weight b in the high half
};

// The weights of a horizontal pass over a 32-bit source as the AVX2 kernels read them: runs of
// a multiple of 4 taps, held as int16 (`narrow`, four taps a step) when every merged weight fits,
// else as int32 (`wide`, two taps a step, each repeated over four lanes).
struct HorizontalPacking {
  RunTable runs;
  HeapArray<int16_t> narrow;
  HeapArray<int32_t> wide;
};

// The weight pieces of a vertical pass, paired, and where each destination row's pairs begin.
struct VerticalPacking {
  HeapArray<WeightPair> pairs;
  HeapArray<int32_t> pairStart;
};

// Packing is plain integer work; false when its memory cannot be had (or, horizontally, the runs
// cannot be built).
bool PackHorizontal(const ResampleTable& table, int32_t srcWidth, int32_t dstWidth,
                    HorizontalPacking& packing);
bool PackVertical(const RunTable& runs, int32_t dstHeight, VerticalPacking& packing);

// Run the AVX2 kernels over packed weights; the source of the horizontal pass is 32-bit.
void HorizontalPacked(const Surface& source, Surface& intermediate,
                      const HorizontalPacking& packing);
void VerticalPacked(const SourceRows& rows, Surface& target, const VerticalPacking& packing,
                    int32_t first, int32_t end);

// The AVX2 kernels (resample_avx2.cpp). start[i] is the first source pixel of destination
// pixel i, length (a multiple of 4, or of 2 for the int32 kernel) the run of every pixel;
// packed holds the weights as each kernel describes. Destination row i of the vertical kernel
// adds up pairs[pairStart[i]] to pairs[pairStart[i + 1]] (exclusive); it makes rows first to
// end - 1.
void HorizontalMadd4Avx2(const Surface& source, Surface& intermediate, const int32_t* start,
                         int32_t length, const int16_t* packed);
void HorizontalMullo2Avx2(const Surface& source, Surface& intermediate, const int32_t* start,
                          int32_t length, const int32_t* packed);
void VerticalPairsAvx2(const SourceRows& rows, Surface& target, const WeightPair* pairs,
                       const int32_t* pairStart, int32_t first, int32_t end);

#endif

// Each file that includes this header gets its own copy of what follows, so the copy built with
// -mavx2 is never the one linked into the portable passes.
namespace {

// (acc + 32768) >> 16 with an arithmetic shift, clamped to a byte.
inline uint8_t RoundToByte(uint32_t acc) {
  const int32_t v = static_cast<int32_t>(acc + kFixedHalf) >> 16;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The horizontal passes work on two rows at a time (the last of an odd height pairs with
// itself): every weight load and the fold at the end of each destination pixel serve both rows.
// body(src0, src1, dst0, dst1) gets the source rows and the intermediate rows they fill.
template <typename Body>
inline void ForEachRowPair(const Surface& source, Surface& intermediate, Body&& body) {
  const int32_t height = source.height();
  for (int32_t row = 0; row < height; row += 2) {
    const int32_t row1 = row + 1 < height ? row + 1 : row;
    body(source.bits() + static_cast<ptrdiff_t>(row) * source.stride(),
         source.bits() + static_cast<ptrdiff_t>(row1) * source.stride(),
         intermediate.bits() + static_cast<ptrdiff_t>(row) * intermediate.stride(),
         intermediate.bits() + static_cast<ptrdiff_t>(row1) * intermediate.stride());
  }
}

}  // namespace
