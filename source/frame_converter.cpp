#include "source/frame_converter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "source/ffmpeg_owners.h"
#include "source/raw_value.h"
#include "source/video_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// The converter writes rows of this alignment, and at most this far past the last one.
constexpr int64_t kRowAlignment = 64;
// What the converter's vector code needs of the rows it writes: the alignment of malloc.
constexpr uintptr_t kDestinationAlignment = 16;
// Rows a part of a whole frame's rendering takes: enough that a part's start costs nothing
// beside its rows, few enough that the parts of a 4K frame even out among the threads.
constexpr int kRenderedRowsPerPart = 32;

// Stretches the levels 16..235 of limited-range grey, converted as if full range, to 0..255.
void ExpandLimitedRange(uint8_t* rows, int64_t stride, int32_t width, int32_t height) {
  uint8_t levels[256];
  for (int v = 0; v < 256; ++v) {
    levels[v] = static_cast<uint8_t>(std::clamp(((v - 16) * 255 * 2 / 219 + 1) / 2, 0, 255));
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = rows + y * stride;
    for (int32_t x = 0; x < width; ++x, p += 4) {
      p[0] = levels[p[0]];
      p[1] = levels[p[1]];
      p[2] = levels[p[2]];
    }
  }
}

// Mirrors each row of 4-byte pixels left to right, in place.
void MirrorRows(uint8_t* rows, int64_t stride, int32_t width, int32_t height) {
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = rows + y * stride;
    for (int64_t l = 0, r = int64_t{width} - 1; l < r; ++l, --r) {
      std::swap_ranges(row + l * 4, row + l * 4 + 4, row + r * 4);
    }
  }
}

// The memory of a band is the converter's own: the scaler's reference to it frees nothing.
void KeepMemory(void* /*opaque*/, uint8_t* /*data*/) {}

}  // namespace

int ConversionMatrix(int colourSpace, int32_t width, int32_t height) {
  switch (colourSpace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return IsHighDefinition(width, height) ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool IsFullRange(int pixelFormat, int colourRange) {
  return colourRange == AVCOL_RANGE_JPEG || pixelFormat == AV_PIX_FMT_YUVJ420P ||
         pixelFormat == AV_PIX_FMT_YUVJ422P || pixelFormat == AV_PIX_FMT_YUVJ444P ||
         pixelFormat == AV_PIX_FMT_YUVJ440P || pixelFormat == AV_PIX_FMT_YUVJ411P;
}

void TurnPicture(const uint8_t* __restrict source, int64_t stride, int32_t width, int32_t height,
                 int rotation, uint8_t* __restrict destination) {
  const int64_t w = width;
  const int64_t h = height;
  if (rotation == 0) {
    for (int64_t y = 0; y < h; ++y) {
      std::memcpy(destination + (h - 1 - y) * w * 4, source + y * stride,
                  static_cast<size_t>(w) * 4);
    }
    return;
  }
  const int64_t shownWidth = rotation == 180 ? w : h;
  const int64_t shownHeight = rotation == 180 ? h : w;
  const int64_t pixel = stride / 4;  // the source's row length in pixels
  for (int64_t y = 0; y < shownHeight; ++y) {
    // Shown pixel (x, y) comes from source pixel start + x * step.
    int64_t start = 0;
    int64_t step = 0;
    if (rotation == 90) {  // the source's right column becomes the top row
      start = w - 1 - y;
      step = pixel;
    } else if (rotation == 270) {  // the source's left column becomes the top row, reversed
      start = (h - 1) * pixel + y;
      step = -pixel;
    } else {  // 180
      start = (h - 1 - y) * pixel + (w - 1);
      step = -1;
    }
    const uint8_t* s = source + start * 4;
    uint8_t* d = destination + (shownHeight - 1 - y) * shownWidth * 4;
    for (int64_t x = 0; x < shownWidth; ++x) std::memcpy(d + x * 4, s + x * step * 4, 4);
  }
}

// Aligned memory that grows to what a frame needs and is kept for the next frames; what it
// held is not kept when it grows.
struct ScratchMemory {
  AlignedMemory memory;
  size_t bytes = 0;

  // At least n bytes; null when they cannot be had.
  uint8_t* Hold(size_t n) {
    if (bytes < n) {
      memory.reset();  // before the larger block is taken, since nothing of it is kept
      memory.reset(static_cast<uint8_t*>(av_malloc(n)));
      bytes = memory ? n : 0;
    }
    return memory.get();
  }
};

struct FrameConverter::State {
  int32_t width = 0;  // every frame is scaled to this size, then turned
  int32_t height = 0;
  int rotation = 0;
  bool mirrored = false;
  Scaler scaler;
  ScratchMemory converted;  // the converted picture, top row first, before it is placed
  // What the scaler was made for.
  int scalerFormat = -1;
  int scalerWidth = 0;
  int scalerHeight = 0;
  int scalerMatrix = -1;
  int scalerFullRange = -1;

  // HDR and wide-gamut frames: the table they are rendered with, and for frames of another
  // size than the grab's the rendered picture and the scaler that brings it to size.
  std::shared_ptr<const ColourLut> lut;
  ScratchMemory rendered;
  Scaler resizer;
  int resizerWidth = 0;
  int resizerHeight = 0;

  // Conversion in bands: the bands handed over (a full one and the shorter last one), and the
  // frame that tells the scaler where a band's rows go.
  Surface band;
  Surface lastBand;
  Frame bandFrame;
  // Rendering in bands on several threads: the bands rendered at once, one a thread.
  std::unique_ptr<Surface[]> renderedBands;
  size_t renderedBandCount = 0;
};

FrameConverter::FrameConverter() : state_(std::make_unique<State>()) {}

FrameConverter::~FrameConverter() = default;

void FrameConverter::SetSize(int32_t width, int32_t height, int rotation, bool mirrored) {
  state_ = std::make_unique<State>();
  state_->width = width;
  state_->height = height;
  state_->rotation = rotation;
  state_->mirrored = mirrored;
}

// Checks frame and readies what converts it: the colour table of a frame to be rendered, else
// the scaler for its format, size and colours. False when the frame cannot be converted.
bool FrameConverter::Prepare(const AVFrame* frame, Setup& setup) {
  State& s = *state_;
  const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(pixelFormat);
  if (description == nullptr || frame->width <= 0 || frame->height <= 0 || s.width <= 0 ||
      s.height <= 0 || !sws_isSupportedInput(pixelFormat)) {
    return false;
  }
  const bool yuv = !(description->flags & AV_PIX_FMT_FLAG_RGB) && description->nb_components >= 3;
  // The converter takes grey for full range whatever the frame says.
  setup.grey = !(description->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
               description->nb_components <= 2;
  const int matrix = ConversionMatrix(RawValue(frame->colorspace), frame->width, frame->height);
  const int fullRange = IsFullRange(frame->format, RawValue(frame->color_range)) ? 1 : 0;
  setup.fullRange = fullRange != 0;
  VideoColour colour;
  setup.rendering = NeedsRendering(frame, statedPeakNits_, colour);
  if (setup.rendering) {
    if (!s.lut || !(s.lut->colour() == colour)) s.lut = SharedColourLut(colour);
  } else if (!s.scaler || s.scalerFormat != frame->format || s.scalerWidth != frame->width ||
      s.scalerHeight != frame->height || s.scalerMatrix != matrix ||
      s.scalerFullRange != fullRange) {
    // Every frame is scaled to the size of the open, so a stream that changes its resolution
    // never writes past the destination. Equal sizes take no filter at all, which keeps the
    // converter on its vector path; exact rounding or full chroma interpolation would cost four
    // to five times the time of the conversion for a difference of a level or two.
    const bool resize = frame->width != s.width || frame->height != s.height;
    const int flags = resize ? SWS_BICUBIC : SWS_POINT;
    s.scaler.reset(sws_getContext(frame->width, frame->height, pixelFormat, s.width, s.height,
                                  AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
    s.scalerFormat = -1;
    if (!s.scaler) return false;
    if (yuv) {
      sws_setColorspaceDetails(s.scaler.get(), sws_getCoefficients(matrix), fullRange,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    s.scalerFormat = frame->format;
    s.scalerWidth = frame->width;
    s.scalerHeight = frame->height;
    s.scalerMatrix = matrix;
    s.scalerFullRange = fullRange;
  }
  return true;
}

bool FrameConverter::Convert(const AVFrame* frame, uint8_t* destination) {
  State& s = *state_;
  Setup setup;
  if (!Prepare(frame, setup)) return false;
  const bool rendering = setup.rendering;
  const bool grey = setup.grey;
  const int fullRange = setup.fullRange ? 1 : 0;
  // The converter's vector code writes whole blocks, past the end of a row whose length is no
  // multiple of its block, and the destination's rows have no gap. Rows of a multiple of
  // kRowAlignment bytes hold whole blocks, so an unturned picture of such rows is converted
  // straight into the destination, bottom row first by a negative stride. Any other picture is
  // converted into rows aligned to kRowAlignment bytes with slack after the last one, then
  // copied into place, turned as the stream says.
  const int64_t rowBytes = int64_t{s.width} * 4;
  const bool direct = s.rotation == 0 && rowBytes % kRowAlignment == 0 && rowBytes <= INT_MAX &&
                      reinterpret_cast<uintptr_t>(destination) % kDestinationAlignment == 0;
  uint8_t* rows = destination + (int64_t{s.height} - 1) * rowBytes;
  int64_t stride = -rowBytes;
  if (!direct) {
    stride = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (stride > INT_MAX) return false;
    rows = s.converted.Hold(static_cast<size_t>(stride) * static_cast<size_t>(s.height) + kRowAlignment);
    if (rows == nullptr) return false;
  }
  uint8_t* planes[4] = {rows};
  int strides[4] = {static_cast<int>(stride)};
  if (rendering) {
    if (!Render(frame, rows, stride)) return false;
  } else {
    const int converted =
        sws_scale(s.scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (converted != s.height) return false;
    if (grey && !fullRange) ExpandLimitedRange(rows, stride, s.width, s.height);
  }
  if (s.mirrored) MirrorRows(rows, stride, s.width, s.height);
  if (!direct) TurnPicture(rows, stride, s.width, s.height, s.rotation, destination);
  return true;
}

// Renders an HDR or wide-gamut frame into the converted rows, through a picture of the frame's
// own size when that differs from the grab's.
bool FrameConverter::Render(const AVFrame* frame, uint8_t* converted, int64_t stride) {
  State& s = *state_;
  if (frame->width == s.width && frame->height == s.height) {
    RenderInParts(frame, converted, stride);
    return true;
  }
  const int64_t renderedStride =
      (int64_t{frame->width} * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  if (renderedStride > INT_MAX) return false;
  const size_t renderedBytes =
      static_cast<size_t>(renderedStride) * static_cast<size_t>(frame->height) + kRowAlignment;
  uint8_t* rendered = s.rendered.Hold(renderedBytes);
  if (rendered == nullptr) return false;
  RenderInParts(frame, rendered, renderedStride);
  if (!s.resizer || s.resizerWidth != frame->width || s.resizerHeight != frame->height) {
    s.resizer.reset(sws_getContext(frame->width, frame->height, AV_PIX_FMT_BGRA, s.width,
                                   s.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
    s.resizerWidth = s.resizer ? frame->width : 0;
    s.resizerHeight = s.resizer ? frame->height : 0;
    if (!s.resizer) return false;
  }
  const uint8_t* in[4] = {rendered};
  const int inStrides[4] = {static_cast<int>(renderedStride)};
  uint8_t* out[4] = {converted};
  const int outStrides[4] = {static_cast<int>(stride)};
  return sws_scale(s.resizer.get(), in, inStrides, 0, frame->height, out, outStrides) == s.height;
}

bool FrameConverter::ConvertsInBands(const AVFrame* frame) const {
  const State& s = *state_;
  return frame != nullptr && s.rotation == 0 && frame->width == s.width &&
         frame->height == s.height && frame->buf[0] != nullptr;
}

// Bands are converted into the band picture itself when its rows hold whole blocks of the
// converter's vector code, as an unturned picture is converted into the grab; otherwise into
// aligned rows, then copied.
bool FrameConverter::ConvertInBands(const AVFrame* frame, int32_t bandRows,
                                    const BandTaker& take) {
  if (bandRows <= 0 || !ConvertsInBands(frame)) return false;
  State& s = *state_;
  Setup setup;
  if (!Prepare(frame, setup)) return false;
  if (setup.rendering && RendersInParts()) return RenderBandsAtOnce(frame, bandRows, take);
  if (!setup.rendering) {
    // The scaler writes slices that begin and end at multiples of its alignment.
    const auto alignment = static_cast<int32_t>(sws_receive_slice_alignment(s.scaler.get()));
    if (alignment > 1) bandRows = (bandRows + alignment - 1) / alignment * alignment;
  }
  const int64_t rowBytes = int64_t{s.width} * 4;
  const int64_t alignedStride = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  if (alignedStride > INT_MAX) return false;
  for (int32_t first = 0; first < s.height; first += bandRows) {
    const int32_t rows = std::min(bandRows, s.height - first);
    Surface& band = rows == bandRows ? s.band : s.lastBand;
    if (!band.Recreate(s.width, rows, 32)) return false;
    const bool direct =
        rowBytes % kRowAlignment == 0 &&
        reinterpret_cast<uintptr_t>(band.bits()) % kDestinationAlignment == 0;
    const size_t bandBytes =
        static_cast<size_t>(alignedStride) * static_cast<size_t>(bandRows) + kRowAlignment;
    uint8_t* out = direct ? band.bits() : s.converted.Hold(bandBytes);
    if (out == nullptr) return false;
    const int64_t stride = direct ? rowBytes : alignedStride;
    if (!ConvertBand(frame, setup, first, rows, out, stride)) return false;
    if (setup.grey && !setup.fullRange) ExpandLimitedRange(out, stride, s.width, rows);
    if (s.mirrored) MirrorRows(out, stride, s.width, rows);
    if (!direct) {
      for (int32_t j = 0; j < rows; ++j) {
        std::memcpy(band.bits() + static_cast<ptrdiff_t>(j) * band.stride(), out + j * stride,
                    static_cast<size_t>(rowBytes));
      }
    }
    take(band, first);
  }
  return true;
}

// One band of rows into out, top row first: rendered through the colour table, or the slice of
// the frame's scaling that holds those rows.
bool FrameConverter::ConvertBand(const AVFrame* frame, const Setup& setup, int32_t firstRow,
                                 int32_t rows, uint8_t* out, int64_t stride) {
  State& s = *state_;
  if (setup.rendering) {
    RenderRows(*s.lut, frame, firstRow, firstRow + rows, out, stride);
    return true;
  }
  if (!s.bandFrame) s.bandFrame.reset(av_frame_alloc());
  if (!s.bandFrame) return false;
  AVFrame* target = s.bandFrame.get();
  av_frame_unref(target);
  target->buf[0] = av_buffer_create(out, static_cast<size_t>(stride) * static_cast<size_t>(rows),
                                    KeepMemory, nullptr, 0);
  if (target->buf[0] == nullptr) return false;
  // The scaler writes output row r at data[0] + r * linesize[0], so the picture's rows begin
  // where the band's first row lands at out. That address lies before the band, and nothing is
  // written there: only the band's rows are asked for.
  target->data[0] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(out) -
                                               static_cast<uintptr_t>(firstRow) *
                                                   static_cast<uintptr_t>(stride));
  target->linesize[0] = static_cast<int>(stride);
  target->width = s.width;
  target->height = s.height;
  target->format = AV_PIX_FMT_BGRA;
  SwsContext* scaler = s.scaler.get();
  const bool done = sws_frame_start(scaler, target, frame) >= 0 &&
                    sws_send_slice(scaler, 0, static_cast<unsigned>(frame->height)) >= 0 &&
                    sws_receive_slice(scaler, static_cast<unsigned>(firstRow),
                                      static_cast<unsigned>(rows)) >= 0;
  sws_frame_end(scaler);
  av_frame_unref(target);
  return done;
}

void FrameConverter::RenderInParts(const AVFrame* frame, uint8_t* out, int64_t stride) const {
  const ColourLut& lut = *state_->lut;
  const int rows = frame->height;
  if (!RendersInParts() || rows <= kRenderedRowsPerPart) {
    RenderFrame(lut, frame, out, stride);
    return;
  }
  const auto parts = static_cast<size_t>((rows + kRenderedRowsPerPart - 1) / kRenderedRowsPerPart);
  rowRunner_(parts, rowThreads_, [&](size_t part) {
    const int first = static_cast<int>(part) * kRenderedRowsPerPart;
    RenderRows(lut, frame, first, std::min(first + kRenderedRowsPerPart, rows),
               out + first * stride, stride);
  });
}

// Bands rendered a group at a time, a band a thread, and handed over in order: the rows of
// the group are all the frame's rows held at once.
bool FrameConverter::RenderBandsAtOnce(const AVFrame* frame, int32_t bandRows,
                                       const BandTaker& take) {
  State& s = *state_;
  const auto group = static_cast<size_t>(rowThreads_);
  if (s.renderedBandCount < group) {
    s.renderedBands.reset(new (std::nothrow) Surface[group]);
    s.renderedBandCount = s.renderedBands ? group : 0;
    if (!s.renderedBands) return false;
  }
  Surface* const bands = s.renderedBands.get();
  for (int32_t first = 0; first < s.height;) {
    size_t count = 0;
    for (int32_t top = first; count < group && top < s.height; top += bandRows, ++count) {
      if (!bands[count].Recreate(s.width, std::min(bandRows, s.height - top), 32)) return false;
    }
    rowRunner_(count, rowThreads_, [&](size_t i) {
      Surface& band = bands[i];
      const int32_t top = first + static_cast<int32_t>(i) * bandRows;
      RenderRows(*s.lut, frame, top, top + band.height(), band.bits(), band.stride());
      if (s.mirrored) MirrorRows(band.bits(), band.stride(), s.width, band.height());
    });
    for (size_t i = 0; i < count; ++i) {
      take(bands[i], first);
      first += bands[i].height();
    }
  }
  return true;
}
