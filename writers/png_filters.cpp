// The row filters of PngWriter: each filters one row of the picture for compression, and
// FilterRows runs the one chosen (or the adaptive choice) over every row.
#include <climits>
#include <cstdint>

#include "writers/png_image.h"
#include "writers/png_writer.h"

// Picks whichever of a (left), b (above) and c (above left) lies nearest to a + b - c, without
// computing that estimate: its distance to a is |b - c|, to b |a - c|, to c |a + b - 2c|. Ties go
// to a, then b. With a=100, b=120, c=110 the distances are 10, 10 and 0, so c is returned.
uint8_t PngWriter::PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int sum = a + b - 2 * c;
  const int pc = sum < 0 ? -sum : sum;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

uint8_t PngWriter::FilterNone(uint8_t* __restrict out, const uint8_t* __restrict in,
                              int32_t) const {
  std::memcpy(out, in, static_cast<size_t>(rowDataLength));
  return 0;
}

uint8_t PngWriter::FilterSub(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t) const {
  const int32_t n = rowDataLength;
  // A row shorter than one unit has no left neighbour at all; the clamp keeps the first loop
  // inside it.
  const int32_t unit = filterUnit < n ? filterUnit : n;
  for (int32_t i = 0; i < unit; ++i) out[i] = in[i];
  // The difference wraps modulo 256, so 5 - 10 is stored as 251 and a decoder's wrapping addition
  // restores 5.
  for (int32_t i = unit; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - in[i - unit]);
  return 1;
}

uint8_t PngWriter::FilterUp(uint8_t* __restrict out, const uint8_t* __restrict in,
                            int32_t row) const {
  const int32_t n = rowDataLength;
  if (row == 0) {
    std::memcpy(out, in, static_cast<size_t>(n));
    return 2;
  }
  // Rows lie one after another, each with a leading filter byte, so the same column one row up is
  // rowDataLength + 1 bytes back. Row 0 must not get here, as that would point before the first
  // row.
  const uint8_t* __restrict up = in - (rowDataLength + 1);
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - up[i]);
  return 2;
}

uint8_t PngWriter::FilterAverage(uint8_t* __restrict out, const uint8_t* __restrict in,
                                 int32_t row) const {
  const int32_t n = rowDataLength;
  const int32_t unit = filterUnit < n ? filterUnit : n;
  // Above the first row counts as zero, which leaves half of the left byte as the prediction.
  if (row == 0) {
    for (int32_t i = 0; i < unit; ++i) out[i] = in[i];
    for (int32_t i = unit; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - (in[i - unit] >> 1));
    return 3;
  }
  const uint8_t* __restrict up = in - (rowDataLength + 1);
  for (int32_t i = 0; i < unit; ++i) out[i] = static_cast<uint8_t>(in[i] - (up[i] >> 1));
  for (int32_t i = unit; i < n; ++i) {
    // The sum is formed as int, so 200 + 100 gives 150 and not a wrapped value.
    out[i] = static_cast<uint8_t>(in[i] - ((in[i - unit] + up[i]) >> 1));
  }
  return 3;
}

uint8_t PngWriter::FilterPaeth(uint8_t* __restrict out, const uint8_t* __restrict in,
                               int32_t row) const {
  // With b and c zero the predictor always yields a, so the bytes equal those of FilterSub; only
  // the returned number differs.
  if (row == 0) {
    FilterSub(out, in, row);
    return 4;
  }
  const int32_t n = rowDataLength;
  const int32_t unit = filterUnit < n ? filterUnit : n;
  const uint8_t* __restrict up = in - (rowDataLength + 1);
  // Without a left neighbour a and c are zero, and the predictor comes down to b.
  for (int32_t i = 0; i < unit; ++i) out[i] = static_cast<uint8_t>(in[i] - up[i]);
  for (int32_t i = unit; i < n; ++i) {
    // PaethPredictor written without branches, so the loop can be vectorised.
    const int a = in[i - unit], b = up[i], c = up[i - unit];
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int sum = a + b - 2 * c;
    const int pc = sum < 0 ? -sum : sum;
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(in[i] - predicted);
  }
  return 4;
}

namespace {

// Filter number 0 to 5 to its filter.
uint8_t RunFilter(const PngWriter& writer, int32_t filter, uint8_t* out, const uint8_t* in,
                  int32_t row) {
  switch (filter) {
    case 1:
      return writer.FilterSub(out, in, row);
    case 2:
      return writer.FilterUp(out, in, row);
    case 3:
      return writer.FilterAverage(out, in, row);
    case 4:
      return writer.FilterPaeth(out, in, row);
    case 5:
      return writer.FilterAdaptive(out, in, row);
    default:
      return writer.FilterNone(out, in, row);
  }
}

// Sums the distance of each byte from zero as a signed difference: 3 adds 3, 255 adds 1, 128 adds
// 128.
int64_t Score(const uint8_t* out, int32_t n) {
  int64_t score = 0;
  for (int32_t i = 0; i < n; ++i) score += out[i] < 128 ? out[i] : 256 - out[i];
  return score;
}

}  // namespace

uint8_t PngWriter::FilterAdaptive(uint8_t* __restrict out, const uint8_t* __restrict in,
                                  int32_t row) const {
  int64_t best = INT32_MAX;
  int32_t chosen = 0;
  for (int32_t f = 0; f < 5; ++f) {
    RunFilter(*this, f, out, in, row);
    const int64_t score = Score(out, rowDataLength);
    // Strictly less, so a tie keeps the lower filter number; an all-zero row stays with 0.
    if (score < best) {
      best = score;
      chosen = f;
    }
  }
  // By now out holds the result of filter 4, so the chosen filter runs again.
  return RunFilter(*this, chosen, out, in, row);
}

void PngWriter::FilterRows(uint8_t* filtered, int32_t mode) {
  // The filters read both fields, so they are set before any row is run. The unit is whole bytes,
  // at least one: 24 bits give 3, 1 bit gives 1.
  rowDataLength = image->bytesPerRow - 1;
  filterUnit = (image->bitDepth + 7) / 8;
  const int32_t filter = mode >= 0 && mode <= 5 ? mode : 0;
  const size_t bytesPerRow = static_cast<size_t>(image->bytesPerRow);
  const uint8_t* raw = image->rawRows.Address();
  for (int32_t i = 0; i < image->height; ++i) {
    uint8_t* target = filtered + static_cast<size_t>(i) * bytesPerRow;
    // Filters read only the raw rows, never filtered output, so filtered must be a separate
    // buffer.
    target[0] =
        RunFilter(*this, filter, target + 1, raw + static_cast<size_t>(i) * bytesPerRow + 1, i);
  }
}
