/*
 * Spreads one walk over several sheets by driving a SheetSink for each in turn. Put and WalkedPast
 * turn the walk's row into a sheet number and a row on that sheet, and StartSheet finishes the old
 * sheet and makes the new one whenever the number changes. Cells must therefore come in row order,
 * as a finished sheet is not reopened. Any sheet that cannot be made or finished sets failed_,
 * which Finish reports at the end.
 */
#include "app/sprite_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/console.h"
#include "app/sprite_track.h"

SpriteSink::SpriteSink(const CaptureSettings& settings, const CapturePlan& plan,
                       StampPainter& stamps, const SheetHeader* header, int32_t rowsPerSheet)
    : settings_(settings),
      plan_(plan),
      stamps_(stamps),
      header_(header),
      rowsPerSheet_(std::max(rowsPerSheet, 1)),
      sheetPlan_(plan) {}

CapturePlan SpriteSink::SheetPlan(const CapturePlan& plan, int32_t rowsPerSheet) {
  CapturePlan sheet = plan;
  sheet.rowCount = std::min(plan.rowCount, std::max(rowsPerSheet, 1));
  return sheet;
}

bool SpriteSink::Create() { return StartSheet(0); }

// With 10 rows a sheet, row 23 of the walk is row 3 of sheet 2.
PlannedCell SpriteSink::OnSheet(const PlannedCell& cell) const {
  PlannedCell local = cell;
  local.row = cell.row % rowsPerSheet_;
  return local;
}

bool SpriteSink::StartSheet(int32_t sheet) {
  // Also answers for a sheet that failed or is already finished: sheet_ is null then, so its later
  // cells are refused without a second attempt or message.
  if (sheet == current_) return sheet_ != nullptr;
  // Must come before sheetPlan_ changes, since the old sink still reads that plan while it
  // finishes. It also frees the old picture before the next is made.
  FinishSheet();
  current_ = sheet;
  // The last sheet holds only the rows left.
  sheetPlan_ = plan_;
  // For 25 rows at 10 a sheet, sheet 2 gets 25 - 20 = 5. The inner min keeps the count from going
  // below zero for a sheet past the end.
  sheetPlan_.rowCount =
      std::min(rowsPerSheet_, plan_.rowCount - std::min(plan_.rowCount, sheet * rowsPerSheet_));
  const std::string name = SpriteSheetName(settings_.outputPath.c_str(), sheet);
  auto next = std::make_unique<SheetSink>(settings_, sheetPlan_, stamps_, header_, name);
  if (!next->Create()) {
    ReportProblem(name.c_str(), Tr("cannot make a picture of %lld x %lld pixels: %s"),
                  static_cast<long long>(SheetSink::SheetWidth(settings_, sheetPlan_)),
                  static_cast<long long>(SheetSink::SheetHeight(
                      settings_, sheetPlan_, header_ != nullptr ? header_->height() : 0)),
                  std::strerror(ENOMEM));
    failed_ = true;
    return false;
  }
  sheet_ = std::move(next);
  return true;
}

void SpriteSink::FinishSheet() {
  if (sheet_ != nullptr && !sheet_->Finish()) failed_ = true;
  sheet_.reset();
}

CellPlace SpriteSink::Place(const PlannedCell& cell) const {
  // Every sheet but the last is full, so a cell lies where it would on a full sheet.
  const CapturePlan fullPlan = SheetPlan(plan_, rowsPerSheet_);
  // A temporary sink that is never created serves for the arithmetic alone, so the place of a cell
  // on any sheet can be asked without disturbing the current one.
  const SheetSink full(settings_, fullPlan, stamps_, header_,
                       SpriteSheetName(settings_.outputPath.c_str(), SheetOf(cell)));
  return full.Place(OnSheet(cell));
}

bool SpriteSink::Put(const PlannedCell& cell, Surface& picture) {
  if (!StartSheet(SheetOf(cell))) return false;
  return sheet_->Put(OnSheet(cell), picture);
}

void SpriteSink::WalkedPast(const PlannedCell& cell) {
  // Starts the sheet here too, so a sheet exists even if no cell was put on it before the walk
  // passed.
  if (!StartSheet(SheetOf(cell))) return;
  const PlannedCell local = OnSheet(cell);
  sheet_->WalkedPast(local);
  // Nothing more goes on a sheet once the walk is past its last row.
  if (cell.endsRow && local.row == sheetPlan_.rowCount - 1) FinishSheet();
}

bool SpriteSink::Finish() {
  FinishSheet();
  return !failed_;
}
