/*
 * Runs an interactive shell on a pseudo-terminal and keeps the master side, through which the
 * tests type and read. The constructor starts the shell and waits for its first prompt. After that
 * the waiting methods pull output through ReadFor, which appends it to shown_, while seen_ marks
 * the end of the last match, so successive waits consume the output in order. Nothing reads in the
 * background: output is collected only during a wait or in the destructor.
 */
#include "support/shell_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clamp matters because poll takes a negative timeout as no limit. Less than a whole
// millisecond left counts as expired.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ShellOnTerminal::ShellOnTerminal(const std::string& directory, Kind kind) {
  // Long options come before the one-letter ones.
  const char* argv[] = {"/bin/bash", "--norc", "--noprofile", kind == Kind::Bash ? "--noediting" : "-i",
                        kind == Kind::Bash ? "-i" : nullptr, nullptr};
  const char* zsh[] = {"/usr/bin/zsh", "-f", "-i", nullptr};
  const char* const* command = kind == Kind::Zsh ? zsh : argv;
  if (access(command[0], X_OK) != 0) return;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
  // The environment is built from nothing, so the shell sees only these entries and the listed
  // variables that are set. envp points into these strings, so the vector must not change before
  // execve.
  std::vector<std::string> environment = {"PS1=$ ", "TERM=dumb", "HISTFILE=/dev/null", "LC_ALL=C.UTF-8",
                                          "FRAMESHEET=" + ProgramPath()};
  for (const char* name : {"PATH", "HOME", "LOCPATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  shell_ = fork();
  if (shell_ == 0) {
    close(master_);
    // The order matters: only a session leader can take a controlling terminal, and job control
    // needs one.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    if (slave > 2) close(slave);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(command[0], const_cast<char**>(command), envp.data());
    _exit(127);
  }
  close(slave);
  // Matching the first prompt moves seen_ past it, so a later wait for "$ " finds a newer one.
  if (shell_ < 0 || !WaitFor("$ ", 20000)) {
    if (shell_ > 0) kill(shell_, SIGKILL);
  }
}

ShellOnTerminal::~ShellOnTerminal() {
  if (shell_ > 0) {
    // The shell passes the hang-up on to every job, continuing the stopped ones to get it.
    kill(shell_, SIGHUP);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ReadFor(100) && MillisecondsLeft(deadline) > 0) {
    }
    int raw = 0;
    // A result of 0 means the shell still runs after the draining; it is then killed and reaped.
    if (waitpid(shell_, &raw, WNOHANG) == 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, &raw, 0);
    }
  }
  if (master_ >= 0) close(master_);
}

void ShellOnTerminal::Type(const std::string& text) {
  if (master_ >= 0) (void)!write(master_, text.data(), text.size());
}

bool ShellOnTerminal::ReadFor(int timeoutMs) {
  struct pollfd request = {master_, POLLIN, 0};
  if (master_ < 0 || poll(&request, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  shown_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Searches before reading, so text already in shown_ matches even with a timeout of 0. Each search
// restarts at seen_, which finds a text split over two reads.
bool ShellOnTerminal::WaitFor(const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t found = shown_.find(text, seen_);
    if (found != std::string::npos) {
      seen_ = found + text.size();
      return true;
    }
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    ReadFor(left);
  }
}

std::string ShellOnTerminal::WaitForLine(const std::string& start, int timeoutMs) {
  if (!WaitFor(start, timeoutMs)) return "(none)";
  const size_t begin = seen_;
  if (!WaitFor("\n", timeoutMs)) return "(none)";
  // With "pid 42\r\n" and start "pid ", begin is 4 and seen_ is 8, so this takes "42\r" and the
  // next line drops the "\r".
  std::string rest = shown_.substr(begin, seen_ - 1 - begin);
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

bool ShellOnTerminal::KeyMode() const {
  struct termios mode;
  // The master reports the mode of the terminal's other end.
  return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
}

bool ShellOnTerminal::WaitForMode(bool keyMode, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (KeyMode() != keyMode) {
    if (MillisecondsLeft(deadline) == 0) return false;
    // Keeps the terminal drained so a job writing to it is never held up.
    ReadFor(5);
  }
  return true;
}
