#include "app/cell_producer.h"

#include "imaging/blank_picture.h"
#include "imaging/media_time.h"
#include "source/frame_source.h"

CellProducer::CellProducer(const CaptureSettings& settings, const CapturePlan& plan,
                           int32_t frameWidth, int32_t frameHeight, FramePrefetcher& prefetcher,
                           FrameSource& source, const PictureMaker& makeCell)
    : settings_(settings),
      plan_(plan),
      frameWidth_(frameWidth),
      frameHeight_(frameHeight),
      prefetcher_(prefetcher),
      source_(source),
      makeCell_(makeCell) {}

bool CellProducer::HaveFrame() {
  return !frame_.IsEmpty() || frame_.Create(frameWidth_, frameHeight_, 32, nullptr);
}

std::string CellProducer::GrabFailure() const { return source_.GrabFailure(); }

// The picture handed over by the workers, or grabbed by the loop's own source and made here.
CellResult CellProducer::TakeOrGrab(PlannedCell& cell, Surface& picture) {
  // A worker's failed grab is tried again here: under memory pressure the loop's own decoder,
  // on one thread, may get the frame the worker could not, and otherwise its failure tells why.
  FramePrefetcher::GrabFacts facts;
  const FramePrefetcher::Taken taken = prefetcher_.Take(cell.position, picture, &facts);
  if (taken != FramePrefetcher::Taken::NotPlanned) decodableEnd_ = facts.decodableEnd;
  if (taken == FramePrefetcher::Taken::Picture) {
    cell.shownTime = facts.shownTime;
    return CellResult::Made;
  }
  if (!HaveFrame()) return CellResult::NoLoopFrame;
  // The walk's next position lets the source stop at this frame when it seeks for that.
  if (source_.GrabFrame(cell.position, frame_.bits(), cell.nextPosition) != 1) {
    return CellResult::NoFrame;
  }
  decodableEnd_ = source_.DecodableEnd();
  cell.shownTime = source_.ShownFrameTime();
  makeCell_(frame_, picture);
  return CellResult::Made;
}

// For a blank picture: the first frame after the cell's own whose picture is not blank, searched
// frame by frame by the loop's own source up to the next cell's position (or the end of the
// range). On success the picture is replaced and cell's position becomes that frame's time;
// otherwise both stay as they were. The search depends only on the frames, so every worker
// count finds the same one.
void CellProducer::SkipBlank(PlannedCell& cell, Surface& picture) {
  if (source_.GrabFrame(cell.position, frame_.bits()) != 1) return;
  const int64_t limit =
      cell.nextPosition == FrameSource::kNoNextGrab ? plan_.end : cell.nextPosition;
  const int64_t step = source_.FrameDuration();
  int64_t time = source_.ShownFrameTime();
  Surface candidate;
  while (time < limit - step) {
    const int64_t next = time + step;
    // Grabs close together decode on from the last one, without seeking.
    if (source_.GrabFrame(next, frame_.bits()) != 1) return;
    const int64_t shown = source_.ShownFrameTime();
    if (shown <= time) {  // the same frame: it lasts longer than the nominal duration
      time = next;
      continue;
    }
    time = shown;
    makeCell_(frame_, candidate);
    if (!candidate.IsEmpty() && !IsBlankPicture(candidate)) {
      picture.Swap(candidate);
      cell.position = shown;
      cell.shownTime = shown;
      return;
    }
  }
}

CellResult CellProducer::Produce(PlannedCell& cell, Surface& picture) {
  decodableEnd_ = -1;
  const CellResult taken = TakeOrGrab(cell, picture);
  if (taken != CellResult::Made) return taken;
  if (decodableEnd_ >= 0 && cell.position > SaturatingAdd(decodableEnd_, kMediaTimePerSecond)) {
    return CellResult::PastTheEnd;
  }
  if (settings_.skipBlank && IsBlankPicture(picture)) {
    if (!HaveFrame()) return CellResult::NoLoopFrame;
    SkipBlank(cell, picture);
  }
  return picture.IsEmpty() ? CellResult::NoPicture : CellResult::Made;
}
