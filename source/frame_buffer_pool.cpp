#include "source/frame_buffer_pool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <climits>

FrameBufferPool::~FrameBufferPool() {
  for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
}

void FrameBufferPool::Serve(AVCodecContext* decoder) {
  decoder->opaque = this;
  decoder->get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // GetBuffer may run on the decoder's own threads; without this FFmpeg 5 hands every call to
  // the thread that feeds the decoder, which holds frame threads back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

// As FFmpeg's own allocator lays a picture out: rows widened until every plane's row length
// is a multiple of the alignment the decoder asks for, and each plane's buffer padded.
bool FrameBufferPool::LayoutFor(const AVCodecContext* decoder, AVPixelFormat format, int width,
                                int height, Layout& layout) {
  if (width <= 0 || height <= 0) return false;
  int w = width;
  int h = height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(const_cast<AVCodecContext*>(decoder), &w, &h, align);
  int linesize[4] = {};
  for (bool aligned = false; !aligned;) {
    if (av_image_fill_linesizes(linesize, format, w) < 0 || w > INT_MAX / 2) return false;
    w += w & ~(w - 1);  // the next try doubles the lowest bit set in the width
    aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && align[i] > 0 && linesize[i] % align[i] == 0;
  }
  ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
  size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, h, lines) < 0) return false;
  const size_t padding = 16 + static_cast<size_t>(align[0]) - 1;
  for (int i = 0; i < 4; ++i) {
    if (sizes[i] > static_cast<size_t>(INT_MAX) - padding) return false;
    layout.linesize[i] = linesize[i];
    layout.bytes[i] = sizes[i] > 0 ? sizes[i] + padding : 0;
  }
  return true;
}

bool FrameBufferPool::Fill(const AVCodecContext* decoder, AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  {
    std::lock_guard lock(mutex_);
    if (!chosen_) {
      // The first picture asked for chooses the kind the pool holds; a video's decoders all
      // ask for the same one.
      chosen_ = true;
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
      Layout layout;
      if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0 ||
          format != decoder->pix_fmt ||
          !LayoutFor(decoder, format, frame->width, frame->height, layout)) {
        return false;
      }
      for (int i = 0; i < 4 && layout.bytes[i] > 0; ++i) {
        pools_[i] = av_buffer_pool_init(layout.bytes[i], av_buffer_allocz);
        if (pools_[i] == nullptr) {
          for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
          return false;
        }
      }
      layout_ = layout;
      format_ = format;
      width_ = frame->width;
      height_ = frame->height;
      codec_ = decoder->codec_id;
    }
    if (pools_[0] == nullptr || format != format_ || format != decoder->pix_fmt ||
        frame->width != width_ || frame->height != height_ || decoder->codec_id != codec_) {
      return false;
    }
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->extended_data = frame->data;
  for (int i = 0; i < 4 && pools_[i] != nullptr; ++i) {
    frame->buf[i] = av_buffer_pool_get(pools_[i]);
    if (frame->buf[i] == nullptr) {
      for (int j = 0; j < i; ++j) av_buffer_unref(&frame->buf[j]);
      return false;
    }
    frame->data[i] = frame->buf[i]->data;
    frame->linesize[i] = layout_.linesize[i];
  }
  return true;
}

int FrameBufferPool::GetBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  auto* pool = static_cast<FrameBufferPool*>(decoder->opaque);
  const bool direct = decoder->codec != nullptr &&
                      (decoder->codec->capabilities & AV_CODEC_CAP_DR1) != 0 &&
                      decoder->codec_type == AVMEDIA_TYPE_VIDEO;
  if (pool != nullptr && direct && pool->Fill(decoder, frame)) return 0;
  return avcodec_default_get_buffer2(decoder, frame, flags);
}
