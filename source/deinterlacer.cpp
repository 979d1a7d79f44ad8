#include "source/deinterlacer.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace {

struct GraphFreer {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FilterGraph = std::unique_ptr<AVFilterGraph, GraphFreer>;
using FramePointer = std::unique_ptr<AVFrame, FrameFreer>;

}  // namespace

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

  if (frame.width < 1 || frame.height < 2) return false;
  const FilterGraph graph(avfilter_graph_alloc());
  if (!graph) return false;
  // One thread: the workers already keep every core busy, and a frame takes a few milliseconds.
  graph->nb_threads = 1;
  const AVRational aspect = frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0
                                ? frame.sample_aspect_ratio
                                : AVRational{1, 1};
  char arguments[160];
  std::snprintf(arguments, sizeof arguments,
                "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=%d/%d", frame.width,
                frame.height, frame.format, aspect.num, aspect.den);
  AVFilterContext* source = nullptr;
  AVFilterContext* filter = nullptr;
  AVFilterContext* sink = nullptr;
  // Parity follows the frame's own field order; a frame not marked interlaced (mode On) is taken
  // as top field first, the more common order.
  const char* options = frame.interlaced_frame && !frame.top_field_first
                            ? "mode=frame:parity=bff:deint=all"
                            : "mode=frame:parity=tff:deint=all";
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments,
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&filter, avfilter_get_by_name("estdif"), "deinterlace", options,
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, graph.get()) < 0 ||
      avfilter_link(source, 0, filter, 0) < 0 || avfilter_link(filter, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0) {
    return false;
  }
  // The frame goes in alone and the input ends after it: the filter then makes the picture
  // from this frame's fields only.
  const FramePointer input(av_frame_clone(&frame));
  const FramePointer output(av_frame_alloc());
  if (!input || !output) return false;
  input->pts = 0;
  if (av_buffersrc_add_frame(source, input.get()) < 0 ||
      av_buffersrc_add_frame(source, nullptr) < 0 ||
      av_buffersink_get_frame(sink, output.get()) < 0) {
    return false;
  }
  if (output->width != frame.width || output->height != frame.height ||
      output->format != frame.format) {
    return false;
  }
  const int64_t pts = frame.pts;
  const int64_t bestEffort = frame.best_effort_timestamp;
  av_frame_unref(&frame);
  av_frame_move_ref(&frame, output.get());
  frame.pts = pts;
  frame.best_effort_timestamp = bestEffort;
  return true;
}
