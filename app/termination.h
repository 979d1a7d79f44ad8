// What a run leaves behind when a signal ends it: every signal whose default is to end the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGXFSZ) restores the terminal, removes the temporary file of a picture being written
// (the file it would replace stays as it was), and then ends the process by the same signal. A
// signal that was ignored when the process started (nohup, a shell's background job) stays
// ignored.
#pragma once

#include <sys/types.h>

// Installs the handlers. Called once at the start of a run.
void InstallTerminationHandlers();

// A child process that ends with this one: the handlers send it the same signal and wait for
// it (ten seconds at most, then it is killed), so that what it leaves is cleared first.
void EndWithThisProcess(pid_t child);
void NoLongerEndWithThisProcess(pid_t child);
// In a child just made: the parent's list is not its own.
void ForgetProcessesToEnd();
// Before children that may change standard input's terminal mode start: the handlers put the
// mode as it is now back once the children have ended.
void KeepTerminalModeForChildren();
