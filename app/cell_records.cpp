/*
 * Notes what became of each cell while a wrapped sink does the real work, and turns such notes
 * into a sprite track. Put remembers whether a picture was kept; WalkedPast files that as a record
 * and resets it, so a cell's Put has to come before its WalkedPast.
 */
#include "app/cell_records.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "app/console.h"
#include "app/sprite_track.h"
#include "writers/text_file.h"

RecordingSink::RecordingSink(std::unique_ptr<CellSink> inner, Finisher whenFinished)
    : inner_(std::move(inner)), whenFinished_(std::move(whenFinished)) {}

bool RecordingSink::Put(const PlannedCell& cell, Surface& picture) {
  // Read before the wrapped sink can alter the picture. SheetSink and FrameFileSink return true
  // for an empty one, so kept alone does not prove a picture.
  const bool empty = picture.IsEmpty();
  const bool kept = inner_->Put(cell, picture);
  if (kept && !empty) {
    put_ = true;
    shown_ = cell.shownTime;
  }
  return kept;
}

void RecordingSink::WalkedPast(const PlannedCell& cell) {
  inner_->WalkedPast(cell);
  records_.push_back(CellRecord{cell, put_ ? shown_ : -1, !put_, inner_->Place(cell)});
  put_ = false;
  shown_ = -1;
}

bool RecordingSink::Finish() {
  const bool finished = inner_->Finish();
  // whenFinished_ stands first so that it runs even when the wrapped sink failed.
  return whenFinished_(records_) && finished;
}

bool WriteSpriteTrack(const std::vector<CellRecord>& records, int64_t end, const std::string& path) {
  std::map<std::string, std::string> urls;  // a few sheets, many cells
  std::vector<SpriteCell> cells;
  cells.reserve(records.size());
  // Cells without a picture are handed to SpriteTrack as well.
  for (const CellRecord& record : records) {
    const CellPlace& place = record.place;
    auto [url, added] = urls.try_emplace(place.file);
    if (added) url->second = RelativeUrl(path, place.file);
    cells.push_back(SpriteCell{record.cell.position, url->second, place.x, place.y, place.width,
                               place.height});
  }
  errno = 0;
  if (SaveTextFile(SpriteTrack(cells, end), path.c_str())) return true;
  ReportProblem(path.c_str(), Tr("cannot write: %s"), std::strerror(errno != 0 ? errno : EIO));
  return false;
}
