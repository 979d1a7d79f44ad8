// Sprite sets for web players: the sheets a long walk of cells is spread over, and the WebVTT
// track whose cues point into them. Pure text and arithmetic; the files are written elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Cells a sprite sheet holds unless -c and -r say otherwise.
inline constexpr int32_t kSpriteColumns = 10;
inline constexpr int32_t kSpriteRows = 10;

// The name of sheet number `sheet` of a set: the first sheet's own name for 0, else that name
// with -001, -002, ... before its extension (sprites.jpg, sprites-001.jpg, ...).
std::string SpriteSheetName(const std::string& firstSheet, int32_t sheet);

// The path of the file at `to` relative to the folder of the file at `from`, both taken from the
// current folder when relative; `to` made absolute when no relative path leads there.
std::string RelativePath(const std::string& from, const std::string& to);

// The URL by which a document at `from` reaches the file at `to`: RelativePath, with every byte
// outside the unreserved characters and '/' percent-encoded, so that a '#', '%', space or "-->"
// in a name keeps the reference whole.
std::string RelativeUrl(const std::string& from, const std::string& to);

// A WebVTT timestamp, hh:mm:ss.ttt (more digits of hours when needed).
std::string WebVttTime(int64_t ms);

// One cell of a sprite set: where it lies in the video, and the URL of its sheet and its
// rectangle there.
struct SpriteCell {
  int64_t position = 0;  // media time
  std::string url;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The WebVTT track of the cells, in walk order: one cue a cell, from its position to the next
// cell's (the last to end), with the text URL#xywh=x,y,w,h. Times are
// whole milliseconds, the positions' own rounded down, so each cue ends exactly where the next
// begins and none overlap. A cell whose span rounds to nothing (cells closer than a millisecond)
// gets no cue, since none could show; the last always gets one, of at least a millisecond.
std::string SpriteTrack(const std::vector<SpriteCell>& cells, int64_t end);
