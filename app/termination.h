// What a run leaves behind when a signal ends it: every signal whose default is to end the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGXFSZ) restores the terminal, removes the temporary file of a picture being written
// (the file it would replace stays as it was), and then ends the process by the same signal. A
// signal that was ignored when the process started (nohup, a shell's background job) stays
// ignored.
#pragma once

// Installs the handlers. Called once at the start of a run.
void InstallTerminationHandlers();
