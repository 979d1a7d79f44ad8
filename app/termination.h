// What a run leaves behind when a signal ends it: SIGINT, SIGTERM and SIGHUP restore the terminal,
// remove the output file being written, and then end the process by the same signal.
#pragma once

// Installs the handlers. Called once at the start of a run.
void InstallTerminationHandlers();

// While a run writes path, the handlers remove it if a signal ends the process, so no partial
// picture is left behind. Only a regular file, or one that does not exist yet, is ever removed:
// never a device, a pipe or what a link points at elsewhere. The path must stay valid until
// cleared.
void SetFileInProgress(const char* path);
void ClearFileInProgress();
