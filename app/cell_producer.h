// The picture of each cell of the walk: taken from the workers that decode ahead, or grabbed by
// the loop's own source and made here, of the frame the pick rule chooses (app/frame_pick);
// checked against the end of what the file holds.
#pragma once

#include <cstdint>
#include <string>

#include "app/capture_plan.h"
#include "app/frame_pick.h"
#include "app/frame_prefetcher.h"
#include "imaging/surface.h"

class FrameSource;

enum class CellResult {
  Made,         // the picture holds the cell's picture
  NoFrame,      // the cell's frame could not be decoded (GrabFailure tells why, when it can)
  NoLoopFrame,  // the loop's own frame could not be made: the memory is short
  NoPicture,    // the frame was decoded but no picture could be made of it: the memory is short
  PastTheEnd,   // the cell lies past the end of what the file holds (DecodableEnd tells where),
                // where the source would only repeat the last frame it could decode
};

class CellProducer {
 public:
  // source is the loop's own, open on the video of the walk, whose frames are frameWidth x
  // frameHeight; makeCell makes a cell's picture of a frame; rule chooses the frame, as the
  // workers' grabber does. All but the rule must outlive the producer.
  CellProducer(int32_t frameWidth, int32_t frameHeight, FramePrefetcher& prefetcher,
               FrameSource& source, const PictureMaker& makeCell, const PickRule& rule);

  // Makes the loop's frame, which its own source grabs into, unless it is made already. While
  // workers hand over every picture it is never needed, so it is made when first needed. False
  // when the memory for it cannot be had.
  bool HaveFrame();

  // The picture of cell into picture (empty, or a spent picture to be replaced), with cell's
  // shownTime set to where the frame shown begins. When the rule shows another frame than the
  // one at the position, cell's position becomes its time too.
  CellResult Produce(PlannedCell& cell, Surface& picture);

  // Where what the file holds ends, as the source that grabbed the last cell found it (-1 when
  // not known); and what the library said when the loop's source could not grab it.
  int64_t DecodableEnd() const { return decodableEnd_; }
  std::string GrabFailure() const;

 private:
  CellResult TakeOrGrab(PlannedCell& cell, Surface& picture);

  int32_t frameWidth_;
  int32_t frameHeight_;
  FramePrefetcher& prefetcher_;
  FrameSource& source_;
  const PictureMaker& makeCell_;
  PickRule rule_;
  Surface frame_;
  int64_t decodableEnd_ = -1;
};
