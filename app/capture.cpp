#include "app/capture.h"

#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/capture_plan.h"
#include "app/cell_sink.h"
#include "app/console.h"
#include "app/keyboard.h"
#include "app/sheet_header.h"
#include "app/stamp_painter.h"
#include "app/termination.h"
#include "imaging/blank_picture.h"
#include "imaging/media_time.h"
#include "imaging/resample.h"
#include "imaging/surface.h"
#include "source/frame_prefetcher.h"
#include "source/frame_source.h"
#include "source/media_info.h"

namespace {

// Grids beyond this many cells are walked without decoding ahead, to keep the plan small.
constexpr size_t kMaxPrefetchedCells = 1 << 20;

// The video of a run, open, with the cells planned over it.
struct OpenedVideo {
  CapturePlan plan;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

// A run that cannot go on: in Japanese the transcript's line; elsewhere one line on standard
// error naming the file and what went wrong.
void ReportRunFailure(const char* transcriptLine, const char* subject, const char* reason) {
  if (JapaneseMessages()) {
    ConsolePrint("%s", transcriptLine);
  } else {
    ReportProblem(subject, "%s", reason);
  }
}

void ReportUnreadableVideo(const CaptureSettings& settings) {
  ReportRunFailure("DirectShow error\n", settings.inputPath.c_str(), Tr("cannot read the video"));
}

// A start or end outside the video is moved into it; the user hears what is used instead.
void WarnAboutRange(const CaptureSettings& settings, int64_t latest, const CapturePlan& plan) {
  const int64_t startMs = static_cast<uint32_t>(settings.startMs);
  const int64_t endMs = static_cast<uint32_t>(settings.endMs);
  const std::string length = TimeText(latest / kMediaTimePerMillisecond);
  if (startMs * kMediaTimePerMillisecond > latest) {
    ReportProblem("-st", Tr("%s is past the end of the video (%s); %s is used"), TimeText(startMs).c_str(),
                  length.c_str(), TimeText(plan.start / kMediaTimePerMillisecond).c_str());
  }
  if (endMs * kMediaTimePerMillisecond > latest) {
    ReportProblem("-ed", Tr("%s is past the end of the video (%s); %s is used"), TimeText(endMs).c_str(),
                  length.c_str(), TimeText(plan.end / kMediaTimePerMillisecond).c_str());
  } else if (endMs != 0 && endMs * kMediaTimePerMillisecond < plan.start) {
    ReportProblem("-ed", Tr("%s is before the start; %s is used"), TimeText(endMs).c_str(),
                  TimeText(plan.end / kMediaTimePerMillisecond).c_str());
  }
}

// Opens the video and plans the cells; false (after the transcript's line) when it cannot be
// opened. With workers decoding ahead the loop's own source mostly measures the video, so it is
// held to one decoder thread, which spares the start-up and the memory of many.
bool OpenAndPlan(const CaptureSettings& settings, FrameSource& source, OpenedVideo& video) {
  if (settings.workers != 1) source.SetDecoderThreads(1);
  source.SetDeinterlacing(settings.deinterlace);
  if (!source.Open(settings.inputPath.c_str())) {
    ReportUnreadableVideo(settings);
    return false;
  }
  int64_t earliest = 0;
  int64_t latest = 0;
  source.AvailableRange(earliest, latest);
  source.FrameSize(video.frameWidth, video.frameHeight);
  video.plan = PlanCapture(settings, earliest, latest, video.frameWidth, video.frameHeight);
  WarnAboutRange(settings, latest, video.plan);
  return true;
}

// Starts the workers that decode the walk's frames ahead of the loop; false when none start
// (one worker asked for, or a grid too large to plan ahead). Started before the pictures are
// made, so that the workers open the video meanwhile.
bool StartWorkers(const CaptureSettings& settings, const FrameSource& source,
                  const OpenedVideo& video, const PictureMaker& makeCell, int cores,
                  FramePrefetcher& prefetcher) {
  if (settings.workers == 1) return false;
  const std::vector<int64_t> positions = PlannedPositions(video.plan, kMaxPrefetchedCells);
  if (positions.empty()) return false;
  const size_t frameBytes = static_cast<size_t>(video.frameWidth) * video.frameHeight * 4;
  const WorkerPlan workers =
      PlanWorkers(settings.workers, cores, positions.size(), frameBytes);
  const RECT& picture = video.plan.pictureRect;
  const size_t cellBytes = static_cast<size_t>(picture.right - picture.left) *
                           static_cast<size_t>(picture.bottom - picture.top) * 4;
  return prefetcher.Start(source, positions, workers,
                          video.frameWidth, video.frameHeight, makeCell, cellBytes);
}

// The picture of one cell, into picture: handed over by the workers, or grabbed by the loop's
// own source and made here. Returns 1, or 0 when the frame could not be had.
int TakeOrGrab(const PlannedCell& cell, FramePrefetcher& prefetcher, FrameSource& source,
               Surface& frame, const PictureMaker& makeCell, Surface& picture) {
  const int taken = prefetcher.Take(cell.position, picture);
  if (taken >= 0) return taken;
  // The walk's next position lets the source stop at this frame when it seeks for that.
  if (source.GrabFrame(cell.position, frame.bits(), cell.nextPosition) != 1) return 0;
  makeCell(frame, picture);
  return 1;
}

// For a blank picture: the first frame after the cell's own whose picture is not blank, searched
// frame by frame by the loop's own source up to the next cell's position (or the end of the
// range). On success the picture is replaced and cell's position becomes that frame's time;
// otherwise both stay as they were. The search depends only on the frames, so every worker
// count finds the same one.
void SkipBlank(PlannedCell& cell, const CapturePlan& plan, FrameSource& source, Surface& frame,
               const PictureMaker& makeCell, Surface& picture) {
  if (source.GrabFrame(cell.position, frame.bits()) != 1) return;
  const int64_t limit =
      cell.nextPosition == FrameSource::kNoNextGrab ? plan.end : cell.nextPosition;
  const int64_t step = source.FrameDuration();
  int64_t time = source.ShownFrameTime();
  Surface candidate;
  while (time < limit - step) {
    const int64_t next = time + step;
    // Grabs close together decode on from the last one, without seeking.
    if (source.GrabFrame(next, frame.bits()) != 1) return;
    const int64_t shown = source.ShownFrameTime();
    if (shown <= time) {  // the same frame: it lasts longer than the nominal duration
      time = next;
      continue;
    }
    time = shown;
    makeCell(frame, candidate);
    if (!candidate.IsEmpty() && !IsBlankPicture(candidate)) {
      picture.Swap(candidate);
      cell.position = shown;
      return;
    }
  }
}

// The header's facts: the file, its streams, and the video as the source measured it.
HeaderFacts FactsOf(const CaptureSettings& settings, const FrameSource& source,
                    const OpenedVideo& video) {
  HeaderFacts facts;
  ReadMediaInfo(settings.inputPath.c_str(), facts.media);
  TextBuffer name(255);
  settings.inputPath.FileName(name);
  LocaleTextToUtf8(name);
  facts.fileName = name.c_str();
  int64_t earliest = 0, latest = 0;
  source.AvailableRange(earliest, latest);
  facts.duration = latest - earliest;
  facts.width = video.frameWidth;
  facts.height = video.frameHeight;
  return facts;
}

bool CancelRequested(const Keyboard& keyboard) {
  return keyboard.KeyWaiting() && keyboard.ReadKey() == ' ';
}

}  // namespace

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return 1;
}

CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source) {
  InstallTerminationHandlers();
  Keyboard keyboard;
  CaptureControl control;
  control.cancelRequested = [&keyboard] { return CancelRequested(keyboard); };
  return RunCapture(settings, source, control);
}

CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source,
                          const CaptureControl& control) {
  const int cores = control.cores > 0 ? control.cores : UsableCores();
  ConsolePrint("ready...\n");
  OpenedVideo video;
  if (!OpenAndPlan(settings, source, video)) return CaptureOutcome::Failed;
  const CapturePlan& plan = video.plan;

  const int32_t pictureWidth = plan.pictureRect.right - plan.pictureRect.left;
  const int32_t pictureHeight = plan.pictureRect.bottom - plan.pictureRect.top;
  // The cell's picture is made anew each time, so a picture the resampler declines to make is
  // never the previous cell's picture written again.
  const PictureMaker makeCell = [pictureWidth, pictureHeight](const Surface& grabbed,
                                                               Surface& picture) {
    picture.Release();
    Resample(grabbed, picture, pictureWidth, pictureHeight);
  };

  // With one worker, or when none start, each frame is decoded as its cell is reached. The
  // prefetcher stops its workers on every way out of the run.
  FramePrefetcher prefetcher;
  if (!StartWorkers(settings, source, video, makeCell, cores, prefetcher) &&
      settings.workers != 1 && GridCells(plan) != 0) {
    // No worker decodes ahead after all: the loop's source decodes every frame, so it gets the
    // run's cores back (0 leaves the count to the decoder).
    source.SetDecoderThreads(control.cores);
    if (!source.Open(settings.inputPath.c_str())) {
      ReportUnreadableVideo(settings);
      return CaptureOutcome::Failed;
    }
  }

  Surface frame;
  if (!frame.Create(video.frameWidth, video.frameHeight, 32, nullptr)) {
    ReportRunFailure("error CreateDIB\n", settings.inputPath.c_str(), Tr("the frame is too large to hold in memory"));
    return CaptureOutcome::Failed;
  }
  StampPainter stamps(settings);
  SheetHeader header;
  const bool withHeader = settings.infoHeader && !settings.singleFrames;
  if (withHeader) {
    // On a transparent stamp background the header lies on the sheet's own colour.
    header.Prepare(FactsOf(settings, source, video), SheetSink::SheetWidth(settings, plan),
                   settings.fontFace.c_str(), settings.textColour,
                   settings.backColour == kTransparentColour ? settings.sheetColour
                                                             : settings.backColour);
  }
  std::unique_ptr<CellSink> sink;
  if (settings.singleFrames) {
    sink = std::make_unique<FrameFileSink>(settings, plan, stamps);
  } else {
    auto sheet =
        std::make_unique<SheetSink>(settings, plan, stamps, withHeader ? &header : nullptr);
    if (!sheet->Create()) {
      ReportRunFailure("error CreateDIB\n", settings.outputPath.c_str(), Tr("the sheet is too large to make"));
      return CaptureOutcome::Failed;
    }
    sink = std::move(sheet);
  }

  ConsolePrint("w:%d h:%d col:%d row:%d\n", plan.cellPixelWidth, plan.cellPixelHeight,
               plan.columns, plan.rowCount);
  ConsolePrint(Tr("(press the space key to cancel)\n"));

  bool putFailed = false;
  Surface picture;
  for (PlannedCell cell : CellWalk(plan)) {
    if (cell.column == 0) ConsolePrint("%d/", cell.row + 1);
    if (control.cancelRequested && control.cancelRequested()) {
      ConsolePrint("\ncancel\n");
      return CaptureOutcome::Cancelled;
    }
    if (TakeOrGrab(cell, prefetcher, source, frame, makeCell, picture) == 1) {
      if (settings.skipBlank && IsBlankPicture(picture)) {
        SkipBlank(cell, plan, source, frame, makeCell, picture);
      }
      if (!sink->Put(cell, picture)) putFailed = true;
    }
    ConsolePrint("*");
    if (cell.endsRow) ConsolePrint(" ");
  }

  if (!sink->Finish()) putFailed = true;
  ConsolePrint("\nend\n");
  return putFailed ? CaptureOutcome::Failed : CaptureOutcome::Finished;
}
