/*
 * Builds a run's sink in up to two layers: an inner one that makes the pictures and, when a track
 * or cell data path is set, a RecordingSink around it whose callback writes those files from the
 * records. The inner sink comes first, so a sheet that can't be created is reported and returns
 * null before anything is wrapped.
 */
#include "app/run_sink.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/cell_data.h"
#include "app/cell_records.h"
#include "app/console.h"
#include "app/sprite_sink.h"

// singleFrames wins over spriteTrack, the same order as in MakePictureSink; the two must agree.
CapturePlan LargestSheetPlan(const CaptureSettings& settings, const CapturePlan& plan) {
  if (!settings.spriteTrack || settings.singleFrames) return plan;
  return SpriteSink::SheetPlan(plan, settings.rows);
}

namespace {

std::unique_ptr<CellSink> MakePictureSink(const CaptureSettings& settings, const CapturePlan& plan,
                                          StampPainter& stamps, const SheetHeader* header) {
  if (settings.singleFrames) return std::make_unique<FrameFileSink>(settings, plan, stamps);
  // Create is called through the concrete type, before the pointer moves into the CellSink one.
  bool created = false;
  std::unique_ptr<CellSink> sink;
  if (settings.spriteTrack) {
    auto sprites = std::make_unique<SpriteSink>(settings, plan, stamps, header, settings.rows);
    created = sprites->Create();
    sink = std::move(sprites);
  } else {
    auto sheet = std::make_unique<SheetSink>(settings, plan, stamps, header);
    created = sheet->Create();
    sink = std::move(sheet);
  }
  if (created) return sink;
  // The size reported is that of one sheet, header included, not of a sprite set's whole grid.
  const CapturePlan largest = LargestSheetPlan(settings, plan);
  if (JapaneseMessages()) ConsoleFailure("error CreateDIB\n");
  ReportProblem(settings.outputPath.c_str(), Tr("cannot make a picture of %lld x %lld pixels: %s"),
                static_cast<long long>(SheetSink::SheetWidth(settings, largest)),
                static_cast<long long>(SheetSink::SheetHeight(
                    settings, largest, header != nullptr ? header->height() : 0)),
                std::strerror(ENOMEM));
  return nullptr;
}

}  // namespace

std::unique_ptr<CellSink> MakeRunSink(const CaptureSettings& settings, const CapturePlan& plan,
                                      StampPainter& stamps, const SheetHeader* header,
                                      const HeaderFacts& facts) {
  std::unique_ptr<CellSink> sink = MakePictureSink(settings, plan, stamps, header);
  if (sink == nullptr || (settings.trackPath.empty() && settings.cellDataPath.empty())) {
    return sink;
  }
  // The lambda holds references, not copies, and runs after this function has returned.
  return std::make_unique<RecordingSink>(
      std::move(sink), [&settings, &plan, &facts](const std::vector<CellRecord>& records) {
        bool written = true;
        if (!settings.trackPath.empty()) {
          written = WriteSpriteTrack(records, plan.end, settings.trackPath) && written;
        }
        if (!settings.cellDataPath.empty()) {
          // The write stands left of && so that it still happens after the track failed; either
          // failure makes the result false.
          written = WriteCellData(facts, plan, records, settings.cellDataPath) && written;
        }
        return written;
      });
}
