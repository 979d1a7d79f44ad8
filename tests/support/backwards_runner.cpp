/*
 * Both threads draw turns from one atomic counter, so each index below count is worked exactly
 * once.
 */
#include "support/backwards_runner.h"

#include <atomic>
#include <thread>

void BackwardsOnTwoThreads(size_t count, int /*threads*/, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  const auto loop = [&] {
    for (size_t i = next++; i < count; i = next++) work(count - 1 - i);
  };
  std::thread helper(loop);
  loop();
  helper.join();
}
