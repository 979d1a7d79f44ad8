// The program's exit statuses.
#pragma once

enum ExitStatus : int {
  kExitFinished = 0,
  kExitFailed = 1,     // the video could not be opened, a picture not created, a cell's frame
                       // not had, a file not written
  kExitRefused = 2,    // the settings or the outputs they ask for were refused before any
                       // frame was decoded for a cell
  kExitCancelled = 3,  // stopped with the space key
  // 128 + the signal number after SIGINT, SIGTERM or SIGHUP
};
