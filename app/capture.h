// The capture run: opens the video, walks the grid of cells and writes the pictures.
#pragma once

#include "app/settings.h"

class FrameSource;

enum class CaptureOutcome {
  Finished,   // every cell visited; the sheet (or every frame file) written
  Failed,     // the video could not be opened, a picture could not be made, or a save failed
  Cancelled,  // stopped by the space key
};

// Runs one capture with the settings, reporting on standard output as it goes.
CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source);
