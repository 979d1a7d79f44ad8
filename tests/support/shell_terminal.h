// An interactive shell with job control on a pseudo-terminal, typed at like a user types, for
// the tests of how the program behaves as a foreground or background job.
#pragma once

#include <string>
#include <sys/types.h>

class ShellOnTerminal {
 public:
  // Which shell: bash without line editing (typed lines are read as they are), bash with it
  // (readline: Tab completes), zsh (its line editor: Tab completes).
  enum class Kind { Bash, BashEditing, Zsh };
  // Starts the shell, interactive, without start-up files, in directory, with the program under
  // test as $FRAMESHEET and the prompt "$ ". Started() is false when the shell is not installed.
  explicit ShellOnTerminal(const std::string& directory, Kind kind = Kind::Bash);
  // Hangs the terminal up, which ends the shell and its jobs, stopped ones included.
  ~ShellOnTerminal();
  ShellOnTerminal(const ShellOnTerminal&) = delete;
  ShellOnTerminal& operator=(const ShellOnTerminal&) = delete;

  bool Started() const { return shell_ > 0; }
  void Type(const std::string& text);
  // Reads the terminal until what it showed since the last text waited for holds text; false
  // when it does not within timeoutMs.
  bool WaitFor(const std::string& text, int timeoutMs = 60000);
  // Waits for a line that begins with start and gives the rest of it; "(none)" when none came.
  std::string WaitForLine(const std::string& start, int timeoutMs = 60000);
  // Reads the terminal until its mode is the keyboard's (no echo, not canonical) when keyMode,
  // or the usual one otherwise; false when it is not within timeoutMs.
  bool WaitForMode(bool keyMode, int timeoutMs = 60000);
  // Everything the terminal showed so far.
  const std::string& Shown() const { return shown_; }

 private:
  bool ReadFor(int timeoutMs);
  bool KeyMode() const;

  int master_ = -1;
  pid_t shell_ = -1;
  std::string shown_;
  size_t seen_ = 0;
};
