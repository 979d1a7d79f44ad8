// The console keyboard of one capture run.
//
// When standard input is a terminal it is switched to non-canonical mode without echo for the
// life of the object, so single key presses can be polled without waiting. The terminal is
// restored when the object goes away, and by the termination handlers when a signal ends the
// process.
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

// Puts standard input's terminal back in the mode it had before a Keyboard changed it, if one
// has; async-signal-safe, for the termination handlers.
void RestoreTerminalAfterSignal();
