// Times FrameConverter::Convert, which converts into rows aligned to 64 bytes and copies the
// picture into the exact, gapless destination, against swscale writing straight into that
// destination. The straight write is only safe where a row is a multiple of the converter's
// block (widths a multiple of 16 pixels), so it is timed at those sizes only: it shows what the
// copy costs. 4:2:0 frames, 8 and 10 bits.
//
//   convert_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "source/ffmpeg_owners.h"
#include "source/frame_converter.h"

namespace {

// A grey 4:2:0 frame of width x height with samples of bits bits.
Frame GreyFrame(int width, int height, int bits) {
  Frame frame(av_frame_alloc());
  frame->format = bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    std::memset(frame->data[p], bits > 8 ? 0x02 : 0x80,
                static_cast<size_t>(frame->linesize[p]) * rows);
  }
  return frame;
}

void Converter(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  Frame frame = GreyFrame(width, height, static_cast<int>(state.range(2)));
  FrameConverter converter;
  converter.SetSize(width, height, 0);
  std::vector<uint8_t> destination(static_cast<size_t>(width) * height * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.Convert(frame.get(), destination.data()));
  }
}

void StraightIntoDestination(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  Frame frame = GreyFrame(width, height, static_cast<int>(state.range(2)));
  Scaler scaler(sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width,
                               height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
  std::vector<uint8_t> destination(static_cast<size_t>(width) * height * 4);
  const int stride = width * 4;
  for (auto _ : state) {
    uint8_t* planes[4] = {destination.data() + static_cast<size_t>(height - 1) * stride};
    int strides[4] = {-stride};
    benchmark::DoNotOptimize(
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides));
  }
}

}  // namespace

BENCHMARK(Converter)
    ->Args({1920, 1080, 8})
    ->Args({1918, 1080, 8})
    ->Args({1280, 720, 8})
    ->Args({1920, 1080, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(StraightIntoDestination)
    ->Args({1920, 1080, 8})
    ->Args({1280, 720, 8})
    ->Args({1920, 1080, 10})
    ->Unit(benchmark::kMicrosecond);
