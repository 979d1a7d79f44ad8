#include "source/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "imaging/error_report.h"

namespace {

// What a name that is no regular file is, for the line that refuses it; empty for a file that
// can be read as media (a regular file or a device).
std::string RefusalOfType(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  // Grabs go back and forth in the file; a pipe or socket can be read only once, and opening a
  // FIFO would wait for a writer that may never come.
  if (S_ISFIFO(mode)) return ReasonText("not a regular file: a pipe cannot be read more than once");
  if (S_ISSOCK(mode)) return ReasonText("not a regular file: a socket cannot be read more than once");
  return {};
}

}  // namespace

MediaFile::~MediaFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

std::shared_ptr<const MediaFile> MediaFile::Open(const char* path, std::string& reason,
                                                 bool* refused) {
  reason.clear();
  if (refused != nullptr) *refused = false;
  struct stat info {};
  if (path == nullptr || stat(path, &info) != 0) {
    reason = std::strerror(path == nullptr ? EINVAL : errno);
    return nullptr;
  }
  if (std::string refusal = RefusalOfType(info.st_mode); !refusal.empty()) {
    reason = std::move(refusal);
    if (refused != nullptr) *refused = true;
    return nullptr;
  }
  // Non-blocking, so that a name replaced by a FIFO since the look above cannot hold the open.
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  std::shared_ptr<const MediaFile> file(new MediaFile(path, descriptor));
  // What was opened is what counts: the name may have changed since it was looked at.
  if (fstat(descriptor, &info) != 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  if (std::string refusal = RefusalOfType(info.st_mode); !refusal.empty()) {
    reason = std::move(refusal);
    if (refused != nullptr) *refused = true;
    return nullptr;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  return file;
}

int64_t MediaFile::Size() const {
  struct stat info {};
  if (fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}
