#include "source/video_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace {

constexpr int kMaxReadErrors = 64;  // failures in a row that end the input
// A leap of the decoding time further ahead than this many seconds is a new run of the clock.
constexpr int64_t kMaxClockLeap = 10;

// Time stamps come from the file and may be anything: sums and differences saturate.
int64_t Add(int64_t a, int64_t b) { return SaturatingAdd(a, b); }
int64_t Subtract(int64_t a, int64_t b) { return SaturatingSubtract(a, b); }

}  // namespace

int64_t ToMediaTime(int64_t ticks, AVRational timeBase) {
  if (ticks <= 0) return 0;
  const int64_t time = av_rescale_q(ticks, timeBase, kMediaTimeBase);
  return time < 0 ? INT64_MAX : time;  // a result that does not fit comes back negative
}

int VideoInput::Open(bool probe) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return AVERROR(ENOMEM);
  // Lets a stop request end a read that is waiting on the file.
  context->interrupt_callback.callback = [](void* opaque) {
    return static_cast<const VideoInput*>(opaque)->Interrupted() ? 1 : 0;
  };
  context->interrupt_callback.opaque = this;
  Dictionary options;
  // A video file must not reach out to the network or run other programs through its content.
  options.Set("protocol_whitelist", "file,crypto,data");
  int result = avformat_open_input(&context, url.c_str(), nullptr, options.get());
  if (result < 0) return result;  // the context is freed by the call
  format.reset(context);
  untouched = true;
  if (!packet) packet.reset(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  if (!probe) return 0;
  result = avformat_find_stream_info(context, nullptr);
  return result < 0 ? result : 0;
}

void VideoInput::DiscardOtherStreams() {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

bool VideoInput::ChooseStream() {
  const AVCodec* codec = nullptr;
  int best = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (best >= 0 && (format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    // A cover picture is not the video: take the largest other video stream with a decoder.
    best = -1;
    int64_t bestArea = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* candidate = format->streams[i];
      const AVCodecParameters* parameters = candidate->codecpar;
      if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      if (candidate->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      if (avcodec_find_decoder(parameters->codec_id) == nullptr) continue;
      const int64_t area = int64_t{parameters->width} * parameters->height;
      if (area > bestArea) {
        bestArea = area;
        best = static_cast<int>(i);
      }
    }
  }
  if (best < 0) return false;
  stream = best;
  DiscardOtherStreams();
  timeBase = format->streams[stream]->time_base;
  return timeBase.num > 0 && timeBase.den > 0;
}

bool VideoInput::AdoptStreamOf(const VideoInput& primary, int codec) {
  if (format->iformat != primary.format->iformat ||
      static_cast<unsigned>(primary.stream) >= format->nb_streams) {
    return false;
  }
  const AVStream* st = format->streams[primary.stream];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->codecpar->codec_id != codec ||
      av_cmp_q(st->time_base, primary.timeBase) != 0) {
    return false;
  }
  stream = primary.stream;
  DiscardOtherStreams();
  timeBase = primary.timeBase;
  codedWidth = primary.codedWidth;
  codedHeight = primary.codedHeight;
  scaledWidth = primary.scaledWidth;
  shownWidth = primary.shownWidth;
  shownHeight = primary.shownHeight;
  rotation = primary.rotation;
  mirrored = primary.mirrored;
  headerTellsAll = primary.headerTellsAll;
  frameTicks = primary.frameTicks;
  firstPts = primary.firstPts;
  latest = primary.latest;
  indexLead = primary.indexLead;
  countTimes = primary.countTimes;
  runs = primary.runs;
  keys = primary.keys;
  return true;
}

void VideoInput::MeasureGeometry() {
  AVStream* st = format->streams[stream];
  codedWidth = st->codecpar->width;
  codedHeight = st->codecpar->height;
  scaledWidth = codedWidth;
  const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), st, nullptr);
  if (aspect.num > 0 && aspect.den > 0) {
    // A ratio beyond 1:16 or 16:1 is taken for damage, not for the shape of the picture.
    const double ratio = av_q2d(aspect);
    if (ratio >= 1.0 / 16 && ratio <= 16) {
      const int64_t width = av_rescale(codedWidth, aspect.num, aspect.den);
      scaledWidth = static_cast<int32_t>(width < 1 ? 1 : width);
    }
  }
  rotation = 0;
  mirrored = false;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
    int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    // A matrix that mirrors is taken as a left-right flip of the picture followed by a turn:
    // the turn is the matrix with its first column negated.
    const double determinant = static_cast<double>(values[0]) * values[4] -
                               static_cast<double>(values[1]) * values[3];
    mirrored = determinant < 0;
    if (mirrored) {
      values[0] = -values[0];
      values[1] = -values[1];
    }
    const double angle = av_display_rotation_get(values);
    if (std::isfinite(angle)) {
      const long quarter = std::lround(angle / 90.0);
      rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
    }
  }
  const bool sideways = rotation == 90 || rotation == 270;
  shownWidth = sideways ? codedHeight : scaledWidth;
  shownHeight = sideways ? scaledWidth : codedHeight;
}

// A duration guessed from the bit rate is not taken.
bool VideoInput::MeasureRange(std::deque<Packet>& untimedTail, bool& readThrough) {
  readThrough = false;
  untimedTail.clear();
  AVStream* st = format->streams[stream];
  const AVRational rate = av_guess_frame_rate(format.get(), st, nullptr);
  frameTicks = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), timeBase) : 1;
  if (frameTicks < 1) frameTicks = 1;

  const bool guessed = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  int64_t duration = AV_NOPTS_VALUE;
  if (!guessed && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    duration = st->duration;
  } else if (!guessed && format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    duration = av_rescale_q(format->duration, AV_TIME_BASE_Q, timeBase);
  }
  firstPts = st->start_time;
  // In a format whose clock may jump (transport and program streams), the stated duration
  // covers one run of the clock at most and ends at the last time stamp: every packet is read.
  const bool clockMayJump = (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
  if (!clockMayJump && firstPts != AV_NOPTS_VALUE && duration != AV_NOPTS_VALUE) {
    latest = ToMediaTime(duration, timeBase);
    return true;
  }
  if (clockMayJump) duration = AV_NOPTS_VALUE;
  readThrough = true;

  // Each run of the clock: where it starts in the file and the times it spans.
  struct Run {
    int64_t start = 0;
    int64_t first = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;
  };
  std::vector<Run> found(1);
  std::vector<KeyPacket> keyPackets;  // in file order, in the times of their run
  std::vector<size_t> keyRuns;
  // The packets from the last key frame on, for the times of frames that carry none.
  std::deque<Packet> tail;
  bool untimed = false;
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
  int64_t lastOrder = AV_NOPTS_VALUE;  // the decoding time of the packet before
  int64_t counted = 0;  // end of the packets read, by their durations
  int64_t packets = 0;
  int errors = 0;
  for (;;) {
    const int result = ReadPacket();
    if (result < 0) {
      if (result == AVERROR_EOF || ++errors > kMaxReadErrors) break;
      continue;
    }
    errors = 0;
    if (packet->stream_index == stream) {
      ++packets;
      const int64_t length = packet->duration > 0 ? packet->duration : frameTicks;
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      // Decoding times only grow within a run: one that goes back, or leaps ahead further
      // than any pause in a recording, starts a new run.
      if (clockMayJump && order != AV_NOPTS_VALUE && lastOrder != AV_NOPTS_VALUE &&
          packet->pos >= 0 &&
          (order < Subtract(lastOrder, second) || order > Add(lastOrder, kMaxClockLeap * second))) {
        found.push_back(Run{packet->pos});
      }
      if (order != AV_NOPTS_VALUE) lastOrder = order;
      Run& run = found.back();
      if (ts != AV_NOPTS_VALUE) {
        if (run.first == AV_NOPTS_VALUE || ts < run.first) run.first = ts;
        if (run.end == AV_NOPTS_VALUE || Add(ts, length) > run.end) run.end = Add(ts, length);
      }
      counted = Add(counted, length);
      if (clockMayJump) {
        if (packet->flags & AV_PKT_FLAG_KEY) {
          if (packet->pts != AV_NOPTS_VALUE && packet->pos >= 0) {
            keyPackets.push_back(KeyPacket{packet->pos, packet->pts});
            keyRuns.push_back(found.size() - 1);
          }
          tail.clear();
          untimed = false;
        }
        if (packet->pts == AV_NOPTS_VALUE) untimed = true;
        MovePacketTo(tail);
      }
    }
    av_packet_unref(packet.get());
  }
  if (packets == 0) return false;
  int64_t end = found.back().end;
  if (found.size() > 1) {
    // One timeline: each run placed right after the one before, so the file plays through.
    runs.resize(found.size());
    for (size_t r = 0; r < found.size(); ++r) {
      runs[r].start = found[r].start;
      if (r == 0 || found[r].first == AV_NOPTS_VALUE) continue;
      const int64_t previousEnd = found[r - 1].end != AV_NOPTS_VALUE
                                      ? Add(found[r - 1].end, runs[r - 1].shift)
                                      : Add(found[r - 1].first, runs[r - 1].shift);
      runs[r].shift = Subtract(previousEnd, found[r].first);
    }
    for (size_t k = 0; k < keyPackets.size(); ++k) {
      keys.push_back(
          KeyPacket{keyPackets[k].position, Add(keyPackets[k].time, runs[keyRuns[k]].shift)});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyPacket& a, const KeyPacket& b) { return a.time < b.time; });
    if (found.back().end != AV_NOPTS_VALUE) end = Add(found.back().end, runs.back().shift);
    currentRun = runs.size() - 1;
  }
  if (firstPts == AV_NOPTS_VALUE) firstPts = found[0].first;
  if (firstPts == AV_NOPTS_VALUE) {
    // Nothing carries a time: frames are timed by counting them from the start.
    countTimes = true;
    firstPts = 0;
    end = counted;
  } else if (untimed) {
    untimedTail = std::move(tail);
  }
  if (duration == AV_NOPTS_VALUE) duration = Subtract(end, firstPts);
  latest = ToMediaTime(duration, timeBase);
  return true;
}

void VideoInput::ExtendRangeTo(int64_t end) {
  latest = std::max(latest, ToMediaTime(Subtract(end, firstPts), timeBase));
}

// A seek to the first time stamp, else to byte 0, else the file is opened again (an input that
// cannot seek).
bool VideoInput::Rewind() {
  currentRun = 0;
  // No seek where the input already stands at its start: some inputs cannot seek there (the
  // image demuxer gives no packet of a lone JPEG picture after a seek). Matroska reads its index
  // of key frames at the first seek, so there the seek is made, and the index is known from the
  // open on.
  if (untouched && std::strncmp(format->iformat->name, "matroska", 8) != 0) return true;
  // Streams without an index of their own (transport streams, bare elementary streams) are
  // searched by time stamp from the middle, which can land past the first key frame: their
  // start is byte 0.
  const bool byBytes = countTimes || (format->iformat->flags & AVFMT_TS_DISCONT) ||
                       (format->iformat->flags & AVFMT_GENERIC_INDEX);
  const bool byteSeek = !(format->iformat->flags & AVFMT_NO_BYTE_SEEK);
  bool done = byBytes && byteSeek &&
              avformat_seek_file(format.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0;
  if (!done && !countTimes) {
    done = av_seek_frame(format.get(), stream, firstPts, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  if (!done && byteSeek) {
    done = avformat_seek_file(format.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0;
  }
  if (done) return true;
  const AVCodecID codec = format->streams[stream]->codecpar->codec_id;
  format.reset();
  if (Open() != 0 || static_cast<unsigned>(stream) >= format->nb_streams ||
      format->streams[stream]->codecpar->codec_id != codec) {
    format.reset();  // nothing more can be read: every later grab fails
    return false;
  }
  DiscardOtherStreams();
  return true;
}

bool VideoInput::SeekToKeyFrameBefore(int64_t ts) {
  untouched = false;
  if (!runs.empty()) {
    // The times of one run recur in another, so the key frame is found by its place in the file.
    const KeyPacket* key = KeyBefore(ts);
    if (key == nullptr || avformat_seek_file(format.get(), -1, key->position, key->position,
                                             key->position, AVSEEK_FLAG_BYTE) < 0) {
      return false;
    }
    currentRun = RunAt(key->position);
    return true;
  }
  return av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

int VideoInput::ReadPacket() {
  untouched = false;
  const int result = av_read_frame(format.get(), packet.get());
  if (result >= 0 && !runs.empty() && packet->pos >= 0) currentRun = RunAt(packet->pos);
  return result;
}

void VideoInput::MovePacketTo(std::deque<Packet>& list) {
  Packet copy(av_packet_alloc());
  if (!copy) return;
  av_packet_move_ref(copy.get(), packet.get());
  list.push_back(std::move(copy));
}

// An index of every frame ends a few frames before the last one is shown, so an index that
// ends within a second of target reaches it; one that grows as the file is read ends far
// earlier.
std::optional<int64_t> VideoInput::IndexedKeyFrame(int64_t target) const {
  if (!runs.empty()) {
    const KeyPacket* key = KeyBefore(target);
    if (key == nullptr) return {};
    return key->time;
  }
  AVStream* st = format->streams[stream];
  const int entries = avformat_index_get_entries_count(st);
  if (entries <= 0) return {};
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
  const int64_t indexed = Subtract(target, indexLead);
  const int64_t lastIndexed = avformat_index_get_entry(st, entries - 1)->timestamp;
  if (Add(lastIndexed, second) < indexed && !IndexReachesEnd(lastIndexed, indexed)) return {};
  const int found = av_index_search_timestamp(st, indexed, AVSEEK_FLAG_BACKWARD);
  if (found < 0) return {};
  return Add(avformat_index_get_entry(st, found)->timestamp, indexLead);
}

// Past the last key frame in the index there may be others that it does not hold, unless the
// stream ends within the longest distance between two key frames that it does hold: an index
// of every key frame (Matroska's cues) then covers the stream to its end. Two such distances
// at least are asked for, and an indexed time a second past the stream's end is covered by
// nothing.
bool VideoInput::IndexReachesEnd(int64_t lastIndexed, int64_t indexed) const {
  AVStream* st = format->streams[stream];
  const int entries = avformat_index_get_entries_count(st);
  int64_t previous = 0;
  int64_t longest = 0;
  int distances = -1;
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(st, i);
    if (!(entry->flags & AVINDEX_KEYFRAME)) continue;
    if (distances >= 0) longest = std::max(longest, Subtract(entry->timestamp, previous));
    previous = entry->timestamp;
    ++distances;
  }
  const int64_t end = Subtract(TargetOf(latest), indexLead);
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
  return distances >= 2 && Subtract(end, lastIndexed) <= longest && indexed <= Add(end, second);
}

// The first frame is a key frame, the first in the index. Without such an entry, or with a
// lead beyond a second, none is taken.
void VideoInput::MeasureIndexLead(int64_t firstShown) {
  if (!runs.empty()) return;  // the key frames were found by their shown times
  AVStream* st = format->streams[stream];
  if (avformat_index_get_entries_count(st) <= 0) return;
  const AVIndexEntry* first = avformat_index_get_entry(st, 0);
  if (!(first->flags & AVINDEX_KEYFRAME)) return;
  const int64_t lead = Subtract(firstShown, first->timestamp);
  if (lead > 0 && lead <= av_rescale_q(1, AVRational{1, 1}, timeBase)) indexLead = lead;
}

// With runs: the last key frame shown at or before ts on the timeline; null when none is.
const KeyPacket* VideoInput::KeyBefore(int64_t ts) const {
  const auto after = std::upper_bound(keys.begin(), keys.end(), ts,
                                      [](int64_t t, const KeyPacket& key) { return t < key.time; });
  return after == keys.begin() ? nullptr : &*(after - 1);
}

// The run of the clock that the packet at a byte position belongs to.
size_t VideoInput::RunAt(int64_t position) const {
  const auto after = std::upper_bound(
      runs.begin(), runs.end(), position,
      [](int64_t p, const ClockRun& run) { return p < run.start; });
  return after == runs.begin() ? 0 : static_cast<size_t>(after - runs.begin()) - 1;
}

int64_t VideoInput::OnTimeline(int64_t ts, int64_t position) const {
  if (runs.empty() || ts == AV_NOPTS_VALUE) return ts;
  return Add(ts, runs[position >= 0 ? RunAt(position) : currentRun].shift);
}

int64_t VideoInput::TargetOf(int64_t position) const {
  if (position < 0) position = 0;
  // The frame at pts is shown at position exactly when
  // (pts - firstPts) * timeBase <= position * 100 ns, i.e. pts <= target.
  int64_t offset = av_rescale_rnd(position, timeBase.den,
                                  int64_t{timeBase.num} * kMediaTimePerSecond, AV_ROUND_DOWN);
  if (offset < 0) offset = INT64_MAX;  // too far to be counted: past every frame
  // Kept clear of the ends, so the seek arithmetic that follows cannot overflow.
  return std::clamp(Add(firstPts, offset), INT64_MIN / 4, INT64_MAX / 4);
}
