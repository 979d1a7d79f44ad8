#include "app/termination.h"

#include <csignal>
#include <cstring>

#include "app/keyboard.h"
#include "writers/output_file.h"

namespace {

extern "C" void OnTerminationSignal(int signalNumber) {
  // Only async-signal-safe calls here: tcsetattr, unlink, signal, raise.
  RestoreTerminalAfterSignal();
  StopMakingOutputFiles();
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
