// Turns an interlaced frame, whose two fields were taken at different moments, into one picture
// of one moment, so that a still of it shows no combing. The frame source's .cpp files use it on
// FFmpeg's frames; the line arithmetic below it needs no decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/deinterlace_mode.h"

extern "C" {
struct AVFrame;
}

// True when a frame of the stream is to be deinterlaced under mode.
bool WantsDeinterlacing(DeinterlaceMode mode, const AVFrame& frame);

// Replaces frame's picture by one made from its first field in time alone: the other field's
// lines are interpolated from the lines above and below them. The neighbouring frames are not
// used, so the picture depends only on the frame itself, however a grab reached it. Planar and
// packed formats of 8 bits, or 9 to 16 bits in little-endian words, a sample; returns false,
// leaving frame as it was, for other formats or when its memory cannot be had.
bool Deinterlace(AVFrame& frame);

// The line arithmetic, on one plane of rows x width samples (uint8_t or uint16_t, at most
// maxValue) whose rows lie stride samples apart: the rows of the other field than keepRow's
// parity are replaced, each by a four-tap cubic through the kept rows around it (two taps next
// to the picture's edges, a copy of the one kept neighbour at the first or last row).
void InterpolateField(uint8_t* samples, ptrdiff_t stride, int32_t width, int32_t rows,
                      int32_t keepRow, int32_t maxValue);
void InterpolateField(uint16_t* samples, ptrdiff_t stride, int32_t width, int32_t rows,
                      int32_t keepRow, int32_t maxValue);
