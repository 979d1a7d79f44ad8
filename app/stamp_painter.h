// The time stamps of one run: the font and the drawing context, set up once from the settings and
// released in order (the font selected out of the context, then the context, then the font).
#pragma once

#include <cstdint>

#include "app/settings.h"
#include "imaging/stamp_style.h"
#include "imaging/surface.h"
#include "imaging/time_stamp.h"

class StampPainter {
 public:
  // Looks up the font and sets the colours and the style when the settings draw time stamps;
  // otherwise the painter draws nothing. rectWidth and rectHeight are the size of the rectangles
  // stamped (a cell, or a frame file's picture), from which -fsize auto takes the font's size.
  StampPainter(const CaptureSettings& settings, int32_t rectWidth, int32_t rectHeight);
  ~StampPainter();
  StampPainter(const StampPainter&) = delete;
  StampPainter& operator=(const StampPainter&) = delete;

  // Draws the position's stamp in the settings' corner of the rectangle (x, y, width, height).
  void Paint(Surface& target, int64_t position, int32_t x, int32_t y, int32_t width,
             int32_t height);

  // How far above its rectangle a stamp may paint, in rows: 0 unless the font's digits rise
  // past its ascender (or the outline above them does).
  int32_t ReachAbove() const;

  // The width of the position's stamp; 0 when no stamps are drawn.
  int32_t Width(int64_t position) const;

  // The em height of the font for -fsize auto in rectangles of rectHeight: a twelfth of it, at
  // least 8 pixels. (A rectangle too narrow for a stamp of that size gets a smaller one.)
  static int32_t AutoPixels(int32_t rectHeight);

 private:
  // Makes the -fsize auto font smaller, down to 8 pixels, until a stamp and the free column
  // beside it on either side fit in rectWidth.
  void FitAutoFont(const CaptureSettings& settings, int32_t emPixels, int32_t rectWidth);

  // Declared in this order so that the context is released before the font.
  FontHandle font_;
  MemoryDC context_;
  FontHandle* previousFont_ = nullptr;
  bool fontSelected_ = false;
  bool active_ = false;
  StampPlace place_ = StampPlace::BottomRight;
  StampEffect effect_ = StampEffect::None;
  uint32_t effectColour_ = 0;
};

// The colour that stands out on colour (0x00BBGGRR): black on a light one, white on a dark one.
uint32_t ContrastingColour(uint32_t colour);
