// Which H.264 and HEVC packets hold nothing but pictures that no other picture refers to, told
// from the headers of their NAL units alone.
//
// Told to skip such pictures (AVDISCARD_NONREF), FFmpeg's H.264 and HEVC decoders pass over
// their units before reading anything in them, so a packet of nothing else changes no state of
// the decoder: it may as well not be sent. Not sending it matters with frame threads, which
// take the packets in turn: a skipped packet holds a thread, and the picture after it then
// waits for the one that thread had before, so the decoding of a chain of references, whose
// unreferenced pictures are skipped, barely gains from more threads.
#pragma once

#include <cstddef>
#include <cstdint>

enum class NalCodec { kOther, kH264, kHevc };

// How a stream's packets hold their units: after a big-endian length of lengthSize bytes
// (1 to 4, as the avcC or hvcC configuration in the codec's extradata says), or after start
// codes (lengthSize 0, as in transport streams and raw streams).
struct NalFraming {
  NalCodec codec = NalCodec::kOther;
  int lengthSize = 0;
};

// The framing of a stream of codec with this extradata, read as FFmpeg's decoders read it.
NalFraming FramingOf(NalCodec codec, const uint8_t* extradata, size_t size);

// True when the packet parses whole into units under framing, at least one, each of which
// a decoder skipping unreferenced pictures passes over: an H.264 unit of nal_ref_idc 0 that is
// no SEI, an HEVC unit of a sub-layer non-reference picture type or of a layer above the base,
// or an HEVC access unit delimiter beside them.
// False for anything else, a packet that does not parse included.
bool OnlyUnreferencedUnits(const NalFraming& framing, const uint8_t* data, size_t size);
