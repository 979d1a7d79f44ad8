#include "app/termination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "app/keyboard.h"

namespace {

// Shared with the signal handlers, so plain data only.
std::atomic<const char*> fileInProgress{nullptr};

extern "C" void OnTerminationSignal(int signalNumber) {
  // Only async-signal-safe calls here: tcsetattr, unlink, signal, raise.
  RestoreTerminalAfterSignal();
  if (const char* path = fileInProgress.load()) unlink(path);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

bool RemovableOnSignal(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

}  // namespace

void InstallTerminationHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&action.sa_mask, signalNumber);
  }
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signalNumber, &action, nullptr);
  }
}

void SetFileInProgress(const char* path) {
  fileInProgress.store(RemovableOnSignal(path) ? path : nullptr);
}

void ClearFileInProgress() { fileInProgress.store(nullptr); }
