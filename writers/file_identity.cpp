/*
 * Reduces what stat reports to a device, an inode and a regular-file flag, so files can be
 * compared whatever their names.
 */
#include "writers/file_identity.h"

#include <sys/stat.h>

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.regular = S_ISREG(info.st_mode);
  return identity;
}

}  // namespace

bool IdentifyDescriptor(int fd, FileIdentity& identity) {
  struct stat info;
  // Returning before the assignment leaves the caller's identity untouched on failure.
  if (fstat(fd, &info) != 0) return false;
  identity = IdentityOf(info);
  return true;
}

bool IdentifyPath(const char* path, FileIdentity& identity, bool followLinks) {
  struct stat info;
  // For a symbolic link, lstat describes the link, so regular comes out false even when its target
  // is a regular file.
  if ((followLinks ? stat(path, &info) : lstat(path, &info)) != 0) return false;
  identity = IdentityOf(info);
  return true;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  // Inode numbers repeat across devices: inode 7 on devices 1 and 2 is two files.
  return a.device == b.device && a.inode == b.inode;
}

bool SameFile(const char* a, const char* b) {
  FileIdentity first;
  FileIdentity second;
  // A failed lookup gives false, so two absent paths never count as the same file.
  return IdentifyPath(a, first) && IdentifyPath(b, second) && SameFile(first, second);
}
