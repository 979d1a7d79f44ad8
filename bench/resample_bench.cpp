// Resample against FFmpeg's swscale (Lanczos, BGRA in, BGR24 out, one thread) on the same
// 32-bit input, plus the reference passes and the portable passes for scale.
//
//   build/bench/resample_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "imaging/resample.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Deleter for SwsOwner, so the early returns after a failed setup in BM_Swscale release the
// context as well as the normal end does.
struct SwsFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsOwner = std::unique_ptr<SwsContext, SwsFreer>;

// A frame of random bytes with smooth stripes, so neither side sees a constant picture.
void MakeFrame(Surface& frame, int32_t width, int32_t height) {
  frame.Create(width, height, 32, nullptr);
  // The fixed seed gives each benchmark the same pixels for a given frame size, so their times
  // compare on equal input.
  std::mt19937 random(1);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = frame.PixelAddress(0, y);
    for (int32_t x = 0; x < width; ++x) {
      // The xor touches only the low four bits, so the stripe stays visible under the grain: at x
      // = 10, y = 5 the base is 75 and the result lies between 64 and 79. Larger bases wrap modulo
      // 256 in the cast.
      row[4 * x + 0] = static_cast<uint8_t>((x * 7 + y) ^ (random() & 15));
      row[4 * x + 1] = static_cast<uint8_t>(x + y * 3);
      row[4 * x + 2] = static_cast<uint8_t>(random());
      row[4 * x + 3] = 0;
    }
  }
}

// Call it after the timing loop, when iterations() is the number that ran. An item is one pixel of
// the finished cell, so 1920x1080 to 576x324 counts 186,624 per iteration. The single-pass
// benchmarks use the same count, which makes their rates comparable with those of the whole
// resample.
void SetSizes(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(2) * state.range(3));
  state.SetLabel(std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) + "->" +
                 std::to_string(state.range(2)) + "x" + std::to_string(state.range(3)));
}

void BM_Resample(benchmark::State& state) {
  Surface frame, cell;
  MakeFrame(frame, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto w = static_cast<int32_t>(state.range(2));
  const auto h = static_cast<int32_t>(state.range(3));
  // The switch is state shared by the benchmarks in this process, so it is set here rather than
  // assumed.
  SetResampleVectorPasses(true);
  for (auto _ : state) {
    Resample(frame, cell, w, h);
    benchmark::DoNotOptimize(cell.bits());
  }
  SetSizes(state);
}

void BM_ResamplePortable(benchmark::State& state) {
  Surface frame, cell;
  MakeFrame(frame, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto w = static_cast<int32_t>(state.range(2));
  const auto h = static_cast<int32_t>(state.range(3));
  SetResampleVectorPasses(false);
  for (auto _ : state) {
    Resample(frame, cell, w, h);
    benchmark::DoNotOptimize(cell.bits());
  }
  // The setting outlives this function; put the vector passes back for whatever runs next.
  SetResampleVectorPasses(true);
  SetSizes(state);
}

// The steps of Resample with the plain tap-by-tap passes.
void BM_ResampleReference(benchmark::State& state) {
  Surface frame, cell, intermediate;
  MakeFrame(frame, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto w = static_cast<int32_t>(state.range(2));
  const auto h = static_cast<int32_t>(state.range(3));
  for (auto _ : state) {
    // Width is resampled first, so the intermediate has the cell's width and the frame's height:
    // 576x1080 on the way from 1920x1080 to 576x324. Creating the surfaces and building both
    // tables happens inside the loop and is therefore timed.
    intermediate.Create(w, frame.height(), 24, nullptr);
    ResampleTable table;
    if (w > frame.width()) {
      BuildUpscaleTable(frame.width(), w, table);
    } else {
      BuildDownscaleTable(frame.width(), w, table);
    }
    HorizontalPassReference(frame, intermediate, table);
    // The size given to FreeTable is the destination size the table was built for. Free it before
    // the same variable takes the table for the heights.
    FreeTable(w, table);
    cell.Create(w, h, 24, nullptr);
    if (h > frame.height()) {
      BuildUpscaleTable(frame.height(), h, table);
    } else {
      BuildDownscaleTable(frame.height(), h, table);
    }
    VerticalPassReference(intermediate, cell, table);
    FreeTable(h, table);
    benchmark::DoNotOptimize(cell.bits());
  }
  SetSizes(state);
}

// Each production pass alone, its table built once outside the loop: the horizontal pass over
// the 32-bit frame, then the vertical pass over the 24-bit picture the first pass made.
void BuildTableFor(int32_t src, int32_t dst, ResampleTable& table) {
  // Equal sizes take the downscale builder, as in BM_ResampleReference. The caller owns the table
  // and releases it with FreeTable and the same dst.
  if (dst > src) {
    BuildUpscaleTable(src, dst, table);
  } else {
    BuildDownscaleTable(src, dst, table);
  }
}

void BM_HorizontalPass(benchmark::State& state) {
  Surface frame, intermediate;
  MakeFrame(frame, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto w = static_cast<int32_t>(state.range(2));
  intermediate.Create(w, frame.height(), 24, nullptr);
  ResampleTable table;
  BuildTableFor(frame.width(), w, table);
  SetResampleVectorPasses(true);
  for (auto _ : state) {
    HorizontalPass(frame, intermediate, table);
    benchmark::DoNotOptimize(intermediate.bits());
  }
  FreeTable(w, table);
  SetSizes(state);
}

void BM_VerticalPass(benchmark::State& state) {
  Surface frame, intermediate, cell;
  MakeFrame(frame, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto w = static_cast<int32_t>(state.range(2));
  const auto h = static_cast<int32_t>(state.range(3));
  intermediate.Create(w, frame.height(), 24, nullptr);
  cell.Create(w, h, 24, nullptr);
  ResampleTable table;
  BuildTableFor(frame.width(), w, table);
  // Run once, untimed, to give the vertical pass a real picture to read; the loop then reuses that
  // intermediate.
  HorizontalPass(frame, intermediate, table);
  FreeTable(w, table);
  BuildTableFor(frame.height(), h, table);
  SetResampleVectorPasses(true);
  for (auto _ : state) {
    VerticalPass(intermediate, cell, table);
    benchmark::DoNotOptimize(cell.bits());
  }
  FreeTable(h, table);
  SetSizes(state);
}

// Allocates a context, sets its options, initialises it and then scales the whole frame once per
// iteration. Initialisation, which includes building the filters, stays outside the timing,
// whereas BM_ResampleReference rebuilds its tables in each iteration.
void BM_Swscale(benchmark::State& state) {
  Surface frame, cell;
  MakeFrame(frame, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto w = static_cast<int32_t>(state.range(2));
  const auto h = static_cast<int32_t>(state.range(3));
  cell.Create(w, h, 24, nullptr);

  SwsOwner context(sws_alloc_context());
  if (!context) {
    state.SkipWithError("sws_alloc_context failed");
    return;
  }
  // The options have to be in place before sws_init_context, which builds the scaler from them.
  av_opt_set_int(context.get(), "srcw", frame.width(), 0);
  av_opt_set_int(context.get(), "srch", frame.height(), 0);
  av_opt_set_int(context.get(), "src_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(context.get(), "dstw", w, 0);
  av_opt_set_int(context.get(), "dsth", h, 0);
  av_opt_set_int(context.get(), "dst_format", AV_PIX_FMT_BGR24, 0);
  // The fifth argument exists only in the lists made by SwsSizes, so this benchmark cannot be
  // registered with Sizes.
  av_opt_set_int(context.get(), "sws_flags", state.range(4), 0);
  // One thread, like Resample; older versions without the option are single-threaded anyway.
  av_opt_set_int(context.get(), "threads", 1, 0);
  if (sws_init_context(context.get(), nullptr, nullptr) < 0) {
    state.SkipWithError("sws_init_context failed");
    return;
  }
  // BGRA and BGR24 are packed formats, so only the first plane is used. The strides come from the
  // surfaces, which accounts for any padding at the row ends.
  const uint8_t* const source[4] = {frame.bits(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {frame.stride(), 0, 0, 0};
  uint8_t* const target[4] = {cell.bits(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {cell.stride(), 0, 0, 0};
  for (auto _ : state) {
    sws_scale(context.get(), source, sourceStride, 0, frame.height(), target, targetStride);
    benchmark::DoNotOptimize(cell.bits());
  }
  SetSizes(state);
}

// Arguments are source width and height, then cell width and height. The last size is the only
// enlargement and so the one that reaches BuildUpscaleTable; 1920x1080 to 96x54 is the strongest
// reduction, 20 to 1.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080, 576, 324})
      ->Args({1280, 720, 384, 216})
      ->Args({720, 576, 384, 216})
      ->Args({3840, 2160, 1152, 648})
      ->Args({1920, 1080, 96, 54})
      ->Args({640, 480, 1280, 960})
      ->Unit(benchmark::kMicrosecond);
}

void SwsSizes(benchmark::internal::Benchmark* b) {
  // Each size runs twice, with plain Lanczos and with full horizontal chroma interpolation and
  // input added, giving eight runs.
  for (const int64_t flags : {int64_t{SWS_LANCZOS},
                              int64_t{SWS_LANCZOS | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP}}) {
    b->Args({1920, 1080, 576, 324, flags})
        ->Args({3840, 2160, 1152, 648, flags})
        ->Args({1920, 1080, 96, 54, flags})
        ->Args({640, 480, 1280, 960, flags});
  }
  // Empty names leave the four sizes unprefixed in the benchmark's name; only the flags value is
  // labelled.
  b->ArgNames({"", "", "", "", "flags"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Resample)->Apply(Sizes);
BENCHMARK(BM_HorizontalPass)->Apply(Sizes);
BENCHMARK(BM_VerticalPass)->Apply(Sizes);
BENCHMARK(BM_Swscale)->Apply(SwsSizes);
BENCHMARK(BM_ResamplePortable)->Apply(Sizes);
BENCHMARK(BM_ResampleReference)->Apply(Sizes);
