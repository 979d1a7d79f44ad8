/*
 * Saves a text through OutputFile, discarding it when writing or closing fails.
 */
#include "writers/text_file.h"

#include <cerrno>
#include <cstdint>

#include "writers/output_file.h"

bool SaveTextFile(const std::string& text, const char* path) {
  if (text.size() > INT32_MAX) {
    errno = EFBIG;
    return false;
  }
  OutputFile file;
  if (!file.Create(path)) return false;
  const auto size = static_cast<int32_t>(text.size());
  // An empty text skips Write, so Close alone decides the result.
  if ((size == 0 || file.Write(text.data(), size) == size) && file.Close()) return true;
  file.Discard(path);
  return false;
}
