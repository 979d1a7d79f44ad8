// The time stamp drawn into pictures: the position as hours:minutes:seconds:milliseconds in the
// bottom-right corner of a rectangle.
//
// FontHandle owns one font (a face found by fontconfig and drawn by FreeType); MemoryDC holds the
// drawing state (selected font, colours, background mode). Text is measured and drawn straight
// into a Surface's pixels. A context with no font selected uses a small built-in bitmap font, so a
// stamp always draws.
//
// Set-up once per run:
//   FontHandle font; font.Create(FontHandle::HeightForPoints(points), 400, 1, faceName);
//   MemoryDC dc; dc.Create(); previous = dc.Select(&font) when a font is held; colours, mode;
// then DrawTimeStamp per picture; at the end select `previous` back and destroy dc, then font.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/surface.h"

class FontHandle {
 public:
  FontHandle();
  ~FontHandle();
  FontHandle(const FontHandle&) = delete;
  FontHandle& operator=(const FontHandle&) = delete;

  // The height to ask for, as a negative pixel count at 96 dots per inch: points * 96 / 72
  // rounded to the nearest integer, halves away from zero (9 points give -12). Saturates instead
  // of overflowing.
  static int32_t HeightForPoints(int32_t points);

  // Releases any font held, then looks up faceName (UTF-8; null or empty for the default face)
  // with fontconfig, which gives its nearest match when the face is not installed, and opens the
  // matched file. A negative height is the em height in pixels, a positive one the line height
  // (ascender + descender), 0 the default of 12 pixels; em heights above kMaxPixels are drawn at
  // kMaxPixels. weight is 1..1000 (400 normal, 700 bold; 0 for any); charSet is accepted and not
  // used. Returns 1 if a font is held, else 0.
  int Create(int32_t height, int32_t weight, int32_t charSet, const char* faceName);

  // As Create at normal weight, choosing among the faces near faceName one that also has the
  // characters of text (UTF-8) beyond ASCII, where one is installed.
  int CreateForText(int32_t height, const char* faceName, const char* text);

  // Opens face `index` of the font file at path directly, with height as for Create. Returns 1 if
  // a font is held, else 0 (a missing, unreadable or unusable file).
  int CreateFromFile(const char* path, int32_t index, int32_t height);

  void Release();
  bool IsEmpty() const { return face_ == nullptr; }
  // The file the held font came from; empty when none is held.
  const char* fileName() const;

  static constexpr int32_t kMaxPixels = 1024;

  // The face and its rendered glyphs; defined where fonts are drawn.
  struct Face;

 private:
  friend class MemoryDC;
  std::unique_ptr<Face> face_;
};

class MemoryDC {
 public:
  MemoryDC() = default;
  ~MemoryDC();
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;

  // Makes the context usable: built-in font, black text on an opaque white background. There is
  // no screen to be compatible with, so this cannot fail; non-zero on success. Until then nothing
  // is drawn.
  int Create();
  void Release();
  bool IsEmpty() const { return !created_; }

  // Selects font for later text (null, or a font holding nothing, means the built-in font) and
  // returns the font selected before (null for the built-in one). The font must outlive its
  // selection: select the previous one back before destroying it.
  FontHandle* Select(FontHandle* font);
  // Background mode: transparent for a non-zero flag (only glyphs are drawn), opaque for zero
  // (the text box is filled with the background colour first).
  void SetTransparent(int flag);
  // Colours are 0x00BBGGRR (red in the low byte); each returns the colour set before.
  uint32_t SetTextColour(uint32_t colour);
  uint32_t SetBackColour(uint32_t colour);

  // Text is UTF-8 (a byte outside a well-formed sequence stands for itself); a character the
  // built-in font lacks draws as a blank.
  // Size of text in the selected font: width = sum of the advances, height = the line height
  // (ascender + descender). Both 0 for an empty text.
  void TextExtent(const char* text, int32_t& width, int32_t& height) const;
  // Draws text with the top-left corner of its line box at (x, y), baseline at y + ascender,
  // clipped to the target (24 or 32 bits per pixel; other formats are left alone). Nothing is
  // drawn by a context that was not created.
  void TextOut(Surface& target, int64_t x, int64_t y, const char* text) const;
  // How many rows the glyphs of text, as TextOut draws them, reach above the top of their line
  // box: 0 unless a glyph rises past the font's ascender.
  int32_t InkAbove(const char* text) const;

 private:
  // The selected font's face, or the built-in one.
  FontHandle::Face& SelectedFace() const;

  FontHandle* font_ = nullptr;
  uint32_t textColour_ = 0x000000;
  uint32_t backColour_ = 0xFFFFFF;
  bool transparent_ = false;
  bool created_ = false;
};

// Writes the position (media time, 100 ns units) as "%02d:%02d:%02d:%03d": the milliseconds are
// the low 32 bits of position / 10000, taken as unsigned, so a negative or huge position wraps;
// hours are not reduced modulo 24. Returns the text's length (at most 14).
int FormatTimeStamp(int64_t position, char out[32]);

// Draws the position's text at the bottom-right of the rectangle (x, y, width, height), leaving
// one free column to its right and one free row below it; a text that does not fit starts at the
// rectangle's left or top edge. Only the surface's bounds clip the text, not the rectangle.
void DrawTimeStamp(MemoryDC& dc, Surface& target, int64_t position, int32_t x, int32_t y,
                   int32_t width, int32_t height);
