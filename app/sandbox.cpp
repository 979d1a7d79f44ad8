#include "app/sandbox.h"

#include <fcntl.h>
#include <libintl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <linux/seccomp.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

// Sanitizer builds keep ptrace and exec, which their leak check needs at exit: it stops the
// threads through ptrace and runs a symbolizer to match its suppressions.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// The Landlock interface, declared here since the system's header may predate the rights
// newer kernels offer; the values are the kernel's ABI and never change.
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;  // from ABI 4
  uint64_t scoped;            // from ABI 6
};
struct PathBeneathAttr {
  uint64_t allowedAccess;
  int32_t parentFd;
} __attribute__((packed));

constexpr uint64_t kExecute = 1ull << 0;
constexpr uint64_t kWriteFile = 1ull << 1;
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
constexpr uint64_t kRemoveFile = 1ull << 5;
constexpr uint64_t kMakeReg = 1ull << 8;
constexpr uint64_t kTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t kIoctlDev = 1ull << 15;  // ABI 5
constexpr uint64_t kNetBindTcp = 1ull << 0;
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t kScopeSignal = 1ull << 1;

// Every file system right the ABI knows, all of them handled (refused unless a rule allows).
uint64_t HandledFsRights(int abi) {
  uint64_t rights = (1ull << 13) - 1;  // ABI 1: execute to make-symlink
  if (abi >= 2) rights |= 1ull << 13;  // refer: linking or renaming across folders
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

// Valgrind knows neither the Landlock nor the seccomp calls: under it they are taken as missing
// instead of being made, which would only add its warnings to standard error.
bool UnderValgrind() {
#if defined(RUNNING_ON_VALGRIND)
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

int LandlockAbi() {
  if (UnderValgrind()) return 0;
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// Which Landlock sees as failing when the kernel lacks it: not built in, or off at boot.
bool LandlockMissing(int error) { return error == ENOSYS || error == EOPNOTSUPP; }

bool SeccompOffered() {
  if (UnderValgrind()) return false;
  // Asking whether an action exists needs the filter mode; a kernel without it says EINVAL.
  uint32_t action = SECCOMP_RET_ERRNO;
  return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

// Adds a rule for path with the rights that apply to what it is (a folder gets all of them, a
// file only those of a file). A path that does not exist is skipped.
bool AddPathRule(int ruleset, const std::string& path, uint64_t rights, uint64_t handled) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info;
  if (fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) {
    rights &= kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
  }
  PathBeneathAttr rule{rights & handled, fd};
  // A pipe or socket behind /proc (standard output into a pipe) is no file of a folder: Landlock
  // takes no rule for it (EBADFD) and does not hold it back either.
  const bool added = rule.allowedAccess == 0 ||
                     syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0 ||
                     errno == EBADFD;
  close(fd);
  return added;
}

std::string FromEnvironment(const char* name, const char* fallbackUnderHome) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/' || fallbackUnderHome == nullptr) return {};
  return std::string(home) + fallbackUnderHome;
}

// What every capture reads beside its input: the libraries (and the modules loaded from
// them later: character set converters, hardware decoder drivers), fontconfig's settings,
// fonts and caches, the message catalog, and the facts of the machine that the allocator,
// the thread count and the memory budget are read from.
std::vector<std::string> SystemReadable() {
  std::vector<std::string> paths = {
      "/usr", "/lib", "/lib64", "/lib32", "/etc/fonts", "/etc/ld.so.cache", "/var/cache/fontconfig",
      "/proc/self", "/proc/meminfo", "/proc/filesystems", "/proc/sys/vm/overcommit_memory",
      "/sys/devices/system", "/sys/fs/cgroup", "/dev/urandom",
  };
  const std::string data = FromEnvironment("XDG_DATA_HOME", "/.local/share");
  const std::string config = FromEnvironment("XDG_CONFIG_HOME", "/.config");
  const std::string cache = FromEnvironment("XDG_CACHE_HOME", "/.cache");
  const std::string home = FromEnvironment("HOME", nullptr);
  for (const std::string& folder : {data.empty() ? data : data + "/fonts",
                                    config.empty() ? config : config + "/fontconfig",
                                    cache.empty() ? cache : cache + "/fontconfig",
                                    home.empty() ? home : home + "/.fonts"}) {
    if (!folder.empty()) paths.push_back(folder);
  }
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "LOCPATH", "GCONV_PATH"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') paths.push_back(value);
  }
  if (const char* catalogs = bindtextdomain("framesheet", nullptr)) paths.push_back(catalogs);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check reads its suppressions when the process ends, and its symbolizer reads the
  // program.
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length > 0) {
    const std::string path(program, static_cast<size_t>(length));
    paths.push_back(path.substr(0, path.rfind('/')));
  }
  for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const std::string options = std::getenv(name) != nullptr ? std::getenv(name) : "";
    const size_t at = options.find("suppressions=");
    if (at != std::string::npos) {
      const size_t begin = at + std::strlen("suppressions=");
      paths.push_back(options.substr(begin, options.find(':', begin) - begin));
    }
  }
#endif
  return paths;
}

// Builds the ruleset and binds the process to it. False with errno set when it failed.
bool ApplyLandlock(int abi, const SandboxPaths& paths) {
  RulesetAttr attr{};
  attr.handledAccessFs = HandledFsRights(abi);
  size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    // No rule allows a port: TCP stays closed even where the system-call filter is missing.
    attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size = sizeof attr;
  }
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return false;
  const uint64_t handled = attr.handledAccessFs;
  const uint64_t read = kReadFile | kReadDir | (kSanitizerBuild ? kExecute : 0);
  const uint64_t write = read | kWriteFile | kRemoveFile | kMakeReg | kTruncate;
  bool added = AddPathRule(ruleset, "/dev/null", read | kWriteFile | kTruncate, handled);
  for (const std::string& path : SystemReadable()) added = added && AddPathRule(ruleset, path, read, handled);
  for (const std::string& path : paths.readable) added = added && AddPathRule(ruleset, path, read, handled);
  for (const std::string& path : paths.writableFolders) {
    added = added && AddPathRule(ruleset, path, write, handled);
  }
  for (const std::string& path : paths.writableFiles) {
    added = added && AddPathRule(ruleset, path, kWriteFile | kTruncate | kIoctlDev, handled);
  }
  const bool bound = added && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  const int reason = errno;
  close(ruleset);
  errno = reason;
  return bound;
}

// Refuses (EPERM) what a decoder has no use for and an exploit would want first.
bool ApplySeccomp() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  static const char* const kRefused[] = {
      "socket", "socketpair", "io_uring_setup",  // io_uring can make sockets on its own
#if !defined(__SANITIZE_ADDRESS__)
      "execve", "execveat", "ptrace", "process_vm_readv", "process_vm_writev",
#endif
      "mount", "umount2", "pivot_root", "fsopen", "fsconfig", "fsmount", "fspick", "move_mount",
      "open_tree", "mount_setattr",
  };
  bool built = true;
  for (const char* name : kRefused) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) continue;  // not on this architecture
    built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) == 0;
  }
  // Calls of another architecture's table (32-bit ones on a 64-bit kernel) end the process.
  built = built && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return built;
}

void AddMissing(std::string& missing, const char* part, const char* reason) {
  if (!missing.empty()) missing += "; ";
  missing += part;
  missing += ": ";
  missing += reason;
}

}  // namespace

SandboxSupport ProbeSandboxSupport() {
  SandboxSupport support;
  support.noNewPrivileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) >= 0;
  support.landlockAbi = LandlockAbi();
  support.seccomp = SeccompOffered();
  return support;
}

SandboxState EnterSandbox(const SandboxPaths& paths) {
  SandboxState state;
  state.noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  if (!state.noNewPrivileges) AddMissing(state.missing, "no_new_privs", std::strerror(errno));
  const int abi = LandlockAbi();
  if (abi == 0) {
    AddMissing(state.missing, "Landlock", "not offered by this kernel");
  } else if (!ApplyLandlock(abi, paths)) {
    AddMissing(state.missing, "Landlock", LandlockMissing(errno) ? "not offered by this kernel" : std::strerror(errno));
  } else {
    state.landlockAbi = abi;
  }
  if (!SeccompOffered()) {
    AddMissing(state.missing, "seccomp", "not offered by this kernel");
  } else if (!ApplySeccomp()) {
    AddMissing(state.missing, "seccomp", "the filter could not be loaded");
  } else {
    state.seccomp = true;
  }
  return state;
}

std::string DescribeSandbox(bool noNewPrivileges, int landlockAbi, bool seccomp) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += text.empty() ? part : ", " + part; };
  if (noNewPrivileges) add("no_new_privs");
  if (landlockAbi > 0) add("Landlock ABI " + std::to_string(landlockAbi));
  if (seccomp) add("seccomp");
  return text.empty() ? "none" : text;
}

std::vector<std::string> FoldersWritingReaches(const std::string& path) {
  const auto folderOf = [](const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : file.substr(0, slash);
  };
  std::vector<std::string> folders = {folderOf(path)};
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && stat(path.c_str(), &info) == 0 &&
      S_ISREG(info.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      folders.push_back(folderOf(real));
      std::free(real);
    }
  }
  return folders;
}
