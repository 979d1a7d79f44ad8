#include "app/stamp_painter.h"

StampPainter::StampPainter(const CaptureSettings& settings) : active_(settings.drawTime) {
  if (!active_) return;
  font_.Create(FontHandle::HeightForPoints(settings.fontSize), 400, 1, settings.fontFace.c_str());
  context_.Create();
  if (!font_.IsEmpty()) {
    previousFont_ = context_.Select(&font_);
    fontSelected_ = true;
  }
  context_.SetTextColour(settings.textColour);
  if (settings.backColour == kTransparentColour) {
    context_.SetTransparent(1);
  } else {
    context_.SetBackColour(settings.backColour);
  }
}

StampPainter::~StampPainter() {
  if (fontSelected_) context_.Select(previousFont_);
}

void StampPainter::Paint(Surface& target, int64_t position, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  if (active_) DrawTimeStamp(context_, target, position, x, y, width, height);
}

int32_t StampPainter::ReachAbove() const {
  // A stamp's text is digits and colons, and its line box never starts above the rectangle.
  return active_ ? context_.InkAbove("0123456789:") : 0;
}
