// What a run leaves behind when a signal ends it: SIGINT, SIGTERM and SIGHUP restore the terminal,
// remove the temporary file of a picture being written (the file it would replace stays as it
// was), and then end the process by the same signal.
#pragma once

// Installs the handlers. Called once at the start of a run.
void InstallTerminationHandlers();
