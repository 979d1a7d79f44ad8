#include "source/frame_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "imaging/error_report.h"
#include "imaging/failure_report.h"
#include "imaging/frame_score.h"
#include "imaging/printable_name.h"
#include "imaging/media_time.h"
#include "imaging/surface.h"
#include "source/decode_cursor.h"
#include "source/deinterlacer.h"
#include "source/ffmpeg_owners.h"
#include "source/frame_converter.h"
#include "source/video_colour.h"
#include "source/video_input.h"
#include "source/media_file.h"
#include "source/media_format.h"
#include "source/raw_value.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

static_assert(FrameSource::kNoNextGrab == DecodeCursor::kNoNext);

namespace {

// Why the file cannot be read, told upward to the run.
void Complain(const std::string& path, const char* reason) { TellFailure({{}, path, reason}); }

void Warn(const std::string& path, const std::string& text) {
  ErrorPrint("framesheet: %s: %s\n", PrintableName(path).c_str(), text.c_str());
}

}  // namespace

// A grab is a target on the input's timeline, the frame shown there located by the cursor, and
// that frame converted.
struct FrameSource::State {
  std::string path;  // as given, for messages
  VideoInput input;
  DecodeCursor cursor{input};
  FrameConverter converter;
  DeinterlaceMode deinterlacing = DeinterlaceMode::Auto;
  Frame deinterlaced;  // the shown frame's picture made whole, when it is deinterlaced
  // The brightest the video said it holds when the open was done, for the sources opened
  // alongside; fixed from then on, unlike the cursor's, which follows the frames decoded.
  double openedPeakNits = 0.0;
  bool found = false;  // FindFrame found the shown frame, which is not written yet
  // The frame found: the shown one, or one kept (FindKept), with the peak stated for it.
  const AVFrame* foundFrame = nullptr;
  double foundPeakNits = 0.0;

  // Frames kept for a conversion later, with their times and the peak stated when they were
  // decoded.
  struct Kept {
    Frame frame;
    int64_t time = -1;
    double peakNits = 0.0;
  };
  Kept kept[kKeptFrames];
  Surface scratch;  // a frame converted only to be looked at

  // A frame as it is to be converted: deinterlaced when the mode asks for it.
  const AVFrame* Presentable(const AVFrame* frame);
  bool Convert(const AVFrame* frame, double peakNits, uint8_t* destination);
  bool ConvertShown(uint8_t* destination) {
    return Convert(cursor.Shown(), cursor.StatedPeakNits(), destination);
  }
  // The luma plane of frame as it is shown, when its samples are shown as they are.
  bool LumaOf(const AVFrame* frame, LumaPlane& plane) const;
};

FrameSource::FrameSource() = default;

FrameSource::~FrameSource() { Release(); }

void FrameSource::Release() { state_.reset(); }

void FrameSource::ReleaseDecoder() {
  if (!state_) return;
  State& s = *state_;
  ForgetKept();
  s.scratch.Release();
  s.cursor.CloseDecoder();
  s.found = false;
  s.deinterlaced.reset();
  s.converter.SetSize(s.input.facts.scaledWidth, s.input.facts.codedHeight, s.input.facts.rotation,
                      s.input.facts.mirrored);
}

int FrameSource::Open(const char* path) {
  Release();
  av_log_set_level(AV_LOG_QUIET);
  refusedWhatItIs_ = false;
  if (path == nullptr) return 0;
  std::string reason;
  std::shared_ptr<const MediaFile> file = MediaFile::Open(path, reason, &refusedWhatItIs_);
  if (!file) {
    Complain(path, reason.c_str());
    return 0;
  }
  // A video stream that cannot be shown gives way to the next one; the failure told is the
  // preferred stream's.
  std::string firstFailure;
  for (size_t choice = 0;; ++choice) {
    Attempt attempt = OpenStream(file, choice);
    if (attempt.state) {
      state_ = std::move(attempt.state);
      return 1;
    }
    if (firstFailure.empty()) {
      firstFailure = attempt.failure;
      refusedWhatItIs_ = attempt.refused;
    }
    if (!attempt.nextMayDo) break;
  }
  Complain(path, firstFailure.c_str());
  return 0;
}

// Another reader of an open file is silent: the one who opened it first hears of any fault from
// its own grabs, and a reader stopped while it opens is no fault at all.
int FrameSource::OpenAlongside(const FrameSource& primary) {
  Release();
  if (!primary.state_) return 0;
  deinterlacing_ = primary.deinterlacing_;
  const State& p = *primary.state_;
  auto state = std::make_unique<State>();
  State& s = *state;
  VideoInput& input = s.input;
  s.path = p.path;
  input.file = p.input.file;
  input.interrupt = interrupt_;
  s.deinterlacing = deinterlacing_;
  const StreamFacts& shared = p.input.facts;
  // A reader that needs no probing still reads the first packets when the header does not
  // tell all; a file where the video comes too late for that is probed after all.
  const bool probe = !shared.headerTellsAll && !shared.packetsTimed;
  if (input.Open(probe) != 0) return 0;
  if (!probe && !shared.headerTellsAll && !input.ReadUpToStream(shared.stream) &&
      input.Open(true) != 0) {
    return 0;
  }
  // The same file, so the same stream and timing; the decoder starts at the first packet.
  const AVCodecParameters* parameters = p.cursor.Parameters();
  if (!input.AdoptStreamOf(p.input, parameters->codec_id) ||
      !s.cursor.OpenDecoder(parameters, decoderThreads_)) {
    return 0;
  }
  s.converter.SetSize(input.facts.scaledWidth, input.facts.codedHeight, input.facts.rotation,
                      input.facts.mirrored);
  s.openedPeakNits = p.openedPeakNits;
  s.cursor.SetStatedPeakNits(s.openedPeakNits);
  state_ = std::move(state);
  return 1;
}

FrameSource::Attempt FrameSource::OpenStream(const std::shared_ptr<const MediaFile>& file,
                                             size_t choice) {
  Attempt attempt;
  attempt.state = std::make_unique<State>();
  State& s = *attempt.state;
  VideoInput& input = s.input;
  s.path = file->path();
  input.file = file;
  s.deinterlacing = deinterlacing_;
  input.interrupt = interrupt_;
  const auto fail = [&](std::string reason, bool nextMayDo) {
    attempt.failure = std::move(reason);  // before the state that may hold it goes
    attempt.state.reset();
    attempt.nextMayDo = nextMayDo;
    return std::move(attempt);
  };
  const int result = input.Open(true);
  if (result != 0) {
    if (!input.refusal.empty()) {
      attempt.refused = true;
      return fail(input.refusal, false);
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    return fail(text, false);
  }
  // The text demuxer turns any text file into pictures of its characters: not a video.
  if (std::strcmp(input.format->iformat->name, "tty") == 0 || !input.ChooseStream(choice)) {
    return fail(ReasonText("no video stream"), false);
  }
  const AVStream* stream = input.format->streams[input.facts.stream];
  if (!s.cursor.OpenDecoder(stream->codecpar, decoderThreads_)) {
    return fail(ReasonText("the video stream cannot be decoded"), true);
  }
  input.MeasureGeometry();
  s.converter.SetSize(input.facts.scaledWidth, input.facts.codedHeight, input.facts.rotation,
                      input.facts.mirrored);
  s.cursor.SetStatedPeakNits(StatedPeakNits(stream));
  if (input.facts.codedWidth <= 0 || input.facts.codedHeight <= 0 ||
      int64_t{input.facts.shownWidth} * input.facts.shownHeight > INT32_MAX / 4) {
    return fail(ReasonText("the video has no usable picture size"), true);
  }
  std::deque<Packet> untimedTail;
  bool readThrough = false;
  if (!input.MeasureRange(untimedTail, readThrough)) return fail(ReasonText("no video frames"), true);
  // The last frames carry no time stamp of their own: each is timed after the frame before it,
  // as a grab times it, which only decoding them tells.
  if (!untimedTail.empty()) {
    if (const std::optional<int64_t> end = s.cursor.TimeTail(std::move(untimedTail))) {
      input.ExtendRangeTo(*end);
    }
  }
  if (readThrough && !s.cursor.Rewind()) return fail(ReasonText("no video frames"), true);
  // The first frame is decoded now, so a stream that yields no picture fails here.
  if (!s.cursor.DecodeFirst()) return fail(ReasonText("no video frame can be decoded"), true);
  // Positions count from the first frame shown, which can lie after the stream's first time
  // stamp (B-frames timed by their decoding time, as in AVI).
  StreamFacts& facts = input.facts;
  const int64_t firstShown = s.cursor.ShownPts();
  input.StartAtFirstShown(firstShown);
  if (!facts.countTimes) input.MeasureIndexLead(firstShown);
  const int formatFlags = input.format->iformat->flags;
  // Times the demuxer works out from the codec's delay depend on what probing found, so only
  // a file whose packets carry their own times is followed without probing.
  const AVFrame* first = s.cursor.Shown();
  const bool firstFrameTimed =
      first->pts != AV_NOPTS_VALUE && first->best_effort_timestamp == first->pts;
  facts.headerTellsAll =
      !facts.countTimes && firstFrameTimed && !(input.format->ctx_flags & AVFMTCTX_NOHEADER) &&
      !(formatFlags & (AVFMT_NOTIMESTAMPS | AVFMT_GENERIC_INDEX | AVFMT_TS_DISCONT));
  facts.inDecodingOrder = stream->codecpar->video_delay == 0;
  s.openedPeakNits = s.cursor.StatedPeakNits();
  if (IsDolbyVisionWithoutFallback(stream)) {
    Warn(s.path, ReasonText("warning: Dolby Vision without an HDR10, HLG or SDR picture (profile 5): "
                            "its colours are shown as decoded and look wrong"));
  }
  return attempt;
}

int FrameSource::Describe(MediaInfo& info) const {
  if (!state_ || !state_->input.format) return 0;
  const VideoInput& input = state_->input;
  DescribeMedia(*input.format, input.facts.stream, input.file->Size(), info);
  return 1;
}

void FrameSource::FrameSize(int32_t& width, int32_t& height) const {
  width = state_ ? state_->input.facts.shownWidth : 0;
  height = state_ ? state_->input.facts.shownHeight : 0;
}

int32_t FrameSource::AvailableRange(int64_t& earliest, int64_t& latest) const {
  earliest = 0;
  latest = state_ ? state_->input.facts.latest : 0;
  return state_ ? 0 : -1;
}

int64_t FrameSource::KeyFrameDistance(int64_t position) const {
  if (!state_ || !state_->input.format || state_->input.facts.countTimes) return -1;
  const VideoInput& input = state_->input;
  const int64_t target = input.TargetOf(position);
  const std::optional<int64_t> key = input.IndexedKeyFrame(target);
  if (!key) return -1;
  const int64_t distance = ToMediaTime(SaturatingSubtract(target, *key), input.facts.timeBase);
  return distance == INT64_MAX ? -1 : distance;
}

int FrameSource::GrabFrame(int64_t position, uint8_t* destination) {
  if (!state_ || destination == nullptr) return 0;
  State& s = *state_;
  s.cursor.ClearError();
  if (!s.cursor.DecoderOpen() && !s.cursor.ReopenDecoder(decoderThreads_)) return 0;
  if (!s.cursor.Locate(s.input.TargetOf(position), false)) return 0;
  GiveRowRunner();
  return s.ConvertShown(destination) ? 1 : 0;
}

int FrameSource::GrabFrame(int64_t position, uint8_t* destination, int64_t nextPosition) {
  if (destination == nullptr) return 0;
  return FindFrame(position, nextPosition) != 0 ? WriteFound(destination) : 0;
}

int FrameSource::FindFrame(int64_t position, int64_t nextPosition) {
  return state_ && LocateFor(position, nextPosition, false) ? 1 : 0;
}

void FrameSource::PlanGrabs(const std::vector<int64_t>& positions) {
  if (!state_) return;
  std::vector<int64_t> targets;
  targets.reserve(positions.size());
  for (const int64_t position : positions) targets.push_back(state_->input.TargetOf(position));
  state_->cursor.PlanTargets(std::move(targets));
}

bool FrameSource::LocateFor(int64_t position, int64_t nextPosition, bool skipBetween) {
  State& s = *state_;
  s.found = false;
  s.cursor.ClearError();
  if (!s.cursor.DecoderOpen() && !s.cursor.ReopenDecoder(decoderThreads_)) return false;
  const int64_t target = s.input.TargetOf(position);
  const bool seeks = s.cursor.NextGrabSeeks(target, nextPosition);
  const int64_t nextTarget =
      skipBetween && !seeks ? s.input.TargetOf(nextPosition) : DecodeCursor::kNoNext;
  if (!s.cursor.Locate(target, seeks, nextTarget)) return false;
  if (s.cursor.Cut().CutUntrusted() && !s.cursor.SeekAndDecode(target, false)) return false;
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, s.input.facts.timeBase);
  if (s.cursor.Cut().Cut() && SaturatingSubtract(target, s.cursor.ShownPts()) > second &&
      !s.cursor.SeekAndDecode(target, false)) {
    return false;
  }
  s.found = true;
  s.foundFrame = s.cursor.Shown();
  s.foundPeakNits = s.cursor.StatedPeakNits();
  return true;
}

int FrameSource::FindKept(int slot) {
  if (!state_ || slot < 0 || slot >= kKeptFrames) return 0;
  State& s = *state_;
  const State::Kept& k = s.kept[slot];
  s.found = k.frame && k.time >= 0;
  s.foundFrame = k.frame.get();
  s.foundPeakNits = k.peakNits;
  return s.found ? 1 : 0;
}

int FrameSource::WriteFound(uint8_t* destination) {
  if (!state_ || !state_->found || destination == nullptr) return 0;
  State& s = *state_;
  s.found = false;
  GiveRowRunner();
  return s.Convert(s.foundFrame, s.foundPeakNits, destination) ? 1 : 0;
}

bool FrameSource::FoundFitsBands() const {
  // Deinterlacing keeps the frame's size and buffers, so the decoded frame tells.
  return state_ && state_->found && state_->converter.ConvertsInBands(state_->foundFrame);
}

int FrameSource::WriteFoundInBands(int32_t bandRows, const BandTaker& take) {
  if (!state_ || !state_->found) return 0;
  State& s = *state_;
  s.found = false;
  s.converter.SetStatedPeak(s.foundPeakNits);
  GiveRowRunner();
  return s.converter.ConvertInBands(s.Presentable(s.foundFrame), bandRows, take) ? 1 : 0;
}

int FrameSource::LookAtFrame(int64_t position, int64_t nextPosition, FrameLook& look) {
  if (!state_ || !LocateFor(position, nextPosition, true)) return 0;
  State& s = *state_;
  s.found = false;
  const AVFrame* shown = s.cursor.Shown();
  LumaPlane plane;
  if (s.LumaOf(shown, plane)) {
    LookAt(plane, look);
    return 1;
  }
  int32_t width = 0, height = 0;
  FrameSize(width, height);
  if ((s.scratch.width() != width || s.scratch.height() != height) &&
      !s.scratch.Create(width, height, 32, nullptr)) {
    return 0;
  }
  GiveRowRunner();
  if (!s.ConvertShown(s.scratch.bits())) return 0;
  LookAt(s.scratch, look);
  return 1;
}

bool FrameSource::State::LumaOf(const AVFrame* frame, LumaPlane& plane) const {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE |
                                   AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) ||
      d->nb_components < 1 || d->comp[0].plane != 0 || d->comp[0].offset != 0 ||
      d->comp[0].depth < 8 || d->comp[0].step != (d->comp[0].depth > 8 ? 2 : 1) ||
      frame->data[0] == nullptr || WantsDeinterlacing(deinterlacing, *frame)) {
    return false;
  }
  VideoColour colour;
  if (NeedsRendering(frame, cursor.StatedPeakNits(), colour)) return false;
  plane.data = frame->data[0];
  plane.stride = frame->linesize[0];
  plane.width = frame->width;
  plane.height = frame->height;
  plane.bytesPerSample = d->comp[0].step;
  plane.shift = d->comp[0].shift + d->comp[0].depth - 8;
  plane.limited = !IsFullRange(frame->format, RawValue(frame->color_range));
  return true;
}

bool FrameSource::KeepFrame(int slot) {
  if (!state_ || slot < 0 || slot >= kKeptFrames || !state_->cursor.HaveShown()) return false;
  State& s = *state_;
  State::Kept& k = s.kept[slot];
  if (!k.frame) k.frame.reset(av_frame_alloc());
  if (!k.frame) return false;
  av_frame_unref(k.frame.get());
  if (av_frame_ref(k.frame.get(), s.cursor.Shown()) < 0) return false;
  k.time = ShownFrameTime();
  k.peakNits = s.cursor.StatedPeakNits();
  return true;
}

bool FrameSource::CopyKept(int from, int to) {
  if (!state_ || from < 0 || from >= kKeptFrames || to < 0 || to >= kKeptFrames) return false;
  State::Kept& source = state_->kept[from];
  State::Kept& k = state_->kept[to];
  if (from == to) return source.time >= 0;
  if (!source.frame || source.time < 0) return false;
  if (!k.frame) k.frame.reset(av_frame_alloc());
  if (!k.frame) return false;
  av_frame_unref(k.frame.get());
  if (av_frame_ref(k.frame.get(), source.frame.get()) < 0) return false;
  k.time = source.time;
  k.peakNits = source.peakNits;
  return true;
}

int FrameSource::ConvertKept(int slot, uint8_t* destination) {
  if (!state_ || destination == nullptr || slot < 0 || slot >= kKeptFrames) return 0;
  State::Kept& k = state_->kept[slot];
  if (!k.frame || k.time < 0) return 0;
  GiveRowRunner();
  return state_->Convert(k.frame.get(), k.peakNits, destination) ? 1 : 0;
}

int64_t FrameSource::KeptFrameTime(int slot) const {
  if (!state_ || slot < 0 || slot >= kKeptFrames) return -1;
  return state_->kept[slot].time;
}

void FrameSource::ForgetKept() {
  if (!state_) return;
  if (state_->foundFrame != state_->cursor.Shown()) state_->found = false;
  for (State::Kept& k : state_->kept) {
    if (k.frame) av_frame_unref(k.frame.get());
    k.time = -1;
  }
}

void FrameSource::GiveRowRunner() {
  state_->converter.SetRowRunner(rowRunner_, decoderThreads_ > 0 ? decoderThreads_ : rowCores_);
}

int64_t FrameSource::ShownFrameTime() const {
  if (!state_ || !state_->cursor.HaveShown()) return -1;
  const State& s = *state_;
  // Rounded up, so that a grab at the time given lands on this frame and not the one before.
  const int64_t ticks = SaturatingSubtract(s.cursor.ShownPts(), s.input.facts.firstPts);
  if (ticks <= 0) return 0;
  const int64_t time = av_rescale_q_rnd(ticks, s.input.facts.timeBase, kMediaTimeBase, AV_ROUND_UP);
  return time < 0 ? INT64_MAX : time;
}

int64_t FrameSource::DecodableEnd() const {
  if (!state_ || !state_->cursor.ShownIsLast()) return -1;
  const State& s = *state_;
  const AVFrame* shown = s.cursor.Shown();
  const int64_t ticks = shown->pkt_duration > 0 ? shown->pkt_duration : s.input.facts.frameTicks;
  return SaturatingAdd(ShownFrameTime(), std::max<int64_t>(ToMediaTime(ticks, s.input.facts.timeBase), 1));
}

std::string FrameSource::GrabFailure() const {
  if (!state_ || state_->cursor.LastError() == 0) return {};
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(state_->cursor.LastError(), text, sizeof text);
  return text;
}

size_t FrameSource::DecodedFrameBytes() const {
  if (!state_ || state_->cursor.Parameters() == nullptr) return 0;
  const AVCodecParameters* parameters = state_->cursor.Parameters();
  const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(parameters->format),
                                             parameters->width, parameters->height, 1);
  if (bytes > 0) return static_cast<size_t>(bytes);
  // A format the library cannot size: taken at 8 bytes a pixel, the most any holds.
  return static_cast<size_t>(std::max(0, parameters->width)) *
         static_cast<size_t>(std::max(0, parameters->height)) * 8;
}

bool FrameSource::ShowsInDecodingOrder() const {
  return state_ && state_->input.facts.inDecodingOrder;
}

int64_t FrameSource::FrameDuration() const {
  if (!state_) return 0;
  return std::max<int64_t>(ToMediaTime(state_->input.facts.frameTicks, state_->input.facts.timeBase), 1);
}

bool FrameSource::State::Convert(const AVFrame* frame, double peakNits, uint8_t* destination) {
  converter.SetStatedPeak(peakNits);
  return converter.Convert(Presentable(frame), destination);
}

const AVFrame* FrameSource::State::Presentable(const AVFrame* shown) {
  if (!WantsDeinterlacing(deinterlacing, *shown)) return shown;
  if (!deinterlaced) deinterlaced.reset(av_frame_alloc());
  if (!deinterlaced) return shown;
  av_frame_unref(deinterlaced.get());
  // The shown frame stays as decoded, so a later grab of it is deinterlaced from the same fields.
  if (av_frame_ref(deinterlaced.get(), shown) < 0 || !Deinterlace(*deinterlaced)) {
    return shown;
  }
  return deinterlaced.get();
}
