// Turns an interlaced frame, whose two fields were taken at different moments, into one picture
// of one moment, so that a still of it shows no combing. Included by the frame source's .cpp
// files only: it works on FFmpeg's frames.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "source/deinterlace_mode.h"

// True when a frame of the stream is to be deinterlaced under mode.
bool WantsDeinterlacing(DeinterlaceMode mode, const AVFrame& frame);

// Replaces frame's picture by a deinterlaced one, made from its own fields with libavfilter's
// edge slope tracing filter: the first field in time is kept and each line of the other is
// interpolated from it along edges. The neighbouring frames are not used, so the picture depends
// only on the frame itself, however the grab reached it.
// Returns false, leaving frame as it was, when the filter cannot run on it.
bool Deinterlace(AVFrame& frame);
