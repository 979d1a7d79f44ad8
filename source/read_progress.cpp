/*
 * Holds one callback for all threads in an atomic, loaded once per report so that test and call
 * see the same pointer.
 */
#include "source/read_progress.h"

#include <atomic>

namespace {

std::atomic<ReadProgressHook> g_hook{nullptr};

}  // namespace

void SetReadProgressHook(ReadProgressHook hook) { g_hook.store(hook); }

void TellReadProgress() {
  if (const ReadProgressHook hook = g_hook.load(std::memory_order_relaxed)) hook();
}
