// How the frames of a run are shared among the workers that decode ahead of the capture loop:
// how many workers, how many decoder threads each, which positions go together, which chunk a
// free worker takes next and with how many threads. Pure arithmetic on counts, sizes, times
// and costs; the threads that act on it are app/frame_prefetcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How many workers and decoder threads a run uses: `requested` workers (at most 64), or when it
// is 0 one a core, at most 16 and as many as fit memoryBudget bytes with their decoders' frames
// (decodedFrameBytes each, the stream's own; no converted frame is counted, as the workers
// convert in bands of rows and hold none); never more than there are positions; decoder threads
// so that workers x threads fits the cores.
// Under a limit of the process's own (addressBudget bytes of the address space or data; 0:
// none), where going past it fails allocations inside the decoders, even a count asked for is
// held to what fits it with what each thread reserves (kThreadAddressBytes), and so are the
// decoder threads of each worker (MostThreads).
struct WorkerPlan {
  int workers = 1;
  int threadsPerWorker = 0;
  int cores = 1;  // the cores they share
  bool heldByMemory = false;  // the budget allowed fewer workers than cores
  uint64_t addressBudget = 0;  // 0: no limit of the process's own
  uint64_t workerAddressBytes = 0;  // what a worker takes of it on a decoder of its own thread
  uint64_t threadAddressBytes = 0;  // and each further decoder thread
};
WorkerPlan PlanWorkers(int requested, int cores, size_t positions, size_t decodedFrameBytes,
                       uint64_t memoryBudget, uint64_t addressBudget = 0);

// How many workers start for chunks: plan.workers, or fewer when there are fewer chunks. When
// the memory held the plan below a worker a core, only as many start as end the chunks in as
// many rounds of one chunk a worker as plan.workers would, each with more decoder threads:
// six chunks take two rounds on four workers or on three, and three hold less.
size_t WorkersForChunks(const WorkerPlan& plan, size_t chunks);

// Each started worker's decoder threads when the chunks outnumber the free workers: the plan's,
// or when fewer than planned start, an even share of the cores among those that do.
int BaseThreads(const WorkerPlan& plan, size_t started);

// The most decoder threads each of the started workers may take within the plan's address
// budget (at least 1); 0 when there is no such budget.
int MostThreads(const WorkerPlan& plan, size_t started);

// Cuts positions into chunks for the workers. Where the key frame before position i is known
// (keyDistances[i], its distance from that key frame; -1 or no entry when not known), i joins
// the chunk of the position before it exactly when no key frame lies between the two: decoding
// on then costs less than the seek, and a chunk split there decodes no sooner, since its second
// part decodes from the same key frame. Elsewhere a new chunk starts where the gap to the
// previous position exceeds closeGap, or when a chunk holds maxChunk positions. A position
// before the one it follows always starts a chunk. Returns the index of each chunk's first
// position.
std::vector<size_t> ChunkPositions(const std::vector<int64_t>& positions,
                                   const std::vector<int64_t>& keyDistances, int64_t closeGap,
                                   size_t maxChunk);

// The chunks of a run's positions and what each costs to decode: the media time from the key
// frame before its first position to its last position. A chunk whose key frame is not known
// may be as long as any and costs as much as the costliest known one (-1, not known, when none is).
struct ChunkTable {
  std::vector<size_t> starts;  // the index of each chunk's first position
  std::vector<int64_t> cost;
  size_t positions = 0;

  size_t Count() const { return starts.size(); }
  size_t End(size_t chunk) const {
    return chunk + 1 < starts.size() ? starts[chunk + 1] : positions;
  }
  size_t Length(size_t chunk) const { return End(chunk) - starts[chunk]; }
  // The chunk that holds the position of this index.
  size_t Of(size_t index) const;
  size_t Longest() const;
};

// Chunks of close positions (those at most 2 s apart go together where the index does not
// tell), each at most half of an even share among the workers, so that the workers can even
// out their load at the end.
ChunkTable PlanChunks(const std::vector<int64_t>& positions,
                      const std::vector<int64_t>& keyDistances, int workers);

// Pictures that may wait for the loop with this many workers, chunks of at most longestChunk
// positions and pictures of about pictureBytes each: room for every worker's chunk under way,
// within bounds in bytes, and never fewer than two a worker.
size_t ReadyLimit(size_t workers, size_t longestChunk, size_t pictureBytes);

// Where the chunks stand when a free worker chooses one. taken holds, of each chunk, whether a
// worker took it; head is the first chunk nobody took, next the index of the position the loop
// takes next, ready the pictures waiting for the loop, outOfTurnLeft the pictures still to come
// of the chunks taken out of turn, maxReady the pictures that may wait.
struct ChunkQueue {
  const std::vector<bool>* taken = nullptr;
  size_t head = 0;
  size_t next = 0;
  size_t ready = 0;
  size_t outOfTurnLeft = 0;
  size_t maxReady = 0;
};

// The chunk a free worker takes: the first one nobody took when the waiting pictures are at
// their limit; otherwise the costliest of those whose pictures could wait within the limit, so
// that the chunks decoded last are short ones and no worker is left alone with a long one at
// the end. The loop may wait for the first chunk meanwhile; what counts is when the last
// picture is ready. A chunk is taken out of turn only when all its pictures fit within the
// limit beside those waiting and those still to come out of turn: its worker then never
// waits for room, so it never holds a worker up while the loop waits for another chunk.
size_t ChooseChunk(const ChunkTable& chunks, const ChunkQueue& queue);

// How long chunks take: the seconds and the cost of those decoded on one thread so far.
struct ChunkPace {
  double seconds = 0;
  double cost = 0;

  void Record(int64_t chunkCost, int threads, double chunkSeconds);
  // Seconds a unit of cost takes; -1 before any chunk told.
  double SecondsPerCost() const { return cost > 0 ? seconds / cost : -1; }
};

// A chunk another worker decodes: its cost, its decoder threads and how long it has run.
struct ChunkUnderWay {
  int64_t cost = 0;
  int threads = 0;
  double elapsedSeconds = 0;
};

// What a worker choosing the decoder threads for a chunk knows: the base count, the cores of
// the run, the chunk's cost, the pace so far, the chunks the other workers decode, the workers
// that are open (this one included) and the chunks nobody took besides this one.
struct ThreadChoice {
  int baseThreads = 0;
  int cores = 1;
  int64_t chunkCost = 0;
  double secondsPerCost = -1;
  const std::vector<ChunkUnderWay>* others = nullptr;
  size_t openWorkers = 1;
  size_t untaken = 0;
  int mostThreads = 0;  // 0: no bound
};

// The decoder threads for a chunk a worker takes: while there are chunks left for every free
// worker, the base count, and one more while the cores that the base counts leave over are not
// all held (the cores do not divide evenly among the workers). Past that, at the end, the
// chunks left share the cores that the chunks under way do not hold, so that the cores falling
// idle decode the last chains. A chunk under way on one thread that is expected to end soon, by
// the pace of the chunks done so far, holds its core no longer. A base count of 0 (the
// decoder's own choice) stays 0; no count exceeds mostThreads when that is set.
int ChooseThreads(const ThreadChoice& choice);
