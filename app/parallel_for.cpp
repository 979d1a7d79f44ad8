/*
 * Threads draw indices from one shared atomic counter, so uneven parts balance out and each index
 * runs once.
 */
#include "app/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

void ParallelFor(size_t count, int threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  const auto loop = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  // The caller works too: 8 parts on 4 threads start 3 helpers. A count of 0 gives 0 - 0, not a
  // wrapped size_t.
  const size_t extra = std::min(count, static_cast<size_t>(std::max(1, threads))) - (count > 0);
  std::vector<std::thread> helpers;
  helpers.reserve(extra);
  for (size_t t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(loop);
    } catch (const std::system_error&) {
      break;
    }
  }
  loop();
  for (std::thread& helper : helpers) helper.join();
}

RowRunner ThreadRowRunner() {
  return [](size_t count, int threads, const std::function<void(size_t)>& work) {
    ParallelFor(count, threads, work);
  };
}
