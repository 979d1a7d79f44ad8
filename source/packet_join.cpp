/*
 * Stitches the parts together in order, cutting the joined list at a junction key frame and
 * carrying on from the same record in the next part.
 */
#include "source/packet_join.h"

#include <algorithm>

bool JoinParts(std::vector<std::vector<PacketRecord>>& parts, const std::vector<int64_t>& starts,
               std::vector<PacketRecord>& joined) {
  joined.clear();
  if (parts.empty() || starts.size() != parts.size()) return false;
  joined = std::move(parts[0]);
  for (size_t k = 1; k < parts.size(); ++k) {
    const auto junction = std::find_if(joined.begin(), joined.end(), [&](const PacketRecord& r) {
      return r.key && r.position >= starts[k];
    });
    if (junction == joined.end()) return false;
    const std::vector<PacketRecord>& next = parts[k];
    const auto meet = std::find(next.begin(), next.end(), *junction);
    const auto overlap = joined.end() - junction;
    // The length is tested before std::equal, which would otherwise read past the end of next when
    // that part is shorter than the overlap.
    if (meet == next.end() || next.end() - meet < overlap ||
        !std::equal(junction, joined.end(), meet)) {
      return false;
    }
    joined.erase(junction, joined.end());
    joined.insert(joined.end(), meet, next.end());
  }
  for (auto& part : parts) part.clear();
  return true;
}
