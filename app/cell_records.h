// What became of each cell of a run, for the files that describe the pictures: the WebVTT sprite
// track and the cells' data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/capture_plan.h"
#include "app/cell_sink.h"

struct CellRecord {
  PlannedCell cell;        // as the walk planned it
  // Where the frame shown begins (media time); -1 for a cell without a picture.
  int64_t shownTime = -1;
  bool missing = true;     // no picture was put for the cell
  CellPlace place;
};

// Passes every cell on to the sink it wraps and keeps a record of each. Finish finishes the
// wrapped sink and then hands the records, in walk order, to whenFinished; false when either
// fails.
class RecordingSink final : public CellSink {
 public:
  using Finisher = std::function<bool(const std::vector<CellRecord>&)>;
  RecordingSink(std::unique_ptr<CellSink> inner, Finisher whenFinished);

  CellPlace Place(const PlannedCell& cell) const override { return inner_->Place(cell); }
  bool Put(const PlannedCell& cell, Surface& picture) override;
  void WalkedPast(const PlannedCell& cell) override;
  bool Finish() override;

 private:
  std::unique_ptr<CellSink> inner_;
  Finisher whenFinished_;
  std::vector<CellRecord> records_;
  bool put_ = false;  // a picture was put for the cell the walk is at
  int64_t shown_ = -1;
};

// Writes the WebVTT track of the records to path, its cues ending at end (media time); false
// after a message when it cannot be written.
bool WriteSpriteTrack(const std::vector<CellRecord>& records, int64_t end, const std::string& path);
