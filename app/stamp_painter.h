// The time stamps of one run: the font and the drawing context, set up once from the settings and
// released in order (the font selected out of the context, then the context, then the font).
#pragma once

#include <cstdint>

#include "app/settings.h"
#include "imaging/surface.h"
#include "imaging/time_stamp.h"

class StampPainter {
 public:
  // Looks up the font and sets the colours when the settings draw time stamps; otherwise the
  // painter draws nothing.
  explicit StampPainter(const CaptureSettings& settings);
  ~StampPainter();
  StampPainter(const StampPainter&) = delete;
  StampPainter& operator=(const StampPainter&) = delete;

  // Draws the position's stamp at the bottom right of the rectangle (x, y, width, height).
  void Paint(Surface& target, int64_t position, int32_t x, int32_t y, int32_t width,
             int32_t height);

  // How far above its rectangle a stamp may paint, in rows: 0 unless the font's digits rise
  // past its ascender.
  int32_t ReachAbove() const;

 private:
  // Declared in this order so that the context is released before the font.
  FontHandle font_;
  MemoryDC context_;
  FontHandle* previousFont_ = nullptr;
  bool fontSelected_ = false;
  bool active_ = false;
};
