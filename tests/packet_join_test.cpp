#include "source/packet_join.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A stream read through: a packet every 100 bytes, times 10 apart, a key frame every fifth.
std::vector<PacketRecord> Stream(int packets) {
  std::vector<PacketRecord> all;
  for (int i = 0; i < packets; ++i) all.push_back({i * 100, i * 10, i * 10 - 20, 10, i % 5 == 0});
  return all;
}

// What a reader starting at byte from reads of it, up to the first key frame at or past until
// and one packet more; its first packets garbled, as after landing inside a packet.
std::vector<PacketRecord> Part(const std::vector<PacketRecord>& all, int64_t from, int64_t until,
                               int garbled) {
  std::vector<PacketRecord> part;
  bool past = false;
  for (const PacketRecord& r : all) {
    if (r.position < from) continue;
    part.push_back(r);
    if (static_cast<int>(part.size()) <= garbled) {
      part.back().pts += 1;
      part.back().key = !part.back().key;
    }
    if (past) break;
    past = r.key && r.position >= until;
  }
  return part;
}

TEST(JoinParts, JoinsPartsThatMeetAtAKeyFrameIntoTheReadingThrough) {
  const std::vector<PacketRecord> all = Stream(60);
  const std::vector<int64_t> starts = {0, 1720, 3120, 4250};
  const auto parts = [&](int garbled) {
    std::vector<std::vector<PacketRecord>> p;
    for (size_t k = 0; k < starts.size(); ++k) {
      p.push_back(Part(all, starts[k], k + 1 < starts.size() ? starts[k + 1] : INT64_MAX,
                       k == 0 ? 0 : garbled));
    }
    return p;
  };
  for (const int garbled : {0, 1, 2}) {
    SCOPED_TRACE(garbled);
    std::vector<std::vector<PacketRecord>> p = parts(garbled);
    std::vector<PacketRecord> joined;
    ASSERT_TRUE(JoinParts(p, starts, joined));
    EXPECT_EQ(joined, all);
  }

  // Parts that do not meet so are not joined.
  // The second part (p[1]) reads packets 18 and 19, then the junction's key frame 20, then 21.
  struct Case {
    const char* what;
    size_t packet;  // changed in the second part
    int change;     // 0: not a key frame, 1: timed otherwise, 2: not read
  } cases[] = {
      {"the junction's key frame is no key frame to the part after", 2, 0},
      {"the packet after the junction is timed otherwise", 3, 1},
      {"the part after never read the junction", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<PacketRecord>> p = parts(2);
    std::vector<PacketRecord>& part = p[1];
    if (c.change == 0) part[c.packet].key = false;
    if (c.change == 1) part[c.packet].pts += 1;
    if (c.change == 2) part.erase(part.begin() + static_cast<ptrdiff_t>(c.packet));
    std::vector<PacketRecord> joined;
    EXPECT_FALSE(JoinParts(p, starts, joined));
  }
  // No key frame past a part's start in the part before.
  std::vector<std::vector<PacketRecord>> noKey = {Part(all, 0, 0, 0), Part(all, 5800, INT64_MAX, 0)};
  noKey[0].resize(3);
  std::vector<PacketRecord> joined;
  EXPECT_FALSE(JoinParts(noKey, {0, 5800}, joined));
}

}  // namespace
