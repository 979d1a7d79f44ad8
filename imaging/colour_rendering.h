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

// Oklab, a perceptual space (equal steps look alike, and a hue is a half-plane from its grey
// axis), from linear BT.709 light: lightness, a, b. And back.
void LightToOklab(const double light[3], double oklab[3]);
void OklabToLight(const double oklab[3], double light[3]);

// The lightness of the most saturated colour of the screen's gamut at an Oklab hue (radians).
double GamutCuspLightness(double hue);

// Brings linear BT.709 light into the cube 0..1 keeping its Oklab hue. A colour inside stays
// as it is. For one outside, clipping each channel is the least change of all: where that keeps
// the hue within kClippingKeepsHue the clipped colour is taken; where it turns the hue by
// kClippingTurnsHue or more, the colour is moved within its hue (MoveWithinHue); between the
// two they are mixed in light (which stays in the cube), the clipped share (ClippedShare)
// falling as the hue turns, so that neighbouring colours stay neighbours. A change too small to
// be seen is clipped whatever the turn. Most colours outside lie just outside, where clipping
// turns the hue by a hair or changes too little to be seen; and near a corner of the cube
// (blue's most) the colours of one hue form a thin wedge that a line within the hue could miss
// until far inside. Light of no lightness is black. Straight lines in linear light or in
// chromaticity, towards white or grey, keep no hue that is seen: they turn red towards magenta
// and green towards cyan.
void MapIntoGamut(double& red, double& green, double& blue);

// The sines of the hue turns of clipping up to which the clipped colour is taken (half a
// degree) and from which it is not (one degree); and the distances in Oklab up to which it is
// taken whatever the turn, a change too small to be seen, and from which not. Near blue the
// hue turns steeply with the smallest change.
inline constexpr double kClippingKeepsHue = 0.0087265;
inline constexpr double kClippingTurnsHue = 0.0174524;
inline constexpr double kClippingUnseen = 0.005;
inline constexpr double kClippingSeen = 0.01;

// The share of the clipped colour for a hue turn (its sine) of clipping and the distance in
// Oklab it moves the colour: 1 up to kClippingKeepsHue or kClippingUnseen, 0 from both
// kClippingTurnsHue and kClippingSeen on, linear between.
double ClippedShare(double turn, double distance);

// Light outside the cube moved within its Oklab hue, along the straight line to the grey as
// light as the gamut's most saturated colour of that hue (which gives up the least saturation),
// to where it meets the edge of the cube; black for light of no lightness.
void MoveWithinHue(const double light[3], double out[3]);

template <typename Real>
inline void MapIntoGamut(Real& red, Real& green, Real& blue) {
  if (std::min({red, green, blue}) >= 0 && std::max({red, green, blue}) <= 1) return;
  double r = red;
  double g = green;
  double b = blue;
  MapIntoGamut(r, g, b);
  red = static_cast<Real>(r);
  green = static_cast<Real>(g);
  blue = static_cast<Real>(b);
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
