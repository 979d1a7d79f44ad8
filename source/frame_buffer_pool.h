// The picture buffers of every decoder of one video, in one pool.
//
// FFmpeg gives each decoder a pool of its own, which keeps every buffer its decoder ever held
// at once until the decoder is freed. The workers of a run each decode the same video, so their
// pools held the sum of their peaks; taken from one pool, a buffer one decoder lets go of (at a
// seek, or when a worker's decoder is closed) serves the next picture of another, and the
// memory is the peak of their sum. Each buffer has the size and row layout FFmpeg's own
// allocator gives the picture, and is zeroed when it is first made, as FFmpeg's are.
//
// Included by the frame source's .cpp files only: it holds FFmpeg types.
#pragma once

#include <cstddef>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

class FrameBufferPool {
 public:
  FrameBufferPool() = default;
  ~FrameBufferPool();  // buffers still out are freed as they come back
  FrameBufferPool(const FrameBufferPool&) = delete;
  FrameBufferPool& operator=(const FrameBufferPool&) = delete;

  // Makes decoder, before it is opened, take its pictures from this pool, which must outlive
  // it. Pictures the pool does not hold (another size or format than the first it was asked
  // for, palettes, decoders that cannot take outside buffers) come from FFmpeg's own allocator.
  void Serve(AVCodecContext* decoder);

  // The plane layout FFmpeg's own allocator gives a picture of format, width x height, decoded
  // by decoder: each plane's row length and buffer size (0 past the last plane). False when
  // the format has no such layout.
  struct Layout {
    int linesize[4] = {};
    size_t bytes[4] = {};
  };
  static bool LayoutFor(const AVCodecContext* decoder, AVPixelFormat format, int width, int height,
                        Layout& layout);

 private:
  static int GetBuffer(AVCodecContext* decoder, AVFrame* frame, int flags);
  // Fills frame's planes from the pool when it holds pictures of frame's kind; false otherwise.
  bool Fill(const AVCodecContext* decoder, AVFrame* frame);

  std::mutex mutex_;  // guards the choice of the kind; the pools are safe on any thread
  bool chosen_ = false;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  AVCodecID codec_ = AV_CODEC_ID_NONE;
  Layout layout_;
  AVBufferPool* pools_[4] = {};
};
