/*
 * Checks how cores are divided among files, then runs RunBatch over a temporary folder of five
 * video copies with a job that only records paths. The fixture fills the folder, and its Run
 * method supplies the job and the cancel poll. The tests then compare the returned summary with
 * the set of paths the job saw.
 */
#include "app/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/files.h"

namespace fs = std::filesystem;

TEST(FileShare, SharesTheCoresAmongTheFilesThatCanRun) {
  const struct {
    int cores;
    int slots;
    size_t filesLeft;
    double sizeShare;
    int share;
  } cases[] = {
      {16, 16, 100, 0.01, 1}, {16, 16, 16, 0.0625, 1}, {16, 16, 5, 0.2, 3}, {16, 4, 2, 0.5, 8},
      {16, 1, 1, 1.0, 16},    {16, 16, 0, 0.0, 16},    {1, 1, 9, 0.5, 1},   {0, 0, 3, 0.0, 1},
      // A big file among many small ones: most of the bytes left, most of the cores.
      {16, 16, 100, 0.8, 12}, {16, 16, 100, 1.5, 16},
  };
  for (const auto& c : cases) {
    // With 5 files left and a size share of 0.2, 16 cores give 16 / 5 = 3, rounded down. A size
    // share of 0.8 among 100 files gives 12 instead, the whole part of 12.8. Even 0 cores must
    // yield 1.
    EXPECT_EQ(FileShare(c.cores, c.slots, c.filesLeft, c.sizeShare), c.share)
        << c.cores << " cores, " << c.slots << " slots, " << c.filesLeft << " files, " << c.sizeShare;
  }
}

namespace {

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    // The environment variable has to be set to the folder that holds plain.mkv before the tests
    // start.
    const fs::path video = fs::path(std::getenv("FRAMESHEET_FIXTURES")) / "plain.mkv";
    for (const char* name : {"a.mkv", "b.mkv", "c/d.mkv", "c/e.mkv", "f.mkv"}) {
      fs::create_directories((root_ / name).parent_path());
      fs::copy_file(video, root_ / name);
    }
  }

  // A job that records the videos it was given; a name containing fail fails.
  BatchSummary Run(const BatchOptions& options, std::set<std::string>& seen, std::atomic<bool>* cancelAfterFirst = nullptr) {
    // Guards seen, since jobs may run on several threads at once.
    std::mutex mutex;
    Options given;
    given.columns = 1;
    given.rows = 1;
    const BatchJob job = [&](CaptureSettings& settings, int, bool, const std::atomic<bool>& cancel) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(settings.inputPath.c_str());
      // The wait ends only when RunBatch carries the polled flag over to the job's own cancel
      // flag; a batch that ignored the poll would hang here.
      if (cancelAfterFirst != nullptr) {
        // The key is pressed while the first file is under way, which then stops.
        cancelAfterFirst->store(true);
        while (!cancel.load()) std::this_thread::yield();
        return JobResult{JobOutcome::Cancelled, {}};
      }
      // One of the five copies matches, hence 4 done and 1 failed.
      if (std::string(settings.inputPath.c_str()).find("b.mkv") != std::string::npos) {
        return JobResult{JobOutcome::Failed, "it is b"};
      }
      return JobResult{JobOutcome::Done, {}};
    };
    return RunBatch(options, given, job, [&] { return cancelAfterFirst != nullptr && cancelAfterFirst->load(); });
  }

  // Must stay declared before root_, whose initializer reads it: members are initialized in
  // declaration order.
  TempFolder scratch_;
  const fs::path root_ = scratch_.path();
};

}  // namespace

TEST_F(BatchRun, AFailedFileIsCountedAndTheBatchGoesOn) {
  BatchOptions options;
  options.inputs = {root_.string()};
  options.cores = 3;
  std::set<std::string> seen;
  const BatchSummary summary = Run(options, seen);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(summary.videos, 5u);
  EXPECT_EQ(summary.done, 4u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(summary.status, 1);
}

TEST_F(BatchRun, CancelStartsNoFurtherFile) {
  BatchOptions options;
  options.inputs = {root_.string()};
  options.cores = 1;
  std::set<std::string> seen;
  std::atomic<bool> cancel{false};
  const BatchSummary summary = Run(options, seen, &cancel);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.status, 3);
  EXPECT_EQ(seen.size(), 1u);
  // The interrupted file is in seen but counts towards none of these totals.
  EXPECT_EQ(summary.done + summary.failed + summary.upToDate, 0u);
}
