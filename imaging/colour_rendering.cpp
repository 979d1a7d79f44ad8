#include "imaging/colour_rendering.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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

namespace {

// Oklab's matrices: light to cone responses, their cube roots to Oklab, and back.
constexpr double kConesFromLight[9] = {0.4122214708, 0.5363325363, 0.0514459929,
                                       0.2119034982, 0.6806995451, 0.1073969566,
                                       0.0883024619, 0.2817188376, 0.6299787005};
constexpr double kOklabFromCones[9] = {0.2104542553, 0.7936177850,  -0.0040720468,
                                       1.9779984951, -2.4285922050, 0.4505937099,
                                       0.0259040371, 0.7827717662,  -0.8086757660};
constexpr double kConesFromOklab[9] = {1.0, 0.3963377774,  0.2158037573,
                                       1.0, -0.1055613458, -0.0638541728,
                                       1.0, -0.0894841775, -1.2914855480};
constexpr double kLightFromCones[9] = {4.0767416621,  -3.3077115913, 0.2309699292,
                                       -1.2684380046, 2.6097574011,  -0.3413193965,
                                       -0.0041960863, -0.7034186147, 1.7076147010};

// The real cube root, to some 1e-12: a first guess from the bits of the number, a third of them,
// then two of Halley's steps. Several times quicker than std::cbrt, which the gamut mapping
// calls six times a colour.
double CubeRoot(double x) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  const double magnitude = std::fabs(x);
  double y = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) / 3 + 0x2A9F7893782DA1CEull);
  for (int step = 0; step < 2; ++step) {
    const double cube = y * y * y;
    y *= (cube + 2.0 * magnitude) / (2.0 * cube + magnitude);
  }
  return x < 0.0 ? -y : y;
}

void Apply(const double m[9], const double in[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = m[i * 3] * in[0] + m[i * 3 + 1] * in[1] + m[i * 3 + 2] * in[2];
}

bool InCube(const double light[3]) {
  return std::min({light[0], light[1], light[2]}) >= 0.0 &&
         std::max({light[0], light[1], light[2]}) <= 1.0;
}

constexpr double kTwoPi = 6.283185307179586;

// The gamut's most saturated colours lie on the six edges of the cube between its primaries
// and secondaries (one channel 1, one 0), and their hue turns steadily along them: a walk along
// those edges in kEdgeSamples steps each, with the hue and the lightness at every step. The
// lightness turns steeply near the corners, blue's most, so it is read between neighbouring
// steps of the walk, not from a table over hue.
constexpr int kEdgeSamples = 2048;
constexpr int kWalkSteps = 6 * kEdgeSamples;

struct CuspWalk {
  double hues[kWalkSteps + 1] = {};  // rising from red's, unwrapped past each turn of atan2
  double lightness[kWalkSteps + 1] = {};
  CuspWalk() {
    static constexpr double kCorners[7][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                              {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    for (int n = 0; n < kWalkSteps; ++n) {
      const int edge = n / kEdgeSamples;
      const double t = static_cast<double>(n % kEdgeSamples) / kEdgeSamples;
      double light[3];
      for (int i = 0; i < 3; ++i) {
        light[i] = kCorners[edge][i] + t * (kCorners[edge + 1][i] - kCorners[edge][i]);
      }
      double oklab[3];
      LightToOklab(light, oklab);
      double hue = std::atan2(oklab[2], oklab[1]);
      while (n > 0 && hue < hues[n - 1] - kTwoPi / 2) hue += kTwoPi;
      hues[n] = n > 0 ? std::max(hue, hues[n - 1]) : hue;  // never back by the odd wobble
      lightness[n] = oklab[0];
    }
    hues[kWalkSteps] = hues[0] + kTwoPi;
    lightness[kWalkSteps] = lightness[0];
  }
};

}  // namespace

void LightToOklab(const double light[3], double oklab[3]) {
  double cones[3];
  Apply(kConesFromLight, light, cones);
  for (double& c : cones) c = CubeRoot(c);
  Apply(kOklabFromCones, cones, oklab);
}

void OklabToLight(const double oklab[3], double light[3]) {
  double cones[3];
  Apply(kConesFromOklab, oklab, cones);
  for (double& c : cones) c = c * c * c;
  Apply(kLightFromCones, cones, light);
}

double GamutCuspLightness(double hue) {
  static const CuspWalk walk;
  const double* const hues = walk.hues;
  const double turn = (hue - hues[0]) / kTwoPi;
  hue -= std::floor(turn) * kTwoPi;  // into the walk's turn
  const int next = std::clamp(
      static_cast<int>(std::upper_bound(hues, hues + kWalkSteps + 1, hue) - hues), 1, kWalkSteps);
  const double span = hues[next] - hues[next - 1];
  const double share = span > 0.0 ? std::clamp((hue - hues[next - 1]) / span, 0.0, 1.0) : 0.0;
  return walk.lightness[next - 1] + share * (walk.lightness[next] - walk.lightness[next - 1]);
}

namespace {

constexpr int kEdgeSteps = 8;
constexpr int kEdgeHalvings = 14;
constexpr int kNewtonSteps = 6;
constexpr double kNewtonMargin = 1e-6;  // of the way, far below a level of the screen

// Where the line in Oklab from the grey of lightness `grey` (inside the gamut) to the colour
// (outside) last enters the gamut: its light there. The cube roots of the cone responses are
// linear in Oklab and equal for a grey, so along the line each channel's light is a cubic in
// the share t of the way, whose coefficients are worked out once. The gamut is not convex (it
// dents near blue) and a line may cross its edge more than once, so the crossing nearest the
// colour is found by steps back from it, then halvings of the last step, after which no level
// of the screen changes.
void EdgeAlong(const double oklab[3], double grey, double light[3]) {
  double roots[3];
  Apply(kConesFromOklab, oklab, roots);
  double cubic[3][4];  // per channel: t^3, t^2, t, 1
  for (int k = 0; k < 3; ++k) {
    const double* m = kLightFromCones + 3 * k;
    double c3 = 0.0;
    double c2 = 0.0;
    double c1 = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double d = roots[i] - grey;
      c3 += m[i] * d * d * d;
      c2 += m[i] * 3.0 * grey * d * d;
      c1 += m[i] * 3.0 * grey * grey * d;
    }
    cubic[k][0] = c3;
    cubic[k][1] = c2;
    cubic[k][2] = c1;
    cubic[k][3] = (m[0] + m[1] + m[2]) * grey * grey * grey;
  }
  const auto inCube = [&](double t) {
    bool within = true;
    for (int k = 0; k < 3; ++k) {
      light[k] = ((cubic[k][0] * t + cubic[k][1]) * t + cubic[k][2]) * t + cubic[k][3];
      within &= light[k] >= 0.0 && light[k] <= 1.0;
    }
    return within;
  };
  // Newton's steps from the colour back along each channel that is out of range there, to
  // where it comes back in range; the nearest of those is the edge when every channel is in
  // range there, as it nearly always is. Else the search by steps.
  double nearest = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double* c = cubic[k];
    const double at1 = c[0] + c[1] + c[2] + c[3];
    if (at1 >= 0.0 && at1 <= 1.0) continue;
    const double bound = at1 < 0.0 ? 0.0 : 1.0;
    double t = 1.0;
    for (int step = 0; step < kNewtonSteps; ++step) {
      const double value = ((c[0] * t + c[1]) * t + c[2]) * t + c[3] - bound;
      const double slope = (3.0 * c[0] * t + 2.0 * c[1]) * t + c[2];
      if (slope == 0.0) break;
      t = std::clamp(t - value / slope, 0.0, 1.0);
    }
    nearest = std::min(nearest, t);
  }
  if (nearest < 1.0 && inCube(nearest * (1.0 - kNewtonMargin))) return;
  double inside = 0.0;
  double outside = 1.0;
  for (int step = kEdgeSteps - 1; step > 0; --step) {
    const double t = static_cast<double>(step) / kEdgeSteps;
    if (inCube(t)) {
      inside = t;
      break;
    }
    outside = t;
  }
  for (int step = 0; step < kEdgeHalvings; ++step) {
    const double t = 0.5 * (inside + outside);
    (inCube(t) ? inside : outside) = t;
  }
  inCube(inside);
}

}  // namespace

void MoveWithinHue(const double light[3], double out[3]) {
  double oklab[3];
  LightToOklab(light, oklab);
  out[0] = out[1] = out[2] = 0.0;
  if (!(oklab[0] > 0.0)) return;
  EdgeAlong(oklab, GamutCuspLightness(std::atan2(oklab[2], oklab[1])), out);
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(out[i], 0.0, 1.0);
}

double ClippedShare(double turn, double distance) {
  const double byHue = (kClippingTurnsHue - turn) / (kClippingTurnsHue - kClippingKeepsHue);
  const double bySize = (kClippingSeen - distance) / (kClippingSeen - kClippingUnseen);
  return std::clamp(std::max(byHue, bySize), 0.0, 1.0);
}

void MapIntoGamut(double& red, double& green, double& blue) {
  double light[3] = {red, green, blue};
  if (InCube(light)) return;
  double oklab[3];
  LightToOklab(light, oklab);
  red = green = blue = 0.0;
  if (!(oklab[0] > 0.0)) return;
  const double clipped[3] = {std::clamp(light[0], 0.0, 1.0), std::clamp(light[1], 0.0, 1.0),
                             std::clamp(light[2], 0.0, 1.0)};
  double other[3];
  LightToOklab(clipped, other);
  const double chroma = std::sqrt((oklab[1] * oklab[1] + oklab[2] * oklab[2]) *
                                  (other[1] * other[1] + other[2] * other[2]));
  const double cross = std::fabs(oklab[1] * other[2] - oklab[2] * other[1]);
  const double dot = oklab[1] * other[1] + oklab[2] * other[2];
  // The sine of the turn; a turn past a right angle counts as far past the limit.
  const double distance = std::sqrt((oklab[0] - other[0]) * (oklab[0] - other[0]) +
                                    (oklab[1] - other[1]) * (oklab[1] - other[1]) +
                                    (oklab[2] - other[2]) * (oklab[2] - other[2]));
  const double share =
      chroma > 0.0 ? ClippedShare(dot > 0.0 ? cross / chroma : 1.0, distance) : 1.0;
  double mapped[3] = {clipped[0], clipped[1], clipped[2]};
  if (share < 1.0) {
    MoveWithinHue(light, mapped);
    for (int i = 0; i < 3; ++i) mapped[i] += share * (clipped[i] - mapped[i]);
  }
  red = std::clamp(mapped[0], 0.0, 1.0);
  green = std::clamp(mapped[1], 0.0, 1.0);
  blue = std::clamp(mapped[2], 0.0, 1.0);
}
