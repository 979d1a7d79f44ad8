#include "app/frame_prefetcher.h"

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
    EXPECT_EQ(prefetcher.Take(c.positions[1], picture), FramePrefetcher::Taken::NotPlanned);
    for (const int64_t position : c.positions) {
      ASSERT_EQ(prefetcher.Take(position, picture), FramePrefetcher::Taken::Picture);
      EXPECT_EQ(ReadFrameIndex(picture.bits(), width, height, 0), position / 400000) << position;
    }
    EXPECT_EQ(prefetcher.Take(c.positions.back(), picture), FramePrefetcher::Taken::NotPlanned);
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
  EXPECT_EQ(prefetcher.Take(positions[0], picture), FramePrefetcher::Taken::Picture);
  prefetcher.Stop();
  EXPECT_EQ(prefetcher.Take(positions[1], picture), FramePrefetcher::Taken::NotPlanned);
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
      ASSERT_EQ(prefetcher.Take(position, picture), FramePrefetcher::Taken::Picture)
          << replaced << " " << position;
      ASSERT_EQ(source.GrabFrame(position, frame.data()), 1);
      EXPECT_EQ(std::memcmp(picture.bits(), frame.data(), frame.size()), 0) << position;
    }
    prefetcher.Stop();
    // Workers never print: what the user hears of comes from the caller's own grabs.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}
