#include "app/cell_producer.h"

#include "imaging/blank_picture.h"
#include "imaging/media_time.h"
#include "source/frame_source.h"

CellProducer::CellProducer(int32_t frameWidth, int32_t frameHeight, FramePrefetcher& prefetcher,
                           FrameSource& source, const PictureMaker& makeCell, const PickRule& rule)
    : frameWidth_(frameWidth),
      frameHeight_(frameHeight),
      prefetcher_(prefetcher),
      source_(source),
      makeCell_(makeCell),
      rule_(rule) {}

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
    if (facts.moved) cell.position = facts.shownTime;
    return CellResult::Made;
  }
  if (!HaveFrame()) return CellResult::NoLoopFrame;
  bool moved = false;
  if (!GrabPicked(source_, frame_, makeCell_, nullptr, cell.position, cell.nextPosition, rule_,
                  picture, cell.shownTime, moved)) {
    return CellResult::NoFrame;
  }
  decodableEnd_ = source_.DecodableEnd();
  if (moved) cell.position = cell.shownTime;
  return CellResult::Made;
}

CellResult CellProducer::Produce(PlannedCell& cell, Surface& picture) {
  decodableEnd_ = -1;
  const CellResult taken = TakeOrGrab(cell, picture);
  if (taken != CellResult::Made) return taken;
  if (decodableEnd_ >= 0 && cell.position > SaturatingAdd(decodableEnd_, kMediaTimePerSecond)) {
    return CellResult::PastTheEnd;
  }
  return picture.IsEmpty() ? CellResult::NoPicture : CellResult::Made;
}
