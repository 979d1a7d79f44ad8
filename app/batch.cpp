#include "app/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <cstring>
#include <mutex>
#include <optional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "app/batch_children.h"
#include "app/capture.h"
#include "app/child_run.h"
#include "app/capture_plan.h"
#include "app/console.h"
#include "app/exit_status.h"
#include "app/failure.h"
#include "app/keyboard.h"
#include "app/library_walk.h"
#include "app/picture_record.h"
#include "app/termination.h"
#include "writers/output_file.h"
#include "imaging/error_report.h"
#include "imaging/processor.h"
#include "source/frame_source.h"
#include "source/video_probe.h"

// Each file under way writes one picture at a time, and each picture needs a slot of its own.
static_assert(kMaxJobs <= kMaxOutputFilesAtOnce, "a batch writes more pictures at once than the output files list");

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Finished {
  size_t video = 0;
  JobResult result;
  double seconds = 0;
};

void PrintSummary(const BatchSummary& s, double seconds) {
  if (s.cancelled) ConsolePrint(Tr("cancel\n"));
  const size_t ended = s.done + s.upToDate + s.failed;
  std::string extra;
  if (s.videos > ended) extra += ConsoleText(Tr(", %zu not done"), s.videos - ended);
  if (s.notRead > 0) extra += ConsoleText(Tr(", %zu folders not read"), s.notRead);
  const char* format = s.videos == 1 ? Tr("%zu video: %zu done, %zu skipped, %zu failed%s in %.1f s\n")
                                     : Tr("%zu videos: %zu done, %zu skipped, %zu failed%s in %.1f s\n");
  ConsolePrint(format, s.videos, s.done, s.upToDate, s.failed, extra.c_str(), seconds);
}

// The failures of a video as the one reason on its line: without the video's path where a
// failure names it, since the line names the video; transcript lines are the single run's.
std::string ReasonOf(const std::vector<Failure>& failures, const std::string& video) {
  std::string reason;
  for (const Failure& failure : failures) {
    if (failure.reason.empty()) continue;
    if (!reason.empty()) reason += "; ";
    if (!failure.subject.empty() && failure.subject != video) reason += PrintableName(failure.subject) + ": ";
    reason += failure.reason;
  }
  return reason;
}

// The number of frame files of a single-frame run: -c x -r, or with an interval the cells the
// video is planned for (the video opened for it). 0 when it cannot be told.
int32_t FrameFileCount(const CaptureSettings& settings) {
  if (!HasInterval(settings)) return std::max(0, FrameFilesOfGrid(settings));
  FrameSource source;
  source.SetDecoderThreads(1);
  if (!source.Open(settings.inputPath.c_str())) return 0;
  int64_t earliest = 0;
  int64_t latest = 0;
  source.AvailableRange(earliest, latest);
  int32_t width = 0;
  int32_t height = 0;
  source.FrameSize(width, height);
  const CapturePlan plan = PlanCapture(settings, earliest, latest, width, height);
  int32_t count = 0;
  for (const PlannedCell& cell : CellWalk(plan)) count = cell.index + 1;
  return count;
}

// Every file the run of a video leaves when it ends whole, each of which carries the record.
std::vector<std::string> Outputs(const CaptureSettings& settings) {
  return OutputsOfVideo(settings, settings.singleFrames ? FrameFileCount(settings) : 0);
}

// One video of the batch, captured on the calling thread with nothing printed.
JobResult CaptureFile(CaptureSettings& settings, int cores, bool checkFrames,
                      const std::atomic<bool>& cancel) {
  // The transcript and the warnings of a video are not the batch's; its failures come back as
  // values for its line.
  std::string unprinted;
  const QuietThread quiet(unprinted);
  FailureCollector failures;
  JobResult result;
  const std::string recipe = PictureRecipe(settings);
  if (checkFrames && MadeWholeAfter(Outputs(settings), settings.inputPath.c_str(), recipe)) {
    result.outcome = JobOutcome::UpToDate;
  } else {
    FrameSource source;
    source.SetInterruptFlag(&cancel);
    // A file with one core decodes its frames in the loop, on one decoder thread; a file with
    // more has its cells decoded ahead by workers sharing them.
    settings.workers = cores == 1 ? 1 : 0;
    if (cores == 1) source.SetDecoderThreads(1);
    CaptureControl control;
    control.cancelRequested = [&cancel] { return cancel.load(); };
    control.cores = cores;
    switch (RunCapture(settings, source, control)) {
      case CaptureOutcome::Finished:
        result.outcome = JobOutcome::Done;
        for (const std::string& output : Outputs(settings)) RecordMadeWhole(output, recipe);
        break;
      case CaptureOutcome::Cancelled:
        result.outcome = JobOutcome::Cancelled;
        break;
      case CaptureOutcome::Failed:
      case CaptureOutcome::Refused:
        result.outcome = cancel.load() ? JobOutcome::Cancelled : JobOutcome::Failed;
        break;
    }
  }
  result.reason = ReasonOf(failures.Take(), settings.inputPath.c_str());
  if (result.outcome == JobOutcome::Failed && result.reason.empty()) {
    result.reason = Tr("no picture could be made");
  }
  return result;
}

}  // namespace

int FileShare(int cores, int slots, size_t filesLeft, double sizeShare) {
  cores = std::max(1, cores);
  const size_t sharing = std::max<size_t>(1, std::min(static_cast<size_t>(std::max(1, slots)), filesLeft));
  const int byCount = static_cast<int>(static_cast<size_t>(cores) / sharing);
  const int bySize = static_cast<int>(cores * std::clamp(sizeShare, 0.0, 1.0));
  return std::clamp(std::max(byCount, bySize), 1, cores);
}

namespace {

// The videos of the batch shared by its slots: which one starts next, the files and bytes
// still to capture that set each file's share of the cores, and the results as they end.
class BatchQueue {
 public:
  BatchQueue(const std::vector<BatchVideo>& videos, int cores) : videos_(videos), cores_(cores) {
    toCaptureFrom_.assign(videos.size() + 1, 0);
    for (size_t i = videos.size(); i-- > 0;) {
      const bool toCapture = !videos[i].upToDate && !videos[i].kept && videos[i].failure.empty();
      toCaptureFrom_[i] = toCaptureFrom_[i + 1] + (toCapture ? 1 : 0);
      if (toCapture) bytesLeft_ += videos[i].bytes;
    }
    slots_ = static_cast<int>(
        std::max<size_t>(1, std::min(toCaptureFrom_[0], static_cast<size_t>(std::max(1, cores)))));
    running_ = slots_;
  }

  int Slots() const { return slots_; }

  // The next video to capture and its share of the cores; false once none is left or the batch
  // is cancelled. Videos up to date on the way are finished at once.
  bool Take(const std::atomic<bool>& cancel, size_t& index, int& share) {
    const std::lock_guard<std::mutex> lock(mutex_);
    while (!cancel.load() && next_ < videos_.size()) {
      index = next_++;
      const BatchVideo& video = videos_[index];
      if (video.upToDate || video.kept || !video.failure.empty()) {
        const JobOutcome outcome = video.upToDate ? JobOutcome::UpToDate
                                   : video.kept   ? JobOutcome::Kept
                                                  : JobOutcome::Failed;
        finished_.push_back({index, {outcome, video.failure}, 0});
        changed_.notify_all();
        continue;
      }
      const double sizeShare =
          bytesLeft_ > 0 ? static_cast<double>(video.bytes) / static_cast<double>(bytesLeft_) : 0;
      share = FileShare(cores_, slots_, toCaptureFrom_[index] + inFlight_, sizeShare);
      ++inFlight_;
      return true;
    }
    return false;
  }

  void Finish(size_t index, JobResult result, double seconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    bytesLeft_ -= videos_[index].bytes;
    finished_.push_back({index, std::move(result), seconds});
    changed_.notify_all();
  }

  // Only started of the slots could be had as threads; with none the caller runs one itself.
  void SlotsStarted(int started) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Threads that started may have ended already: the ones that did not start are taken off.
    running_ -= slots_ - started;
    if (started == 0) running_ = 1;
  }

  // A slot has run out of videos.
  void SlotEnded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  // Waits a little for results; hands over those that came. False once every slot has ended
  // and every result was handed over.
  bool Wait(std::deque<Finished>& results) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_.empty() && running_ > 0) changed_.wait_for(lock, std::chrono::milliseconds(20));
    results.swap(finished_);
    return !results.empty() || running_ > 0;
  }

 private:
  const std::vector<BatchVideo>& videos_;
  const int cores_;
  std::vector<size_t> toCaptureFrom_;  // videos still to capture from each index on
  uint64_t bytesLeft_ = 0;             // of the videos to capture that have not ended
  int slots_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Finished> finished_;
  size_t next_ = 0;
  size_t inFlight_ = 0;
  int running_ = 0;
};

// One video: its names, its folder made, then the job.
JobResult CaptureVideo(const BatchVideo& video, const Options& given, int share, bool checkFrames,
                       const BatchJob& job, const std::atomic<bool>& cancel) {
  CaptureSettings settings;
  SettingsForVideo(video, given, settings);
  std::string reason;
  if (!MakeFolders(video.output.folder, reason, video.output.base)) {
    return {JobOutcome::Failed, ConsoleText(Tr("cannot make the folder %s: %s"),
                                            PrintableName(video.output.folder).c_str(), reason.c_str())};
  }
  return RunJob(job, settings, share, checkFrames, cancel);
}

// The line of one video that ended, counted into the summary; reported is its number.
void ReportVideo(const Finished& f, const std::vector<BatchVideo>& videos, bool quiet, size_t& reported,
                 BatchSummary& summary) {
  const std::string shown = PrintableName(videos[f.video].output.input);
  const char* path = shown.c_str();
  ++reported;
  switch (f.result.outcome) {
    case JobOutcome::Done:
      ++summary.done;
      if (!quiet) ConsolePrint(Tr("[%zu/%zu] %s: done in %.1f s\n"), reported, videos.size(), path, f.seconds);
      break;
    case JobOutcome::UpToDate:
      ++summary.upToDate;
      if (!quiet) ConsolePrint(Tr("[%zu/%zu] %s: skipped, up to date\n"), reported, videos.size(), path);
      break;
    case JobOutcome::Kept:
      ++summary.upToDate;
      if (!quiet) ConsolePrint(Tr("[%zu/%zu] %s: skipped, its picture exists (-n)\n"), reported, videos.size(), path);
      break;
    case JobOutcome::Failed:
      ++summary.failed;
      // A failure whose reason could not be kept (memory short even for that) still tells one.
      ErrorPrint(Tr("[%zu/%zu] %s: failed: %s\n"), reported, videos.size(), path,
                 f.result.reason.empty() ? Tr("no picture could be made") : f.result.reason.c_str());
      break;
    case JobOutcome::Cancelled:
      --reported;  // not ended: counted among the files not done
      break;
  }
}

int StatusOf(const BatchSummary& summary) {
  if (summary.cancelled) return kExitCancelled;
  if (summary.failed > 0 || summary.notRead > 0) return kExitFailed;
  return kExitFinished;
}

}  // namespace

BatchSummary RunBatch(const BatchOptions& options, const Options& given, const BatchJob& job,
                      const CancelPoll& cancelRequested) {
  const Clock::time_point start = Clock::now();
  BatchSummary summary;
  const std::vector<BatchVideo> videos = GatherVideos(options, given, summary.notRead);
  summary.videos = videos.size();
  const bool checkFrames = !options.force && given.singleFrames && HasInterval(given);

  BatchQueue queue(videos, options.cores);
  std::atomic<bool> cancel{false};
  // The workers of the children are made here, before the slots' threads.
  std::optional<BatchChildren> children;
  if (options.contained) children.emplace(queue.Slots(), videos, given, checkFrames, job, options);
  const auto slot = [&](int t) {
    size_t index = 0;
    int share = 1;
    const BatchJob inChild = [&](CaptureSettings&, int s, bool, const std::atomic<bool>& c) {
      return children->Run(t, index, s, c);
    };
    const bool contained = children && children->Serves(t);
    // Memory so short that not even a video's failure can be recorded ends the slot alone: its
    // video is counted among those not done, and the other slots go on.
    try {
      while (queue.Take(cancel, index, share)) {
        const Clock::time_point began = Clock::now();
        JobResult result = CaptureVideo(videos[index], given, share, checkFrames, contained ? inChild : job, cancel);
        queue.Finish(index, std::move(result), SecondsSince(began));
      }
    } catch (const std::exception&) {
    }
    queue.SlotEnded();
  };
  // As many slots as threads can be had; with none at all the videos are captured one after
  // the other on this thread.
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(queue.Slots()));
  for (int t = 0; t < queue.Slots(); ++t) {
    try {
      threads.emplace_back(slot, t);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.size() < static_cast<size_t>(queue.Slots())) {
    queue.SlotsStarted(static_cast<int>(threads.size()));
    if (threads.empty()) slot(0);
  }

  size_t reported = 0;
  std::deque<Finished> results;
  while (queue.Wait(results)) {
    for (const Finished& f : results) ReportVideo(f, videos, options.quiet, reported, summary);
    results.clear();
    if (!cancel.load() && cancelRequested()) cancel.store(true);
  }
  for (std::thread& thread : threads) thread.join();

  summary.cancelled = cancel.load();
  summary.status = StatusOf(summary);
  PrintSummary(summary, SecondsSince(start));
  return summary;
}

int RunAsBatch(const Options& given) {
  InstallTerminationHandlers();
  const Keyboard keyboard;
  BatchOptions options;
  options.inputs = given.inputs;
  options.outputRoot = given.outputFolder;
  options.force = given.force;
  options.quiet = given.quiet;
  options.cores = given.workers > 0 ? given.workers : UsableCores();
  options.contained = true;
  options.sandbox = given.sandbox;
  options.stallSeconds = given.stallSeconds;
  if (given.verbose) ReportProgramProblem("%s", SandboxLine(given.sandbox).c_str());
  if (given.noClobber) SetKeepExistingOutputFiles(true);

  // Quiet, a batch prints its summary alone: its inputs, the key and each video's line are left out.
  if (!options.quiet) {
    for (const std::string& input : options.inputs) ConsolePrint("input: %s\n", PrintableName(input).c_str());
    if (!options.outputRoot.empty()) ConsolePrint("output dir: %s\n", PrintableName(options.outputRoot).c_str());
    ConsolePrint("\n");
    ConsolePrint(Tr("(press the space key to cancel)\n"));
  }
  const CancelPoll cancelRequested = [&keyboard] {
    return keyboard.KeyWaiting() && keyboard.ReadKey() == ' ';
  };
  const int status = RunBatch(options, given, CaptureFile, cancelRequested).status;
  return status == kExitFinished && TranscriptWriteFailed() ? kExitFailed : status;
}
