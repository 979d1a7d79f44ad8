// Tables that render Y'CbCr pictures for an SDR BT.709 screen in one pass, as ColourRenderer
// does sample by sample.
//
// A pixel's R'G'B' signals are sums of per-code terms, its light comes from a table of the
// transfer function, the HLG gain and the screen's gamma come from tables over the logarithm
// of light, and the 3 x 3 primaries matrix, the tone curve and the gamut mapping are computed
// a row at a time in a loop that vectorises; the few colours outside the screen's gamut are then
// mapped one by one. Pure arithmetic: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/colour_rendering.h"

// A picture's planes as the tables read them: samples of up to 8 bits take one byte, wider
// ones two, little-endian. Chroma sample (x >> chromaShiftX, y >> chromaShiftY) serves pixel
// (x, y).
struct YuvPlanes {
  const uint8_t* data[3] = {};  // Y', Cb, Cr
  ptrdiff_t stride[3] = {};     // bytes from a row to the next
  int width = 0;
  int height = 0;
  int bitDepth = 8;  // 1..16
  int chromaShiftX = 0;
  int chromaShiftY = 0;
};

// The tone curve, for light that may reach top above the knee (in the curve's own units), and
// the mapping into the gamut, over one row of linear BT.709 light in three planes of count
// values, in place: the arithmetic the conversion applies to HDR rows, with no table.
void ToneMapRow(float* red, float* green, float* blue, int count, float top);

class ColourLut {
 public:
  explicit ColourLut(const VideoColour& colour);

  const VideoColour& colour() const { return colour_; }

  // Writes planes as rows of blue, green, red, 255: picture row r at out + r * outStride.
  void Convert(const YuvPlanes& planes, uint8_t* out, ptrdiff_t outStride) const;

  // Writes the picture rows from firstRow up to endRow (held to the picture) as Convert does,
  // row r at out + (r - firstRow) * outStride. Each row depends on its own samples alone, so
  // rows written in parts, in any order or at once on several threads, are the bytes of
  // Convert's.
  void ConvertRows(const YuvPlanes& planes, int firstRow, int endRow, uint8_t* out,
                   ptrdiff_t outStride) const;

 private:
  template <bool kWide>
  void ConvertRange(const YuvPlanes& planes, int firstRow, int endRow, uint8_t* out,
                    ptrdiff_t outStride) const;
  // Renders count pixels of light in three planes, in place, and writes their screen's levels
  // to target; before, shares and outside are the room of the gamut mapping (count each, the
  // first three times that).
  void RenderLight(float* red, float* green, float* blue, int count, float* before,
                   float* shares, int32_t* outside, uint8_t* target) const;

  VideoColour colour_;
  // Per code: the terms of the R'G'B' signals in steps of 1 / kSignalSteps.
  std::vector<int32_t> luma_, redFromCr_, greenFromCr_, greenFromCb_, blueFromCb_;
  std::vector<float> light_;       // per signal step: the channel's light
  std::vector<float> hlgGain_;     // per logarithm step of scene luminance: the OOTF's gain
  std::vector<uint8_t> screen_;    // per logarithm step of light: the screen's level, and 3 more
  float toBt709_[9] = {};
  float sourceLuminance_[3] = {};
  bool convertPrimaries_ = false;
  double top_ = 1.0;  // the tone curve's peak above its knee, in units of the room up to 1
};

// The tables of colour, built once and shared by every caller while any of them holds them.
std::shared_ptr<const ColourLut> SharedColourLut(const VideoColour& colour);
