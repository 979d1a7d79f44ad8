#include "source/frame_buffer_pool.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "source/ffmpeg_owners.h"
#include "support/frame_pattern.h"

namespace {

CodecContext OpenDecoder(AVCodecID id, AVPixelFormat format, int width, int height, int threads) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return nullptr;
  CodecContext decoder(avcodec_alloc_context3(codec));
  decoder->width = width;
  decoder->height = height;
  decoder->pix_fmt = format;
  decoder->thread_count = threads;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  decoder->pix_fmt = format;  // some decoders clear it until their first header
  return decoder;
}

// Each frame's visible samples, plane by plane, in the order the decoder gives them.
struct Decoded {
  std::vector<std::string> frames;
  std::vector<int> widths;
};

// Decodes the video of path with threads frame threads, its pictures from pool when given.
Decoded DecodeAll(const std::string& path, FrameBufferPool* pool, int threads) {
  Decoded out;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return out;
  FormatContext format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return out;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return out;
  const AVCodecParameters* parameters = format->streams[stream]->codecpar;
  CodecContext decoder(avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id)));
  avcodec_parameters_to_context(decoder.get(), parameters);
  decoder->thread_count = threads;
  decoder->thread_type = FF_THREAD_FRAME;
  if (pool != nullptr) pool->Serve(decoder.get());
  if (avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0) return out;
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  const auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      const auto fmt = static_cast<AVPixelFormat>(frame->format);
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
      std::string samples;
      for (int p = 0; p < av_pix_fmt_count_planes(fmt); ++p) {
        const int shift = p == 1 || p == 2 ? desc->log2_chroma_h : 0;
        const int rows = -(-frame->height >> shift);
        const int bytes = av_image_get_linesize(fmt, frame->width, p);
        for (int y = 0; y < rows; ++y) {
          samples.append(reinterpret_cast<const char*>(frame->data[p] + y * frame->linesize[p]),
                         static_cast<size_t>(bytes));
        }
      }
      out.frames.push_back(std::move(samples));
      out.widths.push_back(frame->width);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    receive();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  return out;
}

}  // namespace

// A picture from the pool must be laid out as the library's own allocator lays it out: the
// decoders' assembly relies on its row alignment and the padding past the last row.
TEST(FrameBufferPool, LaysPicturesOutAsTheLibraryDoes) {
  struct Kind {
    AVCodecID codec;
    AVPixelFormat format;
    int width;
    int height;
  };
  const Kind kinds[] = {
      {AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE, 3840, 2160},
      {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 160, 120},
      {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 157, 93},
      {AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 720, 576},
      {AV_CODEC_ID_VP9, AV_PIX_FMT_YUV444P12LE, 33, 17},
      {AV_CODEC_ID_FFV1, AV_PIX_FMT_GRAY16LE, 64, 48},
      {AV_CODEC_ID_FFV1, AV_PIX_FMT_YUVA444P, 1, 1},
      {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ422P, 1918, 1080},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(kind.format)) + " " + std::to_string(kind.width) +
                 "x" + std::to_string(kind.height));
    CodecContext decoder = OpenDecoder(kind.codec, kind.format, kind.width, kind.height, 1);
    ASSERT_TRUE(decoder);
    Frame frame(av_frame_alloc());
    frame->format = kind.format;
    frame->width = kind.width;
    frame->height = kind.height;
    ASSERT_EQ(avcodec_default_get_buffer2(decoder.get(), frame.get(), 0), 0);
    FrameBufferPool::Layout layout;
    ASSERT_TRUE(FrameBufferPool::LayoutFor(decoder.get(), kind.format, kind.width, kind.height, layout));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(layout.linesize[i], frame->linesize[i]) << "plane " << i;
      EXPECT_EQ(layout.bytes[i], frame->buf[i] != nullptr ? frame->buf[i]->size : 0) << "plane " << i;
    }
  }
  FrameBufferPool::Layout layout;
  CodecContext decoder = OpenDecoder(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 16, 16, 1);
  ASSERT_TRUE(decoder);
  EXPECT_FALSE(FrameBufferPool::LayoutFor(decoder.get(), AV_PIX_FMT_YUV420P, 0, 16, layout));
  EXPECT_FALSE(FrameBufferPool::LayoutFor(decoder.get(), AV_PIX_FMT_YUV420P, 1 << 30, 1 << 30, layout));
}

// Decoders on frame threads that share one pool, two at once and then others after them as a
// worker's decoder is closed and another opened, give every picture as a decoder with a pool of
// its own does: a buffer is never handed out twice, and pictures of another size than the
// pool's (a resolution change) come from the library's allocator.
TEST(FrameBufferPool, SharedDecodersGiveTheLibrarysPictures) {
  for (const char* name : {"h264.mp4", "deep.mkv", "hevc.mp4", "vp9.webm", "changing.h264"}) {
    SCOPED_TRACE(name);
    const std::string path = FixturePath(name);
    const Decoded own = DecodeAll(path, nullptr, 3);
    ASSERT_FALSE(own.frames.empty());
    FrameBufferPool pool;
    for (int threads : {3, 2, 1}) {
      Decoded shared[2];
      std::thread other([&] { shared[1] = DecodeAll(path, &pool, threads); });
      shared[0] = DecodeAll(path, &pool, threads);
      other.join();
      for (const Decoded& decoded : shared) {
        ASSERT_EQ(decoded.frames.size(), own.frames.size()) << threads << " threads";
        for (size_t f = 0; f < own.frames.size(); ++f) {
          ASSERT_EQ(decoded.widths[f], own.widths[f]) << "frame " << f;
          ASSERT_TRUE(decoded.frames[f] == own.frames[f]) << "frame " << f << ", " << threads << " threads";
        }
      }
    }
  }
}
