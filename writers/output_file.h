// Owner of one file opened for writing, and the removal of a file a writer failed to finish.
#pragma once

#include <cstdint>

#include "writers/file_identity.h"

// Unlinks path only when it is a regular file and still names the file of identity (the path
// itself, not a symbolic link to it, is compared). Leaves errno as it was.
void RemoveIfSameFile(const char* path, const FileIdentity& identity);

class OutputFile {
 public:
  enum Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };

  OutputFile() = default;
  // Closes quietly; a caller that needs to know whether the close went well calls Close.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file, or truncates an existing one to length 0, for writing only. On failure
  // the file stays closed, errno tells why, and the result is false.
  bool Create(const char* path);

  // Closes the file if one is open. False (errno set) when the close reported an error, which
  // on a network file system or a full disk can be the first sign of a lost write.
  bool Close();

  // Writes count bytes at the current position, going on after short writes and signals.
  // Returns count, or 0 (errno set) when the bytes could not all be written.
  int32_t Write(const void* data, int32_t count);
  // Writes the characters of text without its terminating NUL; as Write.
  int32_t WriteString(const char* text);

  // Moves the current position; returns the new position from the start of the file, or -1
  // (errno set) when the file cannot seek.
  int64_t Seek(int64_t position, Origin origin);
  int64_t Tell();

  bool IsOpen() const { return fd_ >= 0; }
  // True for a regular file whose position can be moved; false for pipes, FIFOs and devices.
  bool CanSeek() const;

  // Called when a writer gives up: closes the file and removes it from path if this file
  // created or truncated it there and it is a regular file. errno is kept as the caller had it.
  void Discard(const char* path);

 private:
  int fd_ = -1;
  FileIdentity identity_;
};
