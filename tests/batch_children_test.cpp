// A batch whose videos are decoded each in a child process of its own: one video's decoder
// that crashes or stalls fails that video alone.
#include "app/batch_children.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

const char* const kClips[] = {"clip1", "clip2", "clip3", "clip4", "clip5"};

// Five videos in dir/lib, made from one fixture; the sheets of a batch over them.
void MakeLibrary(const fs::path& dir) {
  const char* fixtures = std::getenv("FRAMESHEET_FIXTURES");
  fs::create_directories(dir / "lib");
  for (const char* clip : kClips) fs::copy_file(fs::path(fixtures) / "counter.mkv", dir / "lib" / (std::string(clip) + ".mkv"));
}

// The stall bound is short only where a stall is the case, so that no video of a slow build on
// a busy machine is taken for stalled.
ProcessResult RunBatchIn(const fs::path& dir, const RunConditions& conditions, const char* stall = "60") {
  return RunProgram({"-s", "lib", "-c", "3", "-r", "2", "-w", "48", "-h", "36", "-stall", stall}, dir.string(),
                    kEnglishUtf8, conditions);
}

}  // namespace

// Each fault hits clip3 in every process that opens it (the look into its header, its capture)
// or when its sheet's temporary file is made: the four other sheets are made and are the
// plain run's bytes, one line names clip3 and what happened, status 1, no temporary file left.
TEST(BatchChildren, ADecoderThatCrashesOrStallsFailsItsVideoAlone) {
  if (FaultWhenOpening("abort", "x").empty()) GTEST_SKIP() << "no fault shim in this build";
  TempFolder plainScratch;
  const fs::path plain = plainScratch.path();
  MakeLibrary(plain);
  const ProcessResult reference = RunBatchIn(plain, {});
  ASSERT_EQ(reference.status, 0) << reference.err;

  const struct {
    const char* fault;
    const char* file;  // the part of the path that sets it off
    bool onWrite;
    const char* told;  // after "clip3.mkv: failed: "; null: no failure
  } cases[] = {
      {"abort", "clip3.mkv", false, "the decoding ended by SIGABRT ("},
      {"segv", "clip3.mkv", false, "the decoding ended by SIGSEGV ("},
      {"stall", "clip3.mkv", false, "no cell was finished for 10 s; the decoding was ended"},
      {"abort", ".clip3.jpg.", true, "the decoding ended by SIGABRT ("},
      {"escape", "clip3.mkv", false, nullptr},
  };
  for (const auto& c : cases) {
    TempFolder scratch;
    const fs::path dir = scratch.path();
    MakeLibrary(dir);
    RunConditions conditions;
    conditions.environment = FaultWhenOpening(c.fault, c.file);
    if (c.onWrite) conditions.environment.push_back("FRAMESHEET_FAULT_ON=write");
    conditions.environment.push_back("FRAMESHEET_FAULT_OUTSIDE=" + (dir / "planted").string());
    const auto began = std::chrono::steady_clock::now();
    const bool stalls = std::string(c.fault) == "stall";
    const ProcessResult run = RunBatchIn(dir, conditions, stalls ? "10" : "60");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.status, c.told != nullptr ? 1 : 0) << c.fault << run.err;
    EXPECT_LT(seconds, 120) << c.fault;
    for (const char* clip : kClips) {
      const fs::path sheet = dir / "lib" / (std::string(clip) + ".jpg");
      if (c.told != nullptr && std::string(clip) == "clip3") {
        EXPECT_FALSE(fs::exists(sheet)) << c.fault;
        continue;
      }
      EXPECT_EQ(ReadFile(sheet.string()), ReadFile((plain / "lib" / (std::string(clip) + ".jpg")).string()))
          << c.fault << " " << clip;
    }
    if (c.told != nullptr) {
      EXPECT_NE(run.err.find(std::string("/5] lib/clip3.mkv: failed: ") + c.told), std::string::npos)
          << c.fault << run.err;
    }
    const std::string summary = c.told != nullptr ? "5 videos: 4 done, 0 skipped, 1 failed" : "5 videos: 5 done";
    EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
    for (const std::string& name : FolderNames((dir / "lib").string())) EXPECT_NE(name[0], '.') << name;
    // The sandbox of the capture refuses the file the decoder taken over tries to make.
    if (ProbeSandboxSupport().landlockAbi > 0) {
      EXPECT_FALSE(fs::exists(dir / "planted"));
    }
  }
}
