// Whether a picture shows nothing: a fade to black, a flash of white, a title card's empty
// background. Such a cell tells the viewer nothing about the video.
#pragma once

#include <cstdint>

#include "imaging/surface.h"

// A picture is blank when at least kBlankShare percent of its pixels have a luma within
// kBlankTolerance levels of the picture's mean luma. Luma is (77 R + 150 G + 29 B + 128) / 256,
// BT.601's weights in 8 bits, so every flat colour counts, not only black.
inline constexpr int32_t kBlankTolerance = 10;
inline constexpr int32_t kBlankShare = 98;

// Applies the rule to a 24- or 32-bit picture; false for an empty picture or another depth.
bool IsBlankPicture(const Surface& picture);
