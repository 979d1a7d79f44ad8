// A batch of videos in one run: a folder's tree, or several inputs. Every video gets its
// pictures, several files at a time on the cores of the machine, and a video whose pictures are
// up to date is skipped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "app/batch_videos.h"
#include "app/settings.h"

enum class JobOutcome { Done, UpToDate, Kept, Failed, Cancelled };

struct JobResult {
  JobOutcome outcome = JobOutcome::Failed;
  std::string reason;  // why it failed, one line
};

// The capture of one video, on a thread of the batch: settings name the video and its outputs
// (the folders exist), cores is the video's share of the machine, and cancel is set once the
// batch is cancelled. With checkFrames (single-frame mode with an interval, where the number of
// frames follows from the video) the job itself tells UpToDate when the last frame file is
// newer than the video. It must print nothing.
using BatchJob = std::function<JobResult(CaptureSettings& settings, int cores, bool checkFrames,
                                         const std::atomic<bool>& cancel)>;

// Polled on the batch's own thread while files are under way: true when the user cancels.
using CancelPoll = std::function<bool()>;

struct BatchSummary {
  size_t videos = 0;
  size_t done = 0;
  size_t upToDate = 0;
  size_t failed = 0;
  size_t notRead = 0;    // folders of the tree that could not be read
  bool cancelled = false;
  int status = 0;        // the exit status of the batch
};

// Gathers the videos of the inputs, captures every video with a copy of the options named for it, reports one
// line per video as it ends (unless quiet: then only failures) and a summary line, and returns
// what happened.
BatchSummary RunBatch(const BatchOptions& options, const Options& given, const BatchJob& job,
                      const CancelPoll& cancelRequested);

// The cores one file gets when it starts: the machine's cores shared by the files that can
// run at once, slots of them and filesLeft still to finish (this one included), or when more,
// the part of the cores that the file's part of the bytes left (sizeShare, 0 to 1) asks for, so
// that a big file among small ones has its cells decoded by many workers. At least 1.
int FileShare(int cores, int slots, size_t filesLeft, double sizeShare);

// The run of a folder given as the input, or of several inputs: prints the inputs, captures every
// video with the space key cancelling, and the summary. Returns the exit status.
int RunAsBatch(const Options& options);
