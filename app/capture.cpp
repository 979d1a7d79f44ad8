#include "app/capture.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/capture_checks.h"
#include "app/capture_plan.h"
#include "app/cell_producer.h"
#include "app/child_run.h"
#include "app/cell_sink.h"
#include "app/console.h"
#include "app/failure.h"
#include "app/frame_pick.h"
#include "app/frame_prefetcher.h"
#include "app/keyboard.h"
#include "app/machine_memory.h"
#include "app/option_checks.h"
#include "app/output_names.h"
#include "app/parallel_for.h"
#include "app/picture_pool.h"
#include "app/run_sink.h"
#include "app/sheet_header.h"
#include "app/stamp_painter.h"
#include "app/termination.h"
#include "imaging/media_time.h"
#include "imaging/processor.h"
#include "imaging/resample.h"
#include "imaging/surface.h"
#include "source/frame_source.h"
#include "source/media_info.h"

namespace {

// Grids beyond this many cells are walked without decoding ahead, to keep the plan small.
constexpr size_t kMaxPrefetchedCells = 1 << 20;
// The rows of a frame converted at a time when a cell is made in bands: about half a megabyte
// of a 4K frame, which stays in the processor's cache between the conversion and the scaling.
constexpr int32_t kCellBandRows = 32;

// The video of a run, open, with the cells planned over it.
struct OpenedVideo {
  CapturePlan plan;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

// A video that cannot be read: in Japanese the transcript's line; elsewhere one line on
// standard error naming the file, unless the source's line refused the file for what it is.
void ReportUnreadableVideo(const CaptureSettings& settings, const FrameSource& source) {
  if (JapaneseMessages()) {
    TellFailure({"DirectShow error\n", {}, {}});
  } else if (!source.RefusedWhatItIs()) {
    TellFailure({{}, settings.inputPath.c_str(), ConsoleText(Tr("cannot read the video"))});
  }
}

// Opens the video and plans the cells; false (after the transcript's line) when it cannot be
// opened. With workers decoding ahead the loop's own source mostly measures the video, so it is
// held to one decoder thread, which spares the start-up and the memory of many.
bool OpenAndPlan(const CaptureSettings& settings, FrameSource& source, OpenedVideo& video) {
  if (settings.workers != 1) source.SetDecoderThreads(1);
  source.SetDeinterlacing(settings.deinterlace);
  if (!source.Open(settings.inputPath.c_str())) {
    ReportUnreadableVideo(settings, source);
    return false;
  }
  int64_t earliest = 0;
  int64_t latest = 0;
  source.AvailableRange(earliest, latest);
  source.FrameSize(video.frameWidth, video.frameHeight);
  video.plan = PlanCapture(settings, earliest, latest, video.frameWidth, video.frameHeight);
  // A thumbnail lies about a tenth in: one frame past the key frame nearest it, so that a grab
  // decodes two frames. (On the key frame itself, an open group of pictures, as x265 makes by
  // default, has the grab decode from the key frame before: 1.3 s instead of 0.4 s for 4K.)
  if (settings.thumbOnKeyFrame) {
    const int64_t key = NearestKeyFrame(
        video.plan.firstPosition, earliest, latest,
        [&source](int64_t position) { return source.KeyFrameDistance(position); });
    video.plan.firstPosition = std::min(key + std::max<int64_t>(source.FrameDuration(), 0), latest);
    video.plan.start = std::min(video.plan.start, video.plan.firstPosition);
  }
  ReportRangeNotes(RangeNotes(settings, earliest, latest, video.plan), latest);
  ReportSmallCells(settings, video.plan);
  return true;
}

// The header's facts: the file, its streams, and the video as the source measured it.
HeaderFacts FactsOf(const CaptureSettings& settings, const FrameSource& source,
                    const OpenedVideo& video) {
  HeaderFacts facts;
  source.Describe(facts.media);
  TextBuffer name(255);
  name.Assign(FileNameOfPath(settings.inputPath.c_str()).c_str());
  LocaleTextToUtf8(name);
  facts.fileName = name.c_str();
  int64_t earliest = 0, latest = 0;
  source.AvailableRange(earliest, latest);
  facts.duration = latest - earliest;
  facts.width = video.frameWidth;
  facts.height = video.frameHeight;
  return facts;
}

// Where the run's pictures go: the stamp's font, the header, and the sheet or the frame files.
struct RunOutputs {
  RunOutputs(const CaptureSettings& settings, int32_t stampedWidth, int32_t stampedHeight)
      : stamps(settings, stampedWidth, stampedHeight) {}
  StampPainter stamps;
  SheetHeader header;
  HeaderFacts facts;  // for the cells' data
  std::unique_ptr<CellSink> sink;
};

// The width and the height of the rectangles the stamps are drawn in: the cell's, or a frame
// file's picture.
int32_t StampedWidth(const CaptureSettings& settings, const CapturePlan& plan) {
  return settings.singleFrames ? plan.pictureRect.right - plan.pictureRect.left
                               : plan.cellPixelWidth;
}
int32_t StampedHeight(const CaptureSettings& settings, const CapturePlan& plan) {
  return settings.singleFrames ? plan.pictureRect.bottom - plan.pictureRect.top
                               : plan.cellPixelHeight;
}

// A stamp wider than the rectangle it is drawn in runs past it: told once, for the widest the
// run draws (the last position's, whose hours have the most digits).
void WarnAboutWideStamps(const CaptureSettings& settings, const CapturePlan& plan,
                         const StampPainter& stamps) {
  const int32_t room = StampedWidth(settings, plan);
  const int32_t width = stamps.Width(plan.end);
  if (width == 0 || width < room) return;
  ReportProblem("-time", Tr("the time stamp is %d pixels wide and the pictures %d: it runs past them"),
                width, room);
}

// Everything that can be told before a cell is decoded is: the outputs, the sizes, and the
// memory of the sheet, made before the workers take theirs. False (reported) when the run is
// refused.
bool MakeOutputs(const CaptureSettings& settings, const FrameSource& source,
                 const OpenedVideo& video, RunOutputs& outputs) {
  const CapturePlan& plan = video.plan;
  if (!ReportOutputCheck(CheckOutputs(settings))) return false;
  ReportSheetWidth(settings, plan);
  const bool withHeader = settings.infoHeader && !settings.singleFrames;
  if (withHeader || settings.cellData) outputs.facts = FactsOf(settings, source, video);
  if (withHeader) {
    // The header lies on the sheet's own colour unless given one, its text in a colour that
    // stands out on it.
    outputs.header.Prepare(outputs.facts, SheetSink::SheetWidth(settings, plan),
                           settings.fontFace.c_str(), HeaderTextColour(settings),
                           HeaderBackColour(settings));
  }
  const int32_t headerHeight = withHeader ? outputs.header.height() : 0;
  // A sprite set's sheets are each at most the rows setting's rows tall.
  const CapturePlan largest = LargestSheetPlan(settings, plan);
  if (!ReportSizeCheck(CheckPictureSizes(settings, largest, headerHeight), settings, largest) ||
      !ReportCellCount(settings, plan)) {
    return false;
  }
  WarnAboutWideStamps(settings, plan, outputs.stamps);
  outputs.sink = MakeRunSink(settings, plan, outputs.stamps,
                             withHeader ? &outputs.header : nullptr, outputs.facts);
  return outputs.sink != nullptr;
}

// Starts the workers that decode the walk's frames ahead of the loop; false when none start
// (one worker asked for, or a grid too large to plan ahead). Started before the pictures are
// made, so that the workers open the video meanwhile.
bool StartWorkers(const CaptureSettings& settings, const FrameSource& source,
                  const OpenedVideo& video, const PictureMaker& makeCell, int cores,
                  FramePrefetcher& prefetcher) {
  if (settings.workers == 1) return false;
  const std::vector<int64_t> positions = PlannedPositions(video.plan, kMaxPrefetchedCells);
  // A single cell gains nothing from a worker: it would open the file and a decoder again
  // while the loop, whose source is open already, only waits for it.
  if (positions.size() <= 1) return false;
  const MachineMemory memory = ReadMachineMemory();
  const WorkerPlan workers =
      PlanWorkers(settings.workers, cores, positions.size(), source.DecodedFrameBytes(),
                  FrameMemoryBudget(memory, cores, UsableCores()), AddressMemoryBudget(memory));
  const RECT& picture = video.plan.pictureRect;
  const size_t cellBytes = static_cast<size_t>(picture.right - picture.left) *
                           static_cast<size_t>(picture.bottom - picture.top) * 4;
  return prefetcher.Start(source, positions, workers, video.frameWidth, video.frameHeight,
                          makeCell, cellBytes);
}

// With one worker, or when none start, each frame is decoded as its cell is reached. While
// workers decode ahead the loop mostly takes their pictures, so its frame is made only when its
// source first grabs, and the source's decoder, which measured the video, is closed until then.
// False (reported) when the loop cannot decode after all.
bool StartDecoding(const CaptureSettings& settings, const CaptureControl& control,
                   FrameSource& source, const OpenedVideo& video, const PictureMaker& makeCell,
                   FramePrefetcher& prefetcher, CellProducer& producer) {
  const int cores = control.cores > 0 ? control.cores : UsableCores();
  source.SetRowRunner(ThreadRowRunner(), cores);
  if (StartWorkers(settings, source, video, makeCell, cores, prefetcher)) {
    source.ReleaseDecoder();
    return true;
  }
  if (settings.workers != 1 && GridCells(video.plan) != 0) {
    // No worker decodes ahead after all: the loop's source decodes every frame, so it gets the
    // run's cores back (0 leaves the count to the decoder). What the open measured stands; only
    // the decoder is opened again, by the first grab, without reading the file's header again.
    source.SetDecoderThreads(control.cores);
    source.ReleaseDecoder();
  }
  if (producer.HaveFrame()) return true;
  ReportNoMemory("error CreateDIB\n", settings.inputPath.c_str(), video.frameWidth,
                 video.frameHeight);
  return false;
}

// The workers' grabber for a rule that weighs frames: what the loop's own source does too, the
// chosen frame made in bands where it fits them.
CellGrabber PickingGrabber(const PickRule& rule, const PictureMaker& makeCell,
                           BandPictureMaker bands) {
  return [rule, &makeCell, bands](FrameSource& source, Surface& frame, int64_t position,
                                  int64_t nextPosition, Surface& picture, int64_t& frameTime,
                                  bool& moved) {
    return GrabPicked(source, frame, makeCell, &bands, position, nextPosition, rule, picture,
                      frameTime, moved);
  };
}

// Makes the cell of a frame that fits bands straight from them, without the whole 32-bit frame:
// the bytes the plain cell maker makes of the whole frame, in a picture of the same pool.
BandPictureMaker BandCellMaker(const OpenedVideo& video, int32_t pictureWidth,
                               int32_t pictureHeight, PicturePool& pool) {
  const int32_t frameWidth = video.frameWidth;
  const int32_t frameHeight = video.frameHeight;
  return [frameWidth, frameHeight, pictureWidth, pictureHeight, &pool](FrameSource& found,
                                                                       Surface& picture) {
    BandResample resample;
    pool.TakeInto(picture);
    if (!resample.Begin(frameWidth, frameHeight, pictureWidth, pictureHeight, picture)) {
      return BandMade::Whole;
    }
    const auto add = [&resample](const Surface& band, int32_t first) {
      resample.AddBand(band, first);
    };
    if (found.WriteFoundInBands(kCellBandRows, add) == 0) {
      resample.Finish();
      picture.Release();
      return BandMade::Failed;
    }
    resample.Finish();
    return BandMade::Made;
  };
}

// Names a cell in the messages about it.
std::string CellText(const PlannedCell& cell) {
  return ConsoleText(Tr("the cell at %s (row %d, column %d)"),
                     TimeText(cell.position / kMediaTimePerMillisecond).c_str(), cell.row + 1,
                     cell.column + 1);
}

// The cells that got no picture. Each fails the run, after the rest is written: its frame could
// not be decoded, its picture could not be made, its file could not be written, or it lies past
// the end of what the file holds (a file cut short, or cut while it was read). Each is reported
// as it is met, but those past the end are told together once the walk is over.
struct MissedCells {
  bool any = false;
  int32_t pastEnd = 0;
  PlannedCell firstPastEnd;
  int64_t decodableEnd = -1;

  void Note(CellResult result, const PlannedCell& cell, const CellProducer& producer,
            const OpenedVideo& video, const char* input) {
    any = true;
    switch (result) {
      case CellResult::Made:
        return;
      case CellResult::NoFrame: {
        const std::string reason = producer.GrabFailure();
        TellFailure({{}, input,
                     ConsoleText(Tr("no frame for %s: %s"), CellText(cell).c_str(),
                                 reason.empty() ? Tr("it could not be decoded") : reason.c_str())});
        return;
      }
      case CellResult::NoLoopFrame:
        ReportNoMemory("error CreateDIB\n", input, video.frameWidth, video.frameHeight);
        return;
      case CellResult::NoPicture:
        TellFailure({{}, input, ConsoleText(Tr("no picture for %s: %s"), CellText(cell).c_str(), std::strerror(ENOMEM))});
        return;
      case CellResult::PastTheEnd:
        if (pastEnd++ == 0) firstPastEnd = cell;
        decodableEnd = producer.DecodableEnd();
        return;
    }
  }

  void ReportPastEnd(const char* input) const {
    if (pastEnd == 0) return;
    TellFailure({{}, input,
                 ConsoleText(Tr("the video ends at %s, before its stated length: %d cells from %s on have no frame"),
                             TimeText(decodableEnd / kMediaTimePerMillisecond).c_str(), pastEnd,
                             CellText(firstPastEnd).c_str())});
  }
};

// Walks the grid: per cell the key, the picture, the sink, the mark. Cancelled when asked to;
// otherwise the sink finishes, and the run has failed when any cell was missed.
CaptureOutcome Walk(const CaptureSettings& settings, const OpenedVideo& video,
                    const CaptureControl& control, CellProducer& producer, PicturePool& pool,
                    CellSink& sink) {
  const char* input = settings.inputPath.c_str();
  MissedCells missed;
  Surface picture;
  for (const PlannedCell& planned : CellWalk(video.plan)) {
    if (planned.column == 0) ConsolePrint("%d/", planned.row + 1);
    if (control.cancelRequested && control.cancelRequested()) {
      ConsolePrint("\ncancel\n");
      return CaptureOutcome::Cancelled;
    }
    PlannedCell cell = planned;
    const CellResult result = producer.Produce(cell, picture);
    if (result != CellResult::Made) {
      missed.Note(result, cell, producer, video, input);
    } else if (!sink.Put(cell, picture)) {
      missed.any = true;
    }
    pool.Give(picture);  // the sink is done with it
    sink.WalkedPast(planned);
    ConsolePrint("*");
    if (planned.endsRow) ConsolePrint(" ");
    TellSupervisorProgress();
  }
  missed.ReportPastEnd(input);
  const bool finished = sink.Finish();
  ConsolePrint("\nend\n");
  return finished && !missed.any ? CaptureOutcome::Finished : CaptureOutcome::Failed;
}

bool CancelRequested(const Keyboard& keyboard) {
  return keyboard.KeyWaiting() && keyboard.ReadKey() == ' ';
}

}  // namespace

CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source) {
  InstallTerminationHandlers();
  Keyboard keyboard;
  CaptureControl control;
  control.cancelRequested = [&keyboard] { return CancelRequested(keyboard); };
  return RunCapture(settings, source, control);
}

CaptureOutcome RunCapture(const CaptureSettings& settings, FrameSource& source,
                          const CaptureControl& control) {
  ConsolePrint("ready...\n");
  OpenedVideo video;
  if (!OpenAndPlan(settings, source, video)) return CaptureOutcome::Failed;
  const CapturePlan& plan = video.plan;
  RunOutputs outputs(settings, StampedWidth(settings, plan), StampedHeight(settings, plan));
  if (!MakeOutputs(settings, source, video, outputs)) return CaptureOutcome::Refused;

  const int32_t pictureWidth = plan.pictureRect.right - plan.pictureRect.left;
  const int32_t pictureHeight = plan.pictureRect.bottom - plan.pictureRect.top;
  // The cell's picture is made in a spent one when one waits, and is released whenever the
  // resampler makes none, so a picture it declines to make is never an earlier cell's picture
  // written again.
  PicturePool pool(static_cast<size_t>(pictureWidth) * pictureHeight * 3);
  const PictureMaker makeCell = [pictureWidth, pictureHeight, &pool](const Surface& grabbed,
                                                                     Surface& picture) {
    pool.TakeInto(picture);
    if (!Resample(grabbed, picture, pictureWidth, pictureHeight)) picture.Release();
  };
  // The prefetcher stops its workers on every way out of the run. The workers and the loop
  // choose each cell's frame by one rule.
  const PickRule rule = PickRuleFor(settings, plan);
  FramePrefetcher prefetcher;
  BandPictureMaker bands = BandCellMaker(video, pictureWidth, pictureHeight, pool);
  if (!rule.Plain()) prefetcher.SetGrabber(PickingGrabber(rule, makeCell, bands));
  prefetcher.SetBandMaker(std::move(bands));
  CellProducer producer(video.frameWidth, video.frameHeight, prefetcher, source, makeCell, rule);
  if (!StartDecoding(settings, control, source, video, makeCell, prefetcher, producer)) {
    return CaptureOutcome::Failed;
  }

  ConsolePrint("w:%d h:%d col:%d row:%d\n", plan.cellPixelWidth, plan.cellPixelHeight,
               plan.columns, plan.rowCount);
  ConsolePrint(Tr("(press the space key to cancel)\n"));
  return Walk(settings, video, control, producer, pool, *outputs.sink);
}
