/*
 * Names the sheets of a sprite set and writes the WebVTT text that points into them.
 * SpriteSheetName gives each sheet its file name, RelativeUrl turns a path between two files into
 * a reference fit for a cue, and SpriteTrack joins ready-made URLs, rectangles and times into
 * cues. SpriteTrack copies each cell's url as it is, so the caller has to escape it beforehand, as
 * RelativeUrl does.
 */
#include "app/sprite_track.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "imaging/media_time.h"

namespace {

// The part of a path after its last '/'.
size_t NameStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension's '.' lies in the file name; npos when the name has none (a leading '.'
// starts a hidden name, not an extension).
size_t ExtensionDot(const std::string& path) {
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  // A dot at or before the name's start belongs to a folder or a hidden name: "a.b/c" and ".c"
  // both have no extension.
  return dot == std::string::npos || dot <= start ? std::string::npos : dot;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string SpriteSheetName(const std::string& firstSheet, int32_t sheet) {
  if (sheet <= 0) return firstSheet;
  char number[16];
  // Three digits are a minimum: sheet 1000 becomes "-1000", and the buffer holds the largest
  // 32-bit number.
  std::snprintf(number, sizeof number, "-%03d", static_cast<int>(sheet));
  std::string name = firstSheet;
  const size_t dot = ExtensionDot(name);
  name.insert(dot == std::string::npos ? name.size() : dot, number);
  return name;
}

std::string RelativePath(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Works on the text of the paths, so neither file has to exist and links are not followed. From
  // /v/out/a.vtt to /v/pics/s.jpg the result is ../pics/s.jpg. Passing error selects the overload
  // that reports a failure there instead of throwing it.
  const fs::path folder = fs::absolute(fs::path(from), error).lexically_normal().parent_path();
  const fs::path target = fs::absolute(fs::path(to), error).lexically_normal();
  fs::path relative = target.lexically_relative(folder);
  if (relative.empty()) relative = target;
  return relative.generic_string();
}

std::string RelativeUrl(const std::string& from, const std::string& to) {
  std::string url;
  // Taken as unsigned so that a byte above 127 prints as two hex digits and fits escaped; a UTF-8
  // "é" becomes %C3%A9.
  for (const unsigned char c : RelativePath(from, to)) {
    if (Unreserved(c) || c == '/') {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

std::string WebVttTime(int64_t ms) {
  if (ms < 0) ms = 0;
  char text[40];
  // 3723004 ms gives 01:02:03.004.
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02d:%02d.%03d", ms / 3600000,
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return text;
}

std::string SpriteTrack(const std::vector<SpriteCell>& cells, int64_t end) {
  std::string track = "WEBVTT\n";
  for (size_t i = 0; i < cells.size(); ++i) {
    const SpriteCell& cell = cells[i];
    // Both ends are rounded down before they are compared. Cells at 10.2, 10.9 and 12 ms start at
    // 10, 10 and 12: the first gets no cue, and the second runs from 10 to 12. Positions must not
    // decrease, or the earlier cell loses its cue.
    const int64_t startMs = cell.position / kMediaTimePerMillisecond;
    const bool last = i + 1 == cells.size();
    int64_t endMs = (last ? end : cells[i + 1].position) / kMediaTimePerMillisecond;
    // Covers an end at or before the last cell's position: a start of 500 ms then ends at 501.
    if (last && endMs <= startMs) endMs = startMs + 1;
    if (endMs <= startMs) continue;
    char rectangle[64];
    std::snprintf(rectangle, sizeof rectangle, "#xywh=%d,%d,%d,%d", cell.x, cell.y, cell.width,
                  cell.height);
    // The leading newline leaves the blank line that WebVTT needs between the header and a cue,
    // and between cues.
    track.append("\n").append(WebVttTime(startMs)).append(" --> ").append(WebVttTime(endMs));
    track.append("\n").append(cell.url).append(rectangle).append("\n");
  }
  return track;
}
