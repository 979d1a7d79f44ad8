// The sink a run's cells go to, chosen once from the settings: frame files, one sheet, or a
// sprite set; wrapped so that the track and the cells' data are written at the end when asked
// for.
#pragma once

#include <memory>

#include "app/capture_plan.h"
#include "app/cell_sink.h"
#include "app/settings.h"
#include "app/sheet_header.h"
#include "app/stamp_painter.h"

// The plan of the largest sheet the run makes: a sprite set's sheets hold at most the rows
// setting's rows, whatever the walk's; otherwise the plan itself.
CapturePlan LargestSheetPlan(const CaptureSettings& settings, const CapturePlan& plan);

// Null, after the failure is reported, when the (first) sheet cannot be had. header, when not
// null, is drawn above the grid of each sheet; facts describe the video in the cells' data. All
// must outlive the sink.
std::unique_ptr<CellSink> MakeRunSink(const CaptureSettings& settings, const CapturePlan& plan,
                                      StampPainter& stamps, const SheetHeader* header,
                                      const HeaderFacts& facts);
