// Times the conversion of one 3840 x 2160 4:2:0 picture to 32-bit BGR: the plain swscale
// conversion of 8-bit and 10-bit video, the ColourLut rendering of 10-bit PQ video, and, where
// zimg is installed, the part of the rendering that zimg could do (Y'CbCr to linear BT.709
// light in floats, and linear light to 8-bit BT.709), alone and with the tone curve and gamut
// mapping as a pass of their own between them.
//
//   colour_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// BM_ColourLutRenderFrame renders a real picture when COLOUR_BENCH_FRAME names one, a raw
// 3840 x 2160 yuv420p10le frame of PQ BT.2020 video, as ffmpeg writes it:
//   ffmpeg -ss 7 -i hdr10.mkv -frames:v 1 -f rawvideo -pix_fmt yuv420p10le frame.yuv
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/colour_lut.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#ifdef FRAMESHEET_HAVE_ZIMG
#include <zimg.h>
#endif

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

Block Allocate(size_t bytes) {
  return Block(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

// A picture of smooth gradients with grain, as codes of depth bits in 16-bit or 8-bit samples.
struct Picture {
  Block planes[3];
  int strides[3] = {};
  int depth = 0;
  explicit Picture(int bits) : depth(bits) {
    const int bytes = bits > 8 ? 2 : 1;
    std::mt19937 random(3);
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? kWidth : kWidth / 2;
      const int h = p == 0 ? kHeight : kHeight / 2;
      strides[p] = (w * bytes + 63) / 64 * 64;
      planes[p] = Allocate(static_cast<size_t>(strides[p]) * h);
      const int unit = 1 << (bits - 8);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int value = p == 0 ? 16 * unit + (x + y) * 219 * unit / (w + h)
                             : 128 * unit + ((p == 1 ? x : y) - (p == 1 ? w : h) / 2) * 80 * unit /
                                                (p == 1 ? w : h);
          value += static_cast<int>(random() % (4 * unit)) - 2 * unit;
          uint8_t* at = planes[p].get() + static_cast<size_t>(y) * strides[p] + x * bytes;
          if (bytes == 2) {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(at, &v, 2);
          } else {
            *at = static_cast<uint8_t>(value);
          }
        }
      }
    }
  }
};

void Swscale(benchmark::State& state, int bits) {
  const Picture picture(bits);
  SwsContext* context =
      sws_getContext(kWidth, kHeight, bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P,
                     kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_ITU709), 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  Block out = Allocate(static_cast<size_t>(kWidth) * 4 * kHeight);
  const uint8_t* in[4] = {picture.planes[0].get(), picture.planes[1].get(),
                          picture.planes[2].get()};
  int inStrides[4] = {picture.strides[0], picture.strides[1], picture.strides[2]};
  uint8_t* outPlanes[4] = {out.get()};
  int outStrides[4] = {kWidth * 4};
  for (auto _ : state) {
    sws_scale(context, in, inStrides, 0, kHeight, outPlanes, outStrides);
    benchmark::DoNotOptimize(out.get());
  }
  sws_freeContext(context);
}
void BM_Swscale8Bit(benchmark::State& state) { Swscale(state, 8); }
void BM_Swscale10Bit(benchmark::State& state) { Swscale(state, 10); }
BENCHMARK(BM_Swscale8Bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale10Bit)->Unit(benchmark::kMillisecond)->UseRealTime();

VideoColour Pq() {
  VideoColour colour;
  colour.kr = 0.2627;
  colour.kb = 0.0593;
  colour.bitDepth = 10;
  colour.transfer = Transfer::kPq;
  colour.primaries = Primaries::kBt2020;
  return colour;
}

// Renders 10-bit 4:2:0 planes of a 4K picture, rows strides[p] bytes apart, as PQ BT.2020.
void RenderPlanes(benchmark::State& state, const uint8_t* const data[3], const int strides[3]) {
  const ColourLut lut(Pq());
  YuvPlanes planes;
  for (int p = 0; p < 3; ++p) {
    planes.data[p] = data[p];
    planes.stride[p] = strides[p];
  }
  planes.width = kWidth;
  planes.height = kHeight;
  planes.bitDepth = 10;
  planes.chromaShiftX = planes.chromaShiftY = 1;
  Block out = Allocate(static_cast<size_t>(kWidth) * 4 * kHeight);
  for (auto _ : state) {
    lut.Convert(planes, out.get(), kWidth * 4);
    benchmark::DoNotOptimize(out.get());
  }
}

void BM_ColourLutRender10Bit(benchmark::State& state) {
  const Picture picture(10);
  const uint8_t* const data[3] = {picture.planes[0].get(), picture.planes[1].get(),
                                  picture.planes[2].get()};
  RenderPlanes(state, data, picture.strides);
}
BENCHMARK(BM_ColourLutRender10Bit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColourLutRenderFrame(benchmark::State& state) {
  const char* path = std::getenv("COLOUR_BENCH_FRAME");
  const size_t lumaBytes = size_t{kWidth} * kHeight * 2;
  std::vector<uint8_t> frame(lumaBytes * 3 / 2);
  std::ifstream file(path != nullptr ? path : "", std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
    state.SkipWithError("COLOUR_BENCH_FRAME names no 3840x2160 yuv420p10le frame");
    return;
  }
  const uint8_t* const data[3] = {frame.data(), frame.data() + lumaBytes,
                                  frame.data() + lumaBytes * 5 / 4};
  const int strides[3] = {kWidth * 2, kWidth, kWidth};
  RenderPlanes(state, data, strides);
}
BENCHMARK(BM_ColourLutRenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColourLutBuild(benchmark::State& state) {
  for (auto _ : state) {
    const ColourLut lut(Pq());
    benchmark::DoNotOptimize(&lut);
  }
}
BENCHMARK(BM_ColourLutBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FRAMESHEET_HAVE_ZIMG
struct ZimgGraph {
  zimg_filter_graph* graph = nullptr;
  Block tmp;
  ~ZimgGraph() { zimg_filter_graph_free(graph); }
  ZimgGraph(const zimg_image_format& from, const zimg_image_format& to, bool approximate) {
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.nominal_peak_luminance = 203;
    params.allow_approximate_gamma = approximate ? 1 : 0;
    graph = zimg_filter_graph_build(&from, &to, &params);
    size_t bytes = 0;
    if (graph != nullptr) zimg_filter_graph_get_tmp_size(graph, &bytes);
    tmp = Allocate(bytes + 64);
  }
};

zimg_image_format Format(zimg_color_family_e family, zimg_pixel_type_e type, int depth,
                         zimg_transfer_characteristics_e transfer, zimg_color_primaries_e primaries) {
  zimg_image_format f;
  zimg_image_format_default(&f, ZIMG_API_VERSION);
  f.width = kWidth;
  f.height = kHeight;
  f.pixel_type = type;
  f.depth = depth;
  f.color_family = family;
  f.transfer_characteristics = transfer;
  f.color_primaries = primaries;
  if (family == ZIMG_COLOR_YUV) {
    f.subsample_w = f.subsample_h = 1;
    f.matrix_coefficients = ZIMG_MATRIX_BT2020_NCL;
    f.pixel_range = ZIMG_RANGE_LIMITED;
  } else {
    f.matrix_coefficients = ZIMG_MATRIX_RGB;
    f.pixel_range = ZIMG_RANGE_FULL;
  }
  return f;
}

// The tone curve and the gamut mapping over planes of linear light, as a pass of their own
// between two zimg graphs would do them, with the conversion's own row arithmetic, a row at a
// time.
void ToneAndGamut(float* red, float* green, float* blue, int width, int height,
                  ptrdiff_t stride) {
  const float top = static_cast<float>((kDefaultHdrPeakNits / kReferenceWhiteNits - kToneCurveKnee) /
                                       (1.0 - kToneCurveKnee));
  for (int y = 0; y < height; ++y) {
    ToneMapRow(red + y * stride, green + y * stride, blue + y * stride, width, top);
  }
}

// Y'CbCr 10-bit PQ BT.2020 to linear BT.709 light in floats, then (with toneCurve) the tone
// curve and the gamut mapping over them, then 8-bit BT.709 R'G'B' planes interleaved into BGR.
void Zimg(benchmark::State& state, bool approximate, bool toneCurve) {
  const Picture picture(10);
  const zimg_image_format yuv =
      Format(ZIMG_COLOR_YUV, ZIMG_PIXEL_WORD, 10, ZIMG_TRANSFER_ST2084, ZIMG_PRIMARIES_BT2020);
  const zimg_image_format linear =
      Format(ZIMG_COLOR_RGB, ZIMG_PIXEL_FLOAT, 32, ZIMG_TRANSFER_LINEAR, ZIMG_PRIMARIES_BT709);
  const zimg_image_format screen =
      Format(ZIMG_COLOR_RGB, ZIMG_PIXEL_BYTE, 8, ZIMG_TRANSFER_BT709, ZIMG_PRIMARIES_BT709);
  ZimgGraph toLinear(yuv, linear, approximate);
  ZimgGraph toScreen(linear, screen, approximate);
  if (toLinear.graph == nullptr || toScreen.graph == nullptr) {
    state.SkipWithError("zimg cannot build the graph");
    return;
  }
  const ptrdiff_t floatStride = static_cast<ptrdiff_t>(kWidth) * 4;
  Block floats[3];
  Block bytes[3];
  zimg_image_buffer_const in = {ZIMG_API_VERSION, {}};
  zimg_image_buffer middle = {ZIMG_API_VERSION, {}};
  zimg_image_buffer_const middleIn = {ZIMG_API_VERSION, {}};
  zimg_image_buffer out = {ZIMG_API_VERSION, {}};
  for (int p = 0; p < 3; ++p) {
    floats[p] = Allocate(static_cast<size_t>(floatStride) * kHeight);
    bytes[p] = Allocate(static_cast<size_t>(kWidth) * kHeight);
    in.plane[p] = {picture.planes[p].get(), picture.strides[p], ZIMG_BUFFER_MAX};
    middle.plane[p] = {floats[p].get(), floatStride, ZIMG_BUFFER_MAX};
    middleIn.plane[p] = {floats[p].get(), floatStride, ZIMG_BUFFER_MAX};
    out.plane[p] = {bytes[p].get(), kWidth, ZIMG_BUFFER_MAX};
  }
  Block bgr = Allocate(static_cast<size_t>(kWidth) * 4 * kHeight);
  for (auto _ : state) {
    zimg_filter_graph_process(toLinear.graph, &in, &middle, toLinear.tmp.get(), nullptr, nullptr,
                              nullptr, nullptr);
    if (toneCurve) {
      ToneAndGamut(reinterpret_cast<float*>(floats[0].get()),
                   reinterpret_cast<float*>(floats[1].get()),
                   reinterpret_cast<float*>(floats[2].get()), kWidth, kHeight,
                   floatStride / static_cast<ptrdiff_t>(sizeof(float)));
    }
    zimg_filter_graph_process(toScreen.graph, &middleIn, &out, toScreen.tmp.get(), nullptr,
                              nullptr, nullptr, nullptr);
    if (toneCurve) {
      // zimg's planes are G, B, R.
      uint8_t* __restrict p = bgr.get();
      const uint8_t* g = bytes[0].get();
      const uint8_t* b = bytes[1].get();
      const uint8_t* r = bytes[2].get();
      for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
        p[i * 4] = b[i];
        p[i * 4 + 1] = g[i];
        p[i * 4 + 2] = r[i];
        p[i * 4 + 3] = 255;
      }
    }
    benchmark::DoNotOptimize(bytes[0].get());
  }
}
void BM_ZimgWithoutToneCurve(benchmark::State& state) { Zimg(state, false, false); }
void BM_ZimgWithoutToneCurveApproximateGamma(benchmark::State& state) { Zimg(state, true, false); }
void BM_ZimgWithToneCurveApproximateGamma(benchmark::State& state) { Zimg(state, true, true); }
BENCHMARK(BM_ZimgWithoutToneCurve)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZimgWithoutToneCurveApproximateGamma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZimgWithToneCurveApproximateGamma)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
