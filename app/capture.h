// The capture run: opens the video, walks the grid of cells and writes the pictures.
#pragma once

#include <functional>

#include "app/settings.h"

class FrameSource;

enum class CaptureOutcome {
  Finished,   // every cell visited; the sheet (or every frame file) written
  Failed,     // the video could not be opened, a picture could not be made, a cell's frame
              // could not be had, or a save failed
  Cancelled,  // stopped by the space key
  Refused,    // the outputs cannot be made as set, found before any cell was decoded
};

// Runs one capture with the settings, reporting on standard output as it goes; the space key
// cancels it.
CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source);

// What steers a run from outside: polled before each cell, true cancels the run; and the cores
// the run may keep busy (0: every core the process may use).
struct CaptureControl {
  std::function<bool()> cancelRequested;
  int cores = 0;
};
CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source,
                          const CaptureControl& control);

