#include "app/decode_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(DecodeSchedule, WorkersShareTheCoresAndTheMemory) {
  // Decoded frames at 4:2:0, 8 and 10 bits.
  constexpr size_t hd8 = 1920 * 1080 * 3 / 2;
  constexpr size_t uhd8 = 3840 * 2160 * 3 / 2;
  constexpr size_t uhd10 = 3840 * 2160 * 3;
  constexpr uint64_t gib = uint64_t{1} << 30;
  const struct {
    int requested, cores;
    size_t positions, decodedBytes;
    uint64_t budget;
    int workers, threads;
  } cases[] = {
      {0, 2, 15, hd8, gib, 2, 1},       {0, 32, 15, hd8, gib, 15, 2},
      {0, 32, 40, hd8, gib, 16, 2},     {0, 1, 15, hd8, gib, 1, 0},
      {3, 8, 15, hd8, gib, 3, 2},       {4, 2, 15, hd8, gib, 4, 1},
      {0, 8, 1, hd8, gib, 1, 0},        {0, 8, 3, hd8, gib, 3, 2},
      {1, 8, 15, hd8, gib, 1, 0},       {0, 16, 15, uhd10, gib, 4, 4},
      {0, 16, 15, uhd8, gib, 8, 2},    {8, 16, 15, uhd10, gib, 8, 2},
      {1000, 8, 5000, hd8, gib, 64, 1},
      // Pictures so large (16384 x 8192) that not even one worker fits: one alone.
      {0, 16, 15, size_t{16384} * 8192 * 3 / 2, gib, 1, 0},
      // A large machine's budget runs 4K 10-bit a worker a core; one that holds none, one.
      {0, 15, 15, uhd10, 10 * gib, 15, 1}, {0, 7, 15, uhd10, 10 * gib, 7, 1},
      {0, 16, 15, uhd10, 0, 1, 0},         {0, 16, 15, hd8, ~uint64_t{0}, 15, 1},
  };
  for (const auto& c : cases) {
    const WorkerPlan plan =
        PlanWorkers(c.requested, c.cores, c.positions, c.decodedBytes, c.budget);
    EXPECT_EQ(plan.workers, c.workers) << c.requested << " " << c.cores << " " << c.decodedBytes
                                       << " " << c.budget;
    EXPECT_EQ(plan.threadsPerWorker, c.threads) << c.requested << " " << c.cores;
  }
  // The budget, not the cores, holds 4K 10-bit to four workers in 1 GiB; a count asked for is
  // as asked.
  EXPECT_TRUE(PlanWorkers(0, 16, 15, uhd10, gib).heldByMemory);
  EXPECT_FALSE(PlanWorkers(0, 16, 15, uhd10, 10 * gib).heldByMemory);
  EXPECT_FALSE(PlanWorkers(0, 16, 15, hd8, gib).heldByMemory);
  EXPECT_FALSE(PlanWorkers(2, 16, 15, uhd10, gib).heldByMemory);
}

// Under a limit of the process's own each worker's thread and its decoder's further threads
// count at what they reserve, and even a count asked for is held to it.
TEST(DecodeSchedule, AProcessLimitHoldsTheWorkersAndTheirThreads) {
  constexpr size_t tiny8 = 160 * 120 * 3 / 2;
  constexpr size_t hd8 = 1920 * 1080 * 3 / 2;
  constexpr uint64_t mib = uint64_t{1} << 20;
  constexpr uint64_t plenty = uint64_t{1} << 40;
  const struct {
    int requested, cores;
    size_t decodedBytes;
    uint64_t addressBudget;
    int workers, threads, most;
  } cases[] = {
      {0, 16, tiny8, 0, 15, 1, 0},            // no limit
      {0, 16, tiny8, 100 * mib, 1, 0, 0},     // room for one worker: the decoder's choice
      {8, 16, tiny8, 300 * mib, 4, 1, 1},     // asked for 8, room for 4 on a thread each
      {0, 4, tiny8, 1024 * mib, 4, 1, 2},     // room for a second thread each
      {0, 16, hd8, 1024 * mib, 10, 1, 1},
      {0, 16, hd8, 8192 * mib, 15, 1, 5},
  };
  for (const auto& c : cases) {
    const WorkerPlan plan = PlanWorkers(c.requested, c.cores, 15, c.decodedBytes,
                                        plenty, c.addressBudget);
    EXPECT_EQ(plan.workers, c.workers) << c.requested << " " << c.addressBudget;
    EXPECT_EQ(plan.threadsPerWorker, c.threads) << c.requested << " " << c.addressBudget;
    const int most = plan.workers == 1 ? 0 : MostThreads(plan, static_cast<size_t>(plan.workers));
    EXPECT_EQ(most, c.most) << c.requested << " " << c.addressBudget;
  }
  // Fewer workers started than planned (fewer chunks) leave more room to each one's threads.
  const WorkerPlan hdPlan = PlanWorkers(0, 16, 15, hd8, plenty, 8192 * mib);
  EXPECT_EQ(MostThreads(hdPlan, 5), 18);
  EXPECT_EQ(MostThreads(PlanWorkers(0, 16, 15, hd8, plenty, 0), 5), 0);
}

TEST(DecodeSchedule, WorkersHeldByMemoryAreAsFewAsEndTheChunksAsSoon) {
  WorkerPlan plan;
  plan.workers = 4;
  plan.cores = 7;
  const struct {
    size_t chunks, free, held;
  } cases[] = {{1, 1, 1}, {3, 3, 3}, {4, 4, 4},   {5, 4, 3},
               {6, 4, 3}, {9, 4, 3}, {13, 4, 4}, {15, 4, 4}};
  for (const auto& c : cases) {
    plan.heldByMemory = false;
    EXPECT_EQ(WorkersForChunks(plan, c.chunks), c.free) << c.chunks;
    plan.heldByMemory = true;
    EXPECT_EQ(WorkersForChunks(plan, c.chunks), c.held) << c.chunks;
  }
}

TEST(DecodeSchedule, ChunksKeepClosePositionsTogether) {
  const std::vector<int64_t> positions = {0, 10, 20, 1000, 1010, 1020, 1030, 5000};
  EXPECT_EQ(ChunkPositions(positions, {}, 100, 10), (std::vector<size_t>{0, 3, 7}));
  EXPECT_EQ(ChunkPositions(positions, {}, 100, 2), (std::vector<size_t>{0, 2, 3, 5, 7}));
  EXPECT_EQ(ChunkPositions({}, {}, 100, 2), (std::vector<size_t>{}));
  // A key frame between close positions starts a chunk there: 1020 lies 5 past one, 1010 lies
  // exactly its gap past one (a key frame at 1000, its neighbour) and 10 is not known.
  const std::vector<int64_t> keys = {0, -1, 20, 0, 10, 5, 15, 0};
  EXPECT_EQ(ChunkPositions(positions, keys, 100, 10), (std::vector<size_t>{0, 3, 5, 7}));
  // Positions between the same two key frames stay together however far apart and however
  // many: a worker decodes the group once, forward.
  EXPECT_EQ(ChunkPositions({0, 500, 1000, 1500}, {0, 500, 1000, 200}, 100, 2),
            (std::vector<size_t>{0, 3}));
}

TEST(DecodeSchedule, ChunksCostTheirDecodeFromTheKeyFrame) {
  constexpr int64_t s = 10000000;  // a second of media time
  const std::vector<int64_t> positions{0, 1 * s, 2 * s, 60 * s, 61 * s};
  // The index reaches the first three positions, one key frame before them all.
  const std::vector<int64_t> keys{0, 1 * s, 2 * s, -1, -1};
  const ChunkTable one = PlanChunks(positions, keys, 1);
  EXPECT_EQ(one.starts, (std::vector<size_t>{0, 3}));
  // The chunk past the index costs as much as the costliest known one.
  EXPECT_EQ(one.cost, (std::vector<int64_t>{2 * s, 2 * s}));
  EXPECT_EQ(one.Longest(), 3u);
  EXPECT_EQ(one.Of(2), 0u);
  EXPECT_EQ(one.Of(4), 1u);
  EXPECT_EQ(one.End(1), 5u);
  // More workers, smaller chunks where the index does not tell: half an even share at most.
  EXPECT_EQ(PlanChunks(positions, keys, 4).starts, (std::vector<size_t>{0, 3, 4}));
  // Nothing known: nothing costs more than anything else.
  EXPECT_EQ(PlanChunks(positions, {}, 1).cost, (std::vector<int64_t>{-1, -1, -1}));
  EXPECT_EQ(PlanChunks({}, {}, 4).Count(), 0u);
}

TEST(DecodeSchedule, WaitingPicturesAreBoundedInNumberAndBytes) {
  const struct {
    size_t workers, longest, bytes, limit;
  } cases[] = {
      {4, 3, size_t{1} << 30, 8},   // huge pictures: two a worker
      {4, 3, size_t{1} << 20, 64},  // 64 MB of them
      {4, 3, 100, 256},             // tiny ones: the search's bound
      {16, 100, 102400, 1600},      // every worker's chunk under way, within 256 MB
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadyLimit(c.workers, c.longest, c.bytes), c.limit) << c.workers << " " << c.bytes;
  }
  WorkerPlan plan{4, 2, 8};
  EXPECT_EQ(BaseThreads(plan, 4), 2);
  EXPECT_EQ(BaseThreads(plan, 3), 2);
  EXPECT_EQ(BaseThreads(plan, 2), 4);
  EXPECT_EQ(BaseThreads(plan, 1), 8);
  plan.threadsPerWorker = 0;  // the decoder's own choice stays
  EXPECT_EQ(BaseThreads(plan, 1), 0);
}

TEST(DecodeSchedule, FreeWorkersTakeTheCostliestChunkThatFitsTheRoom) {
  ChunkTable chunks;
  chunks.starts = {0, 2, 3, 6};
  chunks.cost = {10, 50, 30, 20};
  chunks.positions = 8;
  std::vector<bool> none(4, false);
  std::vector<bool> second(4, false);
  second[1] = true;
  const struct {
    const std::vector<bool>* taken;
    size_t head, next, ready, outOfTurnLeft, maxReady, chosen;
  } cases[] = {
      {&none, 0, 0, 0, 0, 8, 1},    // the costliest
      {&none, 0, 0, 8, 0, 8, 0},    // the room is full: the first nobody took
      {&none, 0, 0, 0, 0, 2, 0},    // the others' pictures could not wait
      {&second, 0, 0, 0, 0, 8, 2},  // the costliest nobody took
      {&none, 0, 0, 0, 6, 8, 1},    // room beside those still to come out of turn
      {&none, 0, 0, 1, 7, 8, 0},    // none
  };
  for (const auto& c : cases) {
    const ChunkQueue queue{c.taken, c.head, c.next, c.ready, c.outOfTurnLeft, c.maxReady};
    EXPECT_EQ(ChooseChunk(chunks, queue), c.chosen)
        << c.ready << " " << c.outOfTurnLeft << " " << c.maxReady;
  }
}

TEST(DecodeSchedule, LastChunksShareTheCoresThatFallIdle) {
  const std::vector<ChunkUnderWay> idle;
  const std::vector<ChunkUnderWay> threeOnTwo(3, ChunkUnderWay{100, 2, 0});
  const std::vector<ChunkUnderWay> oneBusy{{100, 1, 0}};
  const std::vector<ChunkUnderWay> oneEnding{{100, 1, 0.8}};
  const struct {
    int base, cores;
    double secondsPerCost;
    const std::vector<ChunkUnderWay>* others;
    size_t open, untaken;
    int threads;
  } cases[] = {
      {0, 8, -1, &idle, 4, 10, 0},         // the decoder's own choice
      {1, 8, -1, &idle, 4, 10, 2},         // cores left over by the base counts
      {2, 8, -1, &threeOnTwo, 4, 5, 2},    // every core held
      {1, 8, -1, &oneBusy, 4, 0, 7},       // the last chunk: the cores nobody holds
      {1, 8, 0.01, &oneBusy, 2, 0, 2},     // the other chunk runs on
      {1, 8, 0.01, &oneEnding, 2, 0, 8},   // the other chunk ends now: its core too
  };
  for (const auto& c : cases) {
    ThreadChoice choice;
    choice.baseThreads = c.base;
    choice.cores = c.cores;
    choice.chunkCost = 100;
    choice.secondsPerCost = c.secondsPerCost;
    choice.others = c.others;
    choice.openWorkers = c.open;
    choice.untaken = c.untaken;
    EXPECT_EQ(ChooseThreads(choice), c.threads) << c.base << " " << c.open << " " << c.untaken;
    choice.mostThreads = 2;  // a process limit bounds each decoder
    EXPECT_EQ(ChooseThreads(choice), c.threads == 0 ? 0 : std::min(c.threads, 2));
  }
  ChunkPace pace;
  EXPECT_EQ(pace.SecondsPerCost(), -1);
  pace.Record(100, 1, 2.0);
  pace.Record(100, 4, 1.0);  // on several threads: tells nothing of one
  pace.Record(0, 1, 1.0);
  EXPECT_DOUBLE_EQ(pace.SecondsPerCost(), 0.02);
}
