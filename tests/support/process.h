// Runs the built program as a user would, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int status = -1;      // exit status, or 128 + the signal number that ended it
  std::string out;      // standard output
  std::string err;      // standard error
  long peakKilobytes = 0;  // the largest resident size the program reached
};

// Path of the framesheet binary under test.
std::string ProgramPath();

// The locales the test set-up makes under LOCPATH (tests/make_locales.sh): the Japanese ones,
// where the program keeps its classic Japanese transcript, in three encodings.
inline constexpr const char* kJapaneseUtf8 = "ja_JP.UTF-8";
inline constexpr const char* kJapaneseShiftJis = "ja_JP.SJIS";
inline constexpr const char* kJapaneseEucJp = "ja_JP.eucJP";
// An English one of the system's own.
inline constexpr const char* kEnglishUtf8 = "C.UTF-8";

// What a run gets beyond the usual, to bring about the faults a user can meet.
struct RunConditions {
  std::vector<std::string> environment;          // "NAME=value", added to the child's
  std::vector<std::pair<int, uint64_t>> limits;  // resource and value (soft and hard limit)
  // Called with the standard output seen so far after each read, while the program runs.
  std::function<void(const std::string& out)> onOutput;
  // Signals sent to the program, each once, when its standard output first holds the text.
  std::vector<std::pair<std::string, int>> signalsAfter;
  std::vector<int> ignoredSignals;  // ignored in the program from its start, as nohup does
  bool outputClosed = false;        // the program starts with standard output closed (>&-)
  std::string outputTo;             // a file standard output is opened on instead (/dev/full)
  // Standard output is a pipe whose reader went away before the program started, as for a
  // reader that stopped reading (| head -1): every write to it fails.
  bool outputReaderGone = false;
};

// Runs program with args in the locale (LC_ALL), in directory when one is given; standard input
// is /dev/null.
ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& directory = {},
                         const char* locale = kJapaneseUtf8, const RunConditions& conditions = {});

// The environment entries that make every thread the program asks for beyond the first
// `allowed` ones fail to start, as under a process or memory limit. Empty when the test build
// has no way to do that.
std::vector<std::string> ThreadLimit(int allowed);

// The environment entries that make the program do fault (abort, segv, stall or escape, see
// support/fault_shim.c) when it opens a file whose path contains file; more entries may follow.
// A sanitizer build lets the signal end the process, as a release build does.
// Empty when the test build has no way to do that.
std::vector<std::string> FaultWhenOpening(const std::string& fault, const std::string& file);

// Runs program with args on a pseudo-terminal, in the Japanese UTF-8 locale. Each time the output seen so far ends with a
// text from `replies`, the paired bytes are typed (once each, in order). The terminal's mode
// after the program ended is reported through `echoRestored` (canonical mode and echo back on).
struct TerminalReply {
  std::string after;
  std::string type;
};
ProcessResult RunOnTerminal(const std::vector<std::string>& args,
                            const std::vector<TerminalReply>& replies, bool* modeRestored,
                            int signalAfterReplies = 0);

// UTF-8 text in the encoding of a locale made for the tests: unchanged for UTF-8 locales,
// converted for ja_JP.SJIS (Windows-31J, as the program writes it) and ja_JP.eucJP.
std::string Encoded(const std::string& utf8, const char* locale);
