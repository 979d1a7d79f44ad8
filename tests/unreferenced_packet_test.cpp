#include "source/unreferenced_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Units after 4-byte lengths, or after start codes (a four-byte one first, as streams have it).
Bytes Prefixed(const std::vector<Bytes>& units, int lengthSize = 4) {
  Bytes out;
  for (const Bytes& u : units) {
    for (int i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}
Bytes StartCoded(const std::vector<Bytes>& units) {
  Bytes out;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i == 0) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), units[i].begin(), units[i].end());
  }
  return out;
}

// HEVC unit headers: type, layer 0, temporal id 1; then a byte of payload.
Bytes Hevc(int type, int layer = 0) {
  return {static_cast<uint8_t>(type << 1 | layer >> 5), static_cast<uint8_t>((layer & 31) << 3 | 1),
          0xAF};
}
Bytes H264(int refIdc, int type) { return {static_cast<uint8_t>(refIdc << 5 | type), 0x88, 0x84}; }

}  // namespace

// A packet is passed over only when every unit in it is one the decoder skips unread: a unit
// that is referred to, that carries what the decoder keeps (parameter sets, SEI, an end of
// sequence), or bytes that do not parse as units keep it.
TEST(UnreferencedPacket, OnlyPacketsOfSkippedUnitsAlone) {
  const NalFraming hevc{NalCodec::kHevc, 4};
  const NalFraming h264{NalCodec::kH264, 4};
  const struct {
    const char* name;
    NalFraming framing;
    Bytes packet;
    bool passedOver;
  } cases[] = {
      {"hevc TRAIL_N", hevc, Prefixed({Hevc(0)}), true},
      {"hevc RASL_N and RADL_N", hevc, Prefixed({Hevc(8), Hevc(6)}), true},
      {"hevc TRAIL_R", hevc, Prefixed({Hevc(1)}), false},
      {"hevc TRAIL_N then TRAIL_R", hevc, Prefixed({Hevc(0), Hevc(1)}), false},
      {"hevc IDR", hevc, Prefixed({Hevc(19)}), false},
      {"hevc suffix SEI with TRAIL_N", hevc, Prefixed({Hevc(0), Hevc(40)}), false},
      {"hevc access unit delimiter", hevc, Prefixed({Hevc(35), Hevc(0)}), true},
      {"hevc delimiter and TRAIL_R", hevc, Prefixed({Hevc(35), Hevc(1)}), false},
      {"hevc prefix SEI", hevc, Prefixed({Hevc(39), Hevc(0)}), false},
      {"hevc parameter sets", hevc, Prefixed({Hevc(32), Hevc(33), Hevc(34), Hevc(0)}), false},
      {"hevc end of sequence", hevc, Prefixed({Hevc(0), Hevc(36)}), false},
      {"hevc TRAIL_R of layer 1", hevc, Prefixed({Hevc(0), Hevc(1, 1)}), true},
      {"hevc temporal id 0 is no unit", hevc, Prefixed({{0x00, 0x00, 0xAF}}), false},
      {"hevc two-byte lengths", {NalCodec::kHevc, 2}, Prefixed({Hevc(2), Hevc(4)}, 2), true},
      {"hevc length past the end", hevc, {0, 0, 0, 9, 0x00, 0x01, 0xAF}, false},
      {"hevc bytes after the last unit", hevc, [] { Bytes b = Prefixed({Hevc(0)}); b.push_back(0); return b; }(), false},
      {"hevc zero length", hevc, {0, 0, 0, 0}, false},
      {"hevc start codes", {NalCodec::kHevc, 0}, StartCoded({Hevc(0), Hevc(2)}), true},
      {"hevc start codes with TRAIL_R", {NalCodec::kHevc, 0}, StartCoded({Hevc(0), Hevc(1)}), false},
      {"hevc no start code first", {NalCodec::kHevc, 0}, [] { Bytes b = StartCoded({Hevc(0)}); b.insert(b.begin(), 7); return b; }(), false},
      {"h264 unreferenced slice", h264, Prefixed({H264(0, 1)}), true},
      {"h264 unreferenced slice and delimiter", h264, Prefixed({H264(0, 9), H264(0, 1)}), true},
      {"h264 referenced slice", h264, Prefixed({H264(2, 1)}), false},
      {"h264 SEI", h264, Prefixed({H264(0, 6), H264(0, 1)}), false},
      {"h264 start codes", {NalCodec::kH264, 0}, StartCoded({H264(0, 9), H264(0, 1)}), true},
      {"h264 start codes with IDR", {NalCodec::kH264, 0}, StartCoded({H264(0, 1), H264(3, 5)}), false},
      {"other codec", {NalCodec::kOther, 4}, Prefixed({Hevc(0)}), false},
      {"empty", hevc, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OnlyUnreferencedUnits(c.framing, c.packet.data(), c.packet.size()), c.passedOver)
        << c.name;
  }
}

// The length size comes from an avcC or hvcC configuration; anything else is start codes, and
// a configuration too short to read tells nothing, so no packet is passed over.
TEST(UnreferencedPacket, FramingFromTheConfiguration) {
  Bytes hvcc(23, 0);
  hvcc[0] = 1;
  hvcc[21] = 0xFD;  // lengthSizeMinusOne 1
  const Bytes avcc = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0};
  const Bytes annexB = {0, 0, 0, 1, 0x40, 1};
  const struct {
    NalCodec codec;
    Bytes extradata;
    NalCodec framedAs;
    int lengthSize;
  } cases[] = {
      {NalCodec::kHevc, hvcc, NalCodec::kHevc, 2},
      {NalCodec::kHevc, Bytes(hvcc.begin(), hvcc.begin() + 10), NalCodec::kOther, 0},
      {NalCodec::kHevc, annexB, NalCodec::kHevc, 0},
      {NalCodec::kHevc, {}, NalCodec::kHevc, 0},
      {NalCodec::kH264, avcc, NalCodec::kH264, 4},
      {NalCodec::kH264, {1, 0x64, 0}, NalCodec::kOther, 0},
      {NalCodec::kH264, annexB, NalCodec::kH264, 0},
  };
  for (const auto& c : cases) {
    const NalFraming f = FramingOf(c.codec, c.extradata.data(), c.extradata.size());
    EXPECT_EQ(f.codec, c.framedAs) << c.extradata.size();
    EXPECT_EQ(f.lengthSize, c.lengthSize) << c.extradata.size();
  }
}
