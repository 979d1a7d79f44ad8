#include "app/keyboard.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Shared with the signal handlers, so plain data only. savedMode is written before
// terminalChanged is set and read only while it is set.
struct termios savedMode;
std::atomic<bool> terminalChanged{false};
// Set by a termination signal: from then on no thread sets the keyboard's mode again.
std::atomic<bool> terminalReleased{false};
struct sigaction previousStopAction;

// True when this process's group is the foreground group of standard input's terminal, which
// must be the controlling terminal. Async-signal-safe.
bool InForeground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group != -1 && group == getpgrp();
}

// Runs call with the signal blocked in this thread. A terminal call from a background group
// then never stops the process: a write of the mode goes through, a read fails with EIO. The
// mode is written only after the foreground was seen, so only a job moved to the background in
// between could write it from there. Async-signal-safe.
template <typename Call>
auto WithSignalBlocked(int signalNumber, Call call) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, signalNumber);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const auto result = call();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

bool WriteMode(const struct termios& mode) {
  return WithSignalBlocked(SIGTTOU, [&mode] { return tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0; });
}

// Takes the terminal's present mode as the one to restore and sets the keyboard's.
void SetKeyMode() {
  struct termios mode;
  if (terminalReleased.load() || tcgetattr(STDIN_FILENO, &mode) != 0) return;
  savedMode = mode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  // Marked before the change, so a signal that arrives in between still restores.
  terminalChanged.store(true);
  if (!WriteMode(mode)) terminalChanged.store(false);
}

// Puts the saved mode back while the terminal is ours; in the background the terminal belongs
// to the group in the foreground and is left as it is. Async-signal-safe.
void RestoreMode() {
  if (!terminalChanged.load()) return;
  if (InForeground()) WriteMode(savedMode);
  terminalChanged.store(false);
}

// Follows the foreground: the keyboard's mode is set while the process group is in the
// foreground and forgotten once it is not (the shell that took the terminal has its own mode
// in force, and the mode is taken again on the way back). True when the mode is in force.
bool FollowForeground() {
  if (!InForeground()) {
    terminalChanged.store(false);
    return false;
  }
  if (!terminalChanged.load()) SetKeyMode();
  return terminalChanged.load();
}

void InstallStopHandler();

// Ctrl-Z: the terminal gets its mode back before the process stops, since the job may go on in
// the background (bg) or the shell may not restore it. The stop itself is the default action of
// the same signal, so the shell sees an ordinary stopped job; once continued, the handler is put
// back and the next poll in the foreground sets the mode again.
extern "C" void OnStopSignal(int signalNumber) {
  const int savedErrno = errno;
  RestoreMode();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &pending, nullptr);
  // Here the process has stopped and been continued.
  InstallStopHandler();
  errno = savedErrno;
}

void InstallStopHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace

// The process is ending: the mode stays marked as changed, so that a second call writes it
// again over what a thread or a child set in between.
void RestoreTerminalAfterSignal() {
  terminalReleased.store(true);
  if (terminalChanged.load() && InForeground()) WriteMode(savedMode);
}

void SetTerminalModeInForeground(const struct termios& mode) {
  if (InForeground()) WriteMode(mode);
}

Keyboard::Keyboard() {
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == -1) return;
  usable_ = true;
  // A stop signal that is ignored (a shell without job control) stays ignored.
  if (sigaction(SIGTSTP, nullptr, &previousStopAction) == 0 && previousStopAction.sa_handler == SIG_DFL) {
    InstallStopHandler();
    stopHandled_ = true;
  }
  FollowForeground();
}

Keyboard::~Keyboard() {
  if (!usable_) return;
  RestoreMode();
  if (stopHandled_) sigaction(SIGTSTP, &previousStopAction, nullptr);
}

bool Keyboard::KeyWaiting() const {
  if (!usable_ || !FollowForeground()) return false;
  struct pollfd request = {STDIN_FILENO, POLLIN, 0};
  return poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
}

int Keyboard::ReadKey() const {
  if (!usable_ || !terminalChanged.load()) return -1;
  unsigned char byte = 0;
  const ssize_t n = WithSignalBlocked(SIGTTIN, [&byte] { return read(STDIN_FILENO, &byte, 1); });
  return n == 1 ? byte : -1;
}
