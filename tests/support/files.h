// Scratch folders and whole-file reads and writes for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh empty folder under TMPDIR (or /tmp), removed with everything in it at destruction.
// path() is empty when the folder could not be made.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every byte of the file (a FIFO up to its writer's close); empty when it cannot be opened.
std::vector<uint8_t> ReadFile(const std::string& path);
// The same bytes as a string.
std::string ReadText(const std::string& path);

// Replaces the file's contents with text, creating it when needed.
void WriteFile(const std::string& path, const std::string& text);

// A Unix socket bound at path, as a program listening there leaves one: its descriptor, to be
// closed by the caller; -1 when it cannot be made.
int BindSocketAt(const std::string& path);

// The names in a folder, sorted: shows a temporary file left behind.
std::vector<std::string> FolderNames(const std::string& path);
