#include "source/frame_prefetcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "imaging/media_time.h"
#include "source/frame_source.h"

namespace {

// Pictures that may wait for the loop: this many per worker, or as many as fit in
// kReadyBytes when that is more. Pictures are usually cells far smaller than a frame, and the
// more may wait, the further ahead the workers may choose the long decodes to start first.
constexpr size_t kReadyPictures = 2;
constexpr size_t kReadyBytes = size_t{64} << 20;
constexpr size_t kMaxReadyPictures = 256;  // bounds the search for the costliest chunk
// What the pictures of the chunks under way may hold at most.
constexpr size_t kInFlightBytes = size_t{256} << 20;

// Workers when the count is left to the run: one a core up to this many. Each holds a decoder,
// a frame and its share of the waiting pictures, so the cap bounds memory on large machines.
constexpr int kMaxDefaultWorkers = 16;
// Each worker holds an open file and a decoder: a count asked for is held to this.
constexpr int kMaxWorkers = 64;
// What the default count of workers may hold in frames: a worker's decoder keeps its reference
// pictures, about eight decoded frames at the stream's own sample size with those under way
// and those shown, and the worker a converted frame of 32-bit pixels.
constexpr size_t kFrameMemoryBudget = size_t{1} << 30;
constexpr size_t kDecodedFramesPerWorker = 8;

// Positions at most this far apart (2 s of media time) are decoded forward by one worker.
constexpr int64_t kCloseGap = 2 * kMediaTimePerSecond;

// A running chunk expected to end within this share of the time a chunk being taken needs
// counts as ending now: its cores are free to share among the chunks left.
constexpr double kEndingShare = 0.5;

using Clock = std::chrono::steady_clock;

struct Picture {
  int result = 0;  // 1 grabbed, 0 the grab failed
  int64_t decodableEnd = -1;  // the worker's source's DecodableEnd after the grab
  Surface surface;
};

}  // namespace

struct FramePrefetcher::State {
  struct Worker {
    FrameSource source;
    Surface frame;  // each frame as decoded, before it is made into a picture
    std::thread thread;
    int threads = 0;  // of the decoder as opened; the worker's own
    // Guarded by mutex: the chunk under way, -1 when none, and when and with how many decoder
    // threads it began.
    ptrdiff_t chunk = -1;
    Clock::time_point began;
    int chunkThreads = 0;
    bool outOfTurn = false;  // the chunk was taken before the first one nobody took
    size_t owed = 0;         // pictures of the chunk not made yet
  };

  std::vector<int64_t> positions;
  std::vector<size_t> chunks;  // the index of each chunk's first position
  std::vector<int64_t> cost;   // of each chunk: media time decoded, -1 when not known
  std::vector<std::unique_ptr<Worker>> workers;
  int32_t width = 0;
  int32_t height = 0;
  int cores = 1;
  int baseThreads = 0;  // each worker's decoder threads when the chunks outnumber the workers
  size_t maxReady = 0;  // pictures that may wait for the loop
  PictureMaker makePicture;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stop{false};
  // Guarded by mutex.
  size_t next = 0;                // the index of the position the loop takes next; the loop
                                  // may be waiting for the one before
  std::vector<bool> taken;        // of each chunk: a worker took it
  size_t head = 0;                // the first chunk nobody took
  size_t openWorkers = 0;         // workers that opened the video or are still opening it
  std::map<size_t, Picture> ready;  // pictures by position index
  size_t untaken = 0;             // chunks nobody took
  size_t outOfTurnLeft = 0;       // pictures still to come of the chunks taken out of turn
  // Seconds and cost of the chunks done on one decoder thread: how long a chunk takes.
  double doneSeconds = 0;
  double doneCost = 0;

  size_t ChunkOf(size_t index) const {
    return static_cast<size_t>(std::upper_bound(chunks.begin(), chunks.end(), index) -
                               chunks.begin()) - 1;
  }
  size_t ChunkEnd(size_t chunk) const {
    return chunk + 1 < chunks.size() ? chunks[chunk + 1] : positions.size();
  }
  size_t ChooseChunk() const;
  int ChooseThreads(const Worker& self, size_t chunk, Clock::time_point now) const;
  void Finish(Worker& worker, Clock::time_point now);
  bool Reopen(Worker& worker, const FrameSource& primary, int threads);
  void Run(Worker& worker, const FrameSource& primary);
  void GiveBack(Worker& worker);
};

// The chunk a free worker takes: the first one nobody took when the waiting pictures are at
// their limit; otherwise the costliest of those whose pictures could wait within the limit, so
// that the chunks decoded last are short ones and no worker is left alone with a long one at
// the end. The loop may wait for the first chunk meanwhile; what counts is when the last
// picture is ready. A chunk is taken out of turn only when all its pictures fit within the
// limit beside those waiting and those still to come out of turn: its worker then never
// waits for room, so it never holds a worker up while the loop waits for another chunk.
size_t FramePrefetcher::State::ChooseChunk() const {
  if (ready.size() >= maxReady) return head;
  size_t best = head;
  for (size_t c = head + 1; c < chunks.size() && ChunkEnd(c) <= next + maxReady; ++c) {
    if (taken[c] || cost[c] <= cost[best]) continue;
    if (ready.size() + outOfTurnLeft + (ChunkEnd(c) - chunks[c]) <= maxReady) best = c;
  }
  return best;
}

// The decoder threads for a chunk a worker takes: while there are chunks left for every free
// worker, the base count, and one more while the cores that the base counts leave over are not
// all held (the cores do not divide evenly among the workers). Past that, at the end, the
// chunks left share the cores that the chunks under way do not hold, so that the cores falling
// idle decode the last chains. A chunk under way on one thread that is expected to end soon, by
// the time the chunks done so far took for their cost, holds its core no longer.
int FramePrefetcher::State::ChooseThreads(const Worker& self, size_t chunk,
                                          Clock::time_point now) const {
  if (baseThreads <= 0) return baseThreads;
  const double secondsPerCost = doneCost > 0 ? doneSeconds / doneCost : -1;
  const double needed =
      secondsPerCost < 0 || cost[chunk] < 0 ? -1 : static_cast<double>(cost[chunk]) * secondsPerCost;
  int held = 0;
  size_t freeWorkers = openWorkers;
  for (const auto& w : workers) {
    if (w.get() == &self || w->chunk < 0) continue;
    const int64_t c = cost[static_cast<size_t>(w->chunk)];
    if (needed >= 0 && w->chunkThreads <= 1 && c >= 0) {
      const double elapsed = std::chrono::duration<double>(now - w->began).count();
      const double remaining = static_cast<double>(c) * secondsPerCost - elapsed;
      if (remaining < kEndingShare * needed) continue;  // ending now
    }
    held += std::max(1, w->chunkThreads);
    --freeWorkers;
  }
  const size_t takers = untaken + 1;  // this chunk and those nobody took yet
  if (takers >= freeWorkers) {
    const int64_t spare =
        int64_t{cores} - held - int64_t{baseThreads} * static_cast<int64_t>(freeWorkers);
    return spare > 0 ? baseThreads + 1 : baseThreads;
  }
  const int freeCores = std::max(0, cores - held);
  const int share = static_cast<int>((static_cast<size_t>(freeCores) + takers - 1) / takers);
  return std::max(baseThreads, share);
}

// Records the end of the worker's chunk: one decoded on one thread tells how long a chunk takes.
void FramePrefetcher::State::Finish(Worker& worker, Clock::time_point now) {
  if (worker.chunk < 0) return;
  const int64_t c = cost[static_cast<size_t>(worker.chunk)];
  if (worker.chunkThreads <= 1 && c > 0) {
    doneSeconds += std::chrono::duration<double>(now - worker.began).count();
    doneCost += static_cast<double>(c);
  }
  worker.chunk = -1;
}

// Opens the worker's source again with threads decoder threads, or as it was when that fails.
bool FramePrefetcher::State::Reopen(Worker& worker, const FrameSource& primary, int threads) {
  const int before = worker.threads;
  worker.source.Release();
  worker.source.SetDecoderThreads(threads);
  if (worker.source.OpenAlongside(primary) != 0) {
    worker.threads = threads;
    return true;
  }
  worker.source.SetDecoderThreads(before);
  return worker.source.OpenAlongside(primary) != 0;
}

// A worker takes a chunk whenever it is free, so the workers stay evenly busy however the cost
// of the chunks varies. Before it takes a chunk, and before each later frame of it, a worker
// waits while maxReady pictures wait for the loop, unless its frame is the one the loop waits
// for or takes next: that one is never held up, so the loop always gets its frame, and no more
// than one picture a worker beyond maxReady ever waits. A chunk taken out of turn had room for
// all its pictures when it was taken, so its worker goes through it without waiting.
void FramePrefetcher::State::Run(Worker& worker, const FrameSource& primary) {
  worker.threads = baseThreads;
  worker.source.SetDecoderThreads(worker.threads);
  worker.source.SetInterruptFlag(&stop);
  if (!worker.frame.Create(width, height, 32, nullptr) ||
      worker.source.OpenAlongside(primary) == 0) {
    {
      std::lock_guard lock(mutex);
      --openWorkers;  // the chunks are left to the others, or to the loop itself
    }
    changed.notify_all();
    return;
  }
  for (;;) {
    size_t begin = 0;
    size_t end = 0;
    size_t chunk = 0;
    int threads = 0;
    {
      std::unique_lock lock(mutex);
      Finish(worker, Clock::now());
      changed.wait(lock, [&] {
        return stop.load() || head >= chunks.size() || ready.size() < maxReady ||
               chunks[head] <= next;
      });
      if (stop.load() || head >= chunks.size()) {
        // Closing a decoder takes a while: each worker closes its own as soon as it is done.
        lock.unlock();
        worker.source.Release();
        worker.frame.Release();
        return;
      }
      chunk = ChooseChunk();
      const bool outOfTurn = chunk != head;
      taken[chunk] = true;
      --untaken;
      while (head < chunks.size() && taken[head]) ++head;
      begin = chunks[chunk];
      end = ChunkEnd(chunk);
      const Clock::time_point now = Clock::now();
      threads = ChooseThreads(worker, chunk, now);
      worker.chunk = static_cast<ptrdiff_t>(chunk);
      worker.began = now;
      worker.chunkThreads = threads;
      worker.outOfTurn = outOfTurn;
      if (outOfTurn) outOfTurnLeft += end - begin;
      worker.owed = end - begin;
    }
    if (threads == worker.threads) threads = -1;  // no new decoder needed
    if (threads >= 0 && !Reopen(worker, primary, threads)) {
      // The video cannot be opened again: the chunk goes back to the others, or to the loop.
      GiveBack(worker);
      return;
    }
    for (size_t index = begin; index < end; ++index) {
      if (index != begin && !worker.outOfTurn) {
        std::unique_lock lock(mutex);
        changed.wait(lock,
                     [&] { return stop.load() || ready.size() < maxReady || index <= next; });
        if (stop.load()) return;
      }
      // Past a chunk's last position the worker seeks; the plan's next position tells whether
      // that seek lands beyond this frame, as it does for any chunk after it in a forward walk.
      const int64_t nextPosition = index + 1 < positions.size() ? positions[index + 1]
                                                                : FrameSource::kNoNextGrab;
      const int result =
          worker.source.GrabFrame(positions[index], worker.frame.bits(), nextPosition) != 0 ? 1
                                                                                           : 0;
      if (stop.load()) return;
      const int64_t decodableEnd = worker.source.DecodableEnd();
      Surface made;
      if (result == 1) makePicture(worker.frame, made);
      {
        std::lock_guard lock(mutex);
        Picture& slot = ready[index];
        if (worker.outOfTurn) --outOfTurnLeft;
        --worker.owed;
        slot.result = result;
        slot.decodableEnd = decodableEnd;
        slot.surface.Swap(made);
      }
      changed.notify_all();
    }
  }
}

// A worker that gives up: its chunk, if it has one, goes back to the others or to the loop, and
// it no longer counts among the open workers. Allocates nothing, since it also ends a worker
// that ran out of memory.
void FramePrefetcher::State::GiveBack(Worker& worker) {
  {
    std::lock_guard lock(mutex);
    if (worker.chunk >= 0) {
      const size_t chunk = static_cast<size_t>(worker.chunk);
      taken[chunk] = false;
      ++untaken;
      head = std::min(head, chunk);
      if (worker.outOfTurn) outOfTurnLeft -= worker.owed;
      worker.chunk = -1;
    }
    --openWorkers;
  }
  changed.notify_all();
  worker.source.Release();
  worker.frame.Release();
}

FramePrefetcher::FramePrefetcher() = default;

FramePrefetcher::~FramePrefetcher() { Stop(); }

bool FramePrefetcher::Start(const FrameSource& primary, const std::vector<int64_t>& positions,
                            const WorkerPlan& plan, int32_t width, int32_t height,
                            PictureMaker makePicture, size_t pictureBytes) {
  Stop();
  const int workers = plan.workers;
  if (positions.empty() || workers < 1 || width <= 0 || height <= 0 || !makePicture) {
    return false;
  }
  auto state = std::make_unique<State>();
  state->cores = std::max(1, plan.cores);
  state->baseThreads = plan.threadsPerWorker;
  state->positions = positions;
  state->width = width;
  state->height = height;
  state->makePicture = std::move(makePicture);

  // Chunks of close positions, at most half an even share each, so that the workers can even
  // out their load at the end.
  const size_t share = (positions.size() + workers - 1) / static_cast<size_t>(workers);
  std::vector<int64_t> keyDistances(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    keyDistances[i] = primary.KeyFrameDistance(positions[i]);
  }
  state->chunks =
      ChunkPositions(positions, keyDistances, kCloseGap, std::max<size_t>(1, share / 2));
  state->taken.assign(state->chunks.size(), false);
  state->untaken = state->chunks.size();
  state->cost.resize(state->chunks.size());
  size_t longestChunk = 0;
  for (size_t c = 0; c < state->chunks.size(); ++c) {
    const int64_t first = positions[state->chunks[c]];
    const int64_t distance = keyDistances[state->chunks[c]];
    const int64_t span = positions[state->ChunkEnd(c) - 1] - first;
    state->cost[c] = distance < 0 ? -1 : distance + std::max<int64_t>(0, span);
    longestChunk = std::max(longestChunk, state->ChunkEnd(c) - state->chunks[c]);
  }
  // A chunk the index does not reach may be as long as any: it is started as early as the
  // longest known one.
  const int64_t costliest = *std::max_element(state->cost.begin(), state->cost.end());
  for (int64_t& c : state->cost) {
    if (c < 0) c = costliest;
  }
  const size_t count = WorkersForChunks(plan, state->chunks.size());
  // Fewer workers than planned: those that start share the cores.
  if (count < static_cast<size_t>(workers) && state->baseThreads > 0) {
    state->baseThreads = std::max(1, state->cores / static_cast<int>(count));
  }
  for (size_t w = 0; w < count; ++w) state->workers.push_back(std::make_unique<State::Worker>());
  // Every worker but the one the loop waits for may be decoding a chunk ahead of it: room for
  // all their pictures keeps them busy, within a larger bound in bytes.
  const size_t bytes = std::max<size_t>(1, pictureBytes);
  state->maxReady = std::max({kReadyPictures * count,
                              std::min(kMaxReadyPictures, kReadyBytes / bytes),
                              std::min(count * longestChunk, kInFlightBytes / bytes)});
  state->openWorkers = count;

  State* shared = state.get();
  const FrameSource* source = &primary;
  size_t started = 0;
  for (auto& worker : state->workers) {
    State::Worker* w = worker.get();
    try {
      w->thread = std::thread([shared, w, source] {
        // Out of memory, or of threads for the decoder: the worker stops and the others (or
        // the loop) decode its frames.
        try {
          shared->Run(*w, *source);
        } catch (const std::exception&) {
          shared->GiveBack(*w);
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had (a process or memory limit): the workers started so far share the
      // chunks, and with none the loop decodes every frame itself.
      break;
    }
    ++started;
  }
  if (started == 0) return false;
  if (started < count) {
    {
      std::lock_guard lock(state->mutex);
      state->openWorkers -= count - started;
    }
    state->changed.notify_all();
  }
  state_ = std::move(state);
  return true;
}

int FramePrefetcher::Take(int64_t position, Surface& picture, int64_t* decodableEnd) {
  if (!state_) return -1;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.next >= s.positions.size() || s.positions[s.next] != position) return -1;
  const size_t index = s.next++;
  const size_t chunk = s.ChunkOf(index);
  s.changed.notify_all();  // a worker held back at this frame may go on
  // A chunk nobody took when no worker is left to take it is the loop's own.
  s.changed.wait(lock, [&] {
    return s.stop.load() || s.ready.count(index) != 0 ||
           (!s.taken[chunk] && s.openWorkers == 0);
  });
  const auto found = s.ready.find(index);
  if (found == s.ready.end()) return -1;
  const int result = found->second.result;
  if (result == 1) picture.Swap(found->second.surface);
  if (decodableEnd != nullptr) *decodableEnd = found->second.decodableEnd;
  s.ready.erase(found);  // frees the caller's previous picture
  lock.unlock();
  s.changed.notify_all();
  return result;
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

WorkerPlan PlanWorkers(int requested, int cores, size_t positions, size_t frameBytes,
                       size_t decodedFrameBytes) {
  WorkerPlan plan;
  cores = std::max(1, cores);
  int workers = std::min(requested, kMaxWorkers);
  if (workers <= 0) {
    const size_t perWorker = decodedFrameBytes * kDecodedFramesPerWorker + frameBytes;
    const size_t fit = kFrameMemoryBudget / std::max<size_t>(1, perWorker);
    workers = std::min({cores, kMaxDefaultWorkers, static_cast<int>(std::max<size_t>(2, fit))});
    plan.heldByMemory = fit < static_cast<size_t>(std::min(cores, kMaxDefaultWorkers));
  }
  if (positions < static_cast<size_t>(workers)) workers = static_cast<int>(std::max<size_t>(1, positions));
  plan.workers = workers;
  plan.cores = cores;
  // One worker keeps the decoder's own choice of threads; several share the cores.
  plan.threadsPerWorker = workers == 1 ? 0 : std::max(1, cores / workers);
  return plan;
}

size_t WorkersForChunks(const WorkerPlan& plan, size_t chunks) {
  const size_t workers = static_cast<size_t>(std::max(1, plan.workers));
  if (chunks <= workers) return std::max<size_t>(1, chunks);
  if (!plan.heldByMemory) return workers;
  const size_t rounds = (chunks + workers - 1) / workers;
  return (chunks + rounds - 1) / rounds;
}

std::vector<size_t> ChunkPositions(const std::vector<int64_t>& positions,
                                   const std::vector<int64_t>& keyDistances, int64_t closeGap,
                                   size_t maxChunk) {
  std::vector<size_t> starts;
  size_t inChunk = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const bool forward = i > 0 && positions[i] >= positions[i - 1];
    const int64_t gap = forward ? positions[i] - positions[i - 1] : 0;
    const bool known = i < keyDistances.size() && keyDistances[i] >= 0;
    bool continues = false;
    if (forward && known) {
      // Decoding on from the position before costs the gap, a seek the key distance.
      continues = keyDistances[i] >= gap;
    } else if (forward) {
      continues = gap <= closeGap && inChunk < maxChunk;
    }
    if (!continues) {
      starts.push_back(i);
      inChunk = 0;
    }
    ++inChunk;
  }
  return starts;
}
