#include "source/frame_prefetcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/capture_plan.h"
#include "source/frame_source.h"
#include "support/files.h"
#include "support/frame_pattern.h"
#include "support/process.h"

namespace {

// The frame as it was decoded, so that its pattern can be read back.
void CopyFrame(const Surface& frame, Surface& picture) {
  ASSERT_TRUE(picture.Create(frame.width(), frame.height(), 32, nullptr));
  std::memcpy(picture.bits(), frame.bits(), frame.byteCount());
}

}  // namespace

TEST(FramePrefetcher, WorkersShareTheCoresAndTheMemory) {
  // Converted frames of 32-bit pixels, and decoded ones at 4:2:0, 8 and 10 bits.
  constexpr size_t hd = 1920 * 1080 * 4;
  constexpr size_t uhd = 3840 * 2160 * 4;
  constexpr size_t hd8 = 1920 * 1080 * 3 / 2;
  constexpr size_t uhd8 = 3840 * 2160 * 3 / 2;
  constexpr size_t uhd10 = 3840 * 2160 * 3;
  const struct {
    int requested, cores;
    size_t positions, frameBytes, decodedBytes;
    int workers, threads;
  } cases[] = {
      {0, 2, 15, hd, hd8, 2, 1},       {0, 32, 15, hd, hd8, 15, 2},    {0, 32, 40, hd, hd8, 16, 2},
      {0, 1, 15, hd, hd8, 1, 0},       {3, 8, 15, hd, hd8, 3, 2},      {4, 2, 15, hd, hd8, 4, 1},
      {0, 8, 1, hd, hd8, 1, 0},        {0, 8, 3, hd, hd8, 3, 2},       {1, 8, 15, hd, hd8, 1, 0},
      {0, 16, 15, uhd, uhd10, 4, 4},   {0, 16, 15, uhd, uhd8, 8, 2},   {8, 16, 15, uhd, uhd10, 8, 2},
      {1000, 8, 5000, hd, hd8, 64, 1},
  };
  for (const auto& c : cases) {
    const WorkerPlan plan =
        PlanWorkers(c.requested, c.cores, c.positions, c.frameBytes, c.decodedBytes);
    EXPECT_EQ(plan.workers, c.workers) << c.requested << " " << c.cores << " " << c.decodedBytes;
    EXPECT_EQ(plan.threadsPerWorker, c.threads) << c.requested << " " << c.cores;
  }
  // The budget, not the cores, holds 4K 10-bit to four workers; a count asked for is as asked.
  EXPECT_TRUE(PlanWorkers(0, 16, 15, uhd, uhd10).heldByMemory);
  EXPECT_FALSE(PlanWorkers(0, 16, 15, hd, hd8).heldByMemory);
  EXPECT_FALSE(PlanWorkers(2, 16, 15, uhd, uhd10).heldByMemory);
}

TEST(FramePrefetcher, WorkersHeldByMemoryAreAsFewAsEndTheChunksAsSoon) {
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

TEST(FramePrefetcher, ChunksKeepClosePositionsTogether) {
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

TEST(FramePrefetcher, PlannedPositionsFollowTheWalk) {
  CapturePlan plan;
  plan.firstPosition = 5;
  plan.step = 10;
  plan.end = 40;
  plan.rowCount = 2;
  plan.columns = 3;
  EXPECT_EQ(PlannedPositions(plan, 100), (std::vector<int64_t>{5, 15, 25, 35, 45, 55}));
  // With an interval the walk ends in the last row once it passes end.
  plan.firstPosition = 0;
  plan.stopsAtEnd = true;
  EXPECT_EQ(PlannedPositions(plan, 100), (std::vector<int64_t>{0, 10, 20, 30, 40}));
  plan.stopsAtEnd = false;
  EXPECT_TRUE(PlannedPositions(plan, 5).empty());
}

TEST(FramePrefetcher, HandsOutTheFramesOfThePlanInOrder) {
  const std::string clip = FixturePath("h264.mp4");
  FrameSource source;
  ASSERT_EQ(source.Open(clip.c_str()), 1);
  int32_t width = 0;
  int32_t height = 0;
  source.FrameSize(width, height);
  std::vector<int64_t> forward;
  for (int k = 0; k < 12; ++k) forward.push_back(k * 4800000 + 100000);  // 0.48 s apart
  // Back and forth, so every position is a chunk of its own and the workers finish out of turn.
  const std::vector<int64_t> backAndForth{36000000, 400000, 20000000, 2000000, 38000000, 800000,
                                          12000000, 30000000, 1200000, 24000000, 4400000};
  // Pictures said to be large allow only two a worker to wait; small ones allow many, and
  // the workers then choose among more chunks. With more cores than workers the last chunks
  // are decoded again with more threads once the other workers are done.
  constexpr size_t large = size_t{1} << 30;
  const size_t small = static_cast<size_t>(width) * height * 4;
  const struct {
    const std::vector<int64_t>& positions;
    int workers;
    size_t pictureBytes;
    int cores;
  } cases[] = {{forward, 3, large, 3}, {forward, 2, small, 8}, {backAndForth, 4, large, 4},
               {backAndForth, 2, small, 8}};
  for (const auto& c : cases) {
    FramePrefetcher prefetcher;
    ASSERT_TRUE(prefetcher.Start(source, c.positions, WorkerPlan{c.workers, 1, c.cores}, width,
                                 height, CopyFrame, c.pictureBytes));
    Surface picture;
    // A position off the plan is left to the caller and does not disturb the plan.
    EXPECT_EQ(prefetcher.Take(c.positions[1], picture), -1);
    for (const int64_t position : c.positions) {
      ASSERT_EQ(prefetcher.Take(position, picture), 1);
      EXPECT_EQ(ReadFrameIndex(picture.bits(), width, height, 0), position / 400000) << position;
    }
    EXPECT_EQ(prefetcher.Take(c.positions.back(), picture), -1);
  }
}

TEST(FramePrefetcher, StopsAtOnceWhenTheRunEnds) {
  const std::string clip = FixturePath("h264.mp4");
  FrameSource source;
  ASSERT_EQ(source.Open(clip.c_str()), 1);
  std::vector<int64_t> positions(200);
  for (size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<int64_t>(k % 13) * 4000000;
  FramePrefetcher prefetcher;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(
      prefetcher.Start(source, positions, WorkerPlan{4, 1, 4}, 160, 120, CopyFrame, 160 * 120 * 4));
  Surface picture;
  EXPECT_EQ(prefetcher.Take(positions[0], picture), 1);
  prefetcher.Stop();
  EXPECT_EQ(prefetcher.Take(positions[1], picture), -1);
  // Workers stopped while they open or grab are silent.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FramePrefetcher, WorkersReadTheFileTheLoopOpenedWhateverBecomesOfItsName) {
  // The loop's source has the file open; its name is then removed, or given to another video.
  for (const bool replaced : {false, true}) {
    TempFolder folder;
    const std::string copy = folder.File("clip.mp4");
    std::filesystem::copy_file(FixturePath("h264.mp4"), copy);
    FrameSource source;
    ASSERT_EQ(source.Open(copy.c_str()), 1);
    ASSERT_TRUE(std::filesystem::remove(copy));
    if (replaced) std::filesystem::copy_file(FixturePath("mpeg4.avi"), copy);
    const std::vector<int64_t> positions{0, 8000000, 16000000, 24000000};
    FramePrefetcher prefetcher;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(prefetcher.Start(source, positions, WorkerPlan{2, 1, 2}, 160, 120, CopyFrame,
                                 160 * 120 * 4));
    std::vector<uint8_t> frame(160 * 120 * 4);
    Surface picture;
    for (const int64_t position : positions) {
      ASSERT_EQ(prefetcher.Take(position, picture), 1) << replaced << " " << position;
      ASSERT_EQ(source.GrabFrame(position, frame.data()), 1);
      EXPECT_EQ(std::memcmp(picture.bits(), frame.data(), frame.size()), 0) << position;
    }
    prefetcher.Stop();
    // Workers never print: what the user hears of comes from the caller's own grabs.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}
