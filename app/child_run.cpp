#include "app/child_run.h"

#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/console.h"
#include "app/keyboard.h"
#include "app/termination.h"
#include "source/read_progress.h"
#include "writers/output_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The child's end of the socket to its supervisor; -1 outside a child.
int g_supervisor = -1;
std::atomic<bool> g_cancelled{false};

extern "C" void OnCancelSignal(int) { g_cancelled.store(true); }

// A child's data may grow to three quarters of the machine's memory: far beyond what a capture
// takes, so only a runaway decoder meets it, as failed allocations, before the machine swaps.
// Sanitizer builds reserve far more address space for their shadow and keep no such bound.
void LimitData() {
#if !defined(__SANITIZE_ADDRESS__)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return;
  const rlim_t bytes = static_cast<rlim_t>(pages) / 4 * 3 * static_cast<rlim_t>(pageSize);
  struct rlimit limit;
  if (getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur <= bytes) return;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_DATA, &limit);
#endif
}

// Reading the video is progress as a finished cell is (see source/read_progress.h), told at most
// four times a second: far more often than any stall bound, far less often than a read.
void TellSupervisorReading() {
  static std::atomic<int64_t> told{0};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  int64_t last = told.load(std::memory_order_relaxed);
  if (now - last < 250 || !told.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  TellSupervisorProgress();
}

// What a child does first: it ends when its supervisor does, forgets the supervisor's own
// children, tells its temporary files, and takes SIGUSR1 as the request to cancel.
void BecomeChild(int socketFd, pid_t supervisor) {
  ForgetProcessesToEnd();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != supervisor) raise(SIGTERM);  // it ended before the line above
  g_supervisor = socketFd;
  TellTemporaryFilesTo(socketFd);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnCancelSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  SetReadProgressHook(TellSupervisorReading);
  LimitData();
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// One message of the child: a finished cell, a temporary file made or gone, or its report.
void Take(const char* message, size_t length, std::vector<std::string>& temporaries, ChildEnd& end) {
  const std::string text(message + 1, length - 1);
  switch (message[0]) {
    case '+':
      temporaries.push_back(text);
      break;
    case '-': {
      const auto found = std::find(temporaries.begin(), temporaries.end(), text);
      if (found != temporaries.end()) temporaries.erase(found);
      break;
    }
    case 'R':
      end.report += text;
      break;
    default:
      break;
  }
}

// Reads the child's messages until it closes its end, the stall bound passes, or the watched
// descriptor ends; then waits for the child. Removes the temporary files it did not finish.
ChildEnd Supervise(pid_t pid, int fd, const ChildLimits& limits, int watchFd) {
  ChildEnd end;
  std::vector<std::string> temporaries;
  const auto bound = std::chrono::seconds(limits.stallSeconds);
  Clock::time_point deadline = Clock::now() + bound;
  bool stalled = false;
  std::vector<char> message(PATH_MAX + 2);
  while (true) {
    const int timeout = limits.stallSeconds > 0 ? MillisecondsUntil(deadline) : -1;
    if (timeout == 0) {
      stalled = true;
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {watchFd, POLLIN, 0}};
    const int ready = poll(fds, watchFd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      const ssize_t got = recv(fd, message.data(), message.size(), 0);
      if (got <= 0) break;  // the child is gone
      if (message[0] == 'T') deadline = Clock::now() + bound;
      Take(message.data(), static_cast<size_t>(got), temporaries, end);
    }
    if (watchFd >= 0 && fds[1].revents != 0) {
      char request = 0;
      if (recv(watchFd, &request, 1, 0) > 0) {
        kill(pid, SIGUSR1);
      } else {
        kill(pid, SIGTERM);
        watchFd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stalled) {
    end.kind = ChildEndKind::Stalled;
  } else if (WIFSIGNALED(status)) {
    end.kind = ChildEndKind::Signalled;
    end.code = WTERMSIG(status);
  } else {
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  for (const std::string& path : temporaries) unlink(path.c_str());
  return end;
}

}  // namespace

ChildEnd RunInChild(const std::function<int()>& body, const ChildLimits& limits, int watchFd,
                    const std::function<void()>& inProcessOnly) {
  int sockets[2];
  pid_t pid = -1;
  const pid_t supervisor = getpid();
  struct termios terminal;
  const bool onTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminal) == 0;
  KeepTerminalModeForChildren();
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) {
    pid = fork();
    if (pid < 0) {
      close(sockets[0]);
      close(sockets[1]);
    }
  }
  if (pid < 0) {
    if (inProcessOnly) inProcessOnly();
    return {ChildEndKind::InProcess, body(), {}};
  }
  if (pid == 0) {
    close(sockets[0]);
    if (watchFd >= 0) close(watchFd);
    BecomeChild(sockets[1], supervisor);
    std::exit(body());
  }
  close(sockets[1]);
  EndWithThisProcess(pid);
  ChildEnd end = Supervise(pid, sockets[0], limits, watchFd);
  NoLongerEndWithThisProcess(pid);
  close(sockets[0]);
  // A child ended by force leaves the terminal in the mode its keyboard set.
  if (end.kind != ChildEndKind::Exited && onTerminal) SetTerminalModeInForeground(terminal);
  return end;
}

void TellSupervisorProgress() {
  if (g_supervisor >= 0) (void)!send(g_supervisor, "T", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TellSupervisor(const std::string& text) {
  if (g_supervisor < 0) return;
  std::string message(1, 'R');
  message.append(text, 0, PATH_MAX);
  (void)!send(g_supervisor, message.data(), message.size(), MSG_NOSIGNAL);
}

const std::atomic<bool>& SupervisorCancelled() { return g_cancelled; }

bool RunningInChild() { return g_supervisor >= 0; }

std::string DescribeChildEnd(const ChildEnd& end, const ChildLimits& limits) {
  switch (end.kind) {
    case ChildEndKind::Signalled: {
      const char* abbreviation = sigabbrev_np(end.code);
      const std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                                       : "signal " + std::to_string(end.code);
      const char* description = strsignal(end.code);
      return ConsoleText(Tr("the decoding ended by %s (%s)"), name.c_str(),
                         description != nullptr ? description : "");
    }
    case ChildEndKind::Stalled:
      return ConsoleText(Tr("no cell was finished for %d s; the decoding was ended"), limits.stallSeconds);
    case ChildEndKind::Exited:
    case ChildEndKind::InProcess:
      break;
  }
  return {};
}

SandboxPaths SandboxPathsFor(const CaptureSettings& settings) {
  SandboxPaths paths;
  paths.readable.push_back(settings.inputPath.c_str());
  const std::string output = settings.outputPath.c_str();
  struct stat info;
  if (!settings.singleFrames && IsStandardOutputName(output.c_str())) {
    paths.writableFiles.push_back(OpenablePath(output.c_str()));
  } else if (!settings.singleFrames && stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
             !S_ISDIR(info.st_mode)) {
    paths.writableFiles.push_back(output);
  } else {
    paths.writableFolders = FoldersWritingReaches(output);
  }
  // The track and the cells' data may go to folders of their own.
  for (const std::string& description : {settings.trackPath, settings.cellDataPath}) {
    if (description.empty()) continue;
    for (const std::string& folder : FoldersWritingReaches(description)) {
      paths.writableFolders.push_back(folder);
    }
  }
  return paths;
}

std::string SandboxLine(bool enabled) {
  if (!enabled) return "sandbox: off (--no-sandbox)";
  const SandboxSupport support = ProbeSandboxSupport();
  std::string line = "sandbox: " + DescribeSandbox(support.noNewPrivileges, support.landlockAbi, support.seccomp);
  std::string missing;
  if (support.landlockAbi == 0) missing += "Landlock";
  if (!support.seccomp) missing += missing.empty() ? "seccomp" : ", seccomp";
  if (!missing.empty()) line += "; not offered by this kernel: " + missing;
  return line;
}

void EnterCaptureSandbox(const CaptureSettings& settings, bool enabled) {
  if (!enabled) return;
  // The message catalog is read on the first translation; read it now, while it may be.
  (void)Tr("cancel\n");
  const SandboxState state = EnterSandbox(SandboxPathsFor(settings));
  // What the kernel lacks is told by -v; a part it offers that could not be put in place is
  // told always.
  const SandboxSupport support = ProbeSandboxSupport();
  if ((support.landlockAbi > 0 && state.landlockAbi == 0) || (support.seccomp && !state.seccomp)) {
    ReportProblem(settings.inputPath.c_str(), Tr("the sandbox is not whole: %s"), state.missing.c_str());
  }
}
