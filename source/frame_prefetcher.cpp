#include "source/frame_prefetcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "source/frame_source.h"

namespace {

// Frames that may wait, decoded, per worker.
constexpr size_t kReadyFrames = 2;

// Workers when the count is left to the run: one a core up to this many. Each holds a decoder
// and up to two frames, so the cap bounds memory on large machines.
constexpr int kMaxDefaultWorkers = 16;
// Each worker holds an open file and a decoder: a count asked for is held to this.
constexpr int kMaxWorkers = 64;
// What the default count of workers may hold in frames: a worker's decoder keeps its reference
// pictures and the worker up to two converted frames, about eight frames of the video's size.
constexpr size_t kFrameMemoryBudget = size_t{1} << 30;
constexpr size_t kFramesPerWorker = 8;

// Positions at most this far apart (2 s of media time) are decoded forward by one worker.
constexpr int64_t kCloseGap = 20000000;

struct Frame {
  size_t index = 0;
  int result = 0;  // 1 grabbed, 0 the grab failed, -1 left to the caller
  std::vector<uint8_t> pixels;
};

}  // namespace

struct FramePrefetcher::State {
  struct Worker {
    FrameSource source;
    std::vector<size_t> indices;  // the positions this worker decodes, in walk order
    std::deque<Frame> ready;
    std::vector<std::vector<uint8_t>> spare;  // pixel blocks handed back, reused
    std::thread thread;
  };

  std::vector<int64_t> positions;
  std::vector<size_t> owner;  // worker of each position
  std::vector<std::unique_ptr<Worker>> workers;
  size_t frameBytes = 0;
  size_t next = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stop{false};

  void Run(Worker& worker, const FrameSource& primary, int threads);
};

void FramePrefetcher::State::Run(Worker& worker, const FrameSource& primary, int threads) {
  worker.source.SetDecoderThreads(threads);
  worker.source.SetInterruptFlag(&stop);
  const bool opened = worker.source.OpenAlongside(primary) != 0;
  for (const size_t index : worker.indices) {
    std::vector<uint8_t> pixels;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stop.load() || worker.ready.size() < kReadyFrames; });
      if (stop.load()) return;
      if (!worker.spare.empty()) {
        pixels = std::move(worker.spare.back());
        worker.spare.pop_back();
      }
    }
    Frame frame;
    frame.index = index;
    frame.result = -1;
    if (opened) {
      pixels.resize(frameBytes);
      frame.result = worker.source.GrabFrame(positions[index], pixels.data()) != 0 ? 1 : 0;
      frame.pixels = std::move(pixels);
    }
    if (stop.load()) return;
    {
      std::lock_guard lock(mutex);
      worker.ready.push_back(std::move(frame));
    }
    changed.notify_all();
  }
}

FramePrefetcher::FramePrefetcher() = default;

FramePrefetcher::~FramePrefetcher() { Stop(); }

bool FramePrefetcher::Start(const FrameSource& primary, const std::vector<int64_t>& positions,
                            int workers, int threadsPerWorker, int32_t width, int32_t height) {
  Stop();
  if (positions.empty() || workers < 1 || width <= 0 || height <= 0) return false;
  auto state = std::make_unique<State>();
  state->positions = positions;
  state->frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;

  // Chunks of close positions, at most an even share each, dealt out in turn.
  const size_t share = (positions.size() + workers - 1) / static_cast<size_t>(workers);
  const std::vector<size_t> chunks =
      ChunkPositions(positions, kCloseGap, std::max<size_t>(1, share / 2));
  const size_t count = std::min<size_t>(static_cast<size_t>(workers), chunks.size());
  for (size_t w = 0; w < count; ++w) state->workers.push_back(std::make_unique<State::Worker>());
  state->owner.resize(positions.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    const size_t end = c + 1 < chunks.size() ? chunks[c + 1] : positions.size();
    for (size_t i = chunks[c]; i < end; ++i) {
      state->owner[i] = c % count;
      state->workers[c % count]->indices.push_back(i);
    }
  }

  State* shared = state.get();
  const FrameSource* source = &primary;
  for (auto& worker : state->workers) {
    State::Worker* w = worker.get();
    w->thread = std::thread(
        [shared, w, source, threadsPerWorker] { shared->Run(*w, *source, threadsPerWorker); });
  }
  state_ = std::move(state);
  return true;
}

int FramePrefetcher::Take(int64_t position, uint8_t* destination) {
  if (!state_) return -1;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.next >= s.positions.size() || s.positions[s.next] != position) return -1;
  const size_t index = s.next++;
  State::Worker& worker = *s.workers[s.owner[index]];
  s.changed.wait(lock, [&] { return s.stop.load() || !worker.ready.empty(); });
  if (worker.ready.empty() || worker.ready.front().index != index) return -1;
  Frame frame = std::move(worker.ready.front());
  worker.ready.pop_front();
  lock.unlock();
  s.changed.notify_all();

  if (frame.result == 1) std::memcpy(destination, frame.pixels.data(), s.frameBytes);
  lock.lock();
  if (!frame.pixels.empty()) worker.spare.push_back(std::move(frame.pixels));
  return frame.result;
}

void FramePrefetcher::Stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop.store(true);
  }
  state_->changed.notify_all();
  for (auto& worker : state_->workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  state_.reset();
}

WorkerPlan PlanWorkers(int requested, int cores, size_t positions, size_t frameBytes) {
  WorkerPlan plan;
  cores = std::max(1, cores);
  int workers = std::min(requested, kMaxWorkers);
  if (workers <= 0) {
    const size_t fit = kFrameMemoryBudget / std::max<size_t>(1, frameBytes * kFramesPerWorker);
    workers = std::min({cores, kMaxDefaultWorkers, static_cast<int>(std::max<size_t>(2, fit))});
  }
  if (positions < static_cast<size_t>(workers)) workers = static_cast<int>(std::max<size_t>(1, positions));
  plan.workers = workers;
  // One worker keeps the decoder's own choice of threads; several share the cores.
  plan.threadsPerWorker = workers == 1 ? 0 : std::max(1, cores / workers);
  return plan;
}

std::vector<size_t> ChunkPositions(const std::vector<int64_t>& positions, int64_t closeGap,
                                   size_t maxChunk) {
  std::vector<size_t> starts;
  size_t inChunk = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const bool close = i > 0 && positions[i] >= positions[i - 1] &&
                       positions[i] - positions[i - 1] <= closeGap;
    if (i == 0 || !close || inChunk >= maxChunk) {
      starts.push_back(i);
      inChunk = 0;
    }
    ++inChunk;
  }
  return starts;
}
