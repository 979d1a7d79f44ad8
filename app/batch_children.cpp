#include "app/batch_children.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "app/child_run.h"
#include "app/console.h"

namespace {

// In the video's child: the settings, the sandbox, the job, and its result told as the
// outcome's digit followed by the reason.
int CaptureInChild(const BatchVideo& video, const Options& given, int share, bool checkFrames,
                   const BatchJob& job, bool sandbox) {
  CaptureSettings settings;
  SettingsForVideo(video, given, settings);
  if (RunningInChild()) EnterCaptureSandbox(settings, sandbox);
  const JobResult result = RunJob(job, settings, share, checkFrames, SupervisorCancelled());
  TellSupervisor(static_cast<char>('0' + static_cast<int>(result.outcome)) + result.reason);
  return 0;
}

}  // namespace

void SettingsForVideo(const BatchVideo& video, const Options& given, CaptureSettings& settings) {
  static_cast<Options&>(settings) = given;
  ApplyBatchOutput(video.output, settings);
}

JobResult RunJob(const BatchJob& job, CaptureSettings& settings, int share, bool checkFrames,
                 const std::atomic<bool>& cancel) {
  // The reason is made once the exception, and the memory it held, are gone; when even that
  // cannot be had the failure goes without its reason.
  char reason[160] = {};
  try {
    return job(settings, share, checkFrames, cancel);
  } catch (const std::bad_alloc&) {
    std::snprintf(reason, sizeof reason, "%s", std::strerror(ENOMEM));
  } catch (const std::system_error& error) {
    std::snprintf(reason, sizeof reason, "%s", error.what());
  }
  try {
    return {JobOutcome::Failed, reason};
  } catch (const std::bad_alloc&) {
    return {JobOutcome::Failed, {}};
  }
}

BatchChildren::BatchChildren(int slots, const std::vector<BatchVideo>& videos, const Options& given,
                             bool checkFrames, const BatchJob& job, const BatchOptions& options)
    : limits_{options.stallSeconds},
      pool_(slots,
            [&videos, &given, checkFrames, &job, sandbox = options.sandbox](size_t index, int share) {
              return CaptureInChild(videos[index], given, share, checkFrames, job, sandbox);
            },
            limits_) {}

JobResult BatchChildren::Run(int slot, size_t index, int share, const std::atomic<bool>& cancel) {
  const ChildEnd end = pool_.Run(slot, index, share, cancel);
  if (end.kind == ChildEndKind::Exited && !end.report.empty()) {
    return {static_cast<JobOutcome>(end.report[0] - '0'), end.report.substr(1)};
  }
  if (cancel.load()) return {JobOutcome::Cancelled, {}};
  const std::string reason = DescribeChildEnd(end, limits_);
  return {JobOutcome::Failed, reason.empty() ? Tr("no picture could be made") : reason};
}
