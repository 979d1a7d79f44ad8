#include <algorithm>
#include <utility>
#include <vector>

#include "source/decode_cursor.h"

// The skipping of a worker's planned run of grabs: which frames none of them can show.

namespace {

// The packets sent unskipped that the plan's skipping looks back on: twice what reordering
// spans (16 frames of two fields each) is more than any frame skipped can need.
constexpr size_t kSentKept = 2 * 2 * 16;

}  // namespace

void DecodeCursor::PlanTargets(std::vector<int64_t> targets) {
  std::sort(targets.begin(), targets.end());
  // Once damage was met where the plan skipped, the video is decoded without one.
  if (!damagedWhilePlanSkipping_) planned_ = std::move(targets);
  sentUnskipped_.clear();
  sentUnskipped_.reserve(kSentKept);
}

bool DecodeCursor::PlanSkips(int64_t pts, int64_t& later) const {
  if (planned_.empty()) return false;
  // The first target that could show this frame: the one under way, or a planned one after it.
  const auto planned = std::lower_bound(planned_.begin(), planned_.end(), pts);
  int64_t first = planned != planned_.end() ? *planned : INT64_MAX;
  if (decodeTarget_ != INT64_MIN && decodeTarget_ >= pts) first = std::min(first, decodeTarget_);
  if (first == INT64_MAX) return false;  // past the plan: nothing tells what comes
  const auto after = std::upper_bound(sentUnskipped_.begin(), sentUnskipped_.end(), pts);
  if (after == sentUnskipped_.end() || *after > first) return false;
  later = *after;
  return true;
}

bool DecodeCursor::PlanSkippedAt(int64_t target) {
  // A frame skipped before the one shown is shown no more by a Locate at or after it.
  while (!planSkipped_.empty() && haveShown_ && planSkipped_.front().second <= shownPts_) {
    planSkipped_.pop_front();
  }
  return std::any_of(planSkipped_.begin(), planSkipped_.end(), [&](const auto& skipped) {
    return target >= skipped.first && target < skipped.second;
  });
}

void DecodeCursor::NoteSentUnskipped(int64_t pts) {
  if (planned_.empty()) return;
  if (sentUnskipped_.size() == kSentKept) sentUnskipped_.erase(sentUnskipped_.begin());
  sentUnskipped_.insert(std::upper_bound(sentUnskipped_.begin(), sentUnskipped_.end(), pts), pts);
}

void DecodeCursor::NoteDamage() {
  // Of the decoders that skip frames nothing refers to, H.264's conceals damage from the
  // picture it decoded last.
  if (decoder_->codec_id != AV_CODEC_ID_H264) return;
  damagedWhilePlanSkipping_ = damagedWhilePlanSkipping_ || planSkippedHere_;
}

bool DecodeCursor::Locate(int64_t target, bool stopAtShown, int64_t nextTarget) {
  bool found = LocateFrame(target, stopAtShown, nextTarget);
  if (planned_.empty()) return found;
  if (stretchSeeks_ != seeks_) {  // a seek since: the stretch begins with this Locate
    stretch_.clear();
    stretchSeeks_ = seeks_;
  }
  stretch_.push_back({target, stopAtShown, nextTarget});
  if (!damagedWhilePlanSkipping_) return found;
  // A damaged picture is concealed from the picture decoded before it, which the plan may have
  // skipped. The Locates since the seek are made again without the plan, which stays off, so
  // that the frames are the ones decoding without a plan gives.
  planned_.clear();
  const std::vector<PlannedLocate> again = std::move(stretch_);
  stretch_.clear();
  found = SeekAndDecode(again.front().target, again.front().stopAtShown, again.front().nextTarget);
  for (size_t k = 1; k < again.size(); ++k) {
    found = LocateFrame(again[k].target, again[k].stopAtShown, again[k].nextTarget);
  }
  return found;
}
