#include "writers/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void RemoveIfSameFile(const char* path, const FileIdentity& identity) {
  if (!identity.regular) return;
  const int saved = errno;
  // The path itself, not a symbolic link's target: a link at the path is not the file we wrote,
  // so it stays.
  FileIdentity now;
  if (IdentifyPath(path, now, false) && now.regular && SameFile(now, identity)) unlink(path);
  errno = saved;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
}

bool OutputFile::Create(const char* path) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  identity_ = FileIdentity{};
  if (!IdentifyDescriptor(fd, identity_)) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  return close(fd) == 0;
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
  const int saved = errno;
  const bool seekable = lseek(fd_, 0, SEEK_CUR) >= 0;
  errno = saved;
  return seekable;
}

void OutputFile::Discard(const char* path) {
  const int saved = errno;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  RemoveIfSameFile(path, identity_);
  identity_ = FileIdentity{};
  errno = saved;
}
