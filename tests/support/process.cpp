#include "support/process.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The program starts with the dispositions of a shell's foreground job: a test binary started
// in the background of a script (where SIGINT and SIGQUIT are ignored) passes none of its own on.
void DefaultEndingSignals() {
  for (const int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
}

std::vector<char*> Argv(const std::vector<std::string>& args, std::string& program) {
  program = ProgramPath();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int Status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Reads both descriptors until both are closed, or until nothing arrives for timeoutMs (-1: no
// limit), calling afterRead after every read. True when both were closed.
bool Drain(int outFd, int errFd, std::string& out, std::string& err, int timeoutMs,
           const std::function<void()>& afterRead) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, timeoutMs) <= 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || f.revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(f.fd, buffer, sizeof buffer);
      if (n <= 0) {
        f.fd = -1;
        --open;
      } else {
        (f.fd == outFd ? out : err).append(buffer, static_cast<size_t>(n));
      }
    }
    if (afterRead) afterRead();
  }
  return open == 0;
}

void SetLocale(const char* locale) {
  setenv("LC_ALL", locale, 1);
  unsetenv("LANGUAGE");
}

}  // namespace

std::string ProgramPath() {
  const char* path = std::getenv("FRAMESHEET_BINARY");
  return path != nullptr ? path : "framesheet";
}

ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& directory,
                         const char* locale, const RunConditions& conditions) {
  int outPipe[2];
  int errPipe[2];
  ProcessResult result;
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  int goneOut[2] = {-1, -1};
  if (conditions.outputReaderGone) {
    if (pipe2(goneOut, O_CLOEXEC) != 0) return result;
    close(goneOut[0]);
  }
  std::string program;
  auto argv = Argv(args, program);
  // Made before the fork: the child then makes only system calls, which is safe however many
  // threads the test runs.
  std::vector<std::string> environment = conditions.environment;
  environment.push_back(std::string("LC_ALL=") + locale);
  const auto replaced = [&](const char* entry) {
    if (std::strncmp(entry, "LANGUAGE=", 9) == 0) return true;
    for (const std::string& own : environment) {
      if (std::strncmp(entry, own.c_str(), own.find('=') + 1) == 0) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    // Whatever the test's own disposition, the program gets the signal as a shell's child does.
    DefaultEndingSignals();
    if (conditions.outputReaderGone) signal(SIGPIPE, SIG_DFL);
    dup2(conditions.outputReaderGone ? goneOut[1] : outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (conditions.outputClosed) close(1);
    if (!conditions.outputTo.empty()) {
      const int to = open(conditions.outputTo.c_str(), O_WRONLY);
      if (to < 0 || dup2(to, 1) != 1) _exit(124);
    }
    for (const int ignored : conditions.ignoredSignals) signal(ignored, SIG_IGN);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    for (const auto& [resource, value] : conditions.limits) {
      const rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) _exit(125);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (goneOut[1] >= 0) close(goneOut[1]);
  std::vector<bool> sent(conditions.signalsAfter.size(), false);
  const std::function<void()> afterRead = [&] {
    if (conditions.onOutput) conditions.onOutput(result.out);
    for (size_t i = 0; i < sent.size(); ++i) {
      if (!sent[i] && result.out.find(conditions.signalsAfter[i].first) != std::string::npos) {
        kill(child, conditions.signalsAfter[i].second);
        sent[i] = true;
      }
    }
  };
  Drain(outPipe[0], errPipe[0], result.out, result.err, -1, afterRead);
  close(outPipe[0]);
  close(errPipe[0]);
  int raw = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  wait4(child, &raw, 0, &usage);
  result.status = Status(raw);
  result.peakKilobytes = usage.ru_maxrss;
  return result;
}

std::vector<std::string> ThreadLimit(int allowed) {
  const char* shim = std::getenv("FRAMESHEET_THREAD_SHIM");
  if (shim == nullptr || *shim == 0) return {};
  std::vector<std::string> environment = {std::string("LD_PRELOAD=") + shim,
                                          "FRAMESHEET_THREADS_ALLOWED=" + std::to_string(allowed)};
  // The sanitizer runtime wants to be loaded first; the shim only forwards to it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        (asan != nullptr && *asan != 0 ? ":" : "") + "verify_asan_link_order=0");
  return environment;
}

std::vector<std::string> FaultWhenOpening(const std::string& fault, const std::string& file) {
  const char* shim = std::getenv("FRAMESHEET_FAULT_SHIM");
  if (shim == nullptr || *shim == 0) return {};
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + shim, "FRAMESHEET_FAULT=" + fault, "FRAMESHEET_FAULT_FILE=" + file,
          std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + (asan != nullptr && *asan != 0 ? ":" : "") +
              "verify_asan_link_order=0:handle_segv=0"};
}

ProcessResult RunOnTerminal(const std::vector<std::string>& args,
                            const std::vector<TerminalReply>& replies, bool* modeRestored,
                            int signalAfterReplies) {
  ProcessResult result;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return result;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  std::string program;
  auto argv = Argv(args, program);
  const pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(errPipe[1], 2);
    if (slave > 2) close(slave);
    SetLocale(kJapaneseUtf8);
    DefaultEndingSignals();
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  // Only the child holds the terminal's other end, so its exit ends the reading.
  close(slave);
  size_t next = 0;
  bool signalled = false;
  // Nothing for two minutes means the program is stuck (a run under valgrind on a busy machine
  // can be silent for many seconds).
  const bool ended = Drain(master, errPipe[0], result.out, result.err, 120000, [&] {
    while (next < replies.size() && result.out.find(replies[next].after) != std::string::npos) {
      (void)!write(master, replies[next].type.data(), replies[next].type.size());
      ++next;
    }
    if (next == replies.size() && signalAfterReplies != 0 && !signalled) {
      kill(child, signalAfterReplies);
      signalled = true;
    }
  });
  int raw = 0;
  // A program that fell silent without ending would block on the full terminal for ever once
  // nobody reads it: it is killed, so the test fails instead of hanging.
  if (!ended) kill(child, SIGKILL);
  waitpid(child, &raw, 0);
  result.status = Status(raw);
  if (modeRestored != nullptr) {
    struct termios mode;
    // The master reports the mode of the terminal's other end.
    *modeRestored = tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
                    (mode.c_lflag & ECHO) != 0;
  }
  close(master);
  close(errPipe[0]);
  // The terminal turns line feeds into carriage return and line feed; undo that.
  std::string plain;
  for (size_t i = 0; i < result.out.size(); ++i) {
    if (result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n') continue;
    plain += result.out[i];
  }
  result.out = plain;
  return result;
}

std::string Encoded(const std::string& utf8, const char* locale) {
  const std::string name = locale;
  const char* codeset = name == kJapaneseShiftJis ? "CP932" : name == kJapaneseEucJp ? "EUC-JP" : nullptr;
  if (codeset == nullptr) return utf8;
  const iconv_t converter = iconv_open(codeset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t r = iconv(converter, &in, &inLeft, &dst, &dstLeft);
  iconv_close(converter);
  if (r == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - dstLeft);
  return out;
}
