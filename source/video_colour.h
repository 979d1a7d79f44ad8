// What a decoded frame's colour tags ask of its conversion, and the rendering of the frames
// that the plain matrix-and-range conversion would show wrong: HDR (PQ, HLG) and wide-gamut
// primaries, rendered for an SDR BT.709 screen through a ColourLut.
//
// Included by the frame source's .cpp files and their tests only: the FFmpeg types it takes
// are declared here, never defined.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/colour_lut.h"
#include "imaging/colour_rendering.h"

struct AVFrame;
struct AVStream;

// Whether an untagged frame of width x height is taken for high definition (BT.709) rather
// than standard (BT.601), as players guess: from 1280 columns or more than 576 rows.
bool IsHighDefinition(int32_t width, int32_t height);

// Whether frame needs the rendering, and if so how: its transfer is PQ or HLG, or its
// primaries are wide (BT.2020, Display P3), and its samples are planar Y'CbCr that a ColourLut
// reads. statedPeakNits is the brightest the stream says it holds (0 when it says nothing).
bool NeedsRendering(const AVFrame* frame, double statedPeakNits, VideoColour& colour);

// Renders frame through lut into rows of blue, green, red, 255, row r at out + r * outStride.
void RenderFrame(const ColourLut& lut, const AVFrame* frame, uint8_t* out, ptrdiff_t outStride);

// Renders the frame's rows from firstRow up to endRow (held to the frame) as RenderFrame does,
// row r at out + (r - firstRow) * outStride: the same bytes, however the rows are cut.
void RenderRows(const ColourLut& lut, const AVFrame* frame, int firstRow, int endRow,
                uint8_t* out, ptrdiff_t outStride);

// The brightest the side data of a frame or a stream says the video holds, in cd/m2: its
// content light level, else its mastering display's peak; 0 when it says neither.
double StatedPeakNits(const AVFrame* frame);
double StatedPeakNits(const AVStream* stream);

// Whether the stream is Dolby Vision whose base layer is neither HDR10, SDR nor HLG
// (profile 5): its pictures cannot be shown right without the Dolby Vision metadata.
bool IsDolbyVisionWithoutFallback(const AVStream* stream);
