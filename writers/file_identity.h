// Who a file is, and whether two names or descriptors lead to the same one.
#pragma once

#include <cstdint>

// Enough to tell later whether a path still names a file once seen, and whether that file is a
// regular file at all (a device, a pipe or a FIFO is never removed).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool regular = false;
};

// Reads the identity of an open descriptor; false (errno set) when fstat fails.
bool IdentifyDescriptor(int fd, FileIdentity& identity);

// Reads the identity of the file path names: what a symbolic link points at, or with
// followLinks false the link itself. False (errno set) when the path cannot be looked up.
bool IdentifyPath(const char* path, FileIdentity& identity, bool followLinks = true);

// True when both are one file: the same device and inode.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// True when both paths exist and lead to the same file (links followed).
bool SameFile(const char* a, const char* b);
