#include "app/decode_schedule.h"

#include <algorithm>

#include "imaging/media_time.h"
#include "source/address_limit.h"
#include "source/decoder_threads.h"

namespace {

// Workers when the count is left to the run: one a core up to this many. Each holds a decoder,
// a frame and its share of the waiting pictures, so the cap bounds memory on large machines.
constexpr int kMaxDefaultWorkers = 16;
// Each worker holds an open file and a decoder: a count asked for is held to this.
constexpr int kMaxWorkers = 64;
// What a worker holds in frames: its decoder keeps its reference pictures, those under way on
// its frame threads and those shown, about ten decoded frames at the stream's own sample size
// (measured: 31 in three 4K HEVC decoders of two or three threads). The worker converts and
// scales them in bands of rows, so it holds no converted frame of 32-bit pixels beside them
// (only a frame that is turned or of another size than the open's is converted whole).
constexpr size_t kDecodedFramesPerWorker = 10;


// Positions at most this far apart (2 s of media time) are decoded forward by one worker.
constexpr int64_t kCloseGap = 2 * kMediaTimePerSecond;

// Pictures that may wait for the loop: this many per worker, or as many as fit in
// kReadyBytes when that is more. Pictures are usually cells far smaller than a frame, and the
// more may wait, the further ahead the workers may choose the long decodes to start first.
constexpr size_t kReadyPictures = 2;
constexpr size_t kReadyBytes = size_t{64} << 20;
constexpr size_t kMaxReadyPictures = 256;  // bounds the search for the costliest chunk
// What the pictures of the chunks under way may hold at most.
constexpr size_t kInFlightBytes = size_t{256} << 20;

// A running chunk expected to end within this share of the time a chunk being taken needs
// counts as ending now: its cores are free to share among the chunks left.
constexpr double kEndingShare = 0.5;

}  // namespace

namespace {

// Holds the plan to addressBudget: the workers, each with its thread and frames on a decoder of
// its own thread; what is left holds their further decoder threads (MostThreads).
void FitAddressBudget(WorkerPlan& plan, size_t perWorker, size_t decodedFrameBytes,
                      uint64_t addressBudget) {
  plan.addressBudget = addressBudget;
  plan.workerAddressBytes = uint64_t{perWorker} + kThreadAddressBytes;
  plan.threadAddressBytes =
      kThreadAddressBytes + uint64_t{decodedFrameBytes} * kPicturesPerDecoderThread;
  const auto fit = static_cast<int>(
      std::clamp<uint64_t>(addressBudget / plan.workerAddressBytes, 1, kMaxWorkers));
  if (fit < plan.workers) {
    plan.workers = fit;
    plan.heldByMemory = true;
  }
}

}  // namespace

WorkerPlan PlanWorkers(int requested, int cores, size_t positions, size_t decodedFrameBytes,
                       uint64_t memoryBudget, uint64_t addressBudget) {
  WorkerPlan plan;
  cores = std::max(1, cores);
  int workers = std::min(requested, kMaxWorkers);
  const size_t perWorker = decodedFrameBytes * kDecodedFramesPerWorker;
  if (workers <= 0) {
    const auto fit = static_cast<size_t>(
        std::min<uint64_t>(memoryBudget / std::max<size_t>(1, perWorker), kMaxWorkers));
    // Two at least while one fits; when not even one fits (huge pictures), one alone.
    const size_t fitting = fit == 0 ? 1 : std::max<size_t>(2, fit);
    workers = std::min({cores, kMaxDefaultWorkers, static_cast<int>(fitting)});
    plan.heldByMemory = fit < static_cast<size_t>(std::min(cores, kMaxDefaultWorkers));
  }
  if (positions < static_cast<size_t>(workers)) workers = static_cast<int>(std::max<size_t>(1, positions));
  plan.workers = workers;
  plan.cores = cores;
  if (addressBudget > 0) FitAddressBudget(plan, perWorker, decodedFrameBytes, addressBudget);
  // One worker keeps the decoder's own choice of threads, held when it is opened; several share
  // the cores.
  plan.threadsPerWorker = plan.workers == 1 ? 0 : std::max(1, cores / plan.workers);
  const int most = plan.workers == 1 ? 0 : MostThreads(plan, static_cast<size_t>(plan.workers));
  if (most > 0) plan.threadsPerWorker = std::min(plan.threadsPerWorker, most);
  return plan;
}

size_t WorkersForChunks(const WorkerPlan& plan, size_t chunks) {
  const size_t workers = static_cast<size_t>(std::max(1, plan.workers));
  if (chunks <= workers) return std::max<size_t>(1, chunks);
  if (!plan.heldByMemory) return workers;
  const size_t rounds = (chunks + workers - 1) / workers;
  return (chunks + rounds - 1) / rounds;
}

int BaseThreads(const WorkerPlan& plan, size_t started) {
  if (started == 0 || started >= static_cast<size_t>(plan.workers) || plan.threadsPerWorker <= 0) {
    return plan.threadsPerWorker;
  }
  return std::max(1, std::max(1, plan.cores) / static_cast<int>(started));
}

int MostThreads(const WorkerPlan& plan, size_t started) {
  if (plan.addressBudget == 0 || started == 0) return 0;
  const uint64_t used = plan.workerAddressBytes * started;
  const uint64_t left = plan.addressBudget > used ? plan.addressBudget - used : 0;
  const uint64_t each = left / std::max<uint64_t>(1, plan.threadAddressBytes) / started;
  // A decoder of more than one thread starts that many threads of its own.
  return each < 2 ? 1 : static_cast<int>(std::min<uint64_t>(each, kMaxWorkers));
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

size_t ChunkTable::Of(size_t index) const {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), index) -
                             starts.begin()) - 1;
}

size_t ChunkTable::Longest() const {
  size_t longest = 0;
  for (size_t c = 0; c < Count(); ++c) longest = std::max(longest, Length(c));
  return longest;
}

ChunkTable PlanChunks(const std::vector<int64_t>& positions,
                      const std::vector<int64_t>& keyDistances, int workers) {
  ChunkTable table;
  table.positions = positions.size();
  if (positions.empty()) return table;
  const size_t count = static_cast<size_t>(std::max(1, workers));
  const size_t share = (positions.size() + count - 1) / count;
  table.starts = ChunkPositions(positions, keyDistances, kCloseGap, std::max<size_t>(1, share / 2));
  table.cost.resize(table.Count());
  for (size_t c = 0; c < table.Count(); ++c) {
    const size_t first = table.starts[c];
    const int64_t distance = first < keyDistances.size() ? keyDistances[first] : -1;
    const int64_t span = positions[table.End(c) - 1] - positions[first];
    table.cost[c] = distance < 0 ? -1 : distance + std::max<int64_t>(0, span);
  }
  // A chunk the index does not reach may be as long as any: it is started as early as the
  // longest known one.
  const int64_t costliest = *std::max_element(table.cost.begin(), table.cost.end());
  for (int64_t& c : table.cost) {
    if (c < 0) c = costliest;
  }
  return table;
}

size_t ReadyLimit(size_t workers, size_t longestChunk, size_t pictureBytes) {
  // Every worker but the one the loop waits for may be decoding a chunk ahead of it: room for
  // all their pictures keeps them busy, within a larger bound in bytes.
  const size_t bytes = std::max<size_t>(1, pictureBytes);
  return std::max({kReadyPictures * workers, std::min(kMaxReadyPictures, kReadyBytes / bytes),
                   std::min(workers * longestChunk, kInFlightBytes / bytes)});
}

size_t ChooseChunk(const ChunkTable& chunks, const ChunkQueue& queue) {
  const std::vector<bool>& taken = *queue.taken;
  if (queue.ready >= queue.maxReady) return queue.head;
  size_t best = queue.head;
  for (size_t c = queue.head + 1; c < chunks.Count() && chunks.End(c) <= queue.next + queue.maxReady;
       ++c) {
    if (taken[c] || chunks.cost[c] <= chunks.cost[best]) continue;
    if (queue.ready + queue.outOfTurnLeft + chunks.Length(c) <= queue.maxReady) best = c;
  }
  return best;
}

void ChunkPace::Record(int64_t chunkCost, int threads, double chunkSeconds) {
  if (threads > 1 || chunkCost <= 0) return;
  seconds += chunkSeconds;
  cost += static_cast<double>(chunkCost);
}

namespace {

int ChooseUnboundThreads(const ThreadChoice& choice) {
  const int base = choice.baseThreads;
  if (base <= 0) return base;
  const double perCost = choice.secondsPerCost;
  const double needed =
      perCost < 0 || choice.chunkCost < 0 ? -1 : static_cast<double>(choice.chunkCost) * perCost;
  int held = 0;
  size_t freeWorkers = choice.openWorkers;
  for (const ChunkUnderWay& other : *choice.others) {
    if (needed >= 0 && other.threads <= 1 && other.cost >= 0) {
      const double remaining = static_cast<double>(other.cost) * perCost - other.elapsedSeconds;
      if (remaining < kEndingShare * needed) continue;  // ending now
    }
    held += std::max(1, other.threads);
    --freeWorkers;
  }
  const size_t takers = choice.untaken + 1;  // this chunk and those nobody took yet
  if (takers >= freeWorkers) {
    const int64_t spare =
        int64_t{choice.cores} - held - int64_t{base} * static_cast<int64_t>(freeWorkers);
    return spare > 0 ? base + 1 : base;
  }
  const int freeCores = std::max(0, choice.cores - held);
  const int share = static_cast<int>((static_cast<size_t>(freeCores) + takers - 1) / takers);
  return std::max(base, share);
}

}  // namespace

int ChooseThreads(const ThreadChoice& choice) {
  const int threads = ChooseUnboundThreads(choice);
  return choice.mostThreads > 0 && threads > 0 ? std::min(threads, choice.mostThreads) : threads;
}
