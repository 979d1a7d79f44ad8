/*
 * Builds temporary file names that carry the maker's process id, and reads that id back to find
 * files whose maker is gone. RemoveLeftOverTemporaryFiles passes a folder's dot names to
 * TemporaryFileOwner, skips ids still alive, and leaves the file checks and the lock to
 * RemoveIfUnlocked. Builder and parser share kAlphabet, kRandomLength and kEnding, so the layout
 * must change in both together.
 */
#include "writers/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
constexpr size_t kRandomLength = 8;
constexpr char kEnding[] = ".tmp";

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// True when a process of that id exists here (one of another user's counts: kill says EPERM).
bool ProcessExists(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Removes the entry name of the folder open as dirFd when it is a regular file of this user
// that no process holds the lock of.
void RemoveIfUnlocked(int dirFd, const char* name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
  // link.
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  // The lock is tried last, without waiting, and stays held until close, after the unlink.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkat(dirFd, name, 0);
  }
  close(fd);
}

}  // namespace

std::string TemporaryName(const std::string& target, unsigned attempt) {
  const size_t slash = target.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(0, nameAt) + ".";
  // With a 7-digit id the name takes 1 + 200 + 1 + 7 + 1 + 8 + 4 = 222 bytes at most.
  name.append(target, nameAt, 200);
  name += '.';
  name += std::to_string(getpid());
  static std::atomic<unsigned> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The counter separates calls that read the same clock value.
  uint64_t bits = static_cast<uint64_t>(now.tv_nsec) * 0xBF58476D1CE4E5B9ull ^
                  (static_cast<uint64_t>(counter.fetch_add(1)) << 32) ^ attempt;
  name += '.';
  for (size_t i = 0; i < kRandomLength; ++i) {
    name += kAlphabet[bits & 63];
    bits = (bits >> 6) * 0x94D049BB133111EBull + 0x2545F4914F6CDD1Dull;
  }
  name += kEnding;
  return name;
}

long TemporaryFileOwner(const std::string& name) {
  const size_t ending = sizeof kEnding - 1;
  // ".N." at least, then PID, '.', the random part and the ending.
  if (name.size() < 3 + 1 + 1 + kRandomLength + ending || name[0] != '.' ||
      name.compare(name.size() - ending, ending, kEnding) != 0) {
    return 0;
  }
  const size_t randomAt = name.size() - ending - kRandomLength;
  if (name[randomAt - 1] != '.') return 0;
  for (size_t i = randomAt; i < randomAt + kRandomLength; ++i) {
    if (std::string_view(kAlphabet).find(name[i]) == std::string_view::npos) return 0;
  }
  const size_t pidEnd = randomAt - 1;
  size_t pidAt = pidEnd;
  while (pidAt > 0 && name[pidAt - 1] >= '0' && name[pidAt - 1] <= '9') --pidAt;
  // In .a.png.4711.abcdefgh.tmp randomAt is 12, pidEnd 11 and pidAt 7, giving 4711; at most nine
  // digits keep stol in range.
  if (pidAt == pidEnd || pidEnd - pidAt > 9 || pidAt < 3 || name[pidAt - 1] != '.') return 0;
  return std::stol(name.substr(pidAt, pidEnd - pidAt));
}

void RemoveLeftOverTemporaryFiles(const std::string& folder) {
  const int savedErrno = errno;
  static std::mutex mutex;
  static std::set<std::string> looked;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // Marked before the scan, so a folder that fails to open is not tried again.
    if (!looked.insert(folder).second) return;
  }
  const std::string path = folder.empty() ? "." : folder;
  const int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Directory directory(dirFd >= 0 ? fdopendir(dirFd) : nullptr);
  if (!directory) {
    // A successful fdopendir takes over dirFd, so only after a failed one is it closed here.
    if (dirFd >= 0) close(dirFd);
    errno = savedErrno;
    return;
  }
  const long self = getpid();
  while (const dirent* entry = readdir(directory.get())) {
    if (entry->d_name[0] != '.') continue;
    const long owner = TemporaryFileOwner(entry->d_name);
    // A reused id counts as alive, so such a file stays.
    if (owner <= 0 || owner == self || ProcessExists(owner)) continue;
    RemoveIfUnlocked(dirFd, entry->d_name);
  }
  errno = savedErrno;
}
