#include "app/frame_pick.h"

#include <algorithm>
#include <utility>

#include "imaging/frame_score.h"
#include "imaging/media_time.h"
#include "source/frame_source.h"

namespace {

// At most this long a window: frames further on are another moment of the video.
constexpr int64_t kMaxWindow = 2 * kMediaTimePerSecond;

// The frames a source shows from a position on, each with its look, the one after it grabbed
// ahead so that the current frame can be judged against both neighbours.
class FrameRun {
 public:
  FrameRun(FrameSource& source, Surface& frame, Surface& spare)
      : source_(source), current_(&frame), next_(&spare) {}

  // The frame at position, and with withBefore the one shown a step before it, so that the
  // first frame is judged against both neighbours too.
  bool Start(int64_t position, int64_t step, bool withBefore) {
    if (withBefore && position >= step && source_.GrabFrame(position - step, next_->bits()) == 1) {
      beforeTime_ = source_.ShownFrameTime();
      LookAt(*next_, before_);
      if (source_.GrabFrame(position, current_->bits()) != 1) return false;
      time_ = source_.ShownFrameTime();
      hasBefore_ = beforeTime_ < time_;
    } else {
      if (source_.GrabFrame(position, current_->bits()) != 1) return false;
      time_ = source_.ShownFrameTime();
    }
    LookAt(*current_, look_);
    return true;
  }

  // Grabs the first frame shown at least stride after the current one and before limit into
  // the spare frame; false when there is none.
  bool Ahead(int64_t stride, int64_t limit) {
    hasNext_ = false;
    for (int64_t t = time_ + stride; t < limit; t += stride) {
      if (source_.GrabFrame(t, next_->bits()) != 1) return false;
      const int64_t shown = source_.ShownFrameTime();
      if (shown <= time_) continue;  // the same frame: it lasts longer than the stride
      nextTime_ = shown;
      LookAt(*next_, nextLook_);
      hasNext_ = true;
      return true;
    }
    return false;
  }

  // The frame grabbed ahead becomes the current one.
  void Advance() {
    std::swap(current_, next_);
    std::swap(before_, look_);
    std::swap(look_, nextLook_);
    hasBefore_ = true;
    beforeTime_ = time_;
    time_ = nextTime_;
    hasNext_ = false;
  }

  FrameNeighbours Neighbours() const {
    return {hasBefore_ ? &before_ : nullptr, hasNext_ ? &nextLook_ : nullptr,
            SaturatingSubtract(time_, beforeTime_), SaturatingSubtract(nextTime_, time_)};
  }
  const Surface& Current() const { return *current_; }
  const FrameLook& Look() const { return look_; }
  int64_t Time() const { return time_; }
  int64_t NextTime() const { return nextTime_; }

 private:
  FrameSource& source_;
  Surface* current_;
  Surface* next_;
  FrameLook before_, look_, nextLook_;
  bool hasBefore_ = false;
  bool hasNext_ = false;
  int64_t beforeTime_ = 0;
  int64_t time_ = 0;
  int64_t nextTime_ = 0;
};

}  // namespace

PickRule PickRuleFor(const CaptureSettings& settings, const CapturePlan& plan) {
  PickRule rule;
  rule.pick = settings.pick;
  rule.skipBlank = settings.skipBlank;
  rule.window = std::min(kMaxWindow, std::max<int64_t>(0, plan.step) / 3);
  rule.end = plan.end;
  return rule;
}

bool GrabPicked(FrameSource& source, Surface& frame, Surface& spare, const PictureMaker& make,
                int64_t position, int64_t nextPosition, const PickRule& rule, Surface& picture,
                int64_t& frameTime, bool& moved) {
  moved = false;
  if (rule.Plain()) {
    // The walk's next position lets the source stop at this frame when it seeks for that.
    if (source.GrabFrame(position, frame.bits(), nextPosition) != 1) return false;
    frameTime = source.ShownFrameTime();
    make(frame, picture);
    return true;
  }
  FrameRun run(source, frame, spare);
  const int64_t step = std::max<int64_t>(1, source.FrameDuration());
  // Picking weighs the frames after the first as well, so its first needs no neighbour before.
  if (!run.Start(position, step, rule.pick == FramePick::Exact)) return false;
  frameTime = run.Time();
  // Frames up to the next cell (or the range's end) may stand in for a poor one.
  const int64_t limit = nextPosition == FrameSource::kNoNextGrab ? SaturatingAdd(rule.end, 1)
                                                                 : nextPosition;
  bool ahead = false;
  bool poor = false;
  int64_t best = -1;  // the score of the frame shown
  if (rule.pick == FramePick::Best) {
    const int64_t windowEnd = std::min(SaturatingAdd(position, rule.window), limit - 1);
    const int64_t stride = std::max(step, rule.window / kPickCandidates);
    for (;;) {
      ahead = run.Ahead(stride, SaturatingAdd(windowEnd, 1));
      const int64_t score = FrameScore(run.Look(), run.Neighbours());
      if (score > best) {
        best = score;
        make(run.Current(), picture);
        frameTime = run.Time();
        poor = IsPoorFrame(run.Look(), run.Neighbours());
      }
      if (!ahead) break;
      run.Advance();
    }
    moved = true;
    if (!rule.skipBlank || !poor) return true;
    ahead = run.Ahead(step, limit);
  } else {
    make(run.Current(), picture);
    ahead = run.Ahead(step, limit);
    poor = IsPoorFrame(run.Look(), run.Neighbours());
    best = FrameScore(run.Look(), run.Neighbours());
  }
  // A poor frame gives way to the first after it that is not poor; when all up to the next
  // cell are poor, to the last of them if it scores better (the end of a fade in), made once.
  bool last = false;
  while (poor && ahead) {
    run.Advance();
    ahead = run.Ahead(step, limit);
    poor = IsPoorFrame(run.Look(), run.Neighbours());
    last = !poor || (!ahead && FrameScore(run.Look(), run.Neighbours()) > best);
  }
  if (last) {
    Surface made;
    make(run.Current(), made);
    if (made.IsEmpty()) return true;
    picture.Swap(made);
    frameTime = run.Time();
    moved = true;
  }
  return true;
}
