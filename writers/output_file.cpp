#include "writers/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "writers/temporary_files.h"

namespace {

// The temporary files of writes under way, for the signal handlers: plain memory and lock-free
// atomics only. A slot is 0 free, 1 being filled, 2 naming a file to remove. The states lie
// apart from the paths, so that looking for a free slot touches one small array. A file that
// finds no slot is not made, so none is ever left unlisted.
constexpr int kPendingSlots = kMaxOutputFilesAtOnce;
std::atomic<int> pendingStates[kPendingSlots];
char pendingPaths[kPendingSlots][PATH_MAX];

int ClaimPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (pendingStates[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
      pendingStates[i].store(2);
      return i;
    }
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) pendingStates[slot].store(0);
}

// Where the temporary files are told as they come and go, for a supervising process that
// removes what a process ended by force leaves; -1 when nobody listens.
std::atomic<int> tellFd{-1};

// One message on the socket, "+PATH" or "-PATH": a datagram of its own, without a signal when
// the listener is gone.
void TellListener(char mark, const char* path) {
  const int fd = tellFd.load();
  const size_t length = std::strlen(path);
  if (fd < 0 || length >= PATH_MAX) return;
  char message[PATH_MAX + 1];
  message[0] = mark;
  std::memcpy(message + 1, path, length);
  (void)!send(fd, message, length + 1, MSG_NOSIGNAL);
}

// The one path the user named to be written as it is (a device, a FIFO, standard output, or a
// link to one of them); set before any thread writes.
std::string directOutput;

// Threads between making a temporary file and listing it. A handler waits for them, so that no
// file is made that it does not know of. Once a handler has begun, no thread makes another: the
// process is ending, and a file made after the handler's clean-up would be left behind.
std::atomic<int> filesBeingListed{0};
std::atomic<bool> outputFilesStopped{false};
std::atomic<bool> keepExisting{false};

// Puts the temporary file in place: over the target, or with keepExisting only where no file of
// that name exists, decided by the kernel in the one step.
int PutInPlace(const std::string& temporary, const std::string& target) {
  if (!keepExisting.load(std::memory_order_relaxed)) return rename(temporary.c_str(), target.c_str());
  return renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
}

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
int CreateListed(const std::string& name, mode_t mode, int& slot) {
  // Every signal that can be caught, since each one that ends the process has the handler.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  // Counted before the handler's mark is read, as the handler marks before it reads the count:
  // either this thread sees the mark, or the handler waits for this file and removes it.
  filesBeingListed.fetch_add(1);
  const bool ending = outputFilesStopped.load();
  // Told before it is made, so that a process ended right after the open leaves no file its
  // supervisor does not know of.
  if (!ending) TellListener('+', name.c_str());
  int fd = ending ? -1 : OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  int reason = ending ? EINTR : errno;
  slot = fd >= 0 ? ClaimPending(name) : -1;
  if (fd >= 0 && slot < 0) {
    close(fd);
    unlink(name.c_str());
    fd = -1;
    reason = EMFILE;
  }
  if (!ending && fd < 0) TellListener('-', name.c_str());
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

void TellTemporaryFilesTo(int socketFd) { tellFd.store(socketFd); }

void RemoveUnfinishedOutputFiles() {
  // A file being made on another thread is listed within microseconds; the wait is bounded all
  // the same, so a handler never hangs.
  for (long spin = 0; filesBeingListed.load() != 0 && spin < 200000000; ++spin) {
  }
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingStates[i].load() == 2) unlink(pendingPaths[i]);
  }
}

OutputFile::~OutputFile() { Abandon(); }

void AllowDirectOutput(const char* path) { directOutput = path; }

namespace {

// The folder part of path, "" for a name in the working folder.
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when path names the file standard output writes to.
bool IsStandardOutputFile(const char* path) {
  FileIdentity out;
  FileIdentity file;
  return IdentifyDescriptor(STDOUT_FILENO, out) && IdentifyPath(path, file) && SameFile(out, file);
}

// How a name that is no regular file and no new name is written: directly, when the user named
// it for that and it leads to a device, a FIFO, or standard output's file; else errno tells why
// it is refused.
bool MayWriteDirectly(const char* path, const struct stat& atName) {
  const int refusal = S_ISLNK(atName.st_mode) ? ELOOP : EEXIST;
  if (directOutput.empty() || directOutput != path) {
    errno = refusal;
    return false;
  }
  struct stat reached;
  if (stat(path, &reached) != 0) {
    if (errno == ENOENT) errno = refusal;  // a link to nowhere makes no file where it points
    return false;
  }
  if (S_ISDIR(reached.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(reached.st_mode) && !IsStandardOutputFile(path)) {
    errno = refusal;
    return false;
  }
  return true;
}

}  // namespace

int OutputNameRefusal(const char* path) {
  ErrnoKeeper keep;
  struct stat found;
  if (lstat(path, &found) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(found.st_mode)) return EISDIR;
  if (S_ISREG(found.st_mode)) return 0;
  return MayWriteDirectly(path, found) ? 0 : errno;
}

bool OutputFile::Create(const char* path, bool temporaryOnly) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  // Where the picture goes: a regular file, or a name not taken yet, is replaced through a
  // temporary file; the path the user named for it may be a device, a FIFO or standard output,
  // opened as it is. A symbolic link is never written through otherwise: a link planted where
  // a picture goes would have the picture replace whatever it names.
  bool replace = true;
  bool exists = false;
  bool followLink = false;
  struct stat found;
  std::memset(&found, 0, sizeof found);
  if (lstat(path, &found) != 0) {
    if (errno != ENOENT) return false;
  } else if (S_ISDIR(found.st_mode)) {
    errno = EISDIR;
    return false;
  } else if (S_ISREG(found.st_mode)) {
    exists = true;
    // Standard output's own file is written in place, as its reader expects.
    if (directOutput == path && IsStandardOutputFile(path)) replace = false;
    // Truncating it in place would need write permission, so replacing it does too.
    if (replace && access(path, W_OK) != 0) return false;
  } else {
    if (!MayWriteDirectly(path, found)) return false;
    replace = false;
    followLink = S_ISLNK(found.st_mode);
  }

  if (!replace && temporaryOnly) {
    errno = ESPIPE;
    return false;
  }
  if (!replace) return OpenDirectly(path, followLink);

  RemoveLeftOverTemporaryFiles(FolderOfPath(path));
  // Made with no more permission than the file it replaces, then given exactly its bits.
  const mode_t mode = exists ? (found.st_mode & 0777) : 0666;
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = TemporaryName(path, attempt);
    const int fd = CreateListed(name, mode, pendingSlot_);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return false;
    }
    fd_ = fd;
    temporary_ = std::move(name);
    target_ = path;
    break;
  }
  // The lock tells a later run that the file is being written.
  if (!IdentifyDescriptor(fd_, identity_) || flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ErrnoKeeper keep;
    Abandon();
    return false;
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

bool OutputFile::OpenDirectly(const char* path, bool followLink) {
  const int fd =
      OpenRetrying(path, O_WRONLY | O_TRUNC | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW), 0);
  if (fd < 0) return false;
  FileIdentity identity;
  // What was opened is checked again: the name may have been changed since it was looked at.
  if (!IdentifyDescriptor(fd, identity) || (identity.regular && !IsStandardOutputFile(path))) {
    const int reason = identity.regular ? EEXIST : errno;
    close(fd);
    errno = reason;
    return false;
  }
  fd_ = fd;
  identity_ = identity;
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  const bool closed = close(fd) == 0;
  if (temporary_.empty()) return closed;
  if (!closed || PutInPlace(temporary_, target_) != 0) {
    ErrnoKeeper keep;
    Abandon();
    return false;
  }
  TellListener('-', temporary_.c_str());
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
    TellListener('-', temporary_.c_str());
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

void SetKeepExistingOutputFiles(bool keep) { keepExisting.store(keep, std::memory_order_relaxed); }
