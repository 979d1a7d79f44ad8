#include "app/frame_prefetcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/parallel_for.h"
#include "source/frame_source.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  bool grabbed = false;  // false: the grab failed
  FramePrefetcher::GrabFacts facts;
  Surface surface;
};

}  // namespace

struct FramePrefetcher::State {
  struct Worker {
    FrameSource source;
    Surface frame;  // each frame as decoded, before it is made into a picture (with a band
                    // maker, only once a frame does not fit bands)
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
  ChunkTable chunks;
  std::vector<std::unique_ptr<Worker>> workers;
  int32_t width = 0;
  int32_t height = 0;
  int cores = 1;
  int baseThreads = 0;  // each worker's decoder threads when the chunks outnumber the workers
  int mostThreads = 0;  // the most a worker's decoder may take; 0: no bound
  size_t maxReady = 0;  // pictures that may wait for the loop
  PictureMaker makePicture;
  CellGrabber grabber;  // when set, grabs and makes each position's picture
  BandPictureMaker bandMaker;  // without a grabber, makes the pictures of frames that fit bands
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
  ChunkPace pace;  // how long the chunks done so far took
  std::vector<ChunkUnderWay> underWay;  // ChooseThreads' room for the other workers' chunks

  size_t ChooseChunk() const;
  int ChooseThreads(const Worker& self, size_t chunk, Clock::time_point now);
  void Finish(Worker& worker, Clock::time_point now);
  bool Reopen(Worker& worker, const FrameSource& primary, int threads);
  bool TakeChunk(Worker& worker, size_t& chunk, int& threads);
  void GiveBack(Worker& worker);
  bool DecodeChunk(Worker& worker, size_t chunk);
  bool GrabAndMake(Worker& worker, int64_t position, int64_t nextPosition, Surface& made);
  void Run(Worker& worker, const FrameSource& primary);
};

size_t FramePrefetcher::State::ChooseChunk() const {
  return ::ChooseChunk(chunks, ChunkQueue{&taken, head, next, ready.size(), outOfTurnLeft, maxReady});
}

// The other workers' chunks under way are told to the policy as their costs, threads and times.
int FramePrefetcher::State::ChooseThreads(const Worker& self, size_t chunk,
                                          Clock::time_point now) {
  // Room for every worker was made at the start: a worker choosing under the lock, with its
  // chunk marked taken, must not fail for memory.
  std::vector<ChunkUnderWay>& others = underWay;
  others.clear();
  for (const auto& w : workers) {
    if (w.get() == &self || w->chunk < 0) continue;
    others.push_back({chunks.cost[static_cast<size_t>(w->chunk)], w->chunkThreads,
                      std::chrono::duration<double>(now - w->began).count()});
  }
  ThreadChoice choice;
  choice.baseThreads = baseThreads;
  choice.cores = cores;
  choice.chunkCost = chunks.cost[chunk];
  choice.secondsPerCost = pace.SecondsPerCost();
  choice.others = &others;
  choice.openWorkers = openWorkers;
  choice.untaken = untaken;
  choice.mostThreads = mostThreads;
  return ::ChooseThreads(choice);
}

// Records the end of the worker's chunk: one decoded on one thread tells how long a chunk takes.
void FramePrefetcher::State::Finish(Worker& worker, Clock::time_point now) {
  if (worker.chunk < 0) return;
  pace.Record(chunks.cost[static_cast<size_t>(worker.chunk)], worker.chunkThreads,
              std::chrono::duration<double>(now - worker.began).count());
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
  worker.source.SetRowRunner(ThreadRowRunner(), cores);
  // A grabber makes the frame itself when it needs one.
  const bool wholeFrames = !grabber && !bandMaker;
  if ((wholeFrames && !worker.frame.Create(width, height, 32, nullptr)) ||
      worker.source.OpenAlongside(primary) == 0) {
    {
      std::lock_guard lock(mutex);
      --openWorkers;  // the chunks are left to the others, or to the loop itself
    }
    changed.notify_all();
    return;
  }
  for (;;) {
    size_t chunk = 0;
    int threads = 0;
    if (!TakeChunk(worker, chunk, threads)) {
      // Closing a decoder takes a while: each worker closes its own as soon as it is done.
      worker.source.Release();
      worker.frame.Release();
      return;
    }
    if (threads == worker.threads) threads = -1;  // no new decoder needed
    if (threads >= 0 && !Reopen(worker, primary, threads)) {
      // The video cannot be opened again: the chunk goes back to the others, or to the loop.
      GiveBack(worker);
      return;
    }
    if (!DecodeChunk(worker, chunk)) return;
  }
}

// Waits until the worker may take a chunk, and takes one with its decoder threads; false when
// the run stops or every chunk is taken.
bool FramePrefetcher::State::TakeChunk(Worker& worker, size_t& chunk, int& threads) {
  std::unique_lock lock(mutex);
  Finish(worker, Clock::now());
  changed.wait(lock, [&] {
    return stop.load() || head >= chunks.Count() || ready.size() < maxReady ||
           chunks.starts[head] <= next;
  });
  if (stop.load() || head >= chunks.Count()) return false;
  chunk = ChooseChunk();
  const bool outOfTurn = chunk != head;
  taken[chunk] = true;
  --untaken;
  while (head < chunks.Count() && taken[head]) ++head;
  const Clock::time_point now = Clock::now();
  threads = ChooseThreads(worker, chunk, now);
  worker.chunk = static_cast<ptrdiff_t>(chunk);
  worker.began = now;
  worker.chunkThreads = threads;
  worker.outOfTurn = outOfTurn;
  if (outOfTurn) outOfTurnLeft += chunks.Length(chunk);
  worker.owed = chunks.Length(chunk);
  return true;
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

// Grabs the frames of the chunk in turn and leaves each picture for the loop; false when the
// run stopped meanwhile.
bool FramePrefetcher::State::DecodeChunk(Worker& worker, size_t chunk) {
  const size_t begin = chunks.starts[chunk];
  const size_t end = chunks.End(chunk);
  // The plain rule grabs exactly the chunk's positions: the frames between that none of them
  // shows and nothing refers to need not be decoded. The pick rules look at other frames.
  if (!grabber) {
    worker.source.PlanGrabs(std::vector<int64_t>(positions.begin() + static_cast<ptrdiff_t>(begin),
                                                 positions.begin() + static_cast<ptrdiff_t>(end)));
  }
  for (size_t index = begin; index < end; ++index) {
    if (index != begin && !worker.outOfTurn) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stop.load() || ready.size() < maxReady || index <= next; });
      if (stop.load()) return false;
    }
    // Past a chunk's last position the worker seeks; the plan's next position tells whether
    // that seek lands beyond this frame, as it does for any chunk after it in a forward walk.
    const int64_t nextPosition =
        index + 1 < positions.size() ? positions[index + 1] : FrameSource::kNoNextGrab;
    Surface made;
    GrabFacts facts;
    bool grabbed = false;
    if (grabber) {
      grabbed = grabber(worker.source, worker.frame, positions[index], nextPosition,
                        made, facts.shownTime, facts.moved);
    } else {
      grabbed = GrabAndMake(worker, positions[index], nextPosition, made);
      facts.shownTime = worker.source.ShownFrameTime();
    }
    if (stop.load()) return false;
    facts.decodableEnd = worker.source.DecodableEnd();
    {
      std::lock_guard lock(mutex);
      Picture& slot = ready[index];
      if (worker.outOfTurn) --outOfTurnLeft;
      --worker.owed;
      slot.grabbed = grabbed;
      slot.facts = facts;
      slot.surface.Swap(made);
    }
    changed.notify_all();
  }
  return true;
}

// Grabs the frame at position and makes its picture: in bands when it fits them, else through
// the whole frame. False when the frame could not be had or converted.
bool FramePrefetcher::State::GrabAndMake(Worker& worker, int64_t position, int64_t nextPosition,
                                         Surface& made) {
  if (worker.source.FindFrame(position, nextPosition) == 0) return false;
  if (bandMaker && worker.source.FoundFitsBands()) {
    const BandMade result = bandMaker(worker.source, made);
    if (result != BandMade::Whole) return result == BandMade::Made;
  }
  if (worker.frame.IsEmpty() && !worker.frame.Create(width, height, 32, nullptr)) return false;
  if (worker.source.WriteFound(worker.frame.bits()) == 0) return false;
  makePicture(worker.frame, made);
  return true;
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
  state->positions = positions;
  state->width = width;
  state->height = height;
  state->makePicture = std::move(makePicture);
  state->grabber = grabber_;
  state->bandMaker = bandMaker_;

  std::vector<int64_t> keyDistances(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    keyDistances[i] = primary.KeyFrameDistance(positions[i]);
  }
  state->chunks = PlanChunks(positions, keyDistances, workers);
  state->taken.assign(state->chunks.Count(), false);
  state->untaken = state->chunks.Count();
  const size_t count = WorkersForChunks(plan, state->chunks.Count());
  state->baseThreads = BaseThreads(plan, count);
  state->mostThreads = MostThreads(plan, count);
  if (state->mostThreads > 0) state->baseThreads = std::min(state->baseThreads, state->mostThreads);
  for (size_t w = 0; w < count; ++w) state->workers.push_back(std::make_unique<State::Worker>());
  state->underWay.reserve(count);
  state->maxReady = ReadyLimit(count, state->chunks.Longest(), pictureBytes);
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

FramePrefetcher::Taken FramePrefetcher::Take(int64_t position, Surface& picture,
                                             GrabFacts* facts) {
  if (!state_) return Taken::NotPlanned;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.next >= s.positions.size() || s.positions[s.next] != position) return Taken::NotPlanned;
  const size_t index = s.next++;
  const size_t chunk = s.chunks.Of(index);
  s.changed.notify_all();  // a worker held back at this frame may go on
  // A chunk nobody took when no worker is left to take it is the loop's own.
  s.changed.wait(lock, [&] {
    return s.stop.load() || s.ready.count(index) != 0 ||
           (!s.taken[chunk] && s.openWorkers == 0);
  });
  const auto found = s.ready.find(index);
  if (found == s.ready.end()) return Taken::NotPlanned;
  const Taken result = found->second.grabbed ? Taken::Picture : Taken::Failed;
  if (result == Taken::Picture) picture.Swap(found->second.surface);
  if (facts != nullptr) *facts = found->second.facts;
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
