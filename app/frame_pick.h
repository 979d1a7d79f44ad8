// Which frame a cell shows. By default the frame shown at its position. With -pick best, the
// best by the frame score (imaging/frame_score.h) of the frames shown from the position up to a
// window after it: the smaller of 2 s and a third of the step between cells. Every frame of the
// window is weighed when the stream shows its frames in decoding order (no B-frames), since the
// walk through the window decodes them all anyway; otherwise the frames shown at its start and
// at kPickCandidates times evenly spread over it up to its end, so that the decoding may skip
// the frames between them that nothing refers to. Ties go to the earliest. With -skipblank, a frame that is blank, dark or fading (the chosen
// one, when picking) gives way to the first frame after it, up to the next cell, that is none of
// these, or when there is none to the last of them if it scores better (the end of a fade in).
// The frames are looked at as decoded and only the one shown is converted. What is chosen
// depends only on the frames, so every worker count chooses the same.
#pragma once

#include <cstdint>

#include "app/capture_plan.h"
#include "app/frame_prefetcher.h"
#include "app/settings.h"
#include "imaging/surface.h"

class FrameSource;

inline constexpr int32_t kPickCandidates = 6;

struct PickRule {
  FramePick pick = FramePick::Exact;
  bool skipBlank = false;
  int64_t window = 0;  // for -pick best, in media time
  int64_t end = 0;     // the range's end: no frame after it is looked at

  // The frame at the position, and nothing more.
  bool Plain() const { return pick == FramePick::Exact && !skipBlank; }
};

PickRule PickRuleFor(const CaptureSettings& settings, const CapturePlan& plan);

// The cell's picture, made by make of the frame chosen by the rule among those source shows from
// position on; frame, of the source's size, is what the chosen frame is converted into for
// make, unless bands (when given) makes the picture of a frame that fits bands without it; an
// empty frame is made when first needed.
// nextPosition is the next cell's (FrameSource::kNoNextGrab after the last). frameTime receives
// the time of the frame shown, moved whether it stands in for the frame at the position (always
// with -pick best; with -skipblank when a poor frame was passed over): the stamp then tells its
// time. False when the frame at position could not be grabbed.
bool GrabPicked(FrameSource& source, Surface& frame, const PictureMaker& make,
                const BandPictureMaker* bands, int64_t position, int64_t nextPosition,
                const PickRule& rule, Surface& picture,
                int64_t& frameTime, bool& moved);
