#include "imaging/colour_lut.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imaging/colour_rows.h"
#include "imaging/processor.h"

namespace {

// The light in the middle of a step.
double LogStepValue(int step) {
  const uint32_t bits = kLogLowest + (static_cast<uint32_t>(step) << (23 - kLogFractionBits)) +
                        (1u << (22 - kLogFractionBits));
  return std::min(static_cast<double>(std::bit_cast<float>(bits)), double{kLogHighest});
}

template <bool kWide>
inline int Sample(const uint8_t* row, int x) {
  if constexpr (!kWide) {
    return row[x];
  } else {
    uint16_t value = 0;
    std::memcpy(&value, row + 2 * static_cast<ptrdiff_t>(x), 2);
    return value;
  }
}

}  // namespace

ColourLut::ColourLut(const VideoColour& colour) : colour_(colour) {
  const int depth = std::clamp(colour.bitDepth, 1, 16);
  const size_t codes = size_t{1} << depth;
  // Codes to Y' in 0..1 and Cb, Cr in -0.5..0.5, as ColourRenderer takes them.
  double lumaScale = 0.0;
  double lumaOffset = 0.0;
  double chromaScale = 0.0;
  double chromaOffset = 0.0;
  if (colour.fullRange) {
    lumaScale = chromaScale = 1.0 / (std::ldexp(1.0, depth) - 1.0);
    chromaOffset = std::ldexp(1.0, depth - 1);
  } else {
    const double unit = std::ldexp(1.0, depth - 8);
    lumaScale = 1.0 / (219.0 * unit);
    lumaOffset = 16.0 * unit;
    chromaScale = 1.0 / (224.0 * unit);
    chromaOffset = 128.0 * unit;
  }
  const double kr = colour.kr;
  const double kb = colour.kb;
  const double kg = 1.0 - kr - kb;
  const auto steps = [](double signal) {
    return static_cast<int32_t>(std::lround(std::clamp(signal, -4.0, 4.0) * kSignalSteps));
  };
  luma_.resize(codes);
  redFromCr_.resize(codes);
  greenFromCr_.resize(codes);
  greenFromCb_.resize(codes);
  blueFromCb_.resize(codes);
  for (size_t code = 0; code < codes; ++code) {
    const double luma = (static_cast<double>(code) - lumaOffset) * lumaScale;
    const double chroma = (static_cast<double>(code) - chromaOffset) * chromaScale;
    luma_[code] = steps(luma);
    redFromCr_[code] = steps(2.0 * (1.0 - kr) * chroma);
    greenFromCr_[code] = steps(-2.0 * (1.0 - kr) * kr / kg * chroma);
    greenFromCb_[code] = steps(-2.0 * (1.0 - kb) * kb / kg * chroma);
    blueFromCb_[code] = steps(2.0 * (1.0 - kb) * chroma);
  }
  light_.resize(kSignalSteps + 1);
  for (int step = 0; step <= kSignalSteps; ++step) {
    light_[step] = static_cast<float>(
        SignalToLight(colour.transfer, static_cast<double>(step) / kSignalSteps));
  }
  if (colour.transfer == Transfer::kHlg) {
    hlgGain_.resize(kLogSteps);
    for (int step = 0; step < kLogSteps; ++step) {
      hlgGain_[step] = static_cast<float>(HlgDisplayGain(LogStepValue(step)));
    }
  }
  if (colour.transfer != Transfer::kSdr) {
    const double peak = colour.transfer == Transfer::kPq ? colour.peakNits / kReferenceWhiteNits
                                                         : kHlgDisplayPeakNits / kReferenceWhiteNits;
    // The tone curve's peak in units of the room above its knee; at least one, which makes the
    // curve reach 1 at 1 and clip there, as ToneCurve does for a peak of 1 or less.
    top_ = std::max((peak - kToneCurveKnee) / (1.0 - kToneCurveKnee), 1.0);
  }
  // Three bytes past the last step, which a gather of four bytes from the last one reads.
  screen_.resize(kLogSteps + 3);
  for (int step = 0; step < kLogSteps; ++step) {
    screen_[step] =
        static_cast<uint8_t>(std::lround(LightToScreen(step == 0 ? 0.0 : LogStepValue(step)) * 255));
  }
  double m[9];
  PrimariesToBt709(colour.primaries, m);
  for (int i = 0; i < 9; ++i) toBt709_[i] = static_cast<float>(m[i]);
  convertPrimaries_ = colour.primaries != Primaries::kBt709;
  double weights[3];
  LuminanceWeights(colour.primaries, weights);
  for (int i = 0; i < 3; ++i) sourceLuminance_[i] = static_cast<float>(weights[i]);
}

namespace {

const bool useAvx2 = ProcessorHasAvx2();

// ShapeRow of the kind of the video, in the build the processor runs best.
void Shape(bool convertPrimaries, bool toneCurve, float* red, float* green, float* blue,
           int count, const float* m, float top, float* before) {
#if FRAMESHEET_COLOUR_AVX2
  if (useAvx2) {
    ShapeRowAvx2(convertPrimaries, toneCurve, red, green, blue, count, m, top, before);
    return;
  }
#endif
  ShapeRowOfKind(convertPrimaries, toneCurve, red, green, blue, count, m, top, before);
}

// The screen's levels of a row of light, as rows of blue, green, red, 255.
void ScreenRow(const float* red, const float* green, const float* blue, int count,
               const uint8_t* screen, uint8_t* __restrict target) {
#if FRAMESHEET_COLOUR_AVX2
  if (useAvx2) {
    ScreenRowAvx2(red, green, blue, count, screen, target);
    return;
  }
#endif
  for (int x = 0; x < count; ++x) {
    target[x * 4 + 0] = screen[LogStep(blue[x])];
    target[x * 4 + 1] = screen[LogStep(green[x])];
    target[x * 4 + 2] = screen[LogStep(red[x])];
    target[x * 4 + 3] = 255;
  }
}

// The colours that ShapeRow found outside the gamut, mapped again from their light before it as
// MapIntoGamut maps them. Most lie just outside, where clipping keeps the hue: ClipOutside
// works out the hue turn of clipping for them in a loop that vectorises; only those that
// clipping turns too far are moved within their hue one by one.
void RemapOutside(const float* before, float* red, float* green, float* blue, int count,
                  float* shares, int32_t* where) {
#if FRAMESHEET_COLOUR_AVX2
  const int n = useAvx2 ? ClipOutsideAvx2(before, red, green, blue, count, where, shares)
                        : ClipOutside(before, red, green, blue, count, where, shares);
#else
  const int n = ClipOutside(before, red, green, blue, count, where, shares);
#endif
  for (int j = 0; j < n; ++j) {
    const int x = where[j];
    const double light[3] = {before[x], before[count + x], before[2 * count + x]};
    double moved[3];
    MoveWithinHue(light, moved);
    red[x] = static_cast<float>(moved[0] + shares[j] * (red[x] - moved[0]));
    green[x] = static_cast<float>(moved[1] + shares[j] * (green[x] - moved[1]));
    blue[x] = static_cast<float>(moved[2] + shares[j] * (blue[x] - moved[2]));
  }
}

}  // namespace

void ToneMapRow(float* red, float* green, float* blue, int count, float top) {
  ShapeRow<false, true>(red, green, blue, count, nullptr, top, nullptr);
}

template <bool kWide>
void ColourLut::ConvertRange(const YuvPlanes& planes, int firstRow, int endRow, uint8_t* out,
                             ptrdiff_t outStride) const {
  const int32_t* const luma = luma_.data();
  const int32_t* const redFromCr = redFromCr_.data();
  const int32_t* const greenFromCr = greenFromCr_.data();
  const int32_t* const greenFromCb = greenFromCb_.data();
  const int32_t* const blueFromCb = blueFromCb_.data();
  const float* const light = light_.data();
  const int codeMask = (1 << std::clamp(planes.bitDepth, 1, 16)) - 1;
  const int width = std::max(planes.width, 0);
  // One row of light at a time, in three planes, and with the primaries converted three more
  // for the light before the gamut mapping, and for the colours to be moved within their hue
  // their clipped shares and their places; where each pixel's run went, and the screen's
  // levels of the runs.
  std::vector<float> lightRow(static_cast<size_t>(width) * (convertPrimaries_ ? 7 : 3));
  std::vector<int32_t> outside(convertPrimaries_ ? static_cast<size_t>(width) : 0);
  std::vector<int32_t> runs(static_cast<size_t>(width));
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4);
  float* __restrict red = lightRow.data();
  float* __restrict green = red + width;
  float* __restrict blue = green + width;
  float* const before = convertPrimaries_ ? blue + width : nullptr;
  float* const shares = convertPrimaries_ ? before + 3 * width : nullptr;
  for (int row = firstRow; row < endRow; ++row) {
    const uint8_t* lumaRow = planes.data[0] + row * planes.stride[0];
    const ptrdiff_t chromaRow = row >> planes.chromaShiftY;
    const uint8_t* cbRow = planes.data[1] + chromaRow * planes.stride[1];
    const uint8_t* crRow = planes.data[2] + chromaRow * planes.stride[2];
    // Codes past the depth (damage) are masked, so no table is read out of bounds. A pixel of
    // the codes of the one before it (flat areas, the bars of a letterboxed film, the two
    // pixels of a chroma sample of equal luma) continues its run: a pixel's level on the
    // screen follows from its codes alone, so the rest of a run is drawn from its first.
    int last = -1;
    int previousY = -1;
    int previousCb = -1;
    int previousCr = -1;
    for (int x = 0; x < width; ++x) {
      const int y = Sample<kWide>(lumaRow, x) & codeMask;
      const int cb = Sample<kWide>(cbRow, x >> planes.chromaShiftX) & codeMask;
      const int cr = Sample<kWide>(crRow, x >> planes.chromaShiftX) & codeMask;
      if (y != previousY || cb != previousCb || cr != previousCr) {
        previousY = y;
        previousCb = cb;
        previousCr = cr;
        ++last;
        red[last] = light[std::clamp(luma[y] + redFromCr[cr], 0, kSignalSteps)];
        green[last] =
            light[std::clamp(luma[y] + greenFromCb[cb] + greenFromCr[cr], 0, kSignalSteps)];
        blue[last] = light[std::clamp(luma[y] + blueFromCb[cb], 0, kSignalSteps)];
      }
      runs[x] = last;
    }
    uint8_t* const target = out + (row - firstRow) * outStride;
    const int kept = last + 1;
    RenderLight(red, green, blue, kept, before, shares, outside.data(),
                kept == width ? target : pixels.data());
    if (kept < width) {
      for (int x = 0; x < width; ++x) std::memcpy(target + 4 * x, &pixels[4 * runs[x]], 4);
    }
  }
}

void ColourLut::RenderLight(float* red, float* green, float* blue, int count, float* before,
                            float* shares, int32_t* outside, uint8_t* target) const {
  if (colour_.transfer == Transfer::kHlg) {
    const float luminanceRed = sourceLuminance_[0];
    const float luminanceGreen = sourceLuminance_[1];
    const float luminanceBlue = sourceLuminance_[2];
    for (int x = 0; x < count; ++x) {
      const float gain = hlgGain_[LogStep(luminanceRed * red[x] + luminanceGreen * green[x] +
                                          luminanceBlue * blue[x])];
      red[x] *= gain;
      green[x] *= gain;
      blue[x] *= gain;
    }
  }
  Shape(convertPrimaries_, colour_.transfer != Transfer::kSdr, red, green, blue, count,
        toBt709_, static_cast<float>(top_), before);
  if (convertPrimaries_) RemapOutside(before, red, green, blue, count, shares, outside);
  ScreenRow(red, green, blue, count, screen_.data(), target);
}

void ColourLut::Convert(const YuvPlanes& planes, uint8_t* out, ptrdiff_t outStride) const {
  ConvertRows(planes, 0, planes.height, out, outStride);
}

void ColourLut::ConvertRows(const YuvPlanes& planes, int firstRow, int endRow, uint8_t* out,
                            ptrdiff_t outStride) const {
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, planes.height);
  if (firstRow >= endRow) return;
  if (planes.bitDepth > 8) {
    ConvertRange<true>(planes, firstRow, endRow, out, outStride);
  } else {
    ConvertRange<false>(planes, firstRow, endRow, out, outStride);
  }
}

std::shared_ptr<const ColourLut> SharedColourLut(const VideoColour& colour) {
  // A few recent tables: the workers of one run all ask for the same one.
  static std::mutex mutex;
  static std::vector<std::weak_ptr<const ColourLut>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = tables.begin(); it != tables.end();) {
    std::shared_ptr<const ColourLut> table = it->lock();
    if (!table) {
      it = tables.erase(it);
    } else if (table->colour() == colour) {
      return table;
    } else {
      ++it;
    }
  }
  auto table = std::make_shared<const ColourLut>(colour);
  tables.push_back(table);
  return table;
}
