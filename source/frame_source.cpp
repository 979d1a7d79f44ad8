#include "source/frame_source.h"

#include <sys/stat.h>

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "imaging/error_report.h"
#include "imaging/media_time.h"
#include "source/deinterlacer.h"
#include "source/ffmpeg_owners.h"
#include "source/frame_converter.h"
#include "source/video_colour.h"

extern "C" {
#include <libavutil/display.h>
}

namespace {

constexpr AVRational kMediaTime = {1, static_cast<int>(kMediaTimePerSecond)};
constexpr int kMaxBackOffs = 8;                     // then the grab decodes from the start
constexpr int kMaxReadErrors = 64;  // failures in a row that end the input or the decoding
// No frame is shown before more than 16 frames that are decoded before it (the deepest
// reordering H.264 and HEVC allow), each frame in at most two packets (its fields).
constexpr size_t kMaxReorderPackets = 2 * 16;
// A leap of the decoding time further ahead than this many seconds is a new run of the clock.
constexpr int64_t kMaxClockLeap = 10;

// Time stamps come from the file and may be anything: sums and differences saturate.
int64_t Add(int64_t a, int64_t b) { return SaturatingAdd(a, b); }
int64_t Subtract(int64_t a, int64_t b) { return SaturatingSubtract(a, b); }

// A duration in the stream's time base as media time, never negative.
int64_t ToMediaTime(int64_t ticks, AVRational timeBase) {
  if (ticks <= 0) return 0;
  const int64_t time = av_rescale_q(ticks, timeBase, kMediaTime);
  return time < 0 ? INT64_MAX : time;  // a result that does not fit comes back negative
}

void Complain(const std::string& path, const char* reason) {
  ErrorPrint("framesheet: %s: %s\n", path.c_str(), reason);
}


}  // namespace

// A key frame's packet: where it lies in the file and when it is shown.
struct KeyPacket {
  int64_t position = 0;
  int64_t time = 0;
};

struct FrameSource::State {
  std::string path;  // as given, for messages
  std::string url;   // the path with the file protocol named, so no prefix is taken as a URL
  FormatContext format;
  CodecContext decoder;
  CodecParameters codecParameters;  // what the decoder was opened with; fixed once open
  Packet packet;
  Frame work;   // the frame being received
  Frame shown;  // the frame that answered the last grab
  Frame ahead;  // the frame after it, already decoded
  FrameConverter converter;
  // The brightest the video says it holds: HEVC says it with its key frames only, so what a
  // frame said holds for the frames after it.
  double statedPeakNits = 0.0;

  int decoderThreads = 0;
  DeinterlaceMode deinterlacing = DeinterlaceMode::Auto;
  Frame deinterlaced;  // the shown frame's picture made whole, when it is deinterlaced
  const std::atomic<bool>* interrupt = nullptr;

  int stream = -1;
  AVRational timeBase = {1, 1};
  int64_t firstPts = 0;    // the stream's first time stamp, in timeBase
  int64_t frameTicks = 1;  // one frame's duration, for frames without a time stamp
  int64_t latest = 0;      // media time
  // How far the index's time stamps run ahead of the frames' shown times at a key frame: an
  // index that counts in decoding time (MP4) gives a key frame's time before it is shown.
  int64_t indexLead = 0;  // in timeBase
  bool countTimes = false;  // the stream carries no time stamps: frames are counted from the start
  // A file whose clock jumps (recordings joined end to end) is read as one timeline: each run of
  // the clock is placed right after the one before, its times shifted by the run's shift. The
  // runs are told apart by where their packets lie in the file. None when the clock runs on
  // through the file: its times are taken as they are.
  struct ClockRun {
    int64_t start = 0;  // the byte position of the run's first packet
    int64_t shift = 0;  // in timeBase
  };
  std::vector<ClockRun> runs;
  std::vector<KeyPacket> keys;  // with runs: the key frames by their time on the timeline
  size_t currentRun = 0;        // with runs: the run of the packet read last
  // Nothing was read from the input or sought in it since it was opened: it stands at its first
  // packet (those that probing read are handed out again).
  bool untouched = false;

  int32_t codedWidth = 0;   // the decoder's picture size at open
  int32_t codedHeight = 0;
  int32_t scaledWidth = 0;  // codedWidth with the sample aspect ratio applied
  int32_t shownWidth = 0;
  int32_t shownHeight = 0;
  int rotation = 0;  // counterclockwise degrees: 0, 90, 180, 270
  // The file's header names every stream and the stream's packets carry their own times, so
  // another reader of the file needs no probing of its packets to follow this one.
  bool headerTellsAll = false;

  // Decoder position. shown and ahead are consecutive frames in presentation order.
  bool haveShown = false;
  bool haveAhead = false;
  int64_t shownPts = 0;
  int64_t aheadPts = 0;
  bool shownIsFirst = false;  // no frame precedes shown
  bool drained = false;       // the decoder gave its last frame
  bool inputEnded = false;    // the end of the input was handed to the decoder
  bool waitKey = false;       // packets before the first key frame after a seek are dropped
  // While decoding towards a target, a packet is handed over with the decoder told to skip it if
  // nothing refers to it, when a frame that is sure to be decoded lies later but not past the
  // target: then the packet's own frame can never be the one shown at the target.
  int64_t decodeTarget = INT64_MIN;  // the target of the decoding under way; none outside it
  int64_t laterDecoded = INT64_MIN;  // latest time stamp, at most the target, not skipped
  // When the next grab seeks anyway, the decoding stops at the frame shown at the target
  // instead of decoding on to the frame after it. Packets timed after the target are held
  // back; once more of them follow the last one timed at or before it than reordering allows,
  // no frame at or before the target is still to come: they are dropped and the decoder is
  // drained. The frames after shown are then unknown (cut), and only a grab at or before
  // cutTarget is served without a seek.
  bool cutting = false;
  bool cut = false;
  // Cleared for good once a frame is timed otherwise than by its packet; a cut made in the
  // same decoding is then not to be trusted.
  bool cutAllowed = true;
  int64_t cutTarget = INT64_MIN;
  std::deque<Packet> held;    // read, timed after the target, not yet handed to the decoder
  std::deque<Packet> queued;  // to be handed to the decoder before the next packet is read
  int64_t lastPts = AV_NOPTS_VALUE;

  bool Interrupted() const { return interrupt != nullptr && interrupt->load(); }
  int OpenInput(bool probe = true);
  bool ChooseStream();
  bool OpenDecoder(const AVCodecParameters* from);
  bool Follow(const State& primary);
  void MeasureGeometry();
  bool MeasureRange();
  bool Rewind();
  bool SeekTo(int64_t ts);
  void Positioned(bool atStart);
  bool ReceiveNext();
  void Send(AVPacket* p);
  void Keep(std::deque<Packet>& list);
  void ReleaseHeld();
  bool DecodeUpTo(int64_t target);
  int64_t FramePts(const AVFrame* frame);
  size_t RunAt(int64_t position) const;
  const KeyPacket* KeyBefore(int64_t ts) const;
  int64_t OnTimeline(int64_t ts, int64_t position) const;
  bool DecodeTo(int64_t target, bool stopAtShown);
  std::optional<int64_t> IndexedKeyFrame(int64_t target) const;
  void MeasureIndexLead();
  bool DecodeOnIsCheaper(int64_t target) const;
  bool SeekAndDecode(int64_t target, bool stopAtShown);
  bool DecodeFirst();
  bool Locate(int64_t target, bool stopAtShown);
  bool NextGrabSeeks(int64_t target, int64_t nextPosition) const;
  int64_t TargetOf(int64_t position) const;  // the last time stamp shown at position
  // The shown frame as it is to be converted: deinterlaced when the mode asks for it.
  const AVFrame* Presentable();
};

FrameSource::FrameSource() = default;

FrameSource::~FrameSource() { Release(); }

void FrameSource::Release() { state_.reset(); }

// Opens the input into format and, when probe is set, reads packets for the stream
// information the header may lack; an FFmpeg error code or 0.
int FrameSource::State::OpenInput(bool probe) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return AVERROR(ENOMEM);
  // Lets a stop request end a read that is waiting on the file.
  context->interrupt_callback.callback = [](void* opaque) {
    return static_cast<const State*>(opaque)->Interrupted() ? 1 : 0;
  };
  context->interrupt_callback.opaque = this;
  Dictionary options;
  // A video file must not reach out to the network or run other programs through its content.
  options.Set("protocol_whitelist", "file,crypto,data");
  int result = avformat_open_input(&context, url.c_str(), nullptr, options.get());
  if (result < 0) return result;  // the context is freed by the call
  format.reset(context);
  untouched = true;
  if (!probe) return 0;
  result = avformat_find_stream_info(context, nullptr);
  return result < 0 ? result : 0;
}

bool FrameSource::State::ChooseStream() {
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
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  timeBase = format->streams[stream]->time_base;
  return timeBase.num > 0 && timeBase.den > 0;
}

bool FrameSource::State::OpenDecoder(const AVCodecParameters* from) {
  codecParameters.reset(avcodec_parameters_alloc());
  if (!codecParameters || avcodec_parameters_copy(codecParameters.get(), from) < 0) return false;
  const AVCodec* codec = avcodec_find_decoder(codecParameters->codec_id);
  if (codec == nullptr) return false;
  const auto open = [&](int threads) {
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) return false;
    if (avcodec_parameters_to_context(decoder.get(), codecParameters.get()) < 0) return false;
    decoder->pkt_timebase = timeBase;
    decoder->thread_count = threads;  // 0: as many as FFmpeg sees fit
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    return avcodec_open2(decoder.get(), codec, nullptr) >= 0;
  };
  // A decoder whose threads cannot be started (a process or memory limit) decodes on the
  // caller's thread alone.
  if (!open(decoderThreads) && (decoderThreads == 1 || !open(1))) return false;
  packet.reset(av_packet_alloc());
  work.reset(av_frame_alloc());
  shown.reset(av_frame_alloc());
  ahead.reset(av_frame_alloc());
  return packet && work && shown && ahead;
}

// Takes the stream, the decoder's parameters, the picture geometry and the timing of primary,
// an open reader of the same file, so that both decode alike and hand out frames of one size.
bool FrameSource::State::Follow(const State& primary) {
  if (format->iformat != primary.format->iformat ||
      static_cast<unsigned>(primary.stream) >= format->nb_streams) {
    return false;
  }
  const AVStream* st = format->streams[primary.stream];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
      st->codecpar->codec_id != primary.codecParameters->codec_id ||
      av_cmp_q(st->time_base, primary.timeBase) != 0) {
    return false;
  }
  stream = primary.stream;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  timeBase = primary.timeBase;
  if (!OpenDecoder(primary.codecParameters.get())) return false;
  codedWidth = primary.codedWidth;
  codedHeight = primary.codedHeight;
  scaledWidth = primary.scaledWidth;
  shownWidth = primary.shownWidth;
  shownHeight = primary.shownHeight;
  rotation = primary.rotation;
  converter.SetSize(scaledWidth, codedHeight, rotation);
  statedPeakNits = primary.statedPeakNits;
  converter.SetStatedPeak(statedPeakNits);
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

void FrameSource::State::MeasureGeometry() {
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
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
    int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    const double angle = av_display_rotation_get(values);
    if (std::isfinite(angle)) {
      const long quarter = std::lround(angle / 90.0);
      rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
    }
  }
  const bool sideways = rotation == 90 || rotation == 270;
  shownWidth = sideways ? codedHeight : scaledWidth;
  shownHeight = sideways ? scaledWidth : codedHeight;
  converter.SetSize(scaledWidth, codedHeight, rotation);
}

// Finds the first time stamp and the duration; reads the packets to the end when the file does
// not state them (a duration guessed from the bit rate is not taken).
bool FrameSource::State::MeasureRange() {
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
  bool untimedTail = false;
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
  int64_t lastOrder = AV_NOPTS_VALUE;  // the decoding time of the packet before
  int64_t counted = 0;  // end of the packets read, by their durations
  int64_t packets = 0;
  int errors = 0;
  for (;;) {
    untouched = false;
    const int result = av_read_frame(format.get(), packet.get());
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
          untimedTail = false;
        }
        if (packet->pts == AV_NOPTS_VALUE) untimedTail = true;
        Keep(tail);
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
      keys.push_back(KeyPacket{keyPackets[k].position, Add(keyPackets[k].time, runs[keyRuns[k]].shift)});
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
  } else if (untimedTail) {
    // The last frames carry no time stamp of their own: each is timed after the frame before
    // it, as a grab times it, which only decoding them tells.
    avcodec_flush_buffers(decoder.get());
    Positioned(true);
    queued = std::move(tail);
    inputEnded = false;
    while (ReceiveNext()) {
      const int64_t pts = FramePts(work.get());
      const int64_t length = work->pkt_duration > 0 ? work->pkt_duration : frameTicks;
      if (Add(pts, length) > end) end = Add(pts, length);
    }
  }
  if (duration == AV_NOPTS_VALUE) duration = Subtract(end, firstPts);
  latest = ToMediaTime(duration, timeBase);
  return Rewind();
}

void FrameSource::State::Positioned(bool atStart) {
  av_frame_unref(shown.get());
  av_frame_unref(ahead.get());
  haveShown = haveAhead = false;
  shownIsFirst = false;
  drained = inputEnded = false;
  waitKey = !atStart;
  lastPts = AV_NOPTS_VALUE;
  laterDecoded = INT64_MIN;
  cutting = cut = false;
  held.clear();
  queued.clear();
}

// Back to the first packet: a seek to the first time stamp, else to byte 0, else the file is
// opened again (an input that cannot seek).
bool FrameSource::State::Rewind() {
  // No seek where the input already stands at its start: some inputs cannot seek there (the
  // image demuxer gives no packet of a lone JPEG picture after a seek). Matroska reads its index
  // of key frames at the first seek, so there the seek is made, and the index is known from the
  // open on.
  if (untouched && std::strncmp(format->iformat->name, "matroska", 8) != 0) {
    avcodec_flush_buffers(decoder.get());
    Positioned(true);
    currentRun = 0;
    return true;
  }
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
  if (!done) {
    const AVCodecID codec = format->streams[stream]->codecpar->codec_id;
    format.reset();
    if (OpenInput() != 0 || static_cast<unsigned>(stream) >= format->nb_streams ||
        format->streams[stream]->codecpar->codec_id != codec) {
      format.reset();  // nothing more can be read: every later grab fails
      Positioned(true);
      drained = true;
      return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      format->streams[i]->discard =
          static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
  }
  avcodec_flush_buffers(decoder.get());
  Positioned(true);
  currentRun = 0;
  return true;
}

bool FrameSource::State::SeekTo(int64_t ts) {
  untouched = false;
  if (!runs.empty()) {
    // The times of one run recur in another, so the key frame is found by its place in the file.
    const KeyPacket* key = KeyBefore(ts);
    if (key == nullptr || avformat_seek_file(format.get(), -1, key->position, key->position,
                                             key->position, AVSEEK_FLAG_BYTE) < 0) {
      return false;
    }
    currentRun = RunAt(key->position);
  } else if (av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
    return false;
  }
  avcodec_flush_buffers(decoder.get());
  Positioned(false);
  return true;
}

// With runs: the last key frame shown at or before ts on the timeline; null when none is.
const KeyPacket* FrameSource::State::KeyBefore(int64_t ts) const {
  const auto after = std::upper_bound(keys.begin(), keys.end(), ts,
                                      [](int64_t t, const KeyPacket& key) { return t < key.time; });
  return after == keys.begin() ? nullptr : &*(after - 1);
}

// The run of the clock that the packet at a byte position belongs to.
size_t FrameSource::State::RunAt(int64_t position) const {
  const auto after = std::upper_bound(
      runs.begin(), runs.end(), position,
      [](int64_t p, const ClockRun& run) { return p < run.start; });
  return after == runs.begin() ? 0 : static_cast<size_t>(after - runs.begin()) - 1;
}

// A time stamp of the packet at a byte position (-1: not known, the run of the packet read
// last) placed on the timeline.
int64_t FrameSource::State::OnTimeline(int64_t ts, int64_t position) const {
  if (runs.empty() || ts == AV_NOPTS_VALUE) return ts;
  return Add(ts, runs[position >= 0 ? RunAt(position) : currentRun].shift);
}

int64_t FrameSource::State::FramePts(const AVFrame* frame) {
  int64_t pts = countTimes ? AV_NOPTS_VALUE : frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE && !countTimes) pts = frame->pts;
  pts = OnTimeline(pts, frame->pkt_pos);
  if (pts == AV_NOPTS_VALUE) {
    const int64_t length = frame->pkt_duration > 0 ? frame->pkt_duration : frameTicks;
    pts = lastPts == AV_NOPTS_VALUE ? firstPts : Add(lastPts, length);
  }
  lastPts = pts;
  return pts;
}

// Receives the next frame in presentation order into work, feeding packets as the decoder asks.
// False when the decoder has given its last frame.
bool FrameSource::State::ReceiveNext() {
  if (drained) return false;
  int decodeErrors = 0;
  int readErrors = 0;
  for (;;) {
    if (Interrupted()) return false;
    int result = avcodec_receive_frame(decoder.get(), work.get());
    if (result >= 0) {
      if (const double peak = StatedPeakNits(work.get()); peak > 0.0) {
        statedPeakNits = peak;
        converter.SetStatedPeak(peak);
      }
      return true;
    }
    const bool again = result == AVERROR(EAGAIN);
    if (result == AVERROR_EOF || (inputEnded && again) ||
        (!again && ++decodeErrors > kMaxReadErrors)) {
      drained = true;
      return false;
    }
    if (!again) continue;  // a damaged frame: go on with the next
    // The decoder takes one packet each time it asks: first those queued, then the file's.
    if (!queued.empty()) {
      Send(queued.front().get());
      queued.pop_front();
      decodeErrors = 0;
      continue;
    }
    untouched = false;
    result = av_read_frame(format.get(), packet.get());
    if (result < 0) {
      if (result != AVERROR_EOF && ++readErrors <= kMaxReadErrors) continue;
      if (!held.empty()) {  // the file ended first: the held packets are decoded after all
        cutting = false;
        ReleaseHeld();
        continue;
      }
      avcodec_send_packet(decoder.get(), nullptr);  // the decoder hands out what it holds
      inputEnded = true;
      continue;
    }
    readErrors = 0;
    if (!runs.empty() && packet->pos >= 0) currentRun = RunAt(packet->pos);
    if (packet->stream_index == stream && (!waitKey || (packet->flags & AV_PKT_FLAG_KEY))) {
      waitKey = false;
      const int64_t pts = OnTimeline(packet->pts, packet->pos);
      if (cutting && pts == AV_NOPTS_VALUE) cutting = false;  // nothing tells where to stop
      if (cutting && pts > decodeTarget && held.size() < kMaxReorderPackets) {
        Keep(held);
      } else if (cutting && pts > decodeTarget && laterDecoded != INT64_MIN) {
        // Reordering allows no more frames at or before the target: drain the decoder.
        held.clear();
        cutting = false;
        cut = true;
        cutTarget = decodeTarget;
        avcodec_send_packet(decoder.get(), nullptr);
        inputEnded = true;
      } else if (held.empty()) {
        Send(packet.get());
      } else {  // the held packets are needed after all, and go first
        ReleaseHeld();
        Keep(queued);
      }
      decodeErrors = 0;
    }
    av_packet_unref(packet.get());
  }
}

// Hands a packet to the decoder, told to skip it if nothing refers to it when a frame that is
// sure to be decoded lies later but not past the target.
void FrameSource::State::Send(AVPacket* p) {
  const int64_t pts = OnTimeline(p->pts, p->pos);
  const bool skippable = !countTimes && pts != AV_NOPTS_VALUE && pts < laterDecoded;
  decoder->skip_frame = skippable ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (!skippable && pts != AV_NOPTS_VALUE && pts <= decodeTarget && pts > laterDecoded) {
    laterDecoded = pts;
  }
  // A packet the decoder refuses is damaged; decoding goes on with the next one.
  avcodec_send_packet(decoder.get(), p);
}

// Moves the packet just read to the end of list. Without the memory to keep it, it is lost
// as a damaged packet would be.
void FrameSource::State::Keep(std::deque<Packet>& list) {
  Packet copy(av_packet_alloc());
  if (!copy) return;
  av_packet_move_ref(copy.get(), packet.get());
  list.push_back(std::move(copy));
}

// The held packets are decoded after all, in their order, before any read later.
void FrameSource::State::ReleaseHeld() {
  for (Packet& p : held) queued.push_back(std::move(p));
  held.clear();
}

// Decodes on until shown holds the last frame at or before target and ahead the frame after it
// (or the decoder is drained). False when every frame decoded lies past target.
bool FrameSource::State::DecodeTo(int64_t target, bool stopAtShown) {
  decodeTarget = target;
  cutting = stopAtShown && cutAllowed && !countTimes;
  const bool found = DecodeUpTo(target);
  decodeTarget = INT64_MIN;
  if (cutting) {  // the frame after shown came first: decoding goes on from the held packets
    cutting = false;
    ReleaseHeld();
  }
  if (cut) {
    // What follows shown was cut off, so a frame after it is not the next one.
    av_frame_unref(ahead.get());
    haveAhead = false;
  }
  return found;
}

bool FrameSource::State::DecodeUpTo(int64_t target) {
  for (;;) {
    int64_t pts = 0;
    if (haveAhead) {
      av_frame_unref(work.get());
      av_frame_move_ref(work.get(), ahead.get());
      pts = aheadPts;
      haveAhead = false;
    } else {
      if (!ReceiveNext()) break;
      pts = FramePts(work.get());
      if (OnTimeline(work->pts, work->pkt_pos) != pts) {
        // A time the decoder worked out otherwise than from the frame's packet: where the
        // packets' times end at the target says nothing about where the frames' do.
        cutAllowed = false;
      }
    }
    if (pts <= target) {
      av_frame_unref(shown.get());
      av_frame_move_ref(shown.get(), work.get());
      shownIsFirst = false;
      shownPts = pts;
      haveShown = true;
      continue;
    }
    av_frame_move_ref(ahead.get(), work.get());
    aheadPts = pts;
    haveAhead = true;
    break;
  }
  return haveShown;
}

// The shown time of the key frame at or before target by the demuxer's index, where a seek to
// target lands; none when the index does not reach target. An index of every frame ends a few
// frames before the last one is shown, so an index that ends within a second of target reaches
// it; one that grows as the file is read ends far earlier.
std::optional<int64_t> FrameSource::State::IndexedKeyFrame(int64_t target) const {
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
  if (Add(avformat_index_get_entry(st, entries - 1)->timestamp, second) < indexed) return {};
  const int found = av_index_search_timestamp(st, indexed, AVSEEK_FLAG_BACKWARD);
  if (found < 0) return {};
  return Add(avformat_index_get_entry(st, found)->timestamp, indexLead);
}

// The lead of the index over the shown times, from the first frame: a key frame, the first
// in the index. Without such an entry, or with a lead beyond a second, none is taken.
void FrameSource::State::MeasureIndexLead() {
  if (!runs.empty()) return;  // the key frames were found by their shown times
  AVStream* st = format->streams[stream];
  if (avformat_index_get_entries_count(st) <= 0) return;
  const AVIndexEntry* first = avformat_index_get_entry(st, 0);
  if (!(first->flags & AVINDEX_KEYFRAME)) return;
  const int64_t lead = Subtract(shownPts, first->timestamp);
  if (lead > 0 && lead <= av_rescale_q(1, AVRational{1, 1}, timeBase)) indexLead = lead;
}

// Whether decoding on from the decoder's position reaches target sooner than a seek would: a
// seek lands on the key frame at or before target, no better when that key frame is behind us.
bool FrameSource::State::DecodeOnIsCheaper(int64_t target) const {
  if (countTimes) return true;
  const int64_t here = haveAhead ? aheadPts : shownPts;
  if (const std::optional<int64_t> key = IndexedKeyFrame(target)) return *key <= here;
  // Without an index that reaches the target, decode on across a short distance only.
  return Subtract(target, here) <= av_rescale_q(2, AVRational{1, 1}, timeBase);
}

bool FrameSource::State::SeekAndDecode(int64_t target, bool stopAtShown) {
  int64_t backOff = 0;
  for (int attempt = 0;; ++attempt) {
    const int64_t ts = Subtract(target, backOff);
    bool atStart = countTimes || attempt > kMaxBackOffs || ts <= firstPts;
    if (!atStart && !SeekTo(ts)) atStart = true;
    if (atStart && !Rewind()) return false;
    if (DecodeTo(target, stopAtShown)) return true;
    if (atStart) {
      if (!haveAhead) return false;  // not one frame in the whole stream
      // Target lies before the first frame: the first frame is shown.
      av_frame_unref(shown.get());
      av_frame_move_ref(shown.get(), ahead.get());
      shownPts = aheadPts;
      haveShown = true;
      shownIsFirst = true;
      haveAhead = false;
      if (ReceiveNext()) {
        aheadPts = FramePts(work.get());
        av_frame_move_ref(ahead.get(), work.get());
        haveAhead = true;
      }
      return true;
    }
    // The seek landed past target (an index that points too late): go further back.
    const int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
    backOff = backOff == 0 ? second : backOff * 2;
    if (backOff > INT64_MAX / 4 || Subtract(target, firstPts) < backOff) {
      backOff = Subtract(target, firstPts);
    }
  }
}

// Puts the first frame into shown, without the one after it: a grab decodes on from there.
bool FrameSource::State::DecodeFirst() {
  if (!Rewind() || !ReceiveNext()) return false;
  shownPts = FramePts(work.get());
  av_frame_move_ref(shown.get(), work.get());
  haveShown = true;
  shownIsFirst = true;
  return true;
}

// Puts the frame shown at target into shown.
bool FrameSource::State::Locate(int64_t target, bool stopAtShown) {
  if (!format) return false;
  if (haveShown) {
    const bool notBefore = target >= shownPts || shownIsFirst;
    if (cut) {
      // Only what was known at the cut: shown is the frame up to the target decoded then.
      if (notBefore && target <= cutTarget) return true;
      return SeekAndDecode(target, stopAtShown);
    }
    const bool beforeNext = haveAhead ? target < aheadPts : drained;
    if (notBefore && beforeNext) return true;
    if (target >= shownPts && (haveAhead || !drained) && DecodeOnIsCheaper(target) &&
        DecodeTo(target, stopAtShown)) {
      return true;
    }
  }
  return SeekAndDecode(target, stopAtShown);
}

// Whether the grab after one at target seeks anyway: none follows, or the key frame where a
// seek to the next position lands lies past target.
bool FrameSource::State::NextGrabSeeks(int64_t target, int64_t nextPosition) const {
  if (nextPosition == kNoNextGrab) return true;
  if (countTimes) return false;
  const std::optional<int64_t> key = IndexedKeyFrame(TargetOf(nextPosition));
  return key && *key > target;
}

int FrameSource::Open(const char* path) { return OpenFile(path, nullptr); }

int FrameSource::OpenAlongside(const FrameSource& primary) {
  if (!primary.state_) return 0;
  deinterlacing_ = primary.deinterlacing_;
  return OpenFile(primary.state_->path.c_str(), primary.state_.get());
}

int FrameSource::OpenFile(const char* path, const State* primary) {
  Release();
  av_log_set_level(AV_LOG_QUIET);
  if (path == nullptr) return 0;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.path = path;
  s.url = std::string("file:") + path;
  s.decoderThreads = decoderThreads_;
  s.deinterlacing = deinterlacing_;
  s.interrupt = interrupt_;
  // Another reader of an open file is silent: the one who opened it first hears of any fault
  // from its own grabs, and a reader stopped while it opens is no fault at all.
  const auto fail = [&](const char* reason) {
    if (primary == nullptr) Complain(s.path, reason);
    return 0;
  };
  const auto failCode = [&](int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return fail(text);
  };

  struct stat info {};
  if (stat(path, &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
  // Grabs go back and forth in the file; a pipe or socket can be read only once, and opening a
  // FIFO would wait for a writer that may never come.
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return fail("not a regular file: a pipe cannot be read more than once");
  }
  const int result = s.OpenInput(primary == nullptr || !primary->headerTellsAll);
  if (result != 0) return failCode(result);
  if (primary != nullptr) {
    // The same file, so the same stream and timing; the decoder starts at the first packet.
    if (!s.Follow(*primary)) return fail("the file changed while it was read");
    state_ = std::move(state);
    return 1;
  }
  // The text demuxer turns any text file into pictures of its characters: not a video.
  if (std::strcmp(s.format->iformat->name, "tty") == 0 || !s.ChooseStream()) {
    return fail("no video stream");
  }
  if (!s.OpenDecoder(s.format->streams[s.stream]->codecpar)) {
    return fail("the video stream cannot be decoded");
  }
  s.MeasureGeometry();
  s.statedPeakNits = StatedPeakNits(s.format->streams[s.stream]);
  s.converter.SetStatedPeak(s.statedPeakNits);
  if (IsDolbyVisionWithoutFallback(s.format->streams[s.stream])) {
    Complain(s.path, "warning: Dolby Vision without an HDR10, HLG or SDR picture (profile 5): "
                     "its colours are shown as decoded and look wrong");
  }
  if (s.codedWidth <= 0 || s.codedHeight <= 0 ||
      int64_t{s.shownWidth} * s.shownHeight > INT32_MAX / 4) {
    return fail("the video has no usable picture size");
  }
  if (!s.MeasureRange()) return fail("no video frames");
  // The first frame is decoded now, so a stream that yields no picture fails here.
  if (!s.DecodeFirst()) return fail("no video frame can be decoded");
  // Positions count from the first frame shown, which can lie after the stream's first time
  // stamp (B-frames timed by their decoding time, as in AVI).
  if (!s.countTimes && s.shownPts > s.firstPts) s.firstPts = s.shownPts;
  if (!s.countTimes) s.MeasureIndexLead();
  const int formatFlags = s.format->iformat->flags;
  // Times the demuxer works out from the codec's delay depend on what probing found, so only
  // a file whose packets carry their own times is followed without probing.
  const bool firstFrameTimed =
      s.shown->pts != AV_NOPTS_VALUE && s.shown->best_effort_timestamp == s.shown->pts;
  s.headerTellsAll = !s.countTimes && firstFrameTimed &&
                     !(s.format->ctx_flags & AVFMTCTX_NOHEADER) &&
                     !(formatFlags & (AVFMT_NOTIMESTAMPS | AVFMT_GENERIC_INDEX | AVFMT_TS_DISCONT));
  state_ = std::move(state);
  return 1;
}

void FrameSource::FrameSize(int32_t& width, int32_t& height) const {
  width = state_ ? state_->shownWidth : 0;
  height = state_ ? state_->shownHeight : 0;
}

int32_t FrameSource::AvailableRange(int64_t& earliest, int64_t& latest) const {
  earliest = 0;
  latest = state_ ? state_->latest : 0;
  return state_ ? 0 : -1;
}

int64_t FrameSource::State::TargetOf(int64_t position) const {
  if (position < 0) position = 0;
  // The frame at pts is shown at position exactly when
  // (pts - firstPts) * timeBase <= position * 100 ns, i.e. pts <= target.
  int64_t offset =
      av_rescale_rnd(position, timeBase.den, int64_t{timeBase.num} * kMediaTimePerSecond, AV_ROUND_DOWN);
  if (offset < 0) offset = INT64_MAX;  // too far to be counted: past every frame
  // Kept clear of the ends, so the seek arithmetic that follows cannot overflow.
  return std::clamp(Add(firstPts, offset), INT64_MIN / 4, INT64_MAX / 4);
}

int64_t FrameSource::KeyFrameDistance(int64_t position) const {
  if (!state_ || !state_->format || state_->countTimes) return -1;
  const State& s = *state_;
  const int64_t target = s.TargetOf(position);
  const std::optional<int64_t> key = s.IndexedKeyFrame(target);
  if (!key) return -1;
  const int64_t distance = ToMediaTime(Subtract(target, *key), s.timeBase);
  return distance == INT64_MAX ? -1 : distance;
}

int FrameSource::GrabFrame(int64_t position, uint8_t* destination) {
  if (!state_ || destination == nullptr) return 0;
  State& s = *state_;
  if (!s.Locate(s.TargetOf(position), false)) return 0;
  return s.converter.Convert(s.Presentable(), destination) ? 1 : 0;
}

int FrameSource::GrabFrame(int64_t position, uint8_t* destination, int64_t nextPosition) {
  if (!state_ || destination == nullptr) return 0;
  State& s = *state_;
  const int64_t target = s.TargetOf(position);
  if (!s.Locate(target, s.NextGrabSeeks(target, nextPosition))) return 0;
  // A cut stands only until the next seek, and no cut is made once cutAllowed is cleared: a cut
  // with cutAllowed cleared was made in this grab's decoding, which also met an untrusted frame.
  if (s.cut && !s.cutAllowed && !s.SeekAndDecode(target, false)) return 0;
  return s.converter.Convert(s.Presentable(), destination) ? 1 : 0;
}

int64_t FrameSource::ShownFrameTime() const {
  if (!state_ || !state_->haveShown) return -1;
  const State& s = *state_;
  // Rounded up, so that a grab at the time given lands on this frame and not the one before.
  const int64_t ticks = Subtract(s.shownPts, s.firstPts);
  if (ticks <= 0) return 0;
  const int64_t time = av_rescale_q_rnd(ticks, s.timeBase, kMediaTime, AV_ROUND_UP);
  return time < 0 ? INT64_MAX : time;
}

int64_t FrameSource::FrameDuration() const {
  if (!state_) return 0;
  return std::max<int64_t>(ToMediaTime(state_->frameTicks, state_->timeBase), 1);
}

const AVFrame* FrameSource::State::Presentable() {
  if (!WantsDeinterlacing(deinterlacing, *shown)) return shown.get();
  if (!deinterlaced) deinterlaced.reset(av_frame_alloc());
  if (!deinterlaced) return shown.get();
  av_frame_unref(deinterlaced.get());
  // The shown frame stays as decoded, so a later grab of it is deinterlaced from the same fields.
  if (av_frame_ref(deinterlaced.get(), shown.get()) < 0 || !Deinterlace(*deinterlaced)) {
    return shown.get();
  }
  return deinterlaced.get();
}
