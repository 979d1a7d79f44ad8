// The program's exit statuses.
#pragma once

enum ExitStatus : int {
  kExitFinished = 0,
  kExitFailed = 1,     // the video could not be opened, a picture not created, a file not written
  kExitRefused = 2,    // the settings were refused before anything was opened
  kExitCancelled = 3,  // stopped with the space key
  // 128 + the signal number after SIGINT, SIGTERM or SIGHUP
};
