// Joining the packets that readers of parts of one file read, each from a byte position on,
// into what one reader reading the file through reads. Pure arithmetic on records; the reading
// is source/video_scan.cpp.
#pragma once

#include <cstdint>
#include <vector>

// What the reading through keeps of a packet of the video: its place in the file (-1: not
// known), its times (INT64_MIN: none), its duration and whether it starts at a key frame.
struct PacketRecord {
  int64_t position = -1;
  int64_t pts = INT64_MIN;
  int64_t dts = INT64_MIN;
  int64_t duration = 0;
  bool key = false;
  bool operator==(const PacketRecord&) const = default;
};

// parts[k] holds what a reader starting at byte starts[k] read (starts[0] at the first packet),
// up to the first key frame at or past starts[k + 1] and one packet more, the last to the end.
// A reader that starts inside the file may read its first packets otherwise than the reading
// through, so part k is taken from the first key frame at or past starts[k] that the part
// before read, on, when part k read that key frame and every packet the part before read after
// it alike. The joined packets go to joined (parts is emptied); false, with joined not to be
// used, when two parts do not meet so.
bool JoinParts(std::vector<std::vector<PacketRecord>>& parts, const std::vector<int64_t>& starts,
               std::vector<PacketRecord>& joined);
