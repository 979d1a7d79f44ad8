// Runs the built program as a user would, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;      // exit status, or 128 + the signal number that ended it
  std::string out;      // standard output
  std::string err;      // standard error
};

// Path of the framesheet binary under test.
std::string ProgramPath();

// Runs program with args in the C locale, in directory when one is given; standard input is
// /dev/null.
ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& directory = {});

// Runs program with args on a pseudo-terminal. Each time the output seen so far ends with a
// text from `replies`, the paired bytes are typed (once each, in order). The terminal's mode
// after the program ended is reported through `echoRestored` (canonical mode and echo back on).
struct TerminalReply {
  std::string after;
  std::string type;
};
ProcessResult RunOnTerminal(const std::vector<std::string>& args,
                            const std::vector<TerminalReply>& replies, bool* modeRestored,
                            int signalAfterReplies = 0);
