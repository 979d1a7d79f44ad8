/*
 * Checks the conversion from video codes to screen colour, first piece by piece (transfer
 * functions, tone curve, primaries matrices, Oklab and gamut mapping) and then through
 * ColourRenderer as a whole. For the whole path, EncodeHdr works backwards from a known BT.709
 * light to the codes that carry it, and Rendered sends those codes forward and turns the result
 * into Lab, so that an expected and a rendered colour can be compared by eye-based distance. Light
 * is relative to reference white throughout, while signals and screen values run from 0 to 1.
 * Results are rounded to 8-bit levels wherever a test is about what a screen shows.
 */
#include "imaging/colour_rendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/colour_difference.h"

namespace {

// The BT.2020 luma weights of red and blue. Green takes the rest, 1 - 0.2627 - 0.0593 = 0.6780,
// which is the weight EncodeHdr uses for luminance.
constexpr double kKr2020 = 0.2627;
constexpr double kKb2020 = 0.0593;

VideoColour Hdr(Transfer transfer) {
  VideoColour colour;
  colour.kr = kKr2020;
  colour.kb = kKb2020;
  colour.bitDepth = 10;
  colour.transfer = transfer;
  colour.primaries = Primaries::kBt2020;
  return colour;
}

// The HLG curve from scene light to signal, the inverse of HlgToScene. Both pieces give 0.5 at e =
// 1/12: sqrt(3/12) on the one side and 0.17883277 * ln(0.71533108) + 0.55991073 on the other. e
// must not be negative, or the square root gives NaN.
double HlgFromScene(double e) {
  if (e <= 1.0 / 12.0) return std::sqrt(3.0 * e);
  return 0.17883277 * std::log(12.0 * e - 0.28466892) + 0.55991073;
}

// Codes on the scale of the bit depth they are used with, kept as doubles: EncodeHdr leaves them
// unrounded, and Rendered rounds them to the whole numbers a picture can hold.
struct Codes {
  double y, cb, cr;
};

// The 10-bit limited-range BT.2020 codes of BT.709 display light (1 = reference white) as a
// PQ or HLG source carries it: what a studio would encode for the colour.
Codes EncodeHdr(Transfer transfer, const double light709[3]) {
  // Nine values row by row: m[row * 3 + column] is what one source channel adds to one BT.709
  // channel.
  double m[9];
  PrimariesToBt709(Primaries::kBt2020, m);
  // BT.709 light to BT.2020 light: the inverse matrix, by its adjugate.
  const double inverse[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8],
                             m[1] * m[5] - m[2] * m[4], m[5] * m[6] - m[3] * m[8],
                             m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                             m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7],
                             m[0] * m[4] - m[1] * m[3]};
  // First row of m times first column of the adjugate. The array named inverse holds only the
  // adjugate until the loop below divides by this.
  const double determinant = m[0] * inverse[0] + m[1] * inverse[3] + m[2] * inverse[6];
  double light[3];
  for (int i = 0; i < 3; ++i) {
    light[i] = (inverse[i * 3] * light709[0] + inverse[i * 3 + 1] * light709[1] +
                inverse[i * 3 + 2] * light709[2]) /
               determinant;
  }
  double signal[3];
  // The OOTF scales all three channels by one factor taken from their common luminance, so this is
  // needed before any single channel can be undone.
  const double luminance = 0.2627 * light[0] + 0.6780 * light[1] + 0.0593 * light[2];
  for (int i = 0; i < 3; ++i) {
    const double nits = light[i] * kReferenceWhiteNits;
    if (transfer == Transfer::kPq) {
      signal[i] = NitsToPq(nits);
    } else {
      // Undo the OOTF of the 1000 cd/m2 display, then the OETF.
      const double displayLuminance = luminance * kReferenceWhiteNits / kHlgDisplayPeakNits;
      // The OOTF multiplies scene light by scene luminance to the power 0.2, so display luminance
      // is scene luminance to the power 1.2. White at 203 of 1000 cd/m2 gives 0.203 here and
      // 0.203^(1/1.2) = 0.265 for the scene.
      const double sceneLuminance = std::pow(displayLuminance, 1.0 / 1.2);
      // The lower bound matters for black: without it both the light and the divisor would be zero
      // and the signal NaN.
      const double scene =
          nits / kHlgDisplayPeakNits / std::pow(std::max(sceneLuminance, 1e-12), 0.2);
      signal[i] = HlgFromScene(scene);
    }
  }
  const double y = kKr2020 * signal[0] + (1 - kKr2020 - kKb2020) * signal[1] + kKb2020 * signal[2];
  // The divisors bring both colour differences into -0.5..0.5. Pure blue has y = 0.0593 and a blue
  // difference of 0.9407 / 1.8814 = 0.5, which gives code 512 + 448 = 960; white gives 940, 512,
  // 512.
  return {64 + 876 * y, 512 + 896 * (signal[2] - y) / (2 * (1 - kKb2020)),
          512 + 896 * (signal[0] - y) / (2 * (1 - kKr2020))};
}

// Rounds on both sides as a real picture does, codes to whole numbers and the result to 8-bit
// levels, so the tolerances of the callers have to cover both roundings.
Lab Rendered(const ColourRenderer& renderer, const Codes& codes) {
  double rgb[3];
  renderer.Render(std::round(codes.y), std::round(codes.cb), std::round(codes.cr), rgb);
  return ScreenToLab(static_cast<int>(std::lround(rgb[0] * 255)),
                     static_cast<int>(std::lround(rgb[1] * 255)),
                     static_cast<int>(std::lround(rgb[2] * 255)));
}

TEST(ColourRendering, TransferFunctionsMeetTheirFixedPoints) {
  EXPECT_DOUBLE_EQ(PqToNits(0.0), 0.0);
  EXPECT_NEAR(PqToNits(1.0), 10000.0, 1e-6);
  EXPECT_NEAR(NitsToPq(203.0), 0.5807, 1e-4);
  EXPECT_NEAR(NitsToPq(1000.0), 0.7518, 1e-4);
  for (const double nits : {0.005, 0.1, 1.0, 48.0, 203.0, 1000.0, 4000.0, 10000.0}) {
    // Dividing by nits makes the tolerance relative, so 0.005 cd/m2 is held as tightly as 10000.
    EXPECT_NEAR(PqToNits(NitsToPq(nits)) / nits, 1.0, 1e-9) << nits;
  }
  EXPECT_DOUBLE_EQ(HlgToScene(0.0), 0.0);
  EXPECT_NEAR(HlgToScene(0.5), 1.0 / 12.0, 1e-12);
  EXPECT_NEAR(HlgToScene(0.5 + 1e-9), 1.0 / 12.0, 1e-8);  // the two pieces meet
  EXPECT_NEAR(HlgToScene(1.0), 1.0, 1e-6);
  // The HLG signal of reference white: (exp((0.75 - 0.55991073) / 0.17883277) + 0.28466892) / 12 =
  // 0.2650, the scene light that EncodeHdr finds for 203 cd/m2 on a 1000 cd/m2 display.
  EXPECT_NEAR(HlgToScene(0.75), 0.2650, 1e-4);
}

TEST(ColourRendering, ToneCurveKeepsTheMidTonesAndRollsOffToThePeak) {
  // Peaks are multiples of reference white. Those at or below 1 need no roll-off, and there the
  // curve must follow the light up to 1 even past the stated peak.
  for (const double peak : {1.0, 0.5, 1.2, 2.0, 1000.0 / 203.0, 4000.0 / 203.0, 10000.0 / 203.0}) {
    SCOPED_TRACE(peak);
    EXPECT_EQ(ToneCurve(0.0, peak), 0.0);
    EXPECT_DOUBLE_EQ(ToneCurve(0.18, peak), std::min(0.18, peak));
    EXPECT_DOUBLE_EQ(ToneCurve(0.5, peak), 0.5);
    EXPECT_DOUBLE_EQ(ToneCurve(peak, peak), std::min(peak, 1.0));
    EXPECT_DOUBLE_EQ(ToneCurve(peak * 3.0, peak), 1.0);
    // Reference white keeps most of its light; a curve for a brighter peak gives up more.
    EXPECT_GT(ToneCurve(1.0, peak), 0.89);
    // Walks the curve in steps of 0.001 to a fifth beyond the peak. It must rise strictly until
    // the peak or white, whichever is higher, and be exactly 1 from there on. A gain below 0.0011
    // a step limits the slope to 1.1, which would expose a jump where pieces of the curve join.
    double previous = 0.0;
    for (double light = 0.001; light < peak * 1.2; light += 0.001) {
      const double mapped = ToneCurve(light, peak);
      if (light < std::max(peak, 1.0)) {
        EXPECT_GT(mapped, previous) << "rises at " << light;
      } else {
        EXPECT_EQ(mapped, 1.0) << light;
      }
      EXPECT_LT(mapped - previous, 0.0011) << "no jump at " << light;
      EXPECT_LE(mapped, std::min(light, 1.0) + 1e-12) << light;
      previous = mapped;
    }
  }
}

TEST(ColourRendering, PrimariesMatricesKeepWhite) {
  double m[9];
  PrimariesToBt709(Primaries::kBt709, m);
  // Entries 0, 4 and 8 are the diagonal, so this expects the identity matrix.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12) << i;
  for (const Primaries primaries : {Primaries::kBt2020, Primaries::kDisplayP3}) {
    PrimariesToBt709(primaries, m);
    // White is (1, 1, 1), so it stays white exactly when each row sums to 1.
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(m[row * 3] + m[row * 3 + 1] + m[row * 3 + 2], 1.0, 1e-9);
  }
  PrimariesToBt709(Primaries::kBt2020, m);
  EXPECT_NEAR(m[0], 1.6605, 1e-3);
  EXPECT_NEAR(m[1], -0.5876, 1e-3);
  EXPECT_NEAR(m[4], 1.1329, 1e-3);
  EXPECT_NEAR(m[8], 1.1187, 1e-3);
}

// Hue in degrees from -180 to 180, compared through HueDistance because the two ends are the same
// hue. It means nothing for greys, where both Oklab colour axes are near zero.
double OklabHue(const double light[3]) {
  double oklab[3];
  LightToOklab(light, oklab);
  return std::atan2(oklab[2], oklab[1]) * 180.0 / M_PI;
}

// The light a screen gives once the value is rounded to one of its 256 levels: encoded, rounded,
// then decoded with the power 2.4.
double ScreenLight(double light) { return std::pow(std::lround(LightToScreen(light) * 255) / 255.0, 2.4); }

TEST(ColourRendering, OklabMeetsItsReferenceColours) {
  struct Case {
    double light[3];
    double oklab[3];
  };
  const Case kCases[] = {{{1, 1, 1}, {1.0, 0.0, 0.0}},
                         {{1, 0, 0}, {0.627955, 0.224863, 0.125846}},
                         {{0, 1, 0}, {0.866440, -0.233888, 0.179498}},
                         {{0, 0, 1}, {0.452014, -0.032457, -0.311528}},
                         {{1, 1, 0}, {0.967983, -0.071369, 0.198570}},
                         {{1, 0, 1}, {0.701674, 0.274566, -0.169156}}};
  for (const Case& c : kCases) {
    double oklab[3];
    double light[3];
    LightToOklab(c.light, oklab);
    OklabToLight(oklab, light);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(oklab[i], c.oklab[i], 1e-4) << i;
      EXPECT_NEAR(light[i], c.light[i], 1e-6) << i;
    }
    // A primary or secondary is the most saturated colour of its own hue; blue's hue is met
    // twice near its corner, which leaves its cusp in doubt.
    if (c.oklab[1] != 0.0 && c.light[0] + c.light[1] > 0.0) {
      // White is skipped because it has no hue. The angle goes in as radians, unlike the degrees
      // of OklabHue.
      EXPECT_NEAR(GamutCuspLightness(std::atan2(oklab[2], oklab[1])), oklab[0], 1e-3);
    }
  }
}

TEST(ColourRendering, GamutMappingLeavesTheGamutAsItIsAndBringsTheRestIn) {
  const double kCases[][3] = {
      {0.2, 0.5, 0.9},  {1.0, 0.0, 0.0},   {0.0, 0.0, 0.0},  {1.0, 1.0, 1.0},  // inside
      {1.2, -0.1, 0.0}, {-0.3, 0.9, 0.1},  {0.1, -0.05, 0.8}, {1.6, 0.4, -0.2},
      {2.0, 2.0, 2.0},  {0.3, 1.4, 0.2},   {-0.01, 0.02, -0.02}, {-0.5, -0.5, -0.5},
      {0.0, 0.0, 1.098}, {1e-6, -1e-6, 0.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << "," << c[2]);
    double rgb[3] = {c[0], c[1], c[2]};
    MapIntoGamut(rgb);
    // The faces of the cube count as inside, so full red, black and white must come back bit for
    // bit.
    const bool inside = std::min({c[0], c[1], c[2]}) >= 0 && std::max({c[0], c[1], c[2]}) <= 1;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(rgb[i], 0.0);
      EXPECT_LE(rgb[i], 1.0);
      if (inside) {
        EXPECT_EQ(rgb[i], c[i]);
      }
    }
    double oklab[3];
    LightToOklab(c, oklab);
    // Hue is compared only where the source has one: greys such as 2, 2, 2 and colours of no
    // positive lightness give no usable angle.
    if (!inside && std::hypot(oklab[1], oklab[2]) > 1e-3 && oklab[0] > 0) {
      EXPECT_LT(HueDistance(OklabHue(rgb), OklabHue(c)), 0.01);
    }
    // The float overload has to agree with the double one, inside the gamut and out.
    float single[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
    MapIntoGamut(single);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(single[i], rgb[i], 1e-5);
  }
}

TEST(ColourRendering, WideGamutEdgeKeepsItsHueAllRoundTheCircle) {
  // 144 colours around the edge of the Display P3 and BT.2020 gamuts (one channel full, one
  // empty: the most saturated of each hue), all outside the screen's gamut, mapped into it: the
  // Oklab hue stays within a degree on the screen's 8-bit levels, and before the rounding to
  // levels it is never further off than clipping each channel would put it.
  for (const Primaries primaries : {Primaries::kDisplayP3, Primaries::kBt2020}) {
    double toBt709[9];
    PrimariesToBt709(primaries, toBt709);
    for (int k = 0; k < 144; ++k) {
      // Six edges of 24 steps make one closed round in which each corner comes once, as the start
      // of an edge. For k = 30 the edge is 1 and t = 6/24, giving 0.75, 1, 0.
      const double t = (k % 24) / 24.0;
      const double kEdges[6][3] = {{1, t, 0}, {1 - t, 1, 0}, {0, 1, t},
                                   {0, 1 - t, 1}, {t, 0, 1}, {1, 0, 1 - t}};
      const double* source = kEdges[k / 24];
      double light[3];
      for (int i = 0; i < 3; ++i) {
        light[i] = toBt709[i * 3] * source[0] + toBt709[i * 3 + 1] * source[1] +
                   toBt709[i * 3 + 2] * source[2];
      }
      SCOPED_TRACE(testing::Message() << "primaries " << static_cast<int>(primaries) << " colour "
                                      << source[0] << "," << source[1] << "," << source[2]);
      // Makes sure there is something to map: a colour already inside would come back unchanged
      // and pass without testing anything.
      ASSERT_TRUE(std::min({light[0], light[1], light[2]}) < 0 ||
                  std::max({light[0], light[1], light[2]}) > 1);
      double mapped[3] = {light[0], light[1], light[2]};
      MapIntoGamut(mapped);
      double clipped[3];
      double shown[3];
      for (int i = 0; i < 3; ++i) {
        clipped[i] = std::clamp(light[i], 0.0, 1.0);
        shown[i] = ScreenLight(mapped[i]);
      }
      const double hue = OklabHue(light);
      // Compared before rounding to levels, since rounding alone can turn the hue by more than the
      // two methods differ. The small allowance lets equal results pass.
      EXPECT_LE(HueDistance(OklabHue(mapped), hue), HueDistance(OklabHue(clipped), hue) + 1e-4);
      EXPECT_LE(HueDistance(OklabHue(shown), hue), 1.0);
    }
  }
}

TEST(ColourRendering, RendersLevelsAsAScreenShowsThem) {
  // The codes follow from the signals: PQ white is 64 + 876 * 0.5807 = 573, PQ 1000 cd/m2 is 64 +
  // 876 * 0.7518 = 723 and HLG white is 64 + 876 * 0.75 = 721. HDR white is expected near 248, not
  // 255, because the tone curve gives up some of its light to leave room for highlights.
  struct Case {
    const char* name;
    VideoColour colour;
    Codes codes;
    int red, green, blue;
    int tolerance;
  };
  VideoColour full;
  full.fullRange = true;
  VideoColour sdr2020 = Hdr(Transfer::kSdr);
  const Case kCases[] = {
      {"SDR black", VideoColour{}, {16, 128, 128}, 0, 0, 0, 0},
      {"SDR white", VideoColour{}, {235, 128, 128}, 255, 255, 255, 0},
      {"SDR full-range white", full, {255, 128, 128}, 255, 255, 255, 0},
      {"SDR full-range black", full, {0, 128, 128}, 0, 0, 0, 0},
      {"SDR BT.2020 black", sdr2020, {64, 512, 512}, 0, 0, 0, 0},
      {"SDR BT.2020 white", sdr2020, {940, 512, 512}, 255, 255, 255, 0},
      {"PQ black", Hdr(Transfer::kPq), {64, 512, 512}, 0, 0, 0, 0},
      {"PQ reference white", Hdr(Transfer::kPq), {573, 512, 512}, 248, 248, 248, 4},
      {"PQ 1000 cd/m2", Hdr(Transfer::kPq), {723, 512, 512}, 255, 255, 255, 1},
      {"PQ 10000 cd/m2", Hdr(Transfer::kPq), {940, 512, 512}, 255, 255, 255, 0},
      {"HLG black", Hdr(Transfer::kHlg), {64, 512, 512}, 0, 0, 0, 0},
      {"HLG reference white", Hdr(Transfer::kHlg), {721, 512, 512}, 248, 248, 248, 4},
      {"HLG peak", Hdr(Transfer::kHlg), {940, 512, 512}, 255, 255, 255, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    double rgb[3];
    ColourRenderer(c.colour).Render(c.codes.y, c.codes.cb, c.codes.cr, rgb);
    // Render does not round, so half a level is added: with tolerance 0 a value still passes if it
    // would round to the expected level.
    EXPECT_NEAR(rgb[0] * 255, c.red, c.tolerance + 0.5);
    EXPECT_NEAR(rgb[1] * 255, c.green, c.tolerance + 0.5);
    EXPECT_NEAR(rgb[2] * 255, c.blue, c.tolerance + 0.5);
  }
}

TEST(ColourRendering, HdrColoursUpToReferenceWhiteKeepTheirHue) {
  // BT.709 colours at full strength and at half, encoded as HDR: the rendering keeps their hue
  // and stays close to the colour itself.
  const double kColours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1},
                                {1, 0, 1}, {1, 0.5, 0}, {0.5, 0.2, 0.8}, {0.25, 0.25, 0.25}};
  for (const Transfer transfer : {Transfer::kPq, Transfer::kHlg}) {
    const ColourRenderer renderer(Hdr(transfer));
    for (const auto& colour : kColours) {
      for (const double strength : {1.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << (transfer == Transfer::kPq ? "PQ " : "HLG ")
                                        << colour[0] << "," << colour[1] << "," << colour[2]
                                        << " x " << strength);
        double screen[3];
        double light[3];
        for (int i = 0; i < 3; ++i) {
          // Strength scales light, not the screen value: at 0.5 a full channel becomes 0.5^(1/2.4)
          // = 0.749, level 191, and its light comes out as 0.5.
          screen[i] = colour[i] * std::pow(strength, 1 / 2.4);
          light[i] = std::pow(screen[i], 2.4);
        }
        const Lab expected = ScreenToLab(static_cast<int>(std::lround(screen[0] * 255)),
                                         static_cast<int>(std::lround(screen[1] * 255)),
                                         static_cast<int>(std::lround(screen[2] * 255)));
        const Lab got = Rendered(renderer, EncodeHdr(transfer, light));
        EXPECT_LT(DeltaE(got, expected), 6.0);
        // Near grey, one level of rounding can swing the hue widely, so only colours with a clear
        // chroma are held to it.
        if (std::hypot(expected.a, expected.b) > 10) {
          EXPECT_LT(HueDistance(HueDegrees(got), HueDegrees(expected)), 2.0);
        }
      }
    }
  }
}

TEST(ColourRendering, WideGamutPrimariesKeepTheirHueOnTheScreen) {
  // The BT.2020 primaries and secondaries lie outside the screen's gamut: rendered from their
  // codes, they come out as saturated colours of their own Oklab hue.
  const double kColours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
  double toBt709[9];
  PrimariesToBt709(Primaries::kBt2020, toBt709);

  for (const auto& colour : kColours) {
    SCOPED_TRACE(testing::Message() << colour[0] << "," << colour[1] << "," << colour[2]);
    double light[3];
    for (int i = 0; i < 3; ++i) {
      light[i] = toBt709[i * 3] * colour[0] + toBt709[i * 3 + 1] * colour[1] +
                 toBt709[i * 3 + 2] * colour[2];
    }
    // The channels are 0 or 1, which are the same as light and as signal, so the codes can be
    // built without a transfer function. Red gives y = 0.2627, luma code 294.1 and red-difference
    // code 960.
    const double y = kKr2020 * colour[0] + (1 - kKr2020 - kKb2020) * colour[1] + kKb2020 * colour[2];
    double rgb[3];
    ColourRenderer(Hdr(Transfer::kSdr))
        .Render(64 + 876 * y, 512 + 896 * (colour[2] - y) / (2 * (1 - kKb2020)),
                512 + 896 * (colour[0] - y) / (2 * (1 - kKr2020)), rgb);
    int levels[3];
    double shown[3];
    for (int i = 0; i < 3; ++i) {
      levels[i] = static_cast<int>(std::lround(rgb[i] * 255));
      shown[i] = std::pow(levels[i] / 255.0, 2.4);
    }
    // Measured against the light before mapping, negative channels included, so it covers the
    // whole path from codes to 8-bit levels.
    EXPECT_LT(HueDistance(OklabHue(shown), OklabHue(light)), 1.0);
    const Lab got = ScreenToLab(levels[0], levels[1], levels[2]);
    // Hue alone would also be kept by a mapping that fades colours almost to grey; this demands
    // that they stay strong.
    EXPECT_GT(std::hypot(got.a, got.b), 45.0) << "saturated";
  }
}

}  // namespace
