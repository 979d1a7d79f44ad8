#include "app/capture.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/capture_plan.h"
#include "app/console.h"
#include "app/keyboard.h"
#include "app/text_buffer.h"
#include "imaging/resample.h"
#include "imaging/surface.h"
#include "imaging/time_stamp.h"
#include "source/frame_prefetcher.h"
#include "source/frame_source.h"
#include "writers/bmp_writer.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"

namespace {

// A path the signal handlers may remove if the process is ended mid-write: only a regular file
// or one that does not exist yet, never a device, a pipe or what a link points at elsewhere.
bool RemovableOnSignal(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// Grids beyond this many cells are walked without decoding ahead, to keep the plan small.
constexpr size_t kMaxPrefetchedCells = 1 << 20;

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return 1;
}

// Product of two positive 32-bit sizes, or -1 when it does not fit in 32 bits.
int32_t SheetSide(int32_t count, int32_t cellSize) {
  const int64_t side = static_cast<int64_t>(count) * cellSize;
  return side > INT32_MAX ? -1 : static_cast<int32_t>(side);
}

}  // namespace

bool SaveImage(const CaptureSettings& settings, const char* path, const Surface& picture) {
  if (IsSameFile(path, settings.inputPath.c_str())) {
    ErrorPrint("framesheet: %s: not written, it is the input file\n", path);
    return false;
  }
  SetFileInProgress(RemovableOnSignal(path) ? path : nullptr);
  errno = 0;
  bool saved = false;
  switch (settings.format) {
    case OutputFormat::Bmp:
      saved = SaveBmp(picture, path);
      break;
    case OutputFormat::Jpeg:
      saved = SaveJpeg(picture, path, settings.quality, settings.progressive) != 0;
      break;
    case OutputFormat::Png:
      saved = SavePng(picture, path, 6, 0, kTransparentColour);
      break;
  }
  const int reason = errno != 0 ? errno : EIO;
  ClearFileInProgress();
  if (!saved) ErrorPrint("framesheet: cannot write %s: %s\n", path, std::strerror(reason));
  return saved;
}

CaptureOutcome RunCapture(CaptureSettings& settings, FrameSource& source) {
  // Declared in this order so that they are released in reverse: the stamp context goes
  // before the stamp font.
  Surface sheet;
  Surface frame;
  Surface cell;
  TextBuffer frameName(511);
  int32_t frameCounter = 0;
  FontHandle stampFont;
  MemoryDC stampContext;
  FontHandle* previousFont = nullptr;
  bool fontSelected = false;
  bool saveFailed = false;

  InstallTerminationHandlers();
  Keyboard keyboard;

  ConsolePrint("ready...\n");
  // With workers decoding ahead, the loop's own source only measures the video, so one decoder
  // thread spares the start-up and the memory of many.
  const bool decodeAhead = settings.workers != 1;
  if (decodeAhead) source.SetDecoderThreads(1);
  if (!source.Open(settings.inputPath.c_str())) {
    ConsolePrint("DirectShow error\n");
    return CaptureOutcome::Failed;
  }

  int64_t earliest = 0;
  int64_t latest = 0;
  source.AvailableRange(earliest, latest);
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  source.FrameSize(frameWidth, frameHeight);
  const CapturePlan plan = PlanCapture(settings, earliest, latest, frameWidth, frameHeight);
  if (settings.intervalMs != 0) settings.rows = plan.rowCount;
  int64_t position = plan.firstPosition;

  const int32_t pictureWidth = plan.pictureRect.right - plan.pictureRect.left;
  const int32_t pictureHeight = plan.pictureRect.bottom - plan.pictureRect.top;
  // The cell's picture is made anew each time, so a picture the resampler declines to make is
  // never the previous cell's picture written again.
  const PictureMaker makeCell = [pictureWidth, pictureHeight](const Surface& grabbed,
                                                               Surface& picture) {
    picture.Release();
    Resample(grabbed, picture, pictureWidth, pictureHeight);
  };

  // Frames decoded and scaled ahead on worker threads; with one worker each frame is decoded as
  // its cell is reached. The workers start before the pictures are made, so that they open the
  // video meanwhile. The prefetcher stops its workers on every way out of the run.
  FramePrefetcher prefetcher;
  if (decodeAhead) {
    const std::vector<int64_t> positions = PlannedPositions(
        plan, settings.columns, settings.intervalMs != 0, kMaxPrefetchedCells);
    const size_t frameBytes = static_cast<size_t>(frameWidth) * frameHeight * 4;
    const WorkerPlan workers =
        PlanWorkers(settings.workers, UsableCores(), positions.size(), frameBytes);
    if (!positions.empty()) {
      const size_t cellBytes = static_cast<size_t>(pictureWidth) * pictureHeight * 4;
      prefetcher.Start(source, positions, workers.workers, workers.threadsPerWorker, frameWidth,
                       frameHeight, makeCell, cellBytes);
    }
  }

  if (!frame.Create(frameWidth, frameHeight, 32, nullptr)) {
    ConsolePrint("error CreateDIB\n");
    return CaptureOutcome::Failed;
  }
  if (!settings.singleFrames) {
    const int32_t sheetWidth = SheetSide(settings.columns, plan.cellPixelWidth);
    const int32_t sheetHeight = SheetSide(plan.rowCount, plan.cellPixelHeight);
    if (!sheet.Create(sheetWidth, sheetHeight, 24, nullptr)) {
      ConsolePrint("error CreateDIB\n");
      return CaptureOutcome::Failed;
    }
    sheet.Clear();
  }

  if (settings.drawTime) {
    stampFont.Create(FontHandle::HeightForPoints(settings.fontSize), 400, 1,
                     settings.fontFace.c_str());
    stampContext.Create();
    if (!stampFont.IsEmpty()) {
      previousFont = stampContext.Select(&stampFont);
      fontSelected = true;
    }
    stampContext.SetTextColour(settings.textColour);
    if (settings.backColour == kTransparentColour) {
      stampContext.SetTransparent(1);
    } else {
      stampContext.SetBackColour(settings.backColour);
    }
  }

  ConsolePrint("w:%d h:%d col:%d row:%d\n", plan.cellPixelWidth, plan.cellPixelHeight,
               settings.columns, plan.rowCount);
  ConsolePrint("(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)\n");

  const char* extension = ExtensionOf(settings.format);

  for (int32_t i = 0; i < plan.rowCount; ++i) {
    ConsolePrint("%d/", i + 1);
    for (int32_t j = 0; j < settings.columns; ++j) {
      if (keyboard.KeyWaiting() && keyboard.ReadKey() == ' ') {
        if (fontSelected) stampContext.Select(previousFont);
        ConsolePrint("\ncancel\n");
        return CaptureOutcome::Cancelled;
      }
      int grabbed = prefetcher.Take(position, cell);
      if (grabbed < 0) {
        // The walk's next position lets the source stop at this frame when it seeks for that.
        const bool lastCell = (i + 1 == plan.rowCount && j + 1 == settings.columns) ||
                              (settings.intervalMs != 0 && plan.end - position < plan.step);
        grabbed = source.GrabFrame(position, frame.bits(),
                                   lastCell ? FrameSource::kNoNextGrab : position + plan.step);
        if (grabbed == 1) makeCell(frame, cell);
      }
      if (grabbed == 1) {
        if (!cell.IsEmpty() && settings.singleFrames) {
          if (settings.drawTime) {
            DrawTimeStamp(stampContext, cell, position, 0, 0, pictureWidth, pictureHeight);
          }
          char number[32];
          std::snprintf(number, sizeof number, "%04d.%s", frameCounter, extension);
          frameName.Assign(settings.outputPath.c_str());
          frameName.Append(number);
          if (!SaveImage(settings, frameName.c_str(), cell)) saveFailed = true;
        } else if (!cell.IsEmpty()) {
          const int32_t cellX = j * plan.cellPixelWidth;
          const int32_t cellY = i * plan.cellPixelHeight;
          sheet.CopyRect(cellX + plan.pictureRect.left, cellY + plan.pictureRect.top, cell, 0, 0,
                         pictureWidth, pictureHeight);
          if (settings.drawTime) {
            DrawTimeStamp(stampContext, sheet, position, cellX, cellY, plan.cellPixelWidth,
                          plan.cellPixelHeight);
          }
        }
      }
      ConsolePrint("*");
      position += plan.step;
      if (settings.intervalMs != 0 && position > plan.end) break;
      ++frameCounter;
    }
    ConsolePrint(" ");
  }

  if (!settings.singleFrames && !SaveImage(settings, settings.outputPath.c_str(), sheet)) {
    saveFailed = true;
  }
  if (fontSelected) stampContext.Select(previousFont);
  ConsolePrint("\nend\n");
  return saveFailed ? CaptureOutcome::Failed : CaptureOutcome::Finished;
}
