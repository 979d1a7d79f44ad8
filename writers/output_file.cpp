#include "writers/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary files of writes under way, for the signal handlers: plain memory and lock-free
// atomics only. A slot is 0 free, 1 being filled, 2 naming a file to remove.
constexpr int kPendingSlots = 64;  // a batch writes several pictures at once
struct PendingFile {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
PendingFile pendingFiles[kPendingSlots];

int ClaimPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (pendingFiles[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(pendingFiles[i].path, path.c_str(), path.size() + 1);
      pendingFiles[i].state.store(2);
      return i;
    }
  }
  return -1;  // more files at once than slots: those are left to the ordinary clean-up
}

void ReleasePending(int slot) {
  if (slot >= 0) pendingFiles[slot].state.store(0);
}

// Threads between making a temporary file and listing it. A handler waits for them, so that no
// file is made that it does not know of. Once a handler has begun, no thread makes another: the
// process is ending, and a file made after the handler's clean-up would be left behind.
std::atomic<int> filesBeingListed{0};
std::atomic<bool> outputFilesStopped{false};

// Keeps errno across the clean-up calls of a failure path.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// A name beside target that no other run picks: a hidden file named after the target with a
// random ending. The target's name is shortened so that the whole stays within NAME_MAX.
std::string TemporaryName(const std::string& target, unsigned attempt) {
  const size_t slash = target.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(0, nameAt) + ".";
  name.append(target, nameAt, 200);
  static std::atomic<unsigned> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t bits = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                  static_cast<uint64_t>(now.tv_nsec) * 0xBF58476D1CE4E5B9ull ^
                  (static_cast<uint64_t>(counter.fetch_add(1)) << 32) ^ attempt;
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  name += '.';
  for (int i = 0; i < 8; ++i) {
    name += kAlphabet[bits & 63];
    bits = (bits >> 6) * 0x94D049BB133111EBull + 0x2545F4914F6CDD1Dull;
  }
  name += ".tmp";
  return name;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes the temporary file and lists it for the signal handlers as one step: on this thread
// the termination signals wait until the step is over, and a handler on another thread waits
// for it to end. Returns the descriptor, or -1 with errno set.
int CreateListed(const std::string& name, int& slot) {
  sigset_t termination;
  sigset_t previous;
  sigemptyset(&termination);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, signalNumber);
  pthread_sigmask(SIG_BLOCK, &termination, &previous);
  // Counted before the handler's mark is read, as the handler marks before it reads the count:
  // either this thread sees the mark, or the handler waits for this file and removes it.
  filesBeingListed.fetch_add(1);
  const bool ending = outputFilesStopped.load();
  const int fd =
      ending ? -1 : OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const int reason = ending ? EINTR : errno;
  slot = fd >= 0 ? ClaimPending(name) : -1;
  filesBeingListed.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = reason;
  return fd;
}

// Unlinks path only when it is a regular file and still names the file of identity (the path
// itself, not a symbolic link to it, is compared). Leaves errno as it was.
void RemoveIfSameFile(const char* path, const FileIdentity& identity) {
  if (!identity.regular) return;
  ErrnoKeeper keep;
  // The path itself, not a symbolic link's target: a link at the path is not the file written,
  // so it stays.
  FileIdentity now;
  if (IdentifyPath(path, now, false) && now.regular && SameFile(now, identity)) unlink(path);
}

}  // namespace

void StopMakingOutputFiles() { outputFilesStopped.store(true); }

void RemoveUnfinishedOutputFiles() {
  // A file being made on another thread is listed within microseconds; the wait is bounded all
  // the same, so a handler never hangs.
  for (long spin = 0; filesBeingListed.load() != 0 && spin < 200000000; ++spin) {
  }
  for (PendingFile& file : pendingFiles) {
    if (file.state.load() == 2) unlink(file.path);
  }
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Create(const char* path, bool temporaryOnly) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  // Where the picture goes: a regular file, or a name not taken yet, is replaced through a
  // temporary file; anything else (a device, a FIFO, a link to nowhere, standard output) is
  // opened as it is.
  std::string target = path;
  bool replace = true;
  bool exists = false;
  struct stat found;
  std::memset(&found, 0, sizeof found);
  if (lstat(path, &found) != 0) {
    if (errno != ENOENT) return false;
  } else {
    const bool link = S_ISLNK(found.st_mode);
    if (link && stat(path, &found) != 0) {
      if (errno != ENOENT) return false;
      replace = false;  // a link to nowhere: its target is made where it points
    } else if (S_ISDIR(found.st_mode)) {
      errno = EISDIR;
      return false;
    } else if (!S_ISREG(found.st_mode)) {
      replace = false;
    } else {
      exists = true;
      if (link) {
        // The file the link names is replaced, and the link stays.
        char* real = realpath(path, nullptr);
        if (real == nullptr) return false;
        target = real;
        std::free(real);
      }
    }
  }
  if (exists) {
    FileIdentity out;
    FileIdentity file;
    if (IdentifyDescriptor(STDOUT_FILENO, out) && IdentifyPath(target.c_str(), file) &&
        SameFile(out, file)) {
      replace = false;
    }
    // Truncating it in place would need write permission, so replacing it does too.
    if (replace && access(target.c_str(), W_OK) != 0) return false;
  }

  if (!replace && temporaryOnly) {
    errno = ESPIPE;
    return false;
  }
  if (!replace) {
    const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    FileIdentity identity;
    if (!IdentifyDescriptor(fd, identity)) {
      ErrnoKeeper keep;
      close(fd);
      return false;
    }
    fd_ = fd;
    identity_ = identity;
    return true;
  }

  for (unsigned attempt = 0;; ++attempt) {
    std::string name = TemporaryName(target, attempt);
    const int fd = CreateListed(name, pendingSlot_);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return false;
    }
    if (!IdentifyDescriptor(fd, identity_)) {
      ErrnoKeeper keep;
      close(fd);
      unlink(name.c_str());
      ReleasePending(pendingSlot_);
      pendingSlot_ = -1;
      return false;
    }
    fd_ = fd;
    temporary_ = std::move(name);
    target_ = std::move(target);
    break;
  }
  // The owner and group first, where the process may set them (root, or a group of its own),
  // since a change of owner clears the set-user and set-group bits the mode then restores.
  if (exists && (found.st_uid != geteuid() || found.st_gid != getegid()) &&
      fchown(fd_, found.st_uid, found.st_gid) != 0) {
    (void)!fchown(fd_, static_cast<uid_t>(-1), found.st_gid);
  }
  if (exists && fchmod(fd_, found.st_mode & 07777) != 0) {
    ErrnoKeeper keep;
    Abandon();
    return false;
  }
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  const bool closed = close(fd) == 0;
  if (temporary_.empty()) return closed;
  if (!closed || rename(temporary_.c_str(), target_.c_str()) != 0) {
    ErrnoKeeper keep;
    Abandon();
    return false;
  }
  ReleasePending(pendingSlot_);
  pendingSlot_ = -1;
  temporary_.clear();
  target_.clear();
  return true;
}

int32_t OutputFile::Write(const void* data, int32_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return 0;
  }
  if (count <= 0) return 0;
  const auto* next = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(count);
  while (left > 0) {
    const ssize_t done = write(fd_, next, left);
    if (done < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (done == 0) {
      errno = EIO;
      return 0;
    }
    next += done;
    left -= static_cast<size_t>(done);
  }
  return count;
}

int32_t OutputFile::WriteString(const char* text) {
  return Write(text, static_cast<int32_t>(std::strlen(text)));
}

int64_t OutputFile::Seek(int64_t position, Origin origin) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  const int whence = origin == kBegin ? SEEK_SET : origin == kCurrent ? SEEK_CUR : SEEK_END;
  return static_cast<int64_t>(lseek(fd_, static_cast<off_t>(position), whence));
}

int64_t OutputFile::Tell() { return Seek(0, kCurrent); }

bool OutputFile::CanSeek() const {
  if (fd_ < 0 || !identity_.regular) return false;
  ErrnoKeeper keep;
  return lseek(fd_, 0, SEEK_CUR) >= 0;
}

void OutputFile::Abandon() {
  ErrnoKeeper keep;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    ReleasePending(pendingSlot_);
    pendingSlot_ = -1;
    temporary_.clear();
    target_.clear();
  }
}

void OutputFile::Discard(const char* path) {
  ErrnoKeeper keep;
  const bool direct = temporary_.empty();
  Abandon();
  if (direct) RemoveIfSameFile(path, identity_);
  identity_ = FileIdentity{};
}
