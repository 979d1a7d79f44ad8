// How long the video stream really lasts where the container states only its own duration.
#include "source/video_input.h"

namespace {

constexpr int kMaxReadErrors = 64;  // failures in a row that end the reading

}  // namespace

std::optional<int64_t> VideoInput::ReadVideoEnd() {
  std::optional<int64_t> end;
  int errors = 0;
  for (;;) {
    const int result = ReadPacket();
    if (result < 0) {
      if (result == AVERROR_EOF || ++errors > kMaxReadErrors || Interrupted()) break;
      continue;
    }
    errors = 0;
    if (packet->stream_index == facts.stream) {
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) {
        const int64_t length = packet->duration > 0 ? packet->duration : facts.frameTicks;
        const int64_t packetEnd = SaturatingAdd(ts, length);
        if (!end || packetEnd > *end) end = packetEnd;
      }
    }
    av_packet_unref(packet.get());
  }
  return end;
}

// A seek lands at a key frame at or before its target, so reading from there to the end of the
// file meets every later packet of the video; a target past the video's end (a sound track
// that runs on) can land where only other streams follow, and the next try looks further back.
std::optional<int64_t> VideoInput::LearnEnd(int64_t statedEnd) {
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, facts.timeBase);
  const auto further = [&](int64_t lookBack) {
    return lookBack == 0 ? second : SaturatingAdd(SaturatingAdd(lookBack, lookBack), SaturatingAdd(lookBack, lookBack));
  };
  for (int64_t lookBack = 0;; lookBack = further(lookBack)) {
    const int64_t target = SaturatingSubtract(statedEnd, lookBack);
    if (target <= facts.firstPts || Interrupted()) break;
    untouched = false;
    if (av_seek_frame(format.get(), facts.stream, target, AVSEEK_FLAG_BACKWARD) < 0) break;
    if (const std::optional<int64_t> end = ReadVideoEnd()) return end;
  }
  if (Interrupted() || !Rewind()) return {};
  untouched = false;
  return ReadVideoEnd();
}
