// A table that renders Y'CbCr pictures for an SDR BT.709 screen in one pass.
//
// The table samples ColourRenderer on a grid over all codes of Y', Cb and Cr; a pixel is
// interpolated between the four grid points of the tetrahedron around it, so its cost does not
// depend on how much the rendering computes. Pure arithmetic: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/colour_rendering.h"

// A picture's planes as the table reads them: samples of up to 8 bits take one byte, wider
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

class ColourLut {
 public:
  // 2^6 steps over each axis: the table is within one level of the direct rendering, mostly
  // exact, and its 2 MB stay in the cache.
  static constexpr int kDefaultGridBits = 6;

  // Samples the rendering of colour on a grid of 2^gridBits + 1 points an axis (gridBits 2..8).
  explicit ColourLut(const VideoColour& colour, int gridBits = kDefaultGridBits);

  const VideoColour& colour() const { return colour_; }

  // Writes planes as rows of blue, green, red, 255: picture row r at out + r * outStride.
  void Convert(const YuvPlanes& planes, uint8_t* out, ptrdiff_t outStride) const;

 private:
  struct Node {
    int16_t channel[4];  // blue, green, red in 1/64 of a level; the fourth is padding
  };
  template <bool kWide>
  void ConvertRows(const YuvPlanes& planes, uint8_t* out, ptrdiff_t outStride) const;

  VideoColour colour_;
  int gridBits_;
  std::vector<Node> nodes_;
};

// The table of colour, built once and shared by every caller while any of them holds it.
std::shared_ptr<const ColourLut> SharedColourLut(const VideoColour& colour);
