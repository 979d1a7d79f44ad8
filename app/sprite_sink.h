// A sprite set: the walk's rows of cells spread over sheets of at most rowsPerSheet rows each,
// the first under the output name and the rest as name-001.jpg, name-002.jpg, ... (see
// sprite_track.h). One sheet is held at a time: each is written as soon as the walk is past its
// last row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/capture_plan.h"
#include "app/cell_sink.h"
#include "app/settings.h"
#include "app/sheet_header.h"
#include "app/stamp_painter.h"

class SpriteSink final : public CellSink {
 public:
  // header, when not null, is drawn on every sheet (see SheetSink).
  SpriteSink(const CaptureSettings& settings, const CapturePlan& plan, StampPainter& stamps,
             const SheetHeader* header, int32_t rowsPerSheet);

  // The plan of the set's largest sheet: the walk's plan with at most rowsPerSheet rows.
  static CapturePlan SheetPlan(const CapturePlan& plan, int32_t rowsPerSheet);

  // Makes the first sheet; false when a sheet of its size cannot be had.
  bool Create();

  CellPlace Place(const PlannedCell& cell) const override;
  bool Put(const PlannedCell& cell, Surface& picture) override;
  void WalkedPast(const PlannedCell& cell) override;
  bool Finish() override;

 private:
  int32_t SheetOf(const PlannedCell& cell) const { return cell.row / rowsPerSheet_; }
  // The cell as the sheet that holds it sees it: its row counted within that sheet.
  PlannedCell OnSheet(const PlannedCell& cell) const;
  // Makes sheet number `sheet` the current one, writing the one before; false when it cannot
  // be made (reported).
  bool StartSheet(int32_t sheet);
  void FinishSheet();

  const CaptureSettings& settings_;
  const CapturePlan& plan_;
  StampPainter& stamps_;
  const SheetHeader* header_;
  const int32_t rowsPerSheet_;
  CapturePlan sheetPlan_;  // of the current sheet, which the sheet's sink reads
  std::unique_ptr<SheetSink> sheet_;
  int32_t current_ = -1;
  bool failed_ = false;
};
