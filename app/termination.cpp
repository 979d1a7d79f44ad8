#include "app/termination.h"

#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "app/keyboard.h"
#include "writers/output_file.h"

namespace {

// The child processes that end with this one; 0 marks a free entry.
constexpr int kChildSlots = 256;
std::atomic<pid_t> children[kChildSlots];

// Sends every listed child the signal and waits for each, two seconds at most before it is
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
      if (++waited == 400) kill(pid, SIGKILL);
      nanosleep(&pause, nullptr);
    }
  }
}

extern "C" void OnTerminationSignal(int signalNumber) {
  // Only async-signal-safe calls here: tcsetattr, unlink, kill, waitpid, nanosleep, signal,
  // raise.
  RestoreTerminalAfterSignal();
  StopMakingOutputFiles();
  EndChildren(signalNumber);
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
}
