#include "source/decode_cursor.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "imaging/media_time.h"
#include "source/address_limit.h"
#include "source/decoder_threads.h"
#include "source/media_format.h"
#include "source/video_colour.h"

namespace {

constexpr int kMaxBackOffs = 8;     // then the grab decodes from the start
constexpr int kMaxReadErrors = 64;  // failures in a row that end the input or the decoding
// No frame is shown before more than 16 frames that are decoded before it (the deepest
// reordering H.264 and HEVC allow), each frame in at most two packets (its fields).
constexpr size_t kMaxReorderPackets = 2 * 16;

// Time stamps come from the file and may be anything: sums and differences saturate.
int64_t Add(int64_t a, int64_t b) { return SaturatingAdd(a, b); }
int64_t Subtract(int64_t a, int64_t b) { return SaturatingSubtract(a, b); }

// Picture file formats whose samples use the full range of their codes: one that does not say
// its range is not taken for limited-range video.
bool IsPictureFileCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_TIFF: case AV_CODEC_ID_PNG: case AV_CODEC_ID_APNG: case AV_CODEC_ID_BMP:
    case AV_CODEC_ID_PGM: case AV_CODEC_ID_PBM: case AV_CODEC_ID_PPM: case AV_CODEC_ID_PAM:
    case AV_CODEC_ID_SGI: case AV_CODEC_ID_TARGA: case AV_CODEC_ID_WEBP: case AV_CODEC_ID_GIF:
    case AV_CODEC_ID_PCX: case AV_CODEC_ID_SUNRAST: case AV_CODEC_ID_XWD: case AV_CODEC_ID_QOI:
      return true;
    default:
      return false;
  }
}

// How the decoder may spread its work over threads. Frame threads make FFmpeg 5.1's VP3 and
// Theora pictures after a seek depend on timing (a cell differs from run to run), and on a
// damaged WebP picture with alpha they end the process in an assertion: those decode on slice
// threads, which they do not have, so on one. Still pictures gain nothing from frame threads.
int ThreadTypeFor(AVCodecID codec, bool stillPicture) {
  switch (codec) {
    case AV_CODEC_ID_THEORA:
    case AV_CODEC_ID_VP3:
    case AV_CODEC_ID_VP4:
    case AV_CODEC_ID_WEBP:
      return FF_THREAD_SLICE;
    default:
      return stillPicture ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
}

}  // namespace

bool DecodeCursor::OpenDecoder(const AVCodecParameters* from, int threads) {
  CloseDecoder();
  parameters_.reset(avcodec_parameters_alloc());
  if (!parameters_ || avcodec_parameters_copy(parameters_.get(), from) < 0) return false;
  const AVCodecID id = parameters_->codec_id;
  const NalCodec codec = id == AV_CODEC_ID_H264   ? NalCodec::kH264
                         : id == AV_CODEC_ID_HEVC ? NalCodec::kHevc
                                                  : NalCodec::kOther;
  framing_ = FramingOf(codec, parameters_->extradata,
                       static_cast<size_t>(std::max(0, parameters_->extradata_size)));
  return ReopenDecoder(threads);
}

bool DecodeCursor::ReopenDecoder(int threads) {
  CloseDecoder();
  if (!parameters_) return false;
  const AVCodec* codec = avcodec_find_decoder(parameters_->codec_id);
  if (codec == nullptr) return false;
  const auto open = [&](int count) {
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) return false;
    if (avcodec_parameters_to_context(decoder_.get(), parameters_.get()) < 0) return false;
    decoder_->pkt_timebase = input_.facts.timeBase;
    decoder_->thread_count = count;  // 0: as many as FFmpeg sees fit
    decoder_->thread_type =
        ThreadTypeFor(parameters_->codec_id, input_.format && IsPictureFormat(input_.format->iformat->name));
    return avcodec_open2(decoder_.get(), codec, nullptr) >= 0;
  };
  // Held to what the memory holds for pictures of this size: a file's frame size is its own
  // claim, and huge pictures on a thread a core would take many gigabytes.
  const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(parameters_->format),
                                            parameters_->width, parameters_->height, 1);
  const size_t pictureBytes = size > 0 ? static_cast<size_t>(size)
                                       : static_cast<size_t>(std::max(0, parameters_->width)) *
                                             static_cast<size_t>(std::max(0, parameters_->height)) * 2;
  threads = DecoderThreadsWithin(threads, static_cast<int>(std::thread::hardware_concurrency()),
                                 pictureBytes, AddressHeadroom());
  // A decoder whose threads cannot be started (a process or memory limit) decodes on the
  // caller's thread alone.
  work_.reset(av_frame_alloc());
  shown_.reset(av_frame_alloc());
  ahead_.reset(av_frame_alloc());
  if (work_ && shown_ && ahead_ && (open(threads) || (threads != 1 && open(1)))) return true;
  CloseDecoder();
  lastError_ = AVERROR(ENOMEM);
  return false;
}

void DecodeCursor::CloseDecoder() {
  ForgetFrames(true);
  decodeTarget_ = INT64_MIN;
  decoder_.reset();
  work_.reset();
  shown_.reset();
  ahead_.reset();
}

void DecodeCursor::ForgetFrames(bool atStart) {
  av_frame_unref(shown_.get());
  av_frame_unref(ahead_.get());
  haveShown_ = haveAhead_ = false;
  shownIsFirst_ = false;
  drained_ = inputEnded_ = false;
  waitKey_ = !atStart;
  seeked_ = !atStart;
  lastPts_ = AV_NOPTS_VALUE;
  sentTime_ = AV_NOPTS_VALUE;
  guessedAfterSeek_ = false;
  laterDecoded_ = INT64_MIN;
  laterNext_ = INT64_MIN;
  skippedFrom_ = INT64_MAX;
  skippedTo_ = INT64_MIN;
  sentUnskipped_.clear();
  planSkipped_.clear();
  planSkippedHere_ = false;
  ++seeks_;
  cut_.Forget();
  held_.clear();
  queued_.clear();
}

bool DecodeCursor::Rewind() {
  if (!input_.Rewind()) {
    ForgetFrames(true);
    drained_ = true;
    return false;
  }
  avcodec_flush_buffers(decoder_.get());
  ForgetFrames(true);
  return true;
}

bool DecodeCursor::SeekToKeyFrameBefore(int64_t ts) {
  if (!input_.SeekToKeyFrameBefore(ts)) return false;
  avcodec_flush_buffers(decoder_.get());
  ForgetFrames(false);
  return true;
}

std::optional<int64_t> DecodeCursor::TimeTail(std::deque<Packet> untimedTail) {
  avcodec_flush_buffers(decoder_.get());
  ForgetFrames(true);
  queued_ = std::move(untimedTail);
  std::optional<int64_t> end;
  while (ReceiveNextFrame()) {
    const int64_t pts = ShownTimeOf(work_.get());
    const int64_t length = work_->pkt_duration > 0 ? work_->pkt_duration : input_.facts.frameTicks;
    if (!end || Add(pts, length) > *end) end = Add(pts, length);
  }
  return end;
}

int64_t DecodeCursor::ShownTimeOf(const AVFrame* frame) {
  const bool counted = input_.facts.countTimes;
  // In program and transport streams a frame's time comes only from its own packet: the
  // library's guess for one without (from decoding times, by a history of the frames decoded
  // so far) depends on where the decoding began, so such a frame is timed after the frame
  // before it, which gives it the same time whatever the decoding began with.
  const bool ownTimesOnly = (input_.format->iformat->flags & AVFMT_TS_DISCONT) != 0;
  int64_t pts = counted || ownTimesOnly ? AV_NOPTS_VALUE : frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE && !counted) pts = frame->pts;
  pts = input_.OnTimeline(pts, frame->pkt_pos);
  if (pts == AV_NOPTS_VALUE) {
    const int64_t length = frame->pkt_duration > 0 ? frame->pkt_duration : input_.facts.frameTicks;
    if (lastPts_ != AV_NOPTS_VALUE) {
      pts = Add(lastPts_, length);
    } else {
      // After a seek the first frame lies near the packets that brought it, not at the start.
      pts = sentTime_ == AV_NOPTS_VALUE ? input_.facts.firstPts : std::max(sentTime_, input_.facts.firstPts);
      guessedAfterSeek_ = seeked_;
    }
  }
  lastPts_ = pts;
  return pts;
}

// Receives the next frame in presentation order into work, feeding packets as the decoder asks.
// False when the decoder has given its last frame.
bool DecodeCursor::ReceiveNextFrame() {
  if (drained_) return false;
  int decodeErrors = 0;
  int readErrors = 0;
  for (;;) {
    if (input_.Interrupted()) return false;
    int result = avcodec_receive_frame(decoder_.get(), work_.get());
    if (result >= 0) {
      if (work_->color_range == AVCOL_RANGE_UNSPECIFIED && IsPictureFileCodec(decoder_->codec_id)) {
        work_->color_range = AVCOL_RANGE_JPEG;
      }
      if (const double peak = ::StatedPeakNits(work_.get()); peak > 0.0) statedPeakNits_ = peak;
      if (work_->decode_error_flags != 0 || (work_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        NoteDamage();
      }
      return true;
    }
    const bool again = result == AVERROR(EAGAIN);
    if (!again && result != AVERROR_EOF) {
      lastError_ = result;
      NoteDamage();
    }
    // Memory short is no end of the video: the grab fails with that reason.
    if (result == AVERROR(ENOMEM)) return false;
    if (result == AVERROR_EOF || (inputEnded_ && again) ||
        (!again && ++decodeErrors > kMaxReadErrors)) {
      drained_ = true;
      return false;
    }
    if (!again) continue;  // a damaged frame: go on with the next
    // The decoder takes one packet each time it asks: first those queued, then the file's.
    if (!queued_.empty()) {
      Send(queued_.front().get());
      queued_.pop_front();
      decodeErrors = 0;
      continue;
    }
    result = input_.ReadPacket();
    if (result < 0) {
      if (result != AVERROR_EOF) lastError_ = result;
      if (result == AVERROR(ENOMEM)) return false;
      if (result != AVERROR_EOF && ++readErrors <= kMaxReadErrors) continue;
      if (!held_.empty()) {  // the file ended first: the held packets are decoded after all
        cut_.Abandon();
        ReleaseHeld();
        continue;
      }
      avcodec_send_packet(decoder_.get(), nullptr);  // the decoder hands out what it holds
      inputEnded_ = true;
      continue;
    }
    readErrors = 0;
    AVPacket* packet = input_.packet.get();
    if (packet->stream_index == input_.facts.stream &&
        (!waitKey_ || (packet->flags & AV_PKT_FLAG_KEY))) {
      waitKey_ = false;
      const int64_t pts = input_.OnTimeline(packet->pts, packet->pos);
      if (cut_.Holding() && pts == AV_NOPTS_VALUE) cut_.Abandon();  // nothing tells where to stop
      if (cut_.Holding() && pts > decodeTarget_ && held_.size() < kMaxReorderPackets) {
        input_.MovePacketTo(held_);
      } else if (cut_.Holding() && pts > decodeTarget_ && laterDecoded_ != INT64_MIN) {
        // Reordering allows no more frames at or before the target: drain the decoder.
        held_.clear();
        cut_.CutAt(decodeTarget_);
        avcodec_send_packet(decoder_.get(), nullptr);
        inputEnded_ = true;
      } else if (held_.empty()) {
        Send(packet);
      } else {  // the held packets are needed after all, and go first
        ReleaseHeld();
        input_.MovePacketTo(queued_);
      }
      decodeErrors = 0;
    }
    av_packet_unref(packet);
  }
}

// Hands a packet to the decoder, told to skip it if nothing refers to it when a frame that is
// sure to be decoded lies later but not past the target.
void DecodeCursor::Send(AVPacket* p) {
  const int64_t pts = input_.OnTimeline(p->pts, p->pos);
  // Past the target, up to the next one, the frame at the next target plays the target's part.
  const bool forNext = nextTarget_ != INT64_MIN && pts != AV_NOPTS_VALUE && pts > decodeTarget_ &&
                       pts <= nextTarget_;
  const bool skippable = !input_.facts.countTimes && pts != AV_NOPTS_VALUE &&
                         pts < (forNext ? laterNext_ : laterDecoded_);
  if (skippable && forNext) {
    skippedFrom_ = std::min(skippedFrom_, decodeTarget_);
    skippedTo_ = std::max(skippedTo_, laterNext_);
  }
  // A packet the reader found damaged is decoded as it would be without a plan.
  const bool damaged = (p->flags & AV_PKT_FLAG_CORRUPT) != 0;
  if (damaged) NoteDamage();
  int64_t planLater = INT64_MIN;
  const bool planSkips = !skippable && !damaged && !input_.facts.countTimes &&
                         pts != AV_NOPTS_VALUE && PlanSkips(pts, planLater);
  if (planSkips) planSkipped_.emplace_back(pts, planLater);
  planSkippedHere_ = planSkippedHere_ || planSkips;
  const bool skip = skippable || planSkips;
  if (!skip && forNext && pts > laterNext_) laterNext_ = pts;
  if (seeked_) {
    const int64_t sent = input_.OnTimeline(p->dts != AV_NOPTS_VALUE ? p->dts : p->pts, p->pos);
    if (sent != AV_NOPTS_VALUE) sentTime_ = sent;
  }
  decoder_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (!skip && pts != AV_NOPTS_VALUE && pts <= decodeTarget_ && pts > laterDecoded_) {
    laterDecoded_ = pts;
  }
  if (!skip && pts != AV_NOPTS_VALUE) NoteSentUnskipped(pts);
  // A skipped packet of unreferenced pictures alone is passed over whole by the decoder: it is
  // not sent, so that it holds no frame thread (source/unreferenced_packet.h). One with side
  // data (new extradata, say) is sent, since the decoder reads that before the units.
  if (skip && p->side_data_elems == 0 &&
      OnlyUnreferencedUnits(framing_, p->data, static_cast<size_t>(std::max(0, p->size)))) {
    return;
  }
  // A packet the decoder refuses is damaged; decoding goes on with the next one.
  const int result = avcodec_send_packet(decoder_.get(), p);
  if (result < 0 && result != AVERROR(EAGAIN)) {
    lastError_ = result;
    NoteDamage();
  }
}

// The held packets are decoded after all, in their order, before any read later.
void DecodeCursor::ReleaseHeld() {
  for (Packet& p : held_) queued_.push_back(std::move(p));
  held_.clear();
}

bool DecodeCursor::DecodeOnTo(int64_t target, bool stopAtShown, int64_t nextTarget) {
  // What was decoded for this target as the next one counts as decoded up to it.
  if (laterNext_ <= target) laterDecoded_ = std::max(laterDecoded_, laterNext_);
  laterNext_ = INT64_MIN;
  nextTarget_ = nextTarget > target ? nextTarget : INT64_MIN;
  decodeTarget_ = target;
  cut_.Begin(stopAtShown && !input_.facts.countTimes);
  const bool found = AdvanceFramesTo(target);
  decodeTarget_ = INT64_MIN;
  nextTarget_ = INT64_MIN;
  if (cut_.Holding()) {  // the frame after shown came first: decoding goes on from the held packets
    cut_.Abandon();
    ReleaseHeld();
  }
  if (cut_.Cut()) {
    // What follows shown was cut off, so a frame after it is not the next one.
    av_frame_unref(ahead_.get());
    haveAhead_ = false;
  }
  return found;
}

bool DecodeCursor::AdvanceFramesTo(int64_t target) {
  for (;;) {
    int64_t pts = 0;
    if (haveAhead_) {
      av_frame_unref(work_.get());
      av_frame_move_ref(work_.get(), ahead_.get());
      pts = aheadPts_;
      haveAhead_ = false;
    } else {
      if (!ReceiveNextFrame()) break;
      pts = ShownTimeOf(work_.get());
      if (input_.OnTimeline(work_->pts, work_->pkt_pos) != pts) cut_.Distrust();
    }
    if (pts <= target) {
      av_frame_unref(shown_.get());
      av_frame_move_ref(shown_.get(), work_.get());
      shownIsFirst_ = false;
      shownPts_ = pts;
      haveShown_ = true;
      continue;
    }
    av_frame_move_ref(ahead_.get(), work_.get());
    aheadPts_ = pts;
    haveAhead_ = true;
    break;
  }
  return haveShown_;
}

// A seek lands on the key frame at or before target, no better when that key frame is behind
// the decoder's position.
bool DecodeCursor::DecodeOnIsCheaper(int64_t target) const {
  if (input_.facts.countTimes) return true;
  const int64_t here = haveAhead_ ? aheadPts_ : shownPts_;
  if (const std::optional<int64_t> key = input_.IndexedKeyFrame(target)) return *key <= here;
  // Without an index that reaches the target, decode on across a short distance only.
  return Subtract(target, here) <= av_rescale_q(2, AVRational{1, 1}, input_.facts.timeBase);
}

bool DecodeCursor::SeekAndDecode(int64_t target, bool stopAtShown, int64_t nextTarget) {
  int64_t backOff = 0;
  for (int attempt = 0;; ++attempt) {
    const int64_t ts = Subtract(target, backOff);
    bool atStart = input_.facts.countTimes || attempt > kMaxBackOffs || ts <= input_.facts.firstPts;
    if (!atStart && !SeekToKeyFrameBefore(ts)) atStart = true;
    if (atStart && !Rewind()) return false;
    const bool reached = DecodeOnTo(target, stopAtShown, nextTarget);
    // A first frame without a time of its own is timed only by a guess after a seek: the
    // decoding starts further back, at a frame that carries one.
    if (reached && (atStart || !guessedAfterSeek_)) return true;
    if (atStart) {
      if (!haveAhead_) return false;  // not one frame in the whole stream
      // Target lies before the first frame: the first frame is shown.
      av_frame_unref(shown_.get());
      av_frame_move_ref(shown_.get(), ahead_.get());
      shownPts_ = aheadPts_;
      haveShown_ = true;
      shownIsFirst_ = true;
      haveAhead_ = false;
      if (ReceiveNextFrame()) {
        aheadPts_ = ShownTimeOf(work_.get());
        av_frame_move_ref(ahead_.get(), work_.get());
        haveAhead_ = true;
      }
      return true;
    }
    // The seek landed past target (an index that points too late), or on a frame it could
    // not time: go further back.
    const int64_t second = av_rescale_q(1, AVRational{1, 1}, input_.facts.timeBase);
    backOff = backOff == 0 ? second : backOff * 2;
    if (backOff > INT64_MAX / 4 || Subtract(target, input_.facts.firstPts) < backOff) {
      backOff = Subtract(target, input_.facts.firstPts);
    }
  }
}

bool DecodeCursor::DecodeFirst() {
  if (!Rewind() || !ReceiveNextFrame()) return false;
  shownPts_ = ShownTimeOf(work_.get());
  av_frame_move_ref(shown_.get(), work_.get());
  haveShown_ = true;
  shownIsFirst_ = true;
  return true;
}

bool DecodeCursor::LocateFrame(int64_t target, bool stopAtShown, int64_t nextTarget) {
  if (!input_.format || !decoder_) return false;
  // The frame shown there may have been skipped for a later target.
  if ((target > skippedFrom_ && target < skippedTo_) || PlanSkippedAt(target)) {
    return SeekAndDecode(target, stopAtShown, nextTarget);
  }
  if (haveShown_) {
    const bool notBefore = target >= shownPts_ || shownIsFirst_;
    if (cut_.Cut()) {
      // Only what was known at the cut: shown is the frame up to the target decoded then.
      if (notBefore && target <= cut_.Target()) return true;
      return SeekAndDecode(target, stopAtShown);
    }
    const bool beforeNext = haveAhead_ ? target < aheadPts_ : drained_;
    if (notBefore && beforeNext && !EndedBeforeTarget(target)) return true;
    if (target >= shownPts_ && (haveAhead_ || !drained_) && DecodeOnIsCheaper(target) &&
        DecodeOnTo(target, stopAtShown, nextTarget) && !EndedBeforeTarget(target)) {
      return true;
    }
  }
  // Reached by a seek, the frame is the one a grab that seeks first gets, whatever came before.
  return SeekAndDecode(target, stopAtShown, nextTarget);
}

bool DecodeCursor::EndedBeforeTarget(int64_t target) const {
  if (!drained_ || !haveShown_ || input_.facts.countTimes) return false;
  const int64_t lastFrame = SaturatingSubtract(input_.TargetOf(input_.facts.latest), input_.facts.frameTicks);
  return target > SaturatingAdd(shownPts_, input_.facts.frameTicks) && target < lastFrame;
}

bool DecodeCursor::NextGrabSeeks(int64_t target, int64_t nextPosition) const {
  if (nextPosition == kNoNext) return true;
  if (input_.facts.countTimes) return false;
  const std::optional<int64_t> key = input_.IndexedKeyFrame(input_.TargetOf(nextPosition));
  return key && *key > target;
}
