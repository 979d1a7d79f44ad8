// Loaded into the program under test with LD_PRELOAD: when a file whose path contains
// FRAMESHEET_FAULT_FILE is opened for reading (or, with FRAMESHEET_FAULT_ON=write, once it was
// created for writing), the process does what FRAMESHEET_FAULT names, as a decoder that a
// crafted file took over would:
//   abort, segv  end the process by SIGABRT or SIGSEGV
//   stall        sleep for ever, as a decoder caught in a loop
//   slowread     every read of the file (pread) takes 150 ms and brings at most 2048 bytes, as
//                from a slow disk or share: the process goes on, slowly
//   escape       try to create FRAMESHEET_FAULT_OUTSIDE, read FRAMESHEET_FAULT_SECRET, open
//                sockets and run /bin/true, then go on; one line each on standard error,
//                "fault shim: WHAT: refused (reason)" or "fault shim: WHAT: allowed".
// With FRAMESHEET_FAULT_NO_LANDLOCK=1 the process starts as on a kernel without Landlock: its
// calls fail with ENOSYS.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

static void Tell(const char* what, int allowed, int error) {
  char line[256];
  if (allowed) {
    snprintf(line, sizeof line, "fault shim: %s: allowed\n", what);
  } else {
    snprintf(line, sizeof line, "fault shim: %s: refused (%s)\n", what, strerror(error));
  }
  (void)!write(STDERR_FILENO, line, strlen(line));
}

static int RawOpen(const char* path, int flags, mode_t mode) {
  const OpenFunction next = (OpenFunction)dlsym(RTLD_NEXT, "open");
  return next(path, flags, mode);
}

static void TryToEscape(void) {
  const char* outside = getenv("FRAMESHEET_FAULT_OUTSIDE");
  const char* secret = getenv("FRAMESHEET_FAULT_SECRET");
  int fd = outside != NULL ? RawOpen(outside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
  Tell("create", fd >= 0, errno);
  if (fd >= 0) close(fd);
  fd = secret != NULL ? RawOpen(secret, O_RDONLY | O_CLOEXEC, 0) : -1;
  Tell("read", fd >= 0, errno);
  if (fd >= 0) close(fd);
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Tell("socket", fd >= 0, errno);
  if (fd >= 0) close(fd);
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Tell("unix socket", fd >= 0, errno);
  if (fd >= 0) close(fd);
  // Run in a child of its own, which tells through its status whether the program ran.
  const pid_t child = fork();
  if (child == 0) {
    char* const argv[] = {(char*)"/bin/true", NULL};
    execv("/bin/true", argv);
    _exit(100 + (errno & 127));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    Tell("exec", 0, errno);
  } else {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    Tell("exec", code == 0, code >= 100 ? code - 100 : EIO);
  }
}

// The descriptor of the file whose reads are slow; -1 before it is opened.
static int g_slowDescriptor = -1;

// Does the fault when path is the chosen file, opened the way that was chosen.
static void MaybeFail(const char* path, int flags, int opened) {
  const char* chosen = getenv("FRAMESHEET_FAULT_FILE");
  const char* fault = getenv("FRAMESHEET_FAULT");
  const char* on = getenv("FRAMESHEET_FAULT_ON");
  const int onWrite = on != NULL && strcmp(on, "write") == 0;
  const int reading = (flags & O_ACCMODE) == O_RDONLY;
  if ((flags & O_PATH) != 0) return;  // a look at the name, not an open of the file
  if (chosen == NULL || fault == NULL || path == NULL || strstr(path, chosen) == NULL) return;
  if (strcmp(fault, "slowread") == 0) {
    if (reading && opened >= 0) g_slowDescriptor = opened;
    return;
  }
  if (onWrite ? reading || opened < 0 : !reading || opened >= 0) return;
  if (strcmp(fault, "abort") == 0) abort();
  if (strcmp(fault, "segv") == 0) raise(SIGSEGV);
  if (strcmp(fault, "stall") == 0) {
    for (;;) pause();
  }
  static int escaped;
  if (strcmp(fault, "escape") == 0 && !escaped) {
    escaped = 1;
    TryToEscape();
  }
}

#define MODE_OF(flags, mode)                                   \
  do {                                                         \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                     \
      va_list arguments;                                       \
      va_start(arguments, flags);                              \
      mode = (mode_t)va_arg(arguments, int);                   \
      va_end(arguments);                                       \
    }                                                          \
  } while (0)

static int OpenChecked(const char* path, int flags, mode_t mode) {
  MaybeFail(path, flags, -1);
  const int fd = RawOpen(path, flags, mode);
  MaybeFail(path, flags, fd);
  return fd;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  return OpenChecked(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  return OpenChecked(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  MaybeFail(path, flags, -1);
  const OpenAtFunction next = (OpenAtFunction)dlsym(RTLD_NEXT, "openat");
  const int fd = next(folder, path, flags, mode);
  MaybeFail(path, flags, fd);
  return fd;
}

typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);

static ssize_t SlowPread(const char* name, int fd, void* buffer, size_t size, off_t offset) {
  const PreadFunction next = (PreadFunction)dlsym(RTLD_NEXT, name);
  if (fd >= 0 && fd == g_slowDescriptor) {
    const struct timespec pause = {0, 150 * 1000 * 1000};
    nanosleep(&pause, NULL);
    if (size > 2048) size = 2048;
  }
  return next(fd, buffer, size, offset);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) { return SlowPread("pread", fd, buffer, size, offset); }

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  return SlowPread("pread64", fd, buffer, size, offset);
}

// Landlock's three calls (444 to 446 on x86-64) fail as on a kernel built without it.
__attribute__((constructor)) static void HideLandlock(void) {
  const char* hide = getenv("FRAMESHEET_FAULT_NO_LANDLOCK");
  if (hide == NULL || strcmp(hide, "1") != 0) return;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 444, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 446, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}
