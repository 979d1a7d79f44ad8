#include "source/unreferenced_packet.h"

namespace {

// Whether a decoder skipping unreferenced pictures passes over the unit whose header starts at
// unit (size bytes at least 1, or 2 for HEVC).
bool PassedOver(NalCodec codec, const uint8_t* unit, size_t size) {
  if (codec == NalCodec::kH264) {
    if (size < 1 || (unit[0] & 0x80) != 0) return false;
    const int refIdc = (unit[0] >> 5) & 3;
    const int type = unit[0] & 0x1f;
    return refIdc == 0 && type != 6;  // SEI is read even when unreferenced
  }
  if (size < 2 || (unit[0] & 0x80) != 0 || (unit[1] & 7) == 0) return false;
  const int type = (unit[0] >> 1) & 0x3f;
  const int layer = ((unit[0] & 1) << 5) | (unit[1] >> 3);
  // TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and the reserved RSV_VCL_N10, N12, N14; an access
  // unit delimiter, which the decoder reads and keeps nothing of, comes with them in MPEG-TS.
  const bool unreferenced = type <= 14 && type % 2 == 0;
  return unreferenced || type == 35 || layer > 0;
}

bool LengthPrefixed(const NalFraming& framing, const uint8_t* data, size_t size) {
  const auto prefix = static_cast<size_t>(framing.lengthSize);
  size_t at = 0;
  int units = 0;
  while (at < size) {
    if (size - at < prefix) return false;
    size_t length = 0;
    for (size_t i = 0; i < prefix; ++i) length = (length << 8) | data[at + i];
    at += prefix;
    if (length == 0 || length > size - at) return false;
    if (!PassedOver(framing.codec, data + at, length)) return false;
    at += length;
    ++units;
  }
  return units > 0;
}

// After 00 00 01 (or 00 00 00 01): the start of each unit; a packet must begin with one.
bool StartCoded(NalCodec codec, const uint8_t* data, size_t size) {
  size_t zeros = 0;
  int units = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      ++zeros;
      continue;
    }
    if (data[i] == 1 && zeros >= 2) {
      const size_t unit = i + 1;
      if (unit >= size || !PassedOver(codec, data + unit, size - unit)) return false;
      ++units;
    } else if (units == 0) {
      return false;  // bytes before the first start code
    }
    zeros = 0;
  }
  return units > 0;
}

}  // namespace

NalFraming FramingOf(NalCodec codec, const uint8_t* extradata, size_t size) {
  NalFraming framing{codec, 0};
  if (codec == NalCodec::kH264 && size > 0 && extradata[0] == 1) {
    if (size < 7) return NalFraming{};  // a configuration too short to read: not told
    framing.lengthSize = (extradata[4] & 3) + 1;
  } else if (codec == NalCodec::kHevc && size > 3 &&
             (extradata[0] != 0 || extradata[1] != 0 || extradata[2] > 1)) {
    if (size < 23) return NalFraming{};  // a configuration too short to read: not told
    framing.lengthSize = (extradata[21] & 3) + 1;
  }
  return framing;
}

bool OnlyUnreferencedUnits(const NalFraming& framing, const uint8_t* data, size_t size) {
  if (framing.codec == NalCodec::kOther || data == nullptr || size == 0) return false;
  return framing.lengthSize > 0 ? LengthPrefixed(framing, data, size)
                                : StartCoded(framing.codec, data, size);
}
