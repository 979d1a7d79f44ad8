#include "app/frame_pick.h"

#include <algorithm>
#include <utility>

#include "imaging/frame_score.h"
#include "imaging/media_time.h"
#include "source/frame_source.h"

namespace {

// At most this long a window: frames further on are another moment of the video.
constexpr int64_t kMaxWindow = 2 * kMediaTimePerSecond;

// The frames a source shows from a position on, each with its look, the one after it looked at
// ahead so that the current frame can be judged against both neighbours. The frames are looked
// at without being converted; the source keeps the current one, the one ahead and the chosen
// one, so that only the frame shown is converted.
class FrameRun {
 public:
  // after: where the grab after the run's last look will be (FrameSource::kNoNextGrab when none
  // follows), or kStepOn when the run may go on a frame at a time.
  static constexpr int64_t kStepOn = INT64_MIN + 1;
  FrameRun(FrameSource& source, int64_t step, int64_t after)
      : source_(source), step_(step), after_(after) {}
  ~FrameRun() { source_.ForgetKept(); }
  FrameRun(const FrameRun&) = delete;
  FrameRun& operator=(const FrameRun&) = delete;

  // The frame at position, the next look to be at next, and with withBefore the one shown a step
  // before it, so that the first frame is judged against both neighbours too.
  bool Start(int64_t position, bool withBefore, int64_t next) {
    if (withBefore && position >= step_ && source_.LookAtFrame(position - step_, position, before_) == 1) {
      beforeTime_ = source_.ShownFrameTime();
      if (source_.LookAtFrame(position, next, look_) != 1) return false;
      time_ = source_.ShownFrameTime();
      hasBefore_ = beforeTime_ < time_;
    } else {
      if (source_.LookAtFrame(position, next, look_) != 1) return false;
      time_ = source_.ShownFrameTime();
    }
    return source_.KeepFrame(current_);
  }

  // Where the look after one at t before limit will be, stride on.
  int64_t NextOf(int64_t t, int64_t stride, int64_t limit) const {
    const int64_t next = SaturatingAdd(t, stride);
    if (next < limit) return next;
    return after_ == kStepOn ? SaturatingAdd(t, step_) : after_;
  }

  // Looks at the frames shown at t, t + stride, ... before limit, up to the first that comes
  // after the current one, and keeps it as the one ahead; t is left at the time after it. False
  // when there is none.
  bool Ahead(int64_t& t, int64_t stride, int64_t limit) {
    hasNext_ = false;
    for (; t < limit; t = SaturatingAdd(t, stride)) {
      if (source_.LookAtFrame(t, NextOf(t, stride, limit), nextLook_) != 1) return false;
      const int64_t shown = source_.ShownFrameTime();
      if (shown <= time_) continue;  // the same frame: it lasts longer than the stride
      if (!source_.KeepFrame(next_)) return false;
      nextTime_ = shown;
      hasNext_ = true;
      t = SaturatingAdd(t, stride);
      return true;
    }
    return false;
  }

  // The frame looked at ahead becomes the current one.
  void Advance() {
    std::swap(current_, next_);
    std::swap(before_, look_);
    std::swap(look_, nextLook_);
    hasBefore_ = true;
    beforeTime_ = time_;
    time_ = nextTime_;
    hasNext_ = false;
  }

  // The current frame is the one chosen so far.
  bool Choose() { return source_.CopyKept(current_, kChosen); }
  // The picture of the frame chosen (or of the current one): made by bands when it fits them,
  // else by make through frame.
  bool MakeChosen(Surface& frame, const PictureMaker& make, const BandPictureMaker* bands,
                  Surface& picture) {
    return Make(kChosen, frame, make, bands, picture);
  }
  bool MakeCurrent(Surface& frame, const PictureMaker& make, const BandPictureMaker* bands,
                   Surface& picture) {
    return Make(current_, frame, make, bands, picture);
  }

  FrameNeighbours Neighbours() const {
    return {hasBefore_ ? &before_ : nullptr, hasNext_ ? &nextLook_ : nullptr,
            SaturatingSubtract(time_, beforeTime_), SaturatingSubtract(nextTime_, time_)};
  }
  const FrameLook& Look() const { return look_; }
  int64_t Time() const { return time_; }

 private:
  static constexpr int kChosen = 2;
  static_assert(FrameSource::kKeptFrames > kChosen);

  bool Make(int slot, Surface& frame, const PictureMaker& make, const BandPictureMaker* bands,
            Surface& picture) {
    if (source_.FindKept(slot) != 1) return false;
    if (bands != nullptr && *bands && source_.FoundFitsBands()) {
      const BandMade made = (*bands)(source_, picture);
      if (made != BandMade::Whole) return made == BandMade::Made;
    }
    if (frame.IsEmpty()) {
      int32_t width = 0, height = 0;
      source_.FrameSize(width, height);
      if (!frame.Create(width, height, 32, nullptr)) return false;
    }
    if (source_.WriteFound(frame.bits()) != 1) return false;
    make(frame, picture);
    return true;
  }

  FrameSource& source_;
  int64_t step_;
  int64_t after_;
  int current_ = 0;  // the source's slots of the current frame and the one ahead
  int next_ = 1;
  FrameLook before_, look_, nextLook_;
  bool hasBefore_ = false;
  bool hasNext_ = false;
  int64_t beforeTime_ = 0;
  int64_t time_ = 0;
  int64_t nextTime_ = 0;
};

// Weighs the frames shown at position, position + stride, ... up to windowEnd and keeps the
// best as the run's chosen frame; false when the first cannot be had. best receives its score,
// poor whether it is one -skipblank passes over.
bool ChooseBest(FrameRun& run, int64_t position, int64_t stride, int64_t windowEnd,
                int64_t& frameTime, int64_t& best, bool& poor) {
  const int64_t end = SaturatingAdd(windowEnd, 1);
  // Picking weighs the frames after the first as well, so its first needs no neighbour before.
  if (!run.Start(position, false, run.NextOf(position, stride, end))) return false;
  int64_t t = SaturatingAdd(position, stride);
  best = -1;
  for (;;) {
    const bool ahead = run.Ahead(t, stride, end);
    const int64_t score = FrameScore(run.Look(), run.Neighbours());
    if (score > best && run.Choose()) {
      best = score;
      frameTime = run.Time();
      poor = IsPoorFrame(run.Look(), run.Neighbours());
    }
    if (!ahead) break;
    run.Advance();
  }
  return best >= 0;
}

}  // namespace

PickRule PickRuleFor(const CaptureSettings& settings, const CapturePlan& plan) {
  PickRule rule;
  rule.pick = settings.pick;
  rule.skipBlank = settings.skipBlank;
  rule.window = std::min(kMaxWindow, std::max<int64_t>(0, plan.step) / 3);
  rule.end = plan.end;
  return rule;
}

bool GrabPicked(FrameSource& source, Surface& frame, const PictureMaker& make,
                const BandPictureMaker* bands, int64_t position, int64_t nextPosition,
                const PickRule& rule, Surface& picture,
                int64_t& frameTime, bool& moved) {
  moved = false;
  if (rule.Plain()) {
    // The walk's next position lets the source stop at this frame when it seeks for that.
    if (source.GrabFrame(position, frame.bits(), nextPosition) != 1) return false;
    frameTime = source.ShownFrameTime();
    make(frame, picture);
    return true;
  }
  const int64_t step = std::max<int64_t>(1, source.FrameDuration());
  // Frames up to the next cell (or the range's end) may stand in for a poor one.
  const int64_t limit = nextPosition == FrameSource::kNoNextGrab ? SaturatingAdd(rule.end, 1)
                                                                 : nextPosition;
  // Without -skipblank nothing follows the last frame weighed but the next cell.
  FrameRun run(source, step, rule.skipBlank ? FrameRun::kStepOn : nextPosition);
  bool ahead = false;
  bool poor = false;
  int64_t best = -1;  // the score of the frame shown
  if (rule.pick == FramePick::Best) {
    const int64_t windowEnd = std::min(SaturatingAdd(position, rule.window), limit - 1);
    // Where walking the window decodes every frame anyway, every frame is weighed; else (frames
    // the decoder could skip on the way, B-frames) kPickCandidates spread over it.
    const int64_t stride =
        source.ShowsInDecodingOrder() ? step : std::max(step, rule.window / kPickCandidates);
    if (!ChooseBest(run, position, stride, windowEnd, frameTime, best, poor)) return false;
    moved = true;
    if (!rule.skipBlank || !poor) return run.MakeChosen(frame, make, bands, picture);
  } else {
    if (!run.Start(position, true, SaturatingAdd(position, step)) || !run.Choose()) return false;
    frameTime = run.Time();
  }
  // A poor frame gives way to the first after it that is not poor; when all up to the next
  // cell are poor, to the last of them if it scores better (the end of a fade in). The frames
  // go on from the last one weighed, and only the one shown is converted.
  int64_t t = SaturatingAdd(run.Time(), step);
  ahead = run.Ahead(t, step, limit);
  if (rule.pick != FramePick::Best) {
    poor = IsPoorFrame(run.Look(), run.Neighbours());
    best = FrameScore(run.Look(), run.Neighbours());
  }
  bool last = false;
  while (poor && ahead) {
    run.Advance();
    ahead = run.Ahead(t, step, limit);
    poor = IsPoorFrame(run.Look(), run.Neighbours());
    last = !poor || (!ahead && FrameScore(run.Look(), run.Neighbours()) > best);
  }
  if (last) {
    Surface made;
    if (run.MakeCurrent(frame, make, bands, made) && !made.IsEmpty()) {
      picture.Swap(made);
      frameTime = run.Time();
      moved = true;
      return true;
    }
  }
  return run.MakeChosen(frame, make, bands, picture);
}
