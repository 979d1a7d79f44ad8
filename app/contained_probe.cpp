#include "app/contained_probe.h"

#include <cstdlib>
#include <sstream>

#include "app/child_run.h"
#include "app/parallel_for.h"

namespace {

// Looks into the files of pending on threads threads, in the child, telling each result as
// "K RESULT" (K its place in pending) as soon as it is known.
int ProbeAndTell(const std::vector<std::string>& paths, const std::vector<size_t>& pending, int threads,
                 bool sandbox) {
  if (sandbox && RunningInChild()) {
    SandboxPaths reach;
    for (const size_t i : pending) reach.readable.push_back(paths[i]);
    EnterSandbox(reach);
  }
  ParallelFor(pending.size(), threads, [&](size_t k) {
    const ProbeResult result = ProbeVideo(paths[pending[k]].c_str());
    TellSupervisor(std::to_string(k) + " " + std::to_string(static_cast<int>(result)) + "\n");
    TellSupervisorProgress();
  });
  return 0;
}

}  // namespace

std::vector<ProbeResult> ProbeFiles(const std::vector<std::string>& paths, const BatchOptions& options) {
  std::vector<ProbeResult> results(paths.size(), ProbeResult::Video);
  if (!options.contained) {
    ParallelFor(paths.size(), options.cores, [&](size_t i) { results[i] = ProbeVideo(paths[i].c_str()); });
    return results;
  }
  std::vector<size_t> pending(paths.size());
  for (size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  bool together = true;  // all at once first; one at a time after a child was ended
  while (!pending.empty()) {
    const int threads = together ? options.cores : 1;
    const ChildEnd end = RunInChild([&] { return ProbeAndTell(paths, pending, threads, options.sandbox); },
                                    ChildLimits{options.stallSeconds});
    std::vector<char> told(pending.size(), 0);
    std::istringstream lines(end.report);
    size_t k = 0;
    int result = 0;
    while (lines >> k >> result) {
      if (k >= pending.size()) continue;
      told[k] = 1;
      results[pending[k]] = static_cast<ProbeResult>(result);
    }
    if (end.kind == ChildEndKind::Exited || end.kind == ChildEndKind::InProcess) break;
    std::vector<size_t> left;
    for (size_t j = 0; j < pending.size(); ++j) {
      if (!told[j]) left.push_back(pending[j]);
    }
    // The first file not told ended the child when they were looked into one at a time, or
    // when it is the only one.
    if ((!together || left.size() == 1) && !left.empty()) left.erase(left.begin());
    together = false;
    pending = std::move(left);
  }
  return results;
}
