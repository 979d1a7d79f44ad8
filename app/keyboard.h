// The console keyboard of one capture run.
//
// When standard input is a terminal it is switched to non-canonical mode without echo for the
// life of the object, so single key presses can be polled without waiting. The terminal is
// restored when the object goes away and also when SIGINT, SIGTERM or SIGHUP end the process.
// When standard input is not a terminal no key is ever reported and standard input is never read.
#pragma once

class Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // True when a key press is waiting; never blocks.
  bool KeyWaiting() const;
  // Reads one waiting byte; -1 when there is none.
  int ReadKey() const;

 private:
  bool active_ = false;
};

// While a run writes an output file, the signal handlers remove it if the process is ended by a
// signal, so no partial picture is left behind. The path must stay valid until cleared.
void SetFileInProgress(const char* path);
void ClearFileInProgress();

// Installs the handlers for SIGINT, SIGTERM and SIGHUP that restore the terminal, remove the file
// in progress and then end the process by the same signal. Called once at the start of a run.
void InstallTerminationHandlers();
