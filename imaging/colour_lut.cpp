#include "imaging/colour_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr int kNodeScale = 64;  // a node holds a level in 1/64ths, so rounding happens once

// One sample of a plane, widened to 16 bits.
template <bool kWide>
inline int Sample16(const uint8_t* row, int x, int shift) {
  if constexpr (!kWide) {
    return row[x] << shift;
  } else {
    uint16_t value = 0;
    std::memcpy(&value, row + 2 * static_cast<ptrdiff_t>(x), 2);
    return value << shift;
  }
}

}  // namespace

ColourLut::ColourLut(const VideoColour& colour, int gridBits)
    : colour_(colour), gridBits_(std::clamp(gridBits, 2, 8)) {
  const ColourRenderer renderer(colour);
  const int points = (1 << gridBits_) + 1;
  nodes_.resize(static_cast<size_t>(points) * points * points);
  // Grid point n lies at the 16-bit code n * 2^(16 - gridBits); the codes of the source are
  // that divided by 2^(16 - bitDepth).
  const double step = std::ldexp(1.0, 16 - gridBits_ - (16 - colour.bitDepth));
  std::vector<double> codes(static_cast<size_t>(points));
  for (int n = 0; n < points; ++n) codes[n] = n * step;
  Node* node = nodes_.data();
  for (int y = 0; y < points; ++y) {
    for (int cb = 0; cb < points; ++cb) {
      for (int cr = 0; cr < points; ++cr, ++node) {
        double rgb[3];
        renderer.Render(codes[y], codes[cb], codes[cr], rgb);
        for (int i = 0; i < 3; ++i) {
          const double level = std::round(std::clamp(rgb[2 - i], 0.0, 1.0) * 255.0 * kNodeScale);
          node->channel[i] = static_cast<int16_t>(level);
        }
        node->channel[3] = 0;
      }
    }
  }
}

template <bool kWide>
void ColourLut::ConvertRows(const YuvPlanes& planes, uint8_t* out, ptrdiff_t outStride) const {
  const int points = (1 << gridBits_) + 1;
  const ptrdiff_t strideY = static_cast<ptrdiff_t>(points) * points;
  const ptrdiff_t strideCb = points;
  const ptrdiff_t strideAll = strideY + strideCb + 1;
  const int fractionBits = 16 - gridBits_;
  const int fractionMask = (1 << fractionBits) - 1;
  const int whole = 1 << fractionBits;
  const int roundShift = fractionBits + 6;  // kNodeScale is 2^6
  const int rounding = 1 << (roundShift - 1);
  const int shift = 16 - std::clamp(planes.bitDepth, 1, 16);
  const int chromaShiftX = planes.chromaShiftX;
  const Node* const nodes = nodes_.data();
  for (int row = 0; row < planes.height; ++row) {
    const uint8_t* lumaRow = planes.data[0] + row * planes.stride[0];
    const ptrdiff_t chromaRow = row >> planes.chromaShiftY;
    const uint8_t* cbRow = planes.data[1] + chromaRow * planes.stride[1];
    const uint8_t* crRow = planes.data[2] + chromaRow * planes.stride[2];
    uint8_t* __restrict target = out + row * outStride;
    for (int x = 0; x < planes.width; ++x) {
      const int y16 = Sample16<kWide>(lumaRow, x, shift);
      const int cb16 = Sample16<kWide>(cbRow, x >> chromaShiftX, shift);
      const int cr16 = Sample16<kWide>(crRow, x >> chromaShiftX, shift);
      const Node* base = nodes + (y16 >> fractionBits) * strideY +
                         (cb16 >> fractionBits) * strideCb + (cr16 >> fractionBits);
      // The tetrahedron holding the point runs from the base corner along the axis of the
      // largest fraction, then the second largest, to the far corner. Chosen without branches:
      // the fractions of real pictures are as good as random.
      const int fy = y16 & fractionMask;
      const int fb = cb16 & fractionMask;
      const int fr = cr16 & fractionMask;
      const int a = std::max(fy, std::max(fb, fr));
      const int c = std::min(fy, std::min(fb, fr));
      const int b = fy + fb + fr - a - c;
      const ptrdiff_t stepLargest = fy == a ? strideY : (fb == a ? strideCb : 1);
      const ptrdiff_t stepSmallest = fr == c ? 1 : (fb == c ? strideCb : strideY);
      const Node* first = base + stepLargest;
      const Node* second = base + (strideAll - stepSmallest);
      const Node* last = base + strideAll;
      for (int i = 0; i < 3; ++i) {
        const int value = base->channel[i] * (whole - a) + first->channel[i] * (a - b) +
                          second->channel[i] * (b - c) + last->channel[i] * c;
        target[x * 4 + i] = static_cast<uint8_t>((value + rounding) >> roundShift);
      }
      target[x * 4 + 3] = 255;
    }
  }
}

void ColourLut::Convert(const YuvPlanes& planes, uint8_t* out, ptrdiff_t outStride) const {
  if (planes.bitDepth > 8) {
    ConvertRows<true>(planes, out, outStride);
  } else {
    ConvertRows<false>(planes, out, outStride);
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
