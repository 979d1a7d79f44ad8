// The videos of a batch captured in child processes: a pool of workers made before the batch's
// threads start, and each video in a sandboxed child of its own, so that a decoder that
// crashes, runs out of memory or stalls fails that video alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "app/batch.h"
#include "app/process_pool.h"

// The settings of one video of the batch: the options given, named for the video.
void SettingsForVideo(const BatchVideo& video, const Options& given, CaptureSettings& settings);

// The job, with running out of memory or threads on the way failing this video alone, once
// every owner of the job has let go of its resources (temporary files removed).
JobResult RunJob(const BatchJob& job, CaptureSettings& settings, int share, bool checkFrames,
                 const std::atomic<bool>& cancel);

class BatchChildren {
 public:
  // Starts a worker for each of slots; call while the process has one thread.
  BatchChildren(int slots, const std::vector<BatchVideo>& videos, const Options& given, bool checkFrames,
                const BatchJob& job, const BatchOptions& options);

  // True when the slot has a worker; a slot without one runs its jobs in this process.
  bool Serves(int slot) const { return slot < pool_.Size(); }

  // The job of video index, on the worker of slot: what the child told, or the failure that
  // ended it.
  JobResult Run(int slot, size_t index, int share, const std::atomic<bool>& cancel);

 private:
  ChildLimits limits_;
  ProcessPool pool_;
};
