// The console keyboard of one capture run.
//
// When standard input is this process's controlling terminal, the terminal is switched to
// non-canonical mode without echo while the process group is the terminal's foreground group,
// so single key presses can be polled without waiting. A job started in the background, or moved
// there, leaves the terminal alone and reads no key: the foreground is looked at again at every
// poll, and the mode is set when the job comes to the foreground (fg) and put back when it is
// stopped (Ctrl-Z), when the object goes away, and by the termination handlers when a signal
// ends the process. Nothing here ever makes the process stop for terminal access from the
// background (SIGTTOU, SIGTTIN).
// When standard input is not such a terminal no key is ever reported and standard input is never
// read.
#pragma once

#include <termios.h>

class Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // True when a key press is waiting; never blocks. False whenever the process is not in the
  // terminal's foreground.
  bool KeyWaiting() const;
  // Reads one waiting byte; -1 when there is none.
  int ReadKey() const;

 private:
  bool usable_ = false;
  bool stopHandled_ = false;
};

// Puts standard input's terminal back in the mode it had before a Keyboard changed it, if one
// has and the process is still in the foreground; async-signal-safe, for the termination
// handlers. From then on the Keyboard sets its mode no more.
void RestoreTerminalAfterSignal();

// Sets standard input's terminal to mode when this process's group is its foreground group; in
// the background the terminal is the foreground job's and is left alone. Never stops the process.
void SetTerminalModeInForeground(const struct termios& mode);
