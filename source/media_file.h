// The video file a run reads, opened once by name and read by every reader of the run through
// the same descriptor: a rename or a replacement of the name while the run goes on changes
// nothing of what is read. FFmpeg-free, for the callers above the frame source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MediaFile {
 public:
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // Opens path (a file name, never a URL) for reading. Null, with reason set to one line that
  // says what the file is (a folder, a pipe, a socket) or the system's reason, when it cannot
  // be read as a media file; refused, when given, tells which of the two it was.
  static std::shared_ptr<const MediaFile> Open(const char* path, std::string& reason,
                                               bool* refused = nullptr);

  const std::string& path() const { return path_; }  // as given, for messages and probing
  int descriptor() const { return descriptor_; }
  // The file's size now; -1 when it cannot be told.
  int64_t Size() const;

 private:
  MediaFile(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}

  std::string path_;
  int descriptor_ = -1;
};
