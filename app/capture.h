// The capture run: opens the video, walks the grid of cells and writes the pictures.
#pragma once

#include "app/settings.h"

class FrameSource;
class Surface;

enum class CaptureOutcome {
  Finished,   // every cell visited; the sheet (or every frame file) written
  Failed,     // the video could not be opened, a picture could not be made, or a save failed
  Cancelled,  // stopped by the space key
};

// Runs one capture with the settings, reporting on standard output as it goes. With an interval
// the computed row count replaces settings.rows.
CaptureOutcome RunCapture(CaptureSettings& settings, FrameSource& source);

// Writes a 24-bit picture in the format of the settings. A failure is reported on standard error
// with the path and the reason. A path that names the input file is never written.
bool SaveImage(const CaptureSettings& settings, const char* path, const Surface& picture);
