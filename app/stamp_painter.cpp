#include "app/stamp_painter.h"

#include <algorithm>

namespace {

StampPlace PlaceOf(StampCorner corner) {
  switch (corner) {
    case StampCorner::BottomLeft:
      return StampPlace::BottomLeft;
    case StampCorner::TopRight:
      return StampPlace::TopRight;
    case StampCorner::TopLeft:
      return StampPlace::TopLeft;
    case StampCorner::BottomRight:
      break;
  }
  return StampPlace::BottomRight;
}

// The style drawn: a box needs a background colour, so without one it is plain glyphs.
StampStyle StyleOf(const CaptureSettings& settings) {
  const bool transparent = settings.backColour == kTransparentColour;
  if (settings.stampStyle == StampStyle::Auto || settings.stampStyle == StampStyle::Box) {
    return transparent ? StampStyle::Plain : StampStyle::Box;
  }
  return settings.stampStyle;
}

}  // namespace

uint32_t ContrastingColour(uint32_t colour) {
  const uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  return (77 * red + 150 * green + 29 * blue + 128) / 256 >= 128 ? 0x000000 : 0xFFFFFF;
}

int32_t StampPainter::AutoPixels(int32_t rectHeight) { return std::max(8, rectHeight / 12); }

StampPainter::StampPainter(const CaptureSettings& settings, int32_t rectWidth, int32_t rectHeight)
    : active_(settings.drawTime) {
  if (!active_) return;
  const int32_t height = settings.fontSizeAuto ? -AutoPixels(rectHeight)
                                               : FontHandle::HeightForPoints(settings.fontSize);
  font_.Create(height, 400, 1, settings.fontFace.c_str());
  context_.Create();
  if (!font_.IsEmpty()) {
    previousFont_ = context_.Select(&font_);
    fontSelected_ = true;
  }
  if (settings.fontSizeAuto) FitAutoFont(settings, -height, rectWidth);
  context_.SetTextColour(settings.textColour);
  place_ = PlaceOf(settings.stampCorner);
  const StampStyle style = StyleOf(settings);
  if (style == StampStyle::Box) {
    context_.SetBackColour(settings.backColour);
    return;
  }
  context_.SetTransparent(1);
  if (style == StampStyle::Plain) return;
  effect_ = style == StampStyle::Outline ? StampEffect::Outline : StampEffect::Shadow;
  // A background colour given is the effect's; otherwise black, or white behind dark text.
  const bool given = settings.backColourGiven && settings.backColour != kTransparentColour;
  effectColour_ = given ? settings.backColour : ContrastingColour(settings.textColour);
}

void StampPainter::FitAutoFont(const CaptureSettings& settings, int32_t emPixels,
                               int32_t rectWidth) {
  if (font_.IsEmpty()) return;
  // The width of a stamp of two-digit hours (digits are of one width in a stamp's faces); an
  // outline or a shadow adds a column or two.
  const int32_t effect = settings.stampStyle == StampStyle::Outline  ? 2
                         : settings.stampStyle == StampStyle::Shadow ? 1
                                                                     : 0;
  const int32_t room = rectWidth - 2 - effect;
  for (int32_t width = Width(0); width > room && emPixels > 8; width = Width(0)) {
    // The advances grow with the em: scale it down to fit, at least a pixel a step.
    const int64_t fitting = static_cast<int64_t>(emPixels) * std::max(room, 0) / width;
    emPixels = static_cast<int32_t>(std::clamp<int64_t>(fitting, 8, emPixels - 1));
    font_.Create(-emPixels, 400, 1, settings.fontFace.c_str());
    if (font_.IsEmpty()) return;
  }
}

StampPainter::~StampPainter() {
  if (fontSelected_) context_.Select(previousFont_);
}

void StampPainter::Paint(Surface& target, int64_t position, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  if (!active_) return;
  if (place_ == StampPlace::BottomRight && effect_ == StampEffect::None) {
    DrawTimeStamp(context_, target, position, x, y, width, height);
  } else {
    DrawStyledTimeStamp(context_, target, position, x, y, width, height, place_, effect_,
                        effectColour_);
  }
}

int32_t StampPainter::ReachAbove() const {
  if (!active_) return 0;
  // A stamp's text is digits and colons, and its line box never starts above the rectangle; an
  // outline reaches a row above the glyphs.
  return context_.InkAbove("0123456789:") + (effect_ == StampEffect::Outline ? 1 : 0);
}

int32_t StampPainter::Width(int64_t position) const {
  return active_ ? TimeStampWidth(context_, position) : 0;
}
