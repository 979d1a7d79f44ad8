#include "source/deinterlacer.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// One missing row from the kept rows two and four rows apart around it: (-a3 + 9 a1 + 9 b1 -
// b3 + 8) / 16, clamped. Every sum fits an int32_t: 18 * 65535 at most. One type through the
// loop, so that it vectorises.
template <typename T>
void CubicRow(const T* __restrict a3, const T* __restrict a1, const T* __restrict b1,
              const T* __restrict b3, T* __restrict out, int32_t width, int32_t maxValue) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t v = (9 * (int32_t{a1[x]} + b1[x]) - a3[x] - b3[x] + 8) >> 4;
    out[x] = static_cast<T>(std::clamp(v, 0, maxValue));
  }
}

template <typename T>
void LinearRow(const T* __restrict a1, const T* __restrict b1, T* __restrict out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) out[x] = static_cast<T>((int32_t{a1[x]} + b1[x] + 1) >> 1);
}

template <typename T>
void Interpolate(T* samples, ptrdiff_t stride, int32_t width, int32_t rows, int32_t keepRow,
                 int32_t maxValue) {
  const auto row = [&](int32_t y) { return samples + stride * y; };
  for (int32_t y = (keepRow & 1) ^ 1; y < rows; y += 2) {
    const bool above = y >= 1, below = y + 1 < rows;
    if (above && below && y >= 3 && y + 3 < rows) {
      CubicRow(row(y - 3), row(y - 1), row(y + 1), row(y + 3), row(y), width, maxValue);
    } else if (above && below) {
      LinearRow(row(y - 1), row(y + 1), row(y), width);
    } else if (above || below) {
      std::copy_n(row(above ? y - 1 : y + 1), width, row(y));
    }
  }
}

// The format's samples as the line arithmetic takes them: 1 or 2 bytes each, or 0.
int SampleBytes(const AVPixFmtDescriptor& format) {
  // Float formats and those with samples of other sizes, bits packed across bytes, a palette
  // or big-endian words are not taken.
  if (format.flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                      AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT)) {
    return 0;
  }
  int bytes = 0;
  for (int c = 0; c < format.nb_components; ++c) {
    const int depth = format.comp[c].depth;
    const int b = depth == 8 ? 1 : depth > 8 && depth <= 16 ? 2 : 0;
    if (b == 0 || (bytes != 0 && b != bytes)) return 0;
    bytes = b;
  }
  return bytes;
}

}  // namespace

void InterpolateField(uint8_t* samples, ptrdiff_t stride, int32_t width, int32_t rows,
                      int32_t keepRow, int32_t maxValue) {
  Interpolate(samples, stride, width, rows, keepRow, maxValue);
}

void InterpolateField(uint16_t* samples, ptrdiff_t stride, int32_t width, int32_t rows,
                      int32_t keepRow, int32_t maxValue) {
  Interpolate(samples, stride, width, rows, keepRow, maxValue);
}

bool WantsDeinterlacing(DeinterlaceMode mode, const AVFrame& frame) {
  switch (mode) {
    case DeinterlaceMode::On:
      return true;
    case DeinterlaceMode::Auto:
      return frame.interlaced_frame != 0;
    case DeinterlaceMode::Off:
      return false;
  }
  return false;
}

bool Deinterlace(AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
  if (description == nullptr || frame.width < 1 || frame.height < 2) return false;
  const int bytes = SampleBytes(*description);
  if (bytes == 0) return false;
  // The frame may share its picture with the decoder's references: it gets one of its own.
  if (av_frame_make_writable(&frame) < 0) return false;
  // The first field in time is kept: the top one unless the frame says the bottom came first.
  const int32_t keepRow = frame.interlaced_frame && !frame.top_field_first ? 1 : 0;
  const int planes = av_pix_fmt_count_planes(format);
  for (int p = 0; p < planes; ++p) {
    const int lineBytes = av_image_get_linesize(format, frame.width, p);
    if (lineBytes <= 0 || frame.linesize[p] <= 0) return false;
    const bool chroma = (p == 1 || p == 2) && !(description->flags & AV_PIX_FMT_FLAG_RGB);
    const int32_t rows = chroma ? AV_CEIL_RSHIFT(frame.height, description->log2_chroma_h)
                                : frame.height;
    if (bytes == 1) {
      InterpolateField(frame.data[p], frame.linesize[p], lineBytes, rows, keepRow, 255);
    } else {
      // Little-endian words, the native order here. Samples in the low bits are held to their
      // depth; samples shifted to the high bits keep the whole word.
      const AVComponentDescriptor& first = description->comp[0];
      const int32_t maxValue = first.shift > 0 ? 65535 : (1 << first.depth) - 1;
      InterpolateField(reinterpret_cast<uint16_t*>(frame.data[p]), frame.linesize[p] / 2,
                       lineBytes / 2, rows, keepRow, maxValue);
    }
  }
  return true;
}
