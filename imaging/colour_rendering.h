// How a video picture's colours are rendered for an SDR BT.709 screen.
//
// A sample goes from its Y'CbCr codes through the colour matrix to R'G'B', through the source's
// transfer function to linear display light, from the source primaries to BT.709 ones, through a
// tone curve when the source is HDR, into the BT.709 gamut, and through the screen's inverse
// EOTF (BT.1886, gamma 2.4) to the 0..1 signal of the screen. Light is measured relative to
// reference white: 1 is HDR reference white (203 cd/m2), which is also the screen's white.
// Pure arithmetic: no I/O, no state.
#pragma once

#include <algorithm>

enum class Transfer { kSdr, kPq, kHlg };

// Primaries that differ from BT.709 enough to be converted. BT.601 primaries (525 and 625
// lines) lie within a few hundredths of BT.709 in xy and are shown as BT.709.
enum class Primaries { kBt709, kBt2020, kDisplayP3 };

inline constexpr double kReferenceWhiteNits = 203.0;
inline constexpr double kDefaultHdrPeakNits = 1000.0;  // a source that states no peak
inline constexpr double kHlgDisplayPeakNits = 1000.0;  // the nominal display of the HLG OOTF

struct VideoColour {
  double kr = 0.2126;  // the colour matrix's luma weights of red and blue
  double kb = 0.0722;
  bool fullRange = false;
  int bitDepth = 8;  // of the Y'CbCr codes
  Transfer transfer = Transfer::kSdr;
  Primaries primaries = Primaries::kBt709;
  double peakNits = kDefaultHdrPeakNits;  // the brightest the source holds (PQ only)

  bool operator==(const VideoColour&) const = default;
};

// The SMPTE ST 2084 EOTF: a signal in 0..1 to cd/m2, and back.
double PqToNits(double signal);
double NitsToPq(double nits);

// The ARIB STD-B67 inverse OETF: a signal in 0..1 to scene light in 0..1.
double HlgToScene(double signal);

// A signal in 0..1 of a channel to its light relative to reference white: PQ through its EOTF,
// SDR through the screen's EOTF (BT.1886, gamma 2.4). HLG gives scene light in 0..1, which
// HlgDisplayGain turns into display light.
double SignalToLight(Transfer transfer, double signal);

// The factor of the HLG OOTF of the nominal display, from scene light to display light
// relative to reference white, for a sample of the given scene luminance (0..1).
double HlgDisplayGain(double sceneLuminance);

// Light relative to the screen's white, 0..1, to the screen's signal (gamma 1/2.4).
double LightToScreen(double light);

// The luminance of light of each primary, in the order red, green, blue.
void LuminanceWeights(Primaries primaries, double weights[3]);

// Below this share of reference white the tone curve leaves light as it is. High enough that
// reference white keeps about nine tenths of its light (a signal of 0.96), low enough that the
// highlights up to the peak still span the top few percent of the signal with a visible slope.
inline constexpr double kToneCurveKnee = 0.8;

// The tone curve on light relative to reference white: the identity up to kToneCurveKnee, then a smooth, rising roll-off that reaches 1 at peak (also relative).
// Above the peak it stays at 1. A peak of 1 or less needs no roll-off: light is clipped at 1.
double ToneCurve(double light, double peak);

// The linear matrix from the primaries' RGB to BT.709 RGB, both with a D65 white, row-major.
void PrimariesToBt709(Primaries primaries, double matrix[9]);

// Brings linear BT.709 light into the cube 0..1 without changing its hue: a colour with a
// channel below zero is moved towards the grey of its own luminance until it has none, then
// one with a channel above one is scaled down until it has none. Real is float or double.
template <typename Real>
inline void MapIntoGamut(Real& red, Real& green, Real& blue) {
  const Real luminance = Real(0.2126) * red + Real(0.7152) * green + Real(0.0722) * blue;
  if (luminance <= 0) {
    red = green = blue = 0;
    return;
  }
  // Moving towards grey scales the distance from it alike for all three channels.
  const Real smallest = std::min({red, green, blue});
  if (smallest < 0) {
    const Real scale = luminance / (luminance - smallest);
    red = luminance + (red - luminance) * scale;
    green = luminance + (green - luminance) * scale;
    blue = luminance + (blue - luminance) * scale;
  }
  // Keeping the luminance here too would wash a bright colour out to white within a sliver
  // of its luminance.
  const Real largest = std::max({red, green, blue});
  if (largest > 1) {
    const Real inverse = 1 / largest;
    red *= inverse;
    green *= inverse;
    blue *= inverse;
  }
  red = std::clamp(red, Real(0), Real(1));
  green = std::clamp(green, Real(0), Real(1));
  blue = std::clamp(blue, Real(0), Real(1));
}

template <typename Real>
void MapIntoGamut(Real rgb[3]) {
  MapIntoGamut(rgb[0], rgb[1], rgb[2]);
}

// Renders the samples of one kind of video; what depends only on the kind is worked out once.
class ColourRenderer {
 public:
  explicit ColourRenderer(const VideoColour& colour);

  // The screen's signal (red, green, blue, each 0..1) of the sample with codes y, cb, cr.
  void Render(double y, double cb, double cr, double rgb[3]) const;

 private:
  VideoColour colour_;
  double toBt709_[9] = {};
  double sourceLuminance_[3] = {};  // the luminance of the source's red, green and blue
  double peak_ = 1.0;               // relative to reference white
};
