/*
 * Decides from a frame's colour tags whether it must go through a colour table, and feeds such
 * frames to one. NeedsRendering turns the tags into a VideoColour, filling gaps from the
 * primaries, the picture size and a peak the caller supplies. RenderRows then hands the planes to
 * a ColourLut, relying on NeedsRendering having accepted the pixel format. The StatedPeakNits
 * overloads read the peak brightness from a frame or from a stream, and share PeakOf for the order
 * of preference.
 */
#include "source/video_colour.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include "source/raw_value.h"

namespace {

// Planar Y'CbCr with one sample per byte, or per two little-endian bytes, in the low bits.
bool IsReadablePlanar(const AVPixFmtDescriptor* d) {
  if (d == nullptr || d->nb_components < 3 || (d->flags & AV_PIX_FMT_FLAG_RGB) ||
      !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_FLOAT) ||
      (d->flags & AV_PIX_FMT_FLAG_PAL) || (d->flags & AV_PIX_FMT_FLAG_BITSTREAM)) {
    return false;
  }
  const int depth = d->comp[0].depth;
  // Byte order matters only above 8 bits, where big-endian samples are turned down.
  if (depth < 1 || depth > 16 || (depth > 8 && (d->flags & AV_PIX_FMT_FLAG_BE))) return false;
  for (int i = 0; i < 3; ++i) {
    const AVComponentDescriptor& c = d->comp[i];
    // Each component needs a plane of its own, which rules out NV12 with its interleaved chroma. A
    // zero shift rules out P010, whose 10 bits sit at the top of the word; yuv420p10le passes with
    // shift 0 and step 2. A fourth component, alpha, is not looked at.
    if (c.plane != i || c.depth != depth || c.shift != 0 || c.offset != 0 ||
        c.step != (depth > 8 ? 2 : 1)) {
      return false;
    }
  }
  return true;
}

// The content's own maximum is preferred over what the mastering display could show, and 0.0 means
// no peak is stated. A display luminance of 10000000/10000 gives 1000 nits; the sign checks keep a
// zero denominator out of the division.
double PeakOf(const AVContentLightMetadata* light, const AVMasteringDisplayMetadata* display) {
  if (light != nullptr && light->MaxCLL > 0) return light->MaxCLL;
  if (display != nullptr && display->has_luminance && display->max_luminance.den > 0 &&
      display->max_luminance.num > 0) {
    return av_q2d(display->max_luminance);
  }
  return 0.0;
}

}  // namespace

// Either dimension is enough: 1280x534 counts through its width, while 720x576 does not count.
bool IsHighDefinition(int32_t width, int32_t height) { return width >= 1280 || height > 576; }

bool NeedsRendering(const AVFrame* frame, double statedPeakNits, VideoColour& colour) {
  const int transfer = RawValue(frame->color_trc);
  const int primaries = RawValue(frame->color_primaries);
  const bool pq = transfer == AVCOL_TRC_SMPTE2084;
  const bool hlg = transfer == AVCOL_TRC_ARIB_STD_B67;
  const bool wide = primaries == AVCOL_PRI_BT2020 || primaries == AVCOL_PRI_SMPTE432;
  // Plain SDR without wide primaries needs no table. On this and the next false return colour is
  // left untouched.
  if (!pq && !hlg && !wide) return false;
  const AVPixFmtDescriptor* description =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!IsReadablePlanar(description)) return false;

  VideoColour c;
  // Wide primaries without an HDR transfer still get here, as SDR.
  c.transfer = pq ? Transfer::kPq : hlg ? Transfer::kHlg : Transfer::kSdr;
  // HDR comes in BT.2020 when its primaries are not tagged.
  c.primaries = primaries == AVCOL_PRI_SMPTE432 ? Primaries::kDisplayP3
                : primaries == AVCOL_PRI_BT709  ? Primaries::kBt709
                : (wide || pq || hlg)           ? Primaries::kBt2020
                                                : Primaries::kBt709;
  switch (RawValue(frame->colorspace)) {
    case AVCOL_SPC_BT709: c.kr = 0.2126; c.kb = 0.0722; break;
    case AVCOL_SPC_FCC: c.kr = 0.30; c.kb = 0.11; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: c.kr = 0.299; c.kb = 0.114; break;
    case AVCOL_SPC_SMPTE240M: c.kr = 0.212; c.kb = 0.087; break;
    // Constant luminance is rare and taken as its non-constant sibling.
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: c.kr = 0.2627; c.kb = 0.0593; break;
    default:
      // With no usable matrix tag, the primaries decide first and the picture size second. An
      // untagged PQ frame gets 0.2627 and 0.0593, and a 720x576 Display P3 frame gets 0.299 and
      // 0.114; a high definition one keeps the values VideoColour starts with.
      if (c.primaries == Primaries::kBt2020) {
        c.kr = 0.2627;
        c.kb = 0.0593;
      } else if (!IsHighDefinition(frame->width, frame->height)) {
        c.kr = 0.299;
        c.kb = 0.114;
      }
      break;
  }
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // The YUVJ pixel formats mean full range by themselves, whatever the range tag says.
  c.fullRange = RawValue(frame->color_range) == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  c.bitDepth = description->comp[0].depth;
  if (pq) {
    const double stated = StatedPeakNits(frame);
    // The frame's own metadata wins over the caller's figure. If neither states a peak, the 0.0
    // fails the range test below and the default is used; 20000 fails it as well.
    const double peak = stated > 0.0 ? stated : statedPeakNits;
    // A stated peak below reference white or above what PQ can carry is not to be believed.
    c.peakNits = peak >= kReferenceWhiteNits && peak <= 10000.0 ? peak : kDefaultHdrPeakNits;
  } else {
    c.peakNits = kDefaultHdrPeakNits;  // unused: one value, so equal tables compare equal
  }
  colour = c;
  return true;
}

void RenderFrame(const ColourLut& lut, const AVFrame* frame, uint8_t* out, ptrdiff_t outStride) {
  RenderRows(lut, frame, 0, frame->height, out, outStride);
}

// The format must be one NeedsRendering accepted: the descriptor is used without a null check and
// three planes are taken for granted. Strides are in bytes, also for samples of two bytes.
void RenderRows(const ColourLut& lut, const AVFrame* frame, int firstRow, int endRow,
                uint8_t* out, ptrdiff_t outStride) {
  const AVPixFmtDescriptor* description =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  YuvPlanes planes;
  for (int i = 0; i < 3; ++i) {
    planes.data[i] = frame->data[i];
    planes.stride[i] = frame->linesize[i];
  }
  planes.width = frame->width;
  planes.height = frame->height;
  planes.bitDepth = description->comp[0].depth;
  // The shifts are base-2 logarithms of the chroma subsampling: 1 and 1 for 4:2:0, 1 and 0 for
  // 4:2:2.
  planes.chromaShiftX = description->log2_chroma_w;
  planes.chromaShiftY = description->log2_chroma_h;
  // The planes describe the whole frame; the rows to convert are given by the range alone.
  lut.ConvertRows(planes, firstRow, endRow, out, outStride);
}

double StatedPeakNits(const AVFrame* frame) {
  const AVFrameSideData* light = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
  const AVFrameSideData* display =
      av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  // A block smaller than its structure is passed on as absent, so PeakOf does not read beyond it.
  return PeakOf(light != nullptr && light->size >= sizeof(AVContentLightMetadata)
                    ? reinterpret_cast<const AVContentLightMetadata*>(light->data)
                    : nullptr,
                display != nullptr && display->size >= sizeof(AVMasteringDisplayMetadata)
                    ? reinterpret_cast<const AVMasteringDisplayMetadata*>(display->data)
                    : nullptr);
}

// Reads the same two records from the container's stream side data, so a peak can be known before
// a frame is decoded.
double StatedPeakNits(const AVStream* stream) {
  size_t lightSize = 0;
  size_t displaySize = 0;
  const uint8_t* light =
      av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &lightSize);
  const uint8_t* display =
      av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &displaySize);
  return PeakOf(light != nullptr && lightSize >= sizeof(AVContentLightMetadata)
                    ? reinterpret_cast<const AVContentLightMetadata*>(light)
                    : nullptr,
                display != nullptr && displaySize >= sizeof(AVMasteringDisplayMetadata)
                    ? reinterpret_cast<const AVMasteringDisplayMetadata*>(display)
                    : nullptr);
}

bool IsDolbyVisionWithoutFallback(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &size);
  // A stream with no record, or one too short to read, is not reported.
  if (data == nullptr || size < sizeof(AVDOVIDecoderConfigurationRecord)) return false;
  const auto* record = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data);
  // A base layer of compatibility 0 carries the pictures in Dolby's own colour coding.
  return record->bl_present_flag && record->dv_bl_signal_compatibility_id == 0;
}
