// How good a frame is to show in a cell, read from its luma on a small grid (of a converted
// frame, or of the luma plane as decoded): whether it is
// blank, dark or washed out, how sharp it is, and, against the frames shown before and after
// it, whether it is fading or a blend of two shots. Pure arithmetic on pictures.
//
// The score of a frame that is not blank is its sharpness (the variance of the Laplacian of the
// grid's luma) times its exposure weight (0 below a mean luma of 16, rising to 1 at 64, 1 up to
// 192, falling to 0 at 240), divided by 4 when it is fading or a blend. A blank frame scores 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/surface.h"

// The grid: kLookWidth pixels wide (or the frame's width when smaller), as high as the frame's
// aspect makes it; each grid pixel the mean luma of the 2 x 2 frame pixels at its place.
inline constexpr int32_t kLookWidth = 160;
// Blank: at least kBlankShare percent of the grid within kBlankTolerance of its mean (the rule
// of imaging/blank_picture.h). Dark: a mean luma below kDarkLuma.
inline constexpr int32_t kDarkLuma = 40;
// Fading: the mean luma moves at least kFadeRate levels a second, the same way and steadily
// (neither step's rate more than thrice the other's, each step allowed a level more), from the
// frame before to this one and from this one to the frame after (or to or from the one
// neighbour known). A rate, not a step between frames, so that a fade is one whatever the frame
// rate and however far apart the frames compared are: a fade from black to a mean of 100 over
// 5 s is one, at 24 fps or at 60.
inline constexpr int32_t kFadeRate = 20;

struct FrameLook {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> luma;  // width x height, top row first
  int32_t mean = 0;
  bool flat = false;
  int64_t sharpness = 0;
};

// Reads a 24- or 32-bit frame into look, reusing its memory; an empty frame gives an empty look.
void LookAt(const Surface& frame, FrameLook& look);

// The luma plane of a frame as decoded: width x height samples of bytesPerSample bytes (1, or 2
// in the machine's order), rows stride bytes apart, each sample's value shifted right by shift
// to 8 bits; limited: 16..235 stretched to 0..255, as a frame of limited range is shown.
struct LumaPlane {
  const uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerSample = 1;
  int32_t shift = 0;
  bool limited = false;
};

// Reads the luma plane into look on the same grid as LookAt, without converting the frame: for
// grey frames both read the same levels.
void LookAt(const LumaPlane& plane, FrameLook& look);

// The neighbours of a frame in the order shown; either may be null when not known. The gaps are
// the media time from the frame before to this one and from this one to the frame after; a
// neighbour whose gap is not above 0 is taken as not known for fading.
struct FrameNeighbours {
  const FrameLook* before = nullptr;
  const FrameLook* after = nullptr;
  int64_t beforeGap = 0;
  int64_t afterGap = 0;
};

bool IsFading(const FrameLook& look, const FrameNeighbours& neighbours);
// A blend of the frames before and after it: they differ from each other (a mean absolute
// difference of the grids above 8 levels) while this frame lies within a quarter of that of
// their average.
bool IsBlend(const FrameLook& look, const FrameNeighbours& neighbours);

int64_t FrameScore(const FrameLook& look, const FrameNeighbours& neighbours);

// What -skipblank passes over: a blank, dark or fading frame.
bool IsPoorFrame(const FrameLook& look, const FrameNeighbours& neighbours);
