#include "imaging/colour_rendering.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;
constexpr double kPqPeakNits = 10000.0;

constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 1.0 - 4.0 * kHlgA;
constexpr double kHlgC = 0.55991073;  // 0.5 - a ln(4a)
constexpr double kHlgGamma = 1.2;     // the system gamma of a 1000 cd/m2 display

constexpr double kScreenGamma = 2.4;

struct Chromaticity {
  double x, y;
};
struct Gamut {
  Chromaticity red, green, blue;
};
constexpr Chromaticity kD65 = {0.3127, 0.3290};
constexpr Gamut kBt709 = {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};
constexpr Gamut kBt2020 = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
constexpr Gamut kDisplayP3 = {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};

const Gamut& GamutOf(Primaries primaries) {
  switch (primaries) {
    case Primaries::kBt2020: return kBt2020;
    case Primaries::kDisplayP3: return kDisplayP3;
    case Primaries::kBt709: break;
  }
  return kBt709;
}

void Multiply(const double a[9], const double b[9], double out[9]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
  }
}

void Invert(const double m[9], double out[9]) {
  const double a = m[4] * m[8] - m[5] * m[7];
  const double b = m[5] * m[6] - m[3] * m[8];
  const double c = m[3] * m[7] - m[4] * m[6];
  const double determinant = m[0] * a + m[1] * b + m[2] * c;
  out[0] = a / determinant;
  out[1] = (m[2] * m[7] - m[1] * m[8]) / determinant;
  out[2] = (m[1] * m[5] - m[2] * m[4]) / determinant;
  out[3] = b / determinant;
  out[4] = (m[0] * m[8] - m[2] * m[6]) / determinant;
  out[5] = (m[2] * m[3] - m[0] * m[5]) / determinant;
  out[6] = c / determinant;
  out[7] = (m[1] * m[6] - m[0] * m[7]) / determinant;
  out[8] = (m[0] * m[4] - m[1] * m[3]) / determinant;
}

// RGB to CIE XYZ for a gamut with a D65 white: each primary's XYZ scaled so that RGB 1,1,1
// gives the white of luminance 1.
void RgbToXyz(const Gamut& gamut, double out[9]) {
  const Chromaticity primaries[3] = {gamut.red, gamut.green, gamut.blue};
  double columns[9];
  for (int i = 0; i < 3; ++i) {
    columns[i] = primaries[i].x / primaries[i].y;
    columns[3 + i] = 1.0;
    columns[6 + i] = (1.0 - primaries[i].x - primaries[i].y) / primaries[i].y;
  }
  double inverse[9];
  Invert(columns, inverse);
  const double white[3] = {kD65.x / kD65.y, 1.0, (1.0 - kD65.x - kD65.y) / kD65.y};
  for (int i = 0; i < 3; ++i) {
    const double scale =
        inverse[i * 3] * white[0] + inverse[i * 3 + 1] * white[1] + inverse[i * 3 + 2] * white[2];
    for (int row = 0; row < 3; ++row) out[row * 3 + i] = columns[row * 3 + i] * scale;
  }
}

}  // namespace

double PqToNits(double signal) {
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kPqM2);
  const double numerator = std::max(p - kPqC1, 0.0);
  return kPqPeakNits * std::pow(numerator / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
}

double NitsToPq(double nits) {
  const double y = std::pow(std::clamp(nits / kPqPeakNits, 0.0, 1.0), kPqM1);
  return std::pow((kPqC1 + kPqC2 * y) / (1.0 + kPqC3 * y), kPqM2);
}

double HlgToScene(double signal) {
  const double e = std::clamp(signal, 0.0, 1.0);
  if (e <= 0.5) return e * e / 3.0;
  return (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12.0;
}

double ToneCurve(double light, double peak) {
  if (light <= 0.0) return 0.0;
  if (peak <= 1.0) return std::min(light, 1.0);
  const double knee = kToneCurveKnee;
  if (light <= knee) return light;
  if (light >= peak) return 1.0;
  // An extended Reinhard curve above the knee: slope 1 where it starts, rising all the way, 1 at
  // the peak. u and the peak are measured in units of the room left above the knee.
  const double room = 1.0 - knee;
  const double u = (light - knee) / room;
  const double top = (peak - knee) / room;
  return knee + room * u * (1.0 + u / (top * top)) / (1.0 + u);
}

double SignalToLight(Transfer transfer, double signal) {
  const double e = std::clamp(signal, 0.0, 1.0);
  switch (transfer) {
    case Transfer::kPq: return PqToNits(e) / kReferenceWhiteNits;
    case Transfer::kHlg: return HlgToScene(e);
    case Transfer::kSdr: break;
  }
  return std::pow(e, kScreenGamma);
}

double HlgDisplayGain(double sceneLuminance) {
  return kHlgDisplayPeakNits / kReferenceWhiteNits *
         std::pow(std::max(sceneLuminance, 0.0), kHlgGamma - 1.0);
}

double LightToScreen(double light) { return std::pow(std::clamp(light, 0.0, 1.0), 1.0 / kScreenGamma); }

void LuminanceWeights(Primaries primaries, double weights[3]) {
  double toXyz[9];
  RgbToXyz(GamutOf(primaries), toXyz);
  for (int i = 0; i < 3; ++i) weights[i] = toXyz[3 + i];
}

void PrimariesToBt709(Primaries primaries, double matrix[9]) {
  double source[9];
  double screen[9];
  double screenInverse[9];
  RgbToXyz(GamutOf(primaries), source);
  RgbToXyz(kBt709, screen);
  Invert(screen, screenInverse);
  Multiply(screenInverse, source, matrix);
}

ColourRenderer::ColourRenderer(const VideoColour& colour) : colour_(colour) {
  PrimariesToBt709(colour.primaries, toBt709_);
  LuminanceWeights(colour.primaries, sourceLuminance_);
  if (colour.transfer == Transfer::kPq) peak_ = colour.peakNits / kReferenceWhiteNits;
  if (colour.transfer == Transfer::kHlg) peak_ = kHlgDisplayPeakNits / kReferenceWhiteNits;
}

void ColourRenderer::Render(double y, double cb, double cr, double rgb[3]) const {
  const VideoColour& colour = colour_;
  // Codes to Y' in 0..1 and Cb, Cr in -0.5..0.5.
  double luma = 0.0;
  double blue = 0.0;
  double red = 0.0;
  if (colour.fullRange) {
    const double top = std::ldexp(1.0, colour.bitDepth) - 1.0;
    const double middle = std::ldexp(1.0, colour.bitDepth - 1);
    luma = y / top;
    blue = (cb - middle) / top;
    red = (cr - middle) / top;
  } else {
    const double unit = std::ldexp(1.0, colour.bitDepth - 8);
    luma = (y - 16.0 * unit) / (219.0 * unit);
    blue = (cb - 128.0 * unit) / (224.0 * unit);
    red = (cr - 128.0 * unit) / (224.0 * unit);
  }
  const double kr = colour.kr;
  const double kb = colour.kb;
  double signal[3];
  signal[0] = luma + 2.0 * (1.0 - kr) * red;
  signal[2] = luma + 2.0 * (1.0 - kb) * blue;
  signal[1] = (luma - kr * signal[0] - kb * signal[2]) / (1.0 - kr - kb);

  double light[3];
  for (int i = 0; i < 3; ++i) light[i] = SignalToLight(colour.transfer, signal[i]);
  if (colour.transfer == Transfer::kHlg) {
    // The OOTF of a nominal display: scene light to display light by a power of the scene's
    // luminance, the same for all three channels, so colours keep their hue.
    const double gain = HlgDisplayGain(sourceLuminance_[0] * light[0] +
                                       sourceLuminance_[1] * light[1] +
                                       sourceLuminance_[2] * light[2]);
    for (double& l : light) l *= gain;
  }

  double screen[3];
  const double* m = toBt709_;
  for (int i = 0; i < 3; ++i) {
    screen[i] = m[i * 3] * light[0] + m[i * 3 + 1] * light[1] + m[i * 3 + 2] * light[2];
  }
  if (colour.transfer != Transfer::kSdr) {
    // The curve follows the largest channel and scales all three alike: hue and saturation
    // stay, and no channel is pushed past white.
    const double largest = std::max({screen[0], screen[1], screen[2]});
    if (largest > 0.0) {
      const double scale = ToneCurve(largest, peak_) / largest;
      for (double& s : screen) s *= scale;
    }
  }
  MapIntoGamut(screen);
  for (int i = 0; i < 3; ++i) rgb[i] = LightToScreen(screen[i]);
}
