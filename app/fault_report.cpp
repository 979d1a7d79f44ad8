#include "app/fault_report.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/exit_status.h"
#include "app/keyboard.h"
#include "writers/output_file.h"

namespace {

// The lines, made before any fault: the handler only writes one of them.
constexpr int kFaults[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
std::string faultLines[sizeof kFaults / sizeof kFaults[0]];
// A stack of its own, so that a stack overflow can be reported too.
alignas(16) char faultStack[64 * 1024];

extern "C" void OnFault(int signalNumber) {
  // Only async-signal-safe calls here: tcsetattr, unlink, write, _exit.
  RestoreTerminalAfterSignal();
  StopMakingOutputFiles();
  RemoveUnfinishedOutputFiles();
  for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i) {
    if (kFaults[i] != signalNumber) continue;
    const std::string& line = faultLines[i];
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;  // nothing more can be done about a failed report
  }
  _exit(kExitFailed);
}

}  // namespace

void ReportFaultsWhileReading(const char* printableName) {
  for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i) {
    faultLines[i] = std::string("framesheet: ") + printableName + ": the program ended by SIG" +
                    sigabbrev_np(kFaults[i]) + " while reading the video (an error inside " +
                    "the decoding library or the program); nothing more was written\n";
  }
  stack_t stack{};
  stack.ss_sp = faultStack;
  stack.ss_size = sizeof faultStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnFault;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigfillset(&action.sa_mask);
  for (const int signalNumber : kFaults) sigaction(signalNumber, &action, nullptr);
}
