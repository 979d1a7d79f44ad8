#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/processor.h"
#include "imaging/resample_passes.h"

namespace {

// Lanczos-3: the kernel reaches kLobes source pixels each way, so a reduction's taps span
// kTapSpan destination pixels and an enlargement takes kTapSpan source pixels.
constexpr double kLobes = 3.0;
constexpr int32_t kTapSpan = 6;
// Below this |x| the kernel is 1: the smallest step from 1.0 in double.
constexpr double kKernelCentre = 2.220446049250313e-16;
// pi, pi / 3 and pi^2 / 3, rounded to double.
constexpr double kPi = 3.141592653589793;
constexpr double kPiOverLobes = 1.0471975511965976;
constexpr double kPiSquaredOverLobes = 3.2898681336964524;

int32_t ClampIndex(int64_t e, int32_t srcSize) {
  if (e < 0) return 0;
  if (e >= srcSize) return srcSize - 1;
  return static_cast<int32_t>(e);
}

// Tables are filled only when every array is held; otherwise they stay empty.
bool AllocateTable(int32_t dstSize, int64_t taps, ResampleTable& table,
                   HeapArray<double>& scratch) {
  if (taps <= 0 || taps > INT32_MAX) return false;
  if (table.weights.Allocate(taps * dstSize) == nullptr ||
      table.indices.Allocate(taps * dstSize) == nullptr || scratch.Allocate(taps) == nullptr) {
    FreeTable(dstSize, table);
    return false;
  }
  table.taps = static_cast<int32_t>(taps);
  return true;
}

}  // namespace

// The builders below are evaluated exactly as written in IEEE double. No expression has the
// shape a * b + c, so contraction into fused multiply-adds cannot change a weight either.

double Lanczos3(double x) {
  const double a = std::fabs(x);
  if (a < kKernelCentre) return 1.0;
  if (a >= kLobes) return 0.0;
  return (std::sin(x * kPi) * std::sin(x * kPiOverLobes)) / ((x * x) * kPiSquaredOverLobes);
}

bool BuildDownscaleTable(int32_t srcSize, int32_t dstSize, ResampleTable& table) {
  FreeTable(dstSize, table);
  if (srcSize <= 0 || dstSize <= 0 || dstSize > srcSize) return false;
  // The kernel spans kTapSpan destination pixels, ceil(kTapSpan * srcSize / dstSize) source
  // pixels.
  const int64_t taps =
      (static_cast<int64_t>(dstSize) + kTapSpan * static_cast<int64_t>(srcSize) - 1) / dstSize;
  HeapArray<double> w;
  if (!AllocateTable(dstSize, taps, table, w)) return false;
  const int32_t n = table.taps;
  for (int32_t i = 0; i < dstSize; ++i) {
    const double first =
        std::floor((((static_cast<double>(i) - kLobes) + 0.5) * srcSize) / dstSize + 0.5);
    const auto firstIndex = static_cast<int64_t>(first);
    int32_t* indices = table.indices.get() + static_cast<ptrdiff_t>(i) * n;
    int32_t* weights = table.weights.get() + static_cast<ptrdiff_t>(i) * n;
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const int64_t e = firstIndex + j;
      indices[j] = ClampIndex(e, srcSize);
      const double x =
          ((static_cast<double>(e) + 0.5) * dstSize) / srcSize - (static_cast<double>(i) + 0.5);
      w[j] = Lanczos3(x);
      sum = w[j] + sum;
    }
    for (int32_t j = 0; j < n; ++j) weights[j] = static_cast<int32_t>((w[j] / sum) * kFixedOne);
  }
  return true;
}

bool BuildUpscaleTable(int32_t srcSize, int32_t dstSize, ResampleTable& table) {
  FreeTable(dstSize, table);
  if (srcSize <= 0 || dstSize <= srcSize) return false;
  HeapArray<double> w;
  if (!AllocateTable(dstSize, kTapSpan, table, w)) return false;
  for (int32_t i = 0; i < dstSize; ++i) {
    const double centre = ((static_cast<double>(i) + 0.5) * srcSize) / dstSize;
    const double first = std::floor(centre - (kLobes - 0.5));
    const auto firstIndex = static_cast<int64_t>(first);
    double d = (first + 0.5) - centre;
    int32_t* indices = table.indices.get() + static_cast<ptrdiff_t>(i) * kTapSpan;
    int32_t* weights = table.weights.get() + static_cast<ptrdiff_t>(i) * kTapSpan;
    double sum = 0.0;
    for (int32_t j = 0; j < kTapSpan; ++j) {
      indices[j] = ClampIndex(firstIndex + j, srcSize);
      w[j] = Lanczos3(d);
      sum = w[j] + sum;
      d = d + 1.0;
    }
    for (int32_t j = 0; j < kTapSpan; ++j) {
      weights[j] = static_cast<int32_t>((w[j] / sum) * kFixedOne);
    }
  }
  return true;
}

void FreeTable(int32_t /*dstSize*/, ResampleTable& table) {
  table.weights.Free();
  table.indices.Free();
  table.taps = 0;
}

namespace {

bool useVector = ProcessorHasAvx2();

}  // namespace

bool SetResampleVectorPasses(bool enabled) {
  useVector = enabled && ProcessorHasAvx2();
  return useVector;
}

namespace {

void FreeRuns(RunTable& runs) {
  runs.start.Free();
  runs.weights.Free();
  runs.length = 0;
}

#if FRAMESHEET_X86
void FreePacking(HorizontalPacking& packing) {
  FreeRuns(packing.runs);
  packing.narrow.Free();
  packing.wide.Free();
}

void FreePacking(VerticalPacking& packing) {
  packing.pairs.Free();
  packing.pairStart.Free();
}
#endif

// How one pass runs: over weights packed for the AVX2 kernels, over merged runs, or with the
// reference loops when the memory of the merged forms could not be had.
enum class PassForm { kPacked, kRuns, kReference };

// The tables of one axis and the forms its pass reads, for one pair of sizes. The reference
// table stays beside the faster forms: a portable vertical pass whose row of accumulators
// cannot be had falls back to it.
struct AxisPlan {
  int32_t srcSize = 0;
  int32_t dstSize = 0;
  bool packed = false;  // whether the AVX2 forms were asked for
  bool built = false;
  PassForm form = PassForm::kReference;
  ResampleTable table;
  RunTable runs;
  // Vertically, the last source row (from the top) each destination row reads, and the first
  // that it or any row after it reads; empty when their memory could not be had.
  HeapArray<int32_t> lastSource;
  HeapArray<int32_t> keepFrom;
#if FRAMESHEET_X86
  HorizontalPacking horizontal;
  VerticalPacking vertical;
#endif

  bool Fits(int32_t src, int32_t dst, bool wantPacked) const {
    return built && srcSize == src && dstSize == dst && packed == wantPacked;
  }
  void Clear() {
    FreeTable(dstSize, table);
    FreeRuns(runs);
    lastSource.Free();
    keepFrom.Free();
#if FRAMESHEET_X86
    FreePacking(horizontal);
    FreePacking(vertical);
#endif
    built = false;
    form = PassForm::kReference;
  }
};

bool BuildTable(int32_t srcSize, int32_t dstSize, ResampleTable& table) {
  return dstSize > srcSize ? BuildUpscaleTable(srcSize, dstSize, table)
                           : BuildDownscaleTable(srcSize, dstSize, table);
}

// Starts plan afresh for srcSize to dstSize with its table; false when the table cannot be had.
bool StartPlan(int32_t srcSize, int32_t dstSize, bool wantPacked, AxisPlan& plan) {
  plan.Clear();
  if (!BuildTable(srcSize, dstSize, plan.table)) return false;
  plan.srcSize = srcSize;
  plan.dstSize = dstSize;
  plan.packed = wantPacked;
  plan.built = true;
  return true;
}

// The horizontal pass's forms: packed when asked for (a 32-bit source with the vector passes in
// use), else merged runs, else the table alone. False when the table cannot be had.
bool PlanHorizontal(int32_t srcSize, int32_t dstSize, bool wantPacked, AxisPlan& plan) {
  if (plan.Fits(srcSize, dstSize, wantPacked)) return true;
  if (!StartPlan(srcSize, dstSize, wantPacked, plan)) return false;
#if FRAMESHEET_X86
  if (wantPacked && PackHorizontal(plan.table, srcSize, dstSize, plan.horizontal)) {
    plan.form = PassForm::kPacked;
    return true;
  }
  FreePacking(plan.horizontal);
#endif
  plan.form = BuildRuns(plan.table, srcSize, dstSize, 1, plan.runs) ? PassForm::kRuns
                                                                    : PassForm::kReference;
  return true;
}

// The vertical pass's forms: merged runs, packed from them when asked for; the table alone when
// the runs cannot be had. False when the table cannot be had.
bool PlanVertical(int32_t srcSize, int32_t dstSize, bool wantPacked, AxisPlan& plan) {
  if (plan.Fits(srcSize, dstSize, wantPacked)) return true;
  if (!StartPlan(srcSize, dstSize, wantPacked, plan)) return false;
  // Every form reads at most the rows of the table's taps.
  if (plan.lastSource.Allocate(dstSize) != nullptr && plan.keepFrom.Allocate(dstSize) != nullptr) {
    int32_t keep = srcSize;
    for (int32_t i = dstSize - 1; i >= 0; --i) {
      const int32_t* indices = plan.table.indices.get() + static_cast<ptrdiff_t>(i) * plan.table.taps;
      plan.lastSource[i] = *std::max_element(indices, indices + plan.table.taps);
      keep = std::min(keep, *std::min_element(indices, indices + plan.table.taps));
      plan.keepFrom[i] = keep;
    }
  } else {
    plan.lastSource.Free();
    plan.keepFrom.Free();
  }
  if (!BuildRuns(plan.table, srcSize, dstSize, 1, plan.runs)) {
    plan.form = PassForm::kReference;
    return true;
  }
  plan.form = PassForm::kRuns;
#if FRAMESHEET_X86
  if (wantPacked && PackVertical(plan.runs, dstSize, plan.vertical)) {
    plan.form = PassForm::kPacked;
  } else {
    FreePacking(plan.vertical);
  }
#endif
  return true;
}

void RunHorizontal(const Surface& source, Surface& intermediate, const AxisPlan& plan) {
  switch (plan.form) {
#if FRAMESHEET_X86
    case PassForm::kPacked:
      HorizontalPacked(source, intermediate, plan.horizontal);
      return;
#endif
    case PassForm::kRuns:
      HorizontalRuns(source, intermediate, plan.runs);
      return;
    default:
      break;
  }
  HorizontalPassReference(source, intermediate, plan.table);
}

// Makes target rows first to end - 1 (from the top).
void RunVertical(const SourceRows& rows, Surface& target, const AxisPlan& plan, int32_t first,
                 int32_t end) {
  switch (plan.form) {
#if FRAMESHEET_X86
    case PassForm::kPacked:
      VerticalPacked(rows, target, plan.vertical, first, end);
      return;
#endif
    case PassForm::kRuns:
      if (VerticalRuns(rows, target, plan.runs, first, end)) return;
      break;
    default:
      break;
  }
  VerticalRowsReference(rows, target, plan.table, first, end);
}

// What Resample keeps from one picture to the next on each thread: a run scales every frame of
// one size to one cell size, so the tables are built once per thread, not once per cell.
// Threads never share them.
struct ResampleTables {
  AxisPlan width;
  AxisPlan height;
};

thread_local ResampleTables scratch;

}  // namespace

// Each pass falls back to the reference loops when the memory of its merged forms cannot be
// had (or the merged rows do not fit the source), so a pass always fills its output.
void HorizontalPass(const Surface& source, Surface& intermediate, const ResampleTable& table) {
  if (source.IsEmpty() || intermediate.IsEmpty() || !table.weights) return;
  if (source.height() != intermediate.height() || intermediate.bytesPerPixel() != 3) return;
#if FRAMESHEET_X86
  if (useVector && source.bytesPerPixel() == 4) {
    HorizontalPacking packing;
    if (PackHorizontal(table, source.width(), intermediate.width(), packing)) {
      HorizontalPacked(source, intermediate, packing);
      return;
    }
  }
#endif
  RunTable runs;
  if (BuildRuns(table, source.width(), intermediate.width(), 1, runs)) {
    HorizontalRuns(source, intermediate, runs);
  } else {
    HorizontalPassReference(source, intermediate, table);
  }
}

void VerticalPass(const Surface& intermediate, Surface& target, const ResampleTable& table) {
  if (intermediate.IsEmpty() || target.IsEmpty() || !table.weights) return;
  if (intermediate.width() != target.width() || intermediate.bytesPerPixel() != 3 ||
      target.bytesPerPixel() != 3) {
    return;
  }
  RunTable runs;
  if (BuildRuns(table, intermediate.height(), target.height(), 1, runs)) {
#if FRAMESHEET_X86
    VerticalPacking packing;
    if (useVector && PackVertical(runs, target.height(), packing)) {
      VerticalPacked(SourceRows::Of(intermediate), target, packing, 0, target.height());
      return;
    }
#endif
    if (VerticalRuns(SourceRows::Of(intermediate), target, runs, 0, target.height())) return;
  }
  VerticalPassReference(intermediate, target, table);
}

bool Resample(const Surface& source, Surface& target, int32_t targetWidth, int32_t targetHeight) {
  if (source.IsEmpty() || source.bytesPerPixel() < 3 || targetWidth <= 0 || targetHeight <= 0) {
    return false;
  }
  if (targetWidth == source.width() && targetHeight == source.height()) {
    if (!target.Recreate(targetWidth, targetHeight, 24)) return false;
    source.StretchCopyTo(target, false);
    return true;
  }
  // Every byte of its rows is written by the horizontal pass, so it is not zeroed first.
  Surface intermediate;
  if (!intermediate.Recreate(targetWidth, source.height(), 24)) return false;
  if (!PlanHorizontal(source.width(), targetWidth, useVector && source.bytesPerPixel() == 4,
                      scratch.width)) {
    return false;
  }
  RunHorizontal(source, intermediate, scratch.width);

  // Only now is the target's previous picture given up.
  if (!target.Recreate(targetWidth, targetHeight, 24)) return false;
  if (!PlanVertical(source.height(), targetHeight, useVector, scratch.height)) {
    target.Release();  // an unscaled picture would pass for a result
    return false;
  }
  RunVertical(SourceRows::Of(intermediate), target, scratch.height, 0, targetHeight);
  return true;
}

bool BandResample::Begin(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                         int32_t targetHeight, Surface& target) {
  window_.Release();
  sourceWidth_ = 0;
  target_ = nullptr;
  failed_ = false;
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0 ||
      (sourceWidth == targetWidth && sourceHeight == targetHeight)) {
    return false;
  }
  if (!PlanHorizontal(sourceWidth, targetWidth, useVector, scratch.width) ||
      !target.Recreate(targetWidth, targetHeight, 24)) {
    return false;
  }
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  targetWidth_ = targetWidth;
  targetHeight_ = targetHeight;
  target_ = &target;
  base_ = 0;
  whole_ = false;
  rowsFromTop_ = 0;
  rowsAdded_ = 0;
  rowsMade_ = 0;
  return true;
}

// The window holds source rows from base_ on, top row first. Bands that come in order from the
// top let it slide: the rows before the first one a target row still to be made reads are done
// with. A band out of order stops the sliding, and the window then reaches to the last row.
bool BandResample::Fit(int32_t firstRow, int32_t end) {
  const int32_t capacity = window_.IsEmpty() ? 0 : window_.height();
  if (end <= base_ + capacity) return true;
  int32_t newBase = base_;
  int32_t newEnd = end;
  if (!whole_ && firstRow == rowsFromTop_ &&
      PlanVertical(sourceHeight_, targetHeight_, useVector, scratch.height) &&
      scratch.height.keepFrom) {
    const int32_t keep =
        rowsMade_ < targetHeight_ ? scratch.height.keepFrom[rowsMade_] : rowsFromTop_;
    newBase = std::max(base_, std::min(keep, rowsFromTop_));
    // Room for another band of this height besides, so that the window seldom grows again.
    newEnd = std::min(sourceHeight_, end + (end - firstRow));
  } else {
    whole_ = true;
    newEnd = sourceHeight_;
  }
  // Rows base_ to rowsFromTop_ - 1 are in (in order so far); out of order, the window already
  // reaches to the last row and is never moved again.
  const int32_t live = rowsFromTop_ - newBase;
  const size_t rowBytes = static_cast<size_t>(targetWidth_) * 3;
  if (newEnd - newBase <= capacity) {
    if (live > 0 && newBase != base_) {
      std::memmove(window_.bits(), RowOf(newBase),
                   static_cast<size_t>(window_.stride()) * static_cast<size_t>(live));
    }
    base_ = newBase;
    return true;
  }
  // Grown with room to spare, so that it grows seldom.
  const int32_t rows = std::min(sourceHeight_ - newBase, newEnd - newBase + (end - firstRow));
  Surface grown;
  if (!grown.Recreate(targetWidth_, rows, 24)) return false;
  for (int32_t r = newBase; r < rowsFromTop_; ++r) {
    std::memcpy(grown.bits() + static_cast<ptrdiff_t>(r - newBase) * grown.stride(), RowOf(r),
                rowBytes);
  }
  window_.Swap(grown);
  base_ = newBase;
  return true;
}

uint8_t* BandResample::RowOf(int32_t row) {
  return window_.bits() + static_cast<ptrdiff_t>(row - base_) * window_.stride();
}

// The horizontal pass maps each memory row of its source to the same memory row of its
// output, so a band's rows come out in the band's order and are then placed in the window.
void BandResample::AddBand(const Surface& band, int32_t firstRow) {
  if (sourceWidth_ == 0 || failed_) return;
  if (band.IsEmpty() || band.bytesPerPixel() != 4 || band.width() != sourceWidth_ ||
      firstRow < base_ || band.height() > sourceHeight_ - firstRow) {
    failed_ = true;
    return;
  }
  const int32_t end = firstRow + band.height();
  if (!scaledBand_.Recreate(targetWidth_, band.height(), 24) ||
      !PlanHorizontal(sourceWidth_, targetWidth_, useVector, scratch.width) ||
      !Fit(firstRow, end)) {
    failed_ = true;
    return;
  }
  RunHorizontal(band, scaledBand_, scratch.width);
  const size_t rowBytes = static_cast<size_t>(targetWidth_) * 3;
  for (int32_t j = 0; j < band.height(); ++j) {
    std::memcpy(RowOf(firstRow + j),
                scaledBand_.bits() + static_cast<ptrdiff_t>(j) * scaledBand_.stride(), rowBytes);
  }
  rowsAdded_ += band.height();
  if (firstRow == rowsFromTop_) {
    rowsFromTop_ = end;
    MakeRowsReady();
  }
}

// Bands come top first as a rule: each target row is made as soon as the rows it reads are in,
// while they are still in the cache, instead of all at the end.
void BandResample::MakeRowsReady() {
  if (!PlanVertical(sourceHeight_, targetHeight_, useVector, scratch.height) ||
      !scratch.height.lastSource) {
    return;
  }
  int32_t end = rowsMade_;
  while (end < targetHeight_ && scratch.height.lastSource[end] < rowsFromTop_) ++end;
  if (end == rowsMade_) return;
  RunVertical(SourceRows{window_.bits(), window_.stride(), base_}, *target_, scratch.height,
              rowsMade_, end);
  rowsMade_ = end;
}

bool BandResample::Finish() {
  // Every row must have come; the window then reaches to the last one.
  const bool begun = sourceWidth_ != 0 && !failed_ && rowsAdded_ == sourceHeight_ &&
                     !window_.IsEmpty() && base_ + window_.height() >= sourceHeight_;
  sourceWidth_ = 0;
  Surface* target = target_;
  target_ = nullptr;
  const bool made = begun && PlanVertical(sourceHeight_, targetHeight_, useVector, scratch.height);
  if (made) {
    RunVertical(SourceRows{window_.bits(), window_.stride(), base_}, *target, scratch.height,
                rowsMade_, targetHeight_);
  } else if (target != nullptr) {
    target->Release();
  }
  window_.Release();
  scaledBand_.Release();
  return made;
}
