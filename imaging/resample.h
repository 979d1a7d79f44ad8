// Two-pass Lanczos-3 scaling of a 24- or 32-bit picture into a new 24-bit picture.
//
// Rows are scaled first into an intermediate picture of target width and source height, then
// columns into the target. Each pass is driven by a table of taps built in double precision and
// applied in 16.16 fixed point: acc = sum of weight * byte, result (acc + 32768) >> 16 clamped
// to 0..255. The production passes and the plain reference passes give the same bytes.
#pragma once

#include <cstdint>

#include "imaging/heap_block.h"
#include "imaging/surface.h"

// Taps of one axis. Row i (destination pixel i) is weights[i * taps + j] with the source
// index indices[i * taps + j], j = 0 .. taps - 1; indices lie within 0 .. srcSize - 1. The
// table does not store its number of rows: it is freed with the destination size that built it
// (or at its end).
struct ResampleTable {
  HeapArray<int32_t> weights;  // 16.16 fixed point, 65536 = 1.0; may be negative
  HeapArray<int32_t> indices;
  int32_t taps = 0;
};

// Scales source into target (recreated as a 24-bit picture of targetWidth x targetHeight, in
// the memory target held when it already had that size) and returns true. Declined, false with
// target as it was, for a source of fewer than 3 bytes per pixel or a target side of 0 or less.
// When memory cannot be had the result is false and target ends empty or as it was. Each thread
// keeps the tables of its last pair of sizes for the next call.
bool Resample(const Surface& source, Surface& target, int32_t targetWidth, int32_t targetHeight);

// Resample of a 32-bit source that is handed over in bands of rows, so that the whole source
// never needs to be held: each band goes through the horizontal pass as it comes, and the
// vertical pass makes each target row once the rows it reads are in. Bands in order from the
// top keep only a window of the horizontal pass's rows, those the target rows still to be made
// read; bands in any other order keep the rows from the first one out of order to the last,
// and their target rows wait for Finish. The result is Resample's, byte for byte, with the
// tables of the same thread.
class BandResample {
 public:
  // Prepares for a source of sourceWidth x sourceHeight scaled to targetWidth x targetHeight
  // into target, which is recreated as a 24-bit picture of that size (in the memory it held
  // when it had that size) and must stay until Finish. False with target as it was for sizes
  // Resample would decline, for equal sizes (Resample copies those as they are: the caller
  // resamples the whole picture), or when memory cannot be had.
  bool Begin(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
             int32_t targetHeight, Surface& target);
  // Takes a band: sourceWidth 32-bit pixels a row, its memory row j (from bits()) being source
  // row firstRow + j counted from the top. Bands may come in any order; each row must come
  // once. A band that does not fit the source, or that cannot be scaled for lack of memory,
  // makes Finish fail.
  void AddBand(const Surface& band, int32_t firstRow);
  // Completes the target as Resample would make it, once every row has been added; false
  // (target released) when memory cannot be had or fewer rows came than the source has. The
  // rows kept are given up either way.
  bool Finish();

 private:
  // Makes the window hold source rows firstRow to end - 1, moving or growing it.
  bool Fit(int32_t firstRow, int32_t end);
  uint8_t* RowOf(int32_t row);
  void MakeRowsReady();

  int32_t sourceWidth_ = 0;
  int32_t sourceHeight_ = 0;
  int32_t targetWidth_ = 0;
  int32_t targetHeight_ = 0;
  bool failed_ = false;  // a band did not fit or could not be scaled
  Surface* target_ = nullptr;
  int32_t rowsFromTop_ = 0;  // source rows, from the top, all added
  int32_t rowsAdded_ = 0;    // source rows added in all
  int32_t rowsMade_ = 0;     // target rows, from the top, made
  Surface window_;           // source rows from base_ on after the horizontal pass, top first
  int32_t base_ = 0;
  bool whole_ = false;  // a band came out of order: the window reaches to the last row
  Surface scaledBand_;  // one band after the horizontal pass, in the band's row order
};

// Fill table for one axis; false (table left empty) for sizes out of range or lack of memory.
// The downscale builder serves dstSize <= srcSize, the upscale builder dstSize > srcSize.
bool BuildDownscaleTable(int32_t srcSize, int32_t dstSize, ResampleTable& table);
bool BuildUpscaleTable(int32_t srcSize, int32_t dstSize, ResampleTable& table);
void FreeTable(int32_t dstSize, ResampleTable& table);

// sinc(x) * sinc(x / 3), 0 from |x| = 3 on.
double Lanczos3(double x);

// Scale every row of source (24 or 32 bits) into intermediate (24 bits, table's width) and every
// column of intermediate (24 bits) into target (24 bits, table's height). The surfaces must be
// created with matching sizes; the tables must belong to those sizes.
void HorizontalPass(const Surface& source, Surface& intermediate, const ResampleTable& table);
void VerticalPass(const Surface& intermediate, Surface& target, const ResampleTable& table);

// The same passes as plain loops over the table, tap by tap: the definition the fast passes
// are measured and tested against.
void HorizontalPassReference(const Surface& source, Surface& intermediate,
                             const ResampleTable& table);
void VerticalPassReference(const Surface& intermediate, Surface& target,
                           const ResampleTable& table);

// Lets tests and benchmarks run the portable passes on a machine with AVX2. Returns whether
// the vector passes are in use afterwards (never when the processor lacks AVX2).
bool SetResampleVectorPasses(bool enabled);
