#include "imaging/resample.h"

#include <cmath>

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

#if FRAMESHEET_X86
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
  if (source.IsEmpty() || intermediate.IsEmpty() || !table.weights) return;
  if (source.height() != intermediate.height() || intermediate.bytesPerPixel() != 3) return;
#if FRAMESHEET_X86
  if (useVector && source.bytesPerPixel() == 4 && HorizontalVector(source, intermediate, table)) {
    return;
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
