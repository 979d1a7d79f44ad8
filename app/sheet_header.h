// The information header drawn above a contact sheet's grid: what the file is (name, size,
// duration, picture, codecs, streams), in lines that wrap to the sheet's width.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/surface.h"
#include "imaging/time_stamp.h"
#include "source/media_info.h"

struct HeaderFacts {
  std::string fileName;  // UTF-8
  MediaInfo media;
  int64_t duration = 0;  // media time
  int32_t width = 0;     // the picture as it is shown
  int32_t height = 0;
};

// The header's text, one entry a line before wrapping: the name, then size, duration and bit
// rate, then the video, then the audio streams.
std::vector<std::string> HeaderLines(const HeaderFacts& facts);

// Breaks line into pieces no wider than maxWidth by measure: at spaces where it can, inside a
// word (between characters, never inside one) where a word alone is too wide. Every character
// of line appears in the pieces, in order, except the spaces a break replaces.
using TextMeasure = std::function<int64_t(const std::string&)>;
std::vector<std::string> WrapText(const std::string& line, int64_t maxWidth,
                                  const TextMeasure& measure);

// The em height in pixels of the header's text on a sheet of the given width: large enough to
// read on a small sheet, in proportion on a large one.
int32_t HeaderEmPixels(int64_t sheetWidth);

// Owns the header's font and drawing context for one sheet.
class SheetHeader {
 public:
  SheetHeader() = default;
  ~SheetHeader();
  SheetHeader(const SheetHeader&) = delete;
  SheetHeader& operator=(const SheetHeader&) = delete;

  // Lays the text out for a sheet of sheetWidth pixels in the face nearest faceName (UTF-8;
  // the built-in font when none can be had), in textColour on backColour (0x00BBGGRR).
  void Prepare(const HeaderFacts& facts, int64_t sheetWidth, const char* faceName,
               uint32_t textColour, uint32_t backColour);
  // Uses the built-in font whatever is installed, for pictures that must not depend on fonts.
  void PrepareWithBuiltinFont(const HeaderFacts& facts, int64_t sheetWidth, uint32_t textColour,
                              uint32_t backColour);

  // Pixels the header takes above the grid; 0 before Prepare.
  int32_t height() const { return height_; }
  const std::vector<std::string>& lines() const { return lines_; }
  int32_t margin() const { return margin_; }
  int32_t lineHeight() const { return lineHeight_; }

  // Fills the band [0, height) of the sheet with the background and draws the lines into it.
  void Draw(Surface& sheet) const;

 private:
  void Layout(const HeaderFacts& facts, int64_t sheetWidth, int32_t em, uint32_t textColour,
              uint32_t backColour);

  FontHandle font_;
  MemoryDC context_;  // declared after the font, so it lets go of the font first
  FontHandle* previous_ = nullptr;
  bool selected_ = false;
  std::vector<std::string> lines_;
  uint32_t backColour_ = 0;
  int32_t margin_ = 0;
  int32_t lineHeight_ = 0;
  int32_t height_ = 0;
};
