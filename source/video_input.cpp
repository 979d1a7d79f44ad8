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
// Packets of other streams that may come before the video's first, for a reader that opens
// without probing; past them it probes.
constexpr int kMaxPacketsBeforeVideo = 4096;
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
  const int result = OpenMediaFormat(*file, interrupt, probe, reader, format, refusal);
  if (result < 0) return result;
  untouched = true;
  if (!packet) packet.reset(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  return 0;
}

void VideoInput::DiscardOtherStreams() {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == facts.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

bool VideoInput::ChooseStream(size_t choice) {
  const std::vector<int> candidates = VideoStreamCandidates(*format);
  if (choice >= candidates.size()) return false;
  facts.stream = candidates[choice];
  DiscardOtherStreams();
  facts.timeBase = format->streams[facts.stream]->time_base;
  return facts.timeBase.num > 0 && facts.timeBase.den > 0;
}

bool VideoInput::ReadUpToStream(int stream) {
  int errors = 0;
  for (int packets = 0; packets < kMaxPacketsBeforeVideo;) {
    const int result = ReadPacket();
    if (result < 0) {
      if (result == AVERROR_EOF || ++errors > kMaxReadErrors) return false;
      continue;
    }
    errors = 0;
    ++packets;
    const bool found = packet->stream_index == stream;
    av_packet_unref(packet.get());
    if (found) return true;
  }
  return false;
}

bool VideoInput::AdoptStreamOf(const VideoInput& primary, int codec) {
  const StreamFacts& shared = primary.facts;
  if (format->iformat != primary.format->iformat ||
      static_cast<unsigned>(shared.stream) >= format->nb_streams) {
    return false;
  }
  const AVStream* st = format->streams[shared.stream];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->codecpar->codec_id != codec ||
      av_cmp_q(st->time_base, shared.timeBase) != 0) {
    return false;
  }
  facts = shared;
  DiscardOtherStreams();
  return true;
}

void VideoInput::MeasureGeometry() {
  AVStream* st = format->streams[facts.stream];
  facts.codedWidth = st->codecpar->width;
  facts.codedHeight = st->codecpar->height;
  facts.scaledWidth = facts.codedWidth;
  const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), st, nullptr);
  if (aspect.num > 0 && aspect.den > 0) {
    // A ratio beyond 1:16 or 16:1 is taken for damage, not for the shape of the picture.
    const double ratio = av_q2d(aspect);
    if (ratio >= 1.0 / 16 && ratio <= 16) {
      const int64_t width = av_rescale(facts.codedWidth, aspect.num, aspect.den);
      facts.scaledWidth = static_cast<int32_t>(width < 1 ? 1 : width);
    }
  }
  facts.rotation = 0;
  facts.mirrored = false;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
    int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    // A matrix that mirrors is taken as a left-right flip of the picture followed by a turn:
    // the turn is the matrix with its first column negated.
    const double determinant = static_cast<double>(values[0]) * values[4] -
                               static_cast<double>(values[1]) * values[3];
    facts.mirrored = determinant < 0;
    if (facts.mirrored) {
      values[0] = -values[0];
      values[1] = -values[1];
    }
    const double angle = av_display_rotation_get(values);
    if (std::isfinite(angle)) {
      const long quarter = std::lround(angle / 90.0);
      facts.rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
    }
  }
  const bool sideways = facts.rotation == 90 || facts.rotation == 270;
  facts.shownWidth = sideways ? facts.codedHeight : facts.scaledWidth;
  facts.shownHeight = sideways ? facts.scaledWidth : facts.codedHeight;
}

// A duration guessed from the bit rate is not taken.
int64_t VideoInput::StatedDuration(bool& own) const {
  const AVStream* st = format->streams[facts.stream];
  const bool guessed = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  // ASF states one duration for every stream, the longest.
  own = !guessed && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
        std::strcmp(format->iformat->name, "asf") != 0;
  if (!guessed && st->duration != AV_NOPTS_VALUE && st->duration > 0) return st->duration;
  if (!guessed && format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    return av_rescale_q(format->duration, AV_TIME_BASE_Q, facts.timeBase);
  }
  return AV_NOPTS_VALUE;
}

void VideoInput::Account(PacketScan& scan, const PacketRecord& record, bool clockMayJump) {
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, facts.timeBase);
  ++scan.packets;
  if (record.pts == AV_NOPTS_VALUE) scan.everyTimed = false;
  const int64_t length = record.duration > 0 ? record.duration : facts.frameTicks;
  const int64_t ts = record.pts != AV_NOPTS_VALUE ? record.pts : record.dts;
  const int64_t order = record.dts != AV_NOPTS_VALUE ? record.dts : record.pts;
  // Decoding times only grow within a run: one that goes back, or leaps ahead further than any
  // pause in a recording, starts a new run.
  if (clockMayJump && order != AV_NOPTS_VALUE && scan.lastOrder != AV_NOPTS_VALUE &&
      record.position >= 0 &&
      (order < Subtract(scan.lastOrder, second) ||
       order > Add(scan.lastOrder, kMaxClockLeap * second))) {
    scan.found.push_back(PacketScan::Run{record.position});
  }
  if (order != AV_NOPTS_VALUE) scan.lastOrder = order;
  PacketScan::Run& run = scan.found.back();
  if (ts != AV_NOPTS_VALUE) {
    if (run.first == AV_NOPTS_VALUE || ts < run.first) run.first = ts;
    if (run.end == AV_NOPTS_VALUE || Add(ts, length) > run.end) run.end = Add(ts, length);
  }
  scan.counted = Add(scan.counted, length);
  if (!clockMayJump) return;
  if (record.key && record.pts != AV_NOPTS_VALUE) {
    if (record.position >= 0) {
      scan.keyPackets.push_back(KeyPacket{record.position, record.pts});
      scan.keyRuns.push_back(scan.found.size() - 1);
    }
    scan.tail.clear();
    scan.untimed = false;
  }
  if (record.pts == AV_NOPTS_VALUE) scan.untimed = true;
}

void VideoInput::ScanPackets(PacketScan& scan, bool clockMayJump) {
  int errors = 0;
  for (;;) {
    const int result = ReadPacket();
    if (result < 0) {
      if (result == AVERROR_EOF || ++errors > kMaxReadErrors) break;
      continue;
    }
    errors = 0;
    if (packet->stream_index == facts.stream) {
      Account(scan, RecordOf(*packet), clockMayJump);
      if (clockMayJump) MovePacketTo(scan.tail);
    }
    av_packet_unref(packet.get());
  }
}

// One timeline: each run placed right after the one before, so the file plays through.
int64_t VideoInput::JoinRuns(const PacketScan& scan) {
  const std::vector<PacketScan::Run>& found = scan.found;
  facts.runs.resize(found.size());
  for (size_t r = 0; r < found.size(); ++r) {
    facts.runs[r].start = found[r].start;
    if (r == 0 || found[r].first == AV_NOPTS_VALUE) continue;
    const int64_t previousEnd = found[r - 1].end != AV_NOPTS_VALUE
                                    ? Add(found[r - 1].end, facts.runs[r - 1].shift)
                                    : Add(found[r - 1].first, facts.runs[r - 1].shift);
    facts.runs[r].shift = Subtract(previousEnd, found[r].first);
  }
  for (size_t k = 0; k < scan.keyPackets.size(); ++k) {
    facts.keys.push_back(
        KeyPacket{scan.keyPackets[k].position, Add(scan.keyPackets[k].time, facts.runs[scan.keyRuns[k]].shift)});
  }
  std::stable_sort(facts.keys.begin(), facts.keys.end(),
                   [](const KeyPacket& a, const KeyPacket& b) { return a.time < b.time; });
  currentRun = facts.runs.size() - 1;
  return found.back().end != AV_NOPTS_VALUE ? Add(found.back().end, facts.runs.back().shift) : found.back().end;
}

bool VideoInput::MeasureRange(std::deque<Packet>& untimedTail, bool& readThrough) {
  readThrough = false;
  untimedTail.clear();
  const AVRational rate = av_guess_frame_rate(format.get(), format->streams[facts.stream], nullptr);
  facts.frameTicks = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), facts.timeBase) : 1;
  if (facts.frameTicks < 1) facts.frameTicks = 1;

  bool ownDuration = false;
  int64_t duration = StatedDuration(ownDuration);
  facts.firstPts = format->streams[facts.stream]->start_time;
  // In a format whose clock may jump (transport and program streams), the stated duration
  // covers one run of the clock at most and ends at the last time stamp: every packet is read.
  const bool clockMayJump = (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
  if (!clockMayJump && facts.firstPts != AV_NOPTS_VALUE && duration != AV_NOPTS_VALUE) {
    if (ownDuration) {
      facts.latest = ToMediaTime(duration, facts.timeBase);
      return true;
    }
    // The container's duration covers its longest stream, and in Matroska it counts from 0:
    // the video's own end is read from its last packets, the stated end being the fallback.
    readThrough = true;
    const std::optional<int64_t> end = LearnEnd(Add(facts.firstPts, duration));
    if (end) facts.endPts = *end;
    facts.latest = ToMediaTime(end ? Subtract(*end, facts.firstPts) : duration, facts.timeBase);
    return true;
  }
  if (clockMayJump) duration = AV_NOPTS_VALUE;
  readThrough = true;

  PacketScan scan;
  // A stream of many clocks is read in parts side by side when that gives what one reading
  // through gives; otherwise, or for another stream, it is read through here.
  if (!clockMayJump || !ScanInParts(scan)) ScanPackets(scan, clockMayJump);
  if (scan.packets == 0) return false;
  int64_t end = scan.found.size() > 1 ? JoinRuns(scan) : scan.found.back().end;
  // One run: its key frames are sought by their place in the file too. Searched by time stamp,
  // a seek into a damaged stretch can land on a packet the demuxer makes of the damage (a key
  // frame's picture under another frame's time) that a reading through never meets, so a grab
  // would show another frame after a seek than when decoding on to it.
  if (scan.found.size() == 1) {
    facts.keys = scan.keyPackets;
    std::stable_sort(facts.keys.begin(), facts.keys.end(),
                     [](const KeyPacket& a, const KeyPacket& b) { return a.time < b.time; });
  }
  facts.packetsTimed = clockMayJump && scan.everyTimed && KeysByPlace();
  if (facts.firstPts == AV_NOPTS_VALUE) facts.firstPts = scan.found[0].first;
  if (facts.firstPts == AV_NOPTS_VALUE) {
    // Nothing carries a time: frames are timed by counting them from the start.
    facts.countTimes = true;
    facts.firstPts = 0;
    end = scan.counted;
  } else if (scan.untimed) {
    untimedTail = std::move(scan.tail);
  }
  if (duration == AV_NOPTS_VALUE) {
    duration = Subtract(end, facts.firstPts);
    if (!facts.countTimes) facts.endPts = end;
  }
  facts.latest = ToMediaTime(duration, facts.timeBase);
  return true;
}

void VideoInput::ExtendRangeTo(int64_t end) {
  facts.latest = std::max(facts.latest, ToMediaTime(Subtract(end, facts.firstPts), facts.timeBase));
  if (facts.endPts != AV_NOPTS_VALUE) facts.endPts = std::max(facts.endPts, end);
}

void VideoInput::StartAtFirstShown(int64_t firstShown) {
  if (facts.countTimes || firstShown <= facts.firstPts) return;
  facts.firstPts = firstShown;
  // A range measured to an end in time ends there still: frames before the first that can be
  // shown (a recording that starts inside a group of pictures) are not part of it.
  if (facts.endPts != AV_NOPTS_VALUE) {
    facts.latest = ToMediaTime(Subtract(facts.endPts, facts.firstPts), facts.timeBase);
  }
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
  const bool byBytes = facts.countTimes || (format->iformat->flags & AVFMT_TS_DISCONT) ||
                       (format->iformat->flags & AVFMT_GENERIC_INDEX);
  const bool byteSeek = !(format->iformat->flags & AVFMT_NO_BYTE_SEEK);
  bool done = byBytes && byteSeek &&
              avformat_seek_file(format.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0;
  if (!done && !facts.countTimes) {
    done = av_seek_frame(format.get(), facts.stream, facts.firstPts, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  if (!done && byteSeek) {
    done = avformat_seek_file(format.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0;
  }
  if (done) return true;
  const AVCodecID codec = format->streams[facts.stream]->codecpar->codec_id;
  format.reset();
  if (Open() != 0 || static_cast<unsigned>(facts.stream) >= format->nb_streams ||
      format->streams[facts.stream]->codecpar->codec_id != codec) {
    format.reset();  // nothing more can be read: every later grab fails
    return false;
  }
  DiscardOtherStreams();
  return true;
}

bool VideoInput::SeekToKeyFrameBefore(int64_t ts) {
  untouched = false;
  if (KeysByPlace()) {
    // The times of one run recur in another, so the key frame is found by its place in the file.
    const KeyPacket* key = KeyBefore(ts);
    if (key == nullptr || avformat_seek_file(format.get(), -1, key->position, key->position,
                                             key->position, AVSEEK_FLAG_BYTE) < 0) {
      return false;
    }
    if (!facts.runs.empty()) currentRun = RunAt(key->position);
    return true;
  }
  return av_seek_frame(format.get(), facts.stream, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

int VideoInput::ReadPacket() {
  untouched = false;
  const int result = av_read_frame(format.get(), packet.get());
  if (result >= 0 && !facts.runs.empty() && packet->pos >= 0) currentRun = RunAt(packet->pos);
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
  if (KeysByPlace()) {
    const KeyPacket* key = KeyBefore(target);
    if (key == nullptr) return {};
    return key->time;
  }
  AVStream* st = format->streams[facts.stream];
  const int entries = avformat_index_get_entries_count(st);
  if (entries <= 0) return {};
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, facts.timeBase);
  const int64_t indexed = Subtract(target, facts.indexLead);
  const int64_t lastIndexed = avformat_index_get_entry(st, entries - 1)->timestamp;
  if (Add(lastIndexed, second) < indexed && !IndexReachesEnd(lastIndexed, indexed)) return {};
  const int found = av_index_search_timestamp(st, indexed, AVSEEK_FLAG_BACKWARD);
  if (found < 0) return {};
  return Add(avformat_index_get_entry(st, found)->timestamp, facts.indexLead);
}

// Past the last key frame in the index there may be others that it does not hold, unless the
// facts.stream ends within the longest distance between two key frames that it does hold: an index
// of every key frame (Matroska's cues) then covers the facts.stream to its end. Two such distances
// at least are asked for, and an indexed time a second past the facts.stream's end is covered by
// nothing.
bool VideoInput::IndexReachesEnd(int64_t lastIndexed, int64_t indexed) const {
  AVStream* st = format->streams[facts.stream];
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
  const int64_t end = Subtract(TargetOf(facts.latest), facts.indexLead);
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, facts.timeBase);
  return distances >= 2 && Subtract(end, lastIndexed) <= longest && indexed <= Add(end, second);
}

// The first frame is a key frame, the first in the index. Without such an entry, or with a
// lead beyond a second, none is taken.
void VideoInput::MeasureIndexLead(int64_t firstShown) {
  if (KeysByPlace()) return;  // the key frames were found by their shown times
  AVStream* st = format->streams[facts.stream];
  if (avformat_index_get_entries_count(st) <= 0) return;
  const AVIndexEntry* first = avformat_index_get_entry(st, 0);
  if (!(first->flags & AVINDEX_KEYFRAME)) return;
  const int64_t lead = Subtract(firstShown, first->timestamp);
  if (lead > 0 && lead <= av_rescale_q(1, AVRational{1, 1}, facts.timeBase)) facts.indexLead = lead;
}

// Of facts.keys: the last key frame shown at or before ts on the timeline; null when none is.
const KeyPacket* VideoInput::KeyBefore(int64_t ts) const {
  const auto after = std::upper_bound(facts.keys.begin(), facts.keys.end(), ts,
                                      [](int64_t t, const KeyPacket& key) { return t < key.time; });
  return after == facts.keys.begin() ? nullptr : &*(after - 1);
}

// The run of the clock that the packet at a byte position belongs to.
size_t VideoInput::RunAt(int64_t position) const {
  const auto after = std::upper_bound(
      facts.runs.begin(), facts.runs.end(), position,
      [](int64_t p, const StreamFacts::ClockRun& run) { return p < run.start; });
  return after == facts.runs.begin() ? 0 : static_cast<size_t>(after - facts.runs.begin()) - 1;
}

int64_t VideoInput::OnTimeline(int64_t ts, int64_t position) const {
  if (facts.runs.empty() || ts == AV_NOPTS_VALUE) return ts;
  return Add(ts, facts.runs[position >= 0 ? RunAt(position) : currentRun].shift);
}

int64_t VideoInput::TargetOf(int64_t position) const {
  if (position < 0) position = 0;
  // The frame at pts is shown at position exactly when
  // (pts - facts.firstPts) * facts.timeBase <= position * 100 ns, i.e. pts <= target.
  int64_t offset = av_rescale_rnd(position, facts.timeBase.den,
                                  int64_t{facts.timeBase.num} * kMediaTimePerSecond, AV_ROUND_DOWN);
  if (offset < 0) offset = INT64_MAX;  // too far to be counted: past every frame
  // Kept clear of the ends, so the seek arithmetic that follows cannot overflow.
  return std::clamp(Add(facts.firstPts, offset), INT64_MIN / 4, INT64_MAX / 4);
}
