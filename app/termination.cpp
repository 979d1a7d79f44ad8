#include "app/termination.h"

#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "app/keyboard.h"
#include "writers/output_file.h"

namespace {

// The child processes that end with this one; 0 marks a free entry.
constexpr int kChildSlots = 256;
std::atomic<pid_t> children[kChildSlots];

// The terminal's mode when the children were started, which a child's keyboard may have changed:
// put back once the children are gone.
struct termios childrensTerminal;
std::atomic<bool> terminalKept{false};

// Sends every listed child the signal and waits for each, ten seconds at most before it is
// killed, so that the children have removed their temporary files when this process ends.
void EndChildren(int signalNumber) {
  for (std::atomic<pid_t>& child : children) {
    const pid_t pid = child.load();
    if (pid > 0) kill(pid, signalNumber);
  }
  for (std::atomic<pid_t>& child : children) {
    const pid_t pid = child.load();
    if (pid <= 0) continue;
    const struct timespec pause = {0, 5000000};
    int waited = 0;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (++waited == 2000) kill(pid, SIGKILL);
      nanosleep(&pause, nullptr);
    }
  }
}

extern "C" void OnTerminationSignal(int signalNumber) {
  // Only async-signal-safe calls here: tcsetattr, unlink, kill, waitpid, nanosleep, signal,
  // raise.
  // First of all no thread of this process sets its keyboard's mode again; it is put back
  // after the children once more.
  RestoreTerminalAfterSignal();
  StopMakingOutputFiles();
  EndChildren(signalNumber);
  // The mode the children found, then this process's own keyboard's: the last one set is the
  // mode the terminal had before this process changed it. Only from the foreground, as a
  // process in the background would be stopped for it.
  if (terminalKept.load() && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &childrensTerminal);
  }
  RestoreTerminalAfterSignal();
  RemoveUnfinishedOutputFiles();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

void InstallTerminationHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kEndingSignals) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

void EndWithThisProcess(pid_t child) {
  for (std::atomic<pid_t>& entry : children) {
    pid_t expected = 0;
    if (entry.compare_exchange_strong(expected, child)) return;
  }
}

void NoLongerEndWithThisProcess(pid_t child) {
  for (std::atomic<pid_t>& entry : children) {
    pid_t expected = child;
    if (entry.compare_exchange_strong(expected, 0)) return;
  }
}

void ForgetProcessesToEnd() {
  for (std::atomic<pid_t>& entry : children) entry.store(0);
  terminalKept.store(false);
}

void KeepTerminalModeForChildren() {
  if (terminalKept.load() || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &childrensTerminal) == 0) terminalKept.store(true);
}
