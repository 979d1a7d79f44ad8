// Owner of one file opened for writing.
//
// A picture meant for a regular file (or a name not taken yet) is written to a temporary file in
// the same folder and renamed over its name only when Close finds every byte written, so a
// reader, a run that fails or is ended, and several runs writing one name at once never leave a
// partial file, and the previous file of that name stays whole until the new one replaces it.
// Devices, FIFOs and the file behind standard output are written directly, when the user named
// them for the picture (AllowDirectOutput); a symbolic link at a name is never followed.
//
// A replaced file's successor is a new file: it gets the old one's permission bits and, where
// the process may set them, its owner and group. Access control lists, extended attributes and
// other hard links of the old file are not carried over (the other links keep the old bytes).
#pragma once

#include <cstdint>
#include <string>

#include "writers/file_identity.h"

// Temporary files one process may have under way at once (a batch writes one picture per file
// it captures); Create fails with EMFILE past that.
inline constexpr int kMaxOutputFilesAtOnce = 512;

// Names the one path that the user gave for the picture to be written as it is: a device, a
// FIFO, standard output, or a symbolic link to one of them. Every other path is written only
// as a regular file, replaced through a temporary file, and a symbolic link at it is never
// followed (Create fails with ELOOP). Called before any file is made; empty names none.
void AllowDirectOutput(const char* path);

// Why Create would refuse path as it stands (ELOOP, EISDIR, EEXIST as there), or 0 when it
// would take it; looked at without opening anything.
int OutputNameRefusal(const char* path);

class OutputFile {
 public:
  enum Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };

  OutputFile() = default;
  // Gives up quietly: a file not closed yet is never put in place (a temporary one is removed).
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path for writing only: a temporary file beside it, or, for the path named by
  // AllowDirectOutput, the device, FIFO or standard output's file it leads to (truncated when it
  // can be). An existing regular file must be writable, as it would be when truncated in place;
  // the new one has its permission bits from the start and, where the process may set them, its
  // owner and group. Anything else at the name is refused: a symbolic link (ELOOP), a folder
  // (EISDIR), a device, FIFO or socket (EEXIST). On failure the file stays closed, errno tells
  // why, and the result is false. With temporaryOnly a path that would be written directly is
  // refused (ESPIPE) without being opened.
  bool Create(const char* path, bool temporaryOnly = false);

  // Finishes the file: closes it and, for a temporary file, renames it over its target. False
  // (errno set) when the close or the rename failed, which on a network file system or a full
  // disk can be the first sign of a lost write; the temporary file is then removed, and the
  // target is as it was.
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

  // Called when a writer gives up: closes the file, removes a temporary file, and for a file
  // written directly removes it from path only if it is a regular file this object created
  // there. errno is kept as the caller had it.
  void Discard(const char* path);

 private:
  bool OpenDirectly(const char* path, bool followLink);
  void Abandon();

  int fd_ = -1;
  FileIdentity identity_;   // of the open file
  std::string target_;      // where a temporary file goes when it is finished
  std::string temporary_;   // empty when the file is written directly
  int pendingSlot_ = -1;    // this file's entry in the list the signal handlers clear
};

// With keep, from now on a finished temporary file is put in place only where no file of its name exists:
// Close then fails with EEXIST and the file there is kept. For runs that never replace a
// picture; names written directly (devices, FIFOs) are not concerned.
void SetKeepExistingOutputFiles(bool keep);

// For a process whose supervisor removes what it leaves if it is ended by force: from now on
// each temporary file is told on socketFd (a datagram socket) when it is made, as "+PATH", and
// when it is renamed or removed, as "-PATH". -1 tells nobody.
void TellTemporaryFilesTo(int socketFd);

// For a handler of a signal that ends the process, which calls this first: no temporary file is
// made from now on (Create fails with EINTR), so none is made after the clean-up below.
void StopMakingOutputFiles();

// Removes the temporary file of every write under way. Makes only async-signal-safe calls, for a
// handler of a signal that ends the process; nothing else is touched.
void RemoveUnfinishedOutputFiles();
