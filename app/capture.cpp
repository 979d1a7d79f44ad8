#include "app/capture.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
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
#include "writers/output_file.h"
#include "writers/webp_writer.h"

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
    ConsoleFailure("%s", transcriptLine);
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

// Where a file of path goes: the folder part of it, "." for a bare name.
std::string FolderOf(const char* path) {
  const std::string text = path;
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

// The outputs of the settings can be made: the folder they go in exists and takes new files,
// and a sheet's name is no folder and no file that may not be written. A sheet meant for a
// device, a FIFO or standard output is written as it is. Reports what stands in the way.
bool OutputsCanBeMade(const CaptureSettings& settings) {
  const char* path = OpenablePath(settings.outputPath.c_str());
  struct stat info;
  if (!settings.singleFrames) {
    const int refusal = OutputNameRefusal(path);
    if (refusal != 0) {
      ReportProblem(settings.outputPath.c_str(), Tr("cannot write: %s"), OutputFailureText(refusal));
      return false;
    }
  }
  if (!settings.singleFrames && stat(path, &info) == 0) {
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return true;
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : access(path, W_OK) != 0 ? errno : 0;
    if (reason != 0) {
      ReportProblem(settings.outputPath.c_str(), Tr("cannot write: %s"), std::strerror(reason));
      return false;
    }
  }
  const std::string folder = FolderOf(path);
  int reason = 0;
  if (stat(folder.c_str(), &info) != 0) {
    reason = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    reason = ENOTDIR;
  } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
    reason = errno;
  }
  if (reason == 0) return true;
  ReportProblem(folder.c_str(), Tr("the output folder cannot take files: %s"),
                std::strerror(reason));
  return false;
}

// The largest side a picture of the format may have; 0 where only memory bounds it.
int64_t MaxSideOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Jpeg:
      return 65500;
    case OutputFormat::Webp:
      return kMaxWebpSide;
    case OutputFormat::Bmp:
    case OutputFormat::Png:
      break;
  }
  return 0;
}

// The cells' pictures, and the sheet, can be made at the plan's sizes; reports why not. Only the
// sizes are looked at: whether the memory can be had is found when the pictures are made.
bool PicturesCanBeMade(const CaptureSettings& settings, const CapturePlan& plan,
                       int32_t headerHeight) {
  const int64_t width = plan.pictureRect.right - plan.pictureRect.left;
  const int64_t height = plan.pictureRect.bottom - plan.pictureRect.top;
  if (!Surface::Fits(width, height, 24)) {
    // Shown as given: a size past 32 bits reads as the number the user wrote.
    ReportProgramProblem(Tr("no picture can be made for cells of %u x %u pixels"),
                         static_cast<uint32_t>(plan.cellPixelWidth),
                         static_cast<uint32_t>(plan.cellPixelHeight));
    return false;
  }
  const int64_t maxSide = MaxSideOf(settings.format);
  if (settings.singleFrames) {
    if (maxSide == 0 || (width <= maxSide && height <= maxSide)) return true;
    ReportProgramProblem(Tr("pictures of %lld x %lld pixels are larger than %s allows (%lld a side)"),
                         static_cast<long long>(width), static_cast<long long>(height),
                         FormatName(settings.format), static_cast<long long>(maxSide));
    return false;
  }
  const int64_t sheetWidth = SheetSink::SheetWidth(settings, plan);
  const int64_t sheetHeight = SheetSink::SheetHeight(settings, plan, headerHeight);
  const char* name = settings.outputPath.c_str();
  if (!Surface::Fits(sheetWidth, sheetHeight, 24)) {
    if (JapaneseMessages()) ConsoleFailure("error CreateDIB\n");
    ReportProblem(name, Tr("a sheet of %lld x %lld pixels is too large to make"),
                  static_cast<long long>(sheetWidth), static_cast<long long>(sheetHeight));
    return false;
  }
  if (maxSide > 0 && (sheetWidth > maxSide || sheetHeight > maxSide)) {
    ReportProblem(name, Tr("a sheet of %lld x %lld pixels is larger than %s allows (%lld a side)"),
                  static_cast<long long>(sheetWidth), static_cast<long long>(sheetHeight),
                  FormatName(settings.format), static_cast<long long>(maxSide));
    return false;
  }
  return true;
}

// A picture the run needs could not be had although its size is fine: the memory is short.
void ReportNoMemory(const char* transcriptLine, const char* subject, int64_t width,
                    int64_t height) {
  if (JapaneseMessages()) ConsoleFailure("%s", transcriptLine);
  ReportProblem(subject, Tr("cannot make a picture of %lld x %lld pixels: %s"),
                static_cast<long long>(width), static_cast<long long>(height),
                std::strerror(ENOMEM));
}

// Names a cell in the messages about it.
std::string CellText(const PlannedCell& cell) {
  return ConsoleText(Tr("the cell at %s (row %d, column %d)"),
                     TimeText(cell.position / kMediaTimePerMillisecond).c_str(), cell.row + 1,
                     cell.column + 1);
}

// Spent cell pictures, handed back by the loop once the sink has them, for the next cells to be
// made in: a dense grid then neither allocates nor zeroes fresh memory for each cell. The
// workers and the loop share it, so a mutex guards it; it holds a few pictures at most, and none
// of a size that would weigh on memory.
class PictureRecycler {
 public:
  explicit PictureRecycler(size_t pictureBytes)
      : spare_(std::min(kMaxSpare, kSpareBytes / std::max<size_t>(1, pictureBytes))) {}

  // Takes the picture, leaving it empty; it is freed when there is no room for it.
  void Give(Surface& picture) {
    if (picture.IsEmpty()) return;
    {
      std::lock_guard lock(mutex_);
      if (count_ < spare_.size()) {
        spare_[count_++].Swap(picture);
        return;
      }
    }
    picture.Release();
  }

  // Puts a spent picture into the empty picture, when one waits.
  void TakeInto(Surface& picture) {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && picture.IsEmpty()) picture.Swap(spare_[--count_]);
  }

 private:
  static constexpr size_t kMaxSpare = 16;
  static constexpr size_t kSpareBytes = size_t{4} << 20;

  std::mutex mutex_;
  std::vector<Surface> spare_;
  size_t count_ = 0;  // the spare pictures held: spare_[0 .. count_ - 1]
};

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
  const WorkerPlan workers = PlanWorkers(settings.workers, cores, positions.size(), frameBytes,
                                         source.DecodedFrameBytes());
  const RECT& picture = video.plan.pictureRect;
  const size_t cellBytes = static_cast<size_t>(picture.right - picture.left) *
                           static_cast<size_t>(picture.bottom - picture.top) * 4;
  return prefetcher.Start(source, positions, workers,
                          video.frameWidth, video.frameHeight, makeCell, cellBytes);
}

// The loop's own frame, made when its source first grabs: while the workers hand over every
// picture it is never needed. False (after the memory failure is reported) when it cannot be had.
bool HaveLoopFrame(Surface& frame, int32_t width, int32_t height, const char* input) {
  if (!frame.IsEmpty()) return true;
  if (frame.Create(width, height, 32, nullptr)) return true;
  ReportNoMemory("error CreateDIB\n", input, width, height);
  return false;
}

// The picture of one cell, into picture: handed over by the workers, or grabbed by the loop's
// own source into frame and made here. Returns 1, 0 when the frame could not be had, or -1
// (reported) when the loop's frame could not be made. decodableEnd receives the grabbing
// source's DecodableEnd.
int TakeOrGrab(const PlannedCell& cell, FramePrefetcher& prefetcher, FrameSource& source,
               const OpenedVideo& video, Surface& frame, const PictureMaker& makeCell,
               Surface& picture, int64_t& decodableEnd, const char* input) {
  // A worker's failed grab is tried again here: under memory pressure the loop's own decoder,
  // on one thread, may get the frame the worker could not, and otherwise its failure tells why.
  if (prefetcher.Take(cell.position, picture, &decodableEnd) == 1) return 1;
  if (!HaveLoopFrame(frame, video.frameWidth, video.frameHeight, input)) return -1;
  // The walk's next position lets the source stop at this frame when it seeks for that.
  if (source.GrabFrame(cell.position, frame.bits(), cell.nextPosition) != 1) return 0;
  decodableEnd = source.DecodableEnd();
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
  source.Describe(facts.media);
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

// The cells that got no picture. Each fails the run, after the rest is written: its frame could
// not be decoded, its picture could not be made, its file could not be written, or it lies past
// the end of what the file holds (a file cut short, or cut while it was read), where the source
// would only repeat the last frame it could decode. Those past the end are told together.
struct MissedCells {
  bool any = false;
  int32_t pastEnd = 0;
  PlannedCell firstPastEnd;
  int64_t decodableEnd = -1;

  void ReportPastEnd(const char* input) const {
    if (pastEnd == 0) return;
    ReportProblem(input,
                  Tr("the video ends at %s, before its stated length: %d cells from %s on have no frame"),
                  TimeText(decodableEnd / kMediaTimePerMillisecond).c_str(), pastEnd,
                  CellText(firstPastEnd).c_str());
  }
};

// Makes one cell and puts it: the picture taken from the workers or grabbed, checked against
// the end of what the file holds, replaced when blank and asked to, then handed to the sink.
struct CellMaker {
  const CaptureSettings& settings;
  const OpenedVideo& video;
  FramePrefetcher& prefetcher;
  FrameSource& source;
  Surface& frame;
  const PictureMaker& makeCell;
  CellSink& sink;

  void Make(PlannedCell cell, Surface& picture, MissedCells& missed) const {
    const char* input = settings.inputPath.c_str();
    int64_t decodableEnd = -1;
    const int taken = TakeOrGrab(cell, prefetcher, source, video, frame, makeCell, picture,
                                 decodableEnd, input);
    if (taken == -1) {
      missed.any = true;
      return;
    }
    if (taken != 1) {
      const std::string reason = source.GrabFailure();
      ReportProblem(input, Tr("no frame for %s: %s"), CellText(cell).c_str(),
                    reason.empty() ? Tr("it could not be decoded") : reason.c_str());
      missed.any = true;
      return;
    }
    if (decodableEnd >= 0 && cell.position > SaturatingAdd(decodableEnd, kMediaTimePerSecond)) {
      if (missed.pastEnd++ == 0) missed.firstPastEnd = cell;
      missed.decodableEnd = decodableEnd;
      missed.any = true;
      return;
    }
    if (settings.skipBlank && IsBlankPicture(picture)) {
      if (!HaveLoopFrame(frame, video.frameWidth, video.frameHeight, input)) {
        missed.any = true;
        return;
      }
      SkipBlank(cell, video.plan, source, frame, makeCell, picture);
    }
    if (picture.IsEmpty()) {
      ReportProblem(input, Tr("no picture for %s: %s"), CellText(cell).c_str(),
                    std::strerror(ENOMEM));
      missed.any = true;
    } else if (!sink.Put(cell, picture)) {
      missed.any = true;
    }
  }
};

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

  // Everything that can be told before a cell is decoded is: the outputs, the sizes, and the
  // memory of the pictures, made before the workers take theirs.
  if (!OutputsCanBeMade(settings)) return CaptureOutcome::Refused;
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
  if (!PicturesCanBeMade(settings, plan, withHeader ? header.height() : 0)) {
    return CaptureOutcome::Refused;
  }
  std::unique_ptr<CellSink> sink;
  if (settings.singleFrames) {
    sink = std::make_unique<FrameFileSink>(settings, plan, stamps);
  } else {
    auto sheet =
        std::make_unique<SheetSink>(settings, plan, stamps, withHeader ? &header : nullptr);
    if (!sheet->Create()) {
      ReportNoMemory("error CreateDIB\n", settings.outputPath.c_str(),
                     SheetSink::SheetWidth(settings, plan),
                     SheetSink::SheetHeight(settings, plan, withHeader ? header.height() : 0));
      return CaptureOutcome::Refused;
    }
    sink = std::move(sheet);
  }

  const int32_t pictureWidth = plan.pictureRect.right - plan.pictureRect.left;
  const int32_t pictureHeight = plan.pictureRect.bottom - plan.pictureRect.top;
  // The cell's picture is made in a spent one when one waits, and is released whenever the
  // resampler makes none, so a picture it declines to make is never an earlier cell's picture
  // written again.
  PictureRecycler recycler(static_cast<size_t>(pictureWidth) * pictureHeight * 3);
  const PictureMaker makeCell = [pictureWidth, pictureHeight, &recycler](const Surface& grabbed,
                                                                          Surface& picture) {
    recycler.TakeInto(picture);
    if (!Resample(grabbed, picture, pictureWidth, pictureHeight)) picture.Release();
  };

  // With one worker, or when none start, each frame is decoded as its cell is reached. The
  // prefetcher stops its workers on every way out of the run.
  FramePrefetcher prefetcher;
  // The loop's frame, which its own source grabs into. While workers decode ahead the loop
  // mostly takes their pictures, so the frame is made only when its source first grabs, and
  // the source's decoder, which measured the video, is closed until then.
  Surface frame;
  if (StartWorkers(settings, source, video, makeCell, cores, prefetcher)) {
    source.ReleaseDecoder();
  } else {
    if (settings.workers != 1 && GridCells(plan) != 0) {
      // No worker decodes ahead after all: the loop's source decodes every frame, so it gets
      // the run's cores back (0 leaves the count to the decoder).
      source.SetDecoderThreads(control.cores);
      if (!source.Open(settings.inputPath.c_str())) {
        ReportUnreadableVideo(settings);
        return CaptureOutcome::Failed;
      }
    }
    if (!HaveLoopFrame(frame, video.frameWidth, video.frameHeight, settings.inputPath.c_str())) {
      return CaptureOutcome::Failed;
    }
  }

  ConsolePrint("w:%d h:%d col:%d row:%d\n", plan.cellPixelWidth, plan.cellPixelHeight,
               plan.columns, plan.rowCount);
  ConsolePrint(Tr("(press the space key to cancel)\n"));

  MissedCells missed;
  Surface picture;
  const CellMaker maker{settings, video, prefetcher, source, frame, makeCell, *sink};
  for (const PlannedCell& cell : CellWalk(plan)) {
    if (cell.column == 0) ConsolePrint("%d/", cell.row + 1);
    if (control.cancelRequested && control.cancelRequested()) {
      ConsolePrint("\ncancel\n");
      return CaptureOutcome::Cancelled;
    }
    maker.Make(cell, picture, missed);
    recycler.Give(picture);  // the sink is done with it
    sink->WalkedPast(cell);
    ConsolePrint("*");
    if (cell.endsRow) ConsolePrint(" ");
  }
  missed.ReportPastEnd(settings.inputPath.c_str());

  const bool finished = sink->Finish();
  ConsolePrint("\nend\n");
  return finished && !missed.any ? CaptureOutcome::Finished : CaptureOutcome::Failed;
}
