// The decoding in a child process: a crash or a stall of the decoder ends that video alone with
// one line, and the sandbox keeps a decoder that was taken over from the rest of the system.
#include "app/child_run.h"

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

fs::path Fixtures() {
  const char* folder = std::getenv("FRAMESHEET_FIXTURES");
  return folder != nullptr ? folder : "";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

std::vector<std::string> With(std::vector<std::string> environment, const std::vector<std::string>& more) {
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

}  // namespace

// A decoder that crashes or stalls, at the open of the input or once a temporary picture file
// exists: one line names the video and what happened, status 1, no file left behind.
TEST(ChildRun, ACrashOrStallOfTheDecoderIsToldAndLeavesNothing) {
  if (FaultWhenOpening("abort", "x").empty()) GTEST_SKIP() << "no fault shim in this build";
  const struct {
    const char* fault;
    bool onWrite;       // when the temporary file of the frames is made, not at the open
    const char* told;   // after "framesheet: INPUT: "
  } cases[] = {
      {"abort", false, "the decoding ended by SIGABRT ("},
      {"segv", false, "the decoding ended by SIGSEGV ("},
      {"stall", false, "no cell was finished for 1 s; the decoding was ended"},
      {"abort", true, "the decoding ended by SIGABRT ("},
      {"stall", true, "no cell was finished for 1 s; the decoding was ended"},
  };
  for (const auto& c : cases) {
    TempFolder scratch;
    const fs::path dir = scratch.path();
    fs::copy_file(Fixtures() / "plain.mkv", dir / "clip.mkv");
    RunConditions conditions;
    conditions.environment = FaultWhenOpening(c.fault, c.onWrite ? ".tmp" : "clip.mkv");
    if (c.onWrite) conditions.environment.push_back("FRAMESHEET_FAULT_ON=write");
    const auto began = std::chrono::steady_clock::now();
    const ProcessResult run =
        RunProgram({"-s", "clip.mkv", "-m", "-c", "2", "-r", "1", "-stall", "1"}, dir.string(), kEnglishUtf8, conditions);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.status, 1) << c.fault << run.err;
    EXPECT_NE(run.err.find(std::string("framesheet: clip.mkv: ") + c.told), std::string::npos) << run.err;
    EXPECT_EQ(FolderNames(dir.string()), std::vector<std::string>{"clip.mkv"}) << c.fault << " " << c.onWrite;
    EXPECT_LT(seconds, 60) << "the stall is ended within its bound";
  }
}

// The stall bound measures time without progress, and reading the video is progress: a video
// read slowly (each read of the file takes 150 ms), whose open alone takes longer than the
// bound, is made whole, alone and in a batch.
TEST(ChildRun, ASlowReadIsNoStall) {
  if (FaultWhenOpening("slowread", "x").empty()) GTEST_SKIP() << "no fault shim in this build";
  TempFolder scratch;
  const fs::path dir = scratch.path();
  fs::copy_file(Fixtures() / "h264.mp4", dir / "clip.mp4");
  RunConditions conditions;
  conditions.environment = FaultWhenOpening("slowread", "clip.mp4");
  for (const std::vector<std::string>& batch : {std::vector<std::string>{}, {"-s", "other.mp4", "-quiet"}}) {
    std::vector<std::string> arguments = {"-s", "clip.mp4", "-m", "-c", "2", "-r", "1", "-stall", "1", "-force"};
    if (!batch.empty()) fs::copy_file(Fixtures() / "h264.mp4", dir / "other.mp4", fs::copy_options::skip_existing);
    arguments.insert(arguments.end(), batch.begin(), batch.end());
    const auto began = std::chrono::steady_clock::now();
    const ProcessResult run = RunProgram(arguments, dir.string(), kEnglishUtf8, conditions);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "") << batch.size();
    EXPECT_TRUE(fs::exists(dir / "clip_0001.jpg")) << batch.size();
    EXPECT_GT(seconds, 1.0) << "the reads were not slow: the test shows nothing";
  }
}

// From inside the decoding process a decoder taken over tries to write outside the output
// folder, read outside the input, open sockets and run a program: all of it fails, and the
// sheet is still made, into a folder or into the pipe of standard output. Without the sandbox
// the same attempts succeed, which shows the test sees what it checks.
TEST(ChildRun, TheSandboxRefusesWhatADecoderTakenOverTries) {
  if (FaultWhenOpening("escape", "x").empty()) GTEST_SKIP() << "no fault shim in this build";
  const SandboxSupport support = ProbeSandboxSupport();
  const struct {
    bool sandbox;
    bool toPipe;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const auto [sandbox, toPipe] : cases) {
    TempFolder scratch;
    const fs::path dir = scratch.path();
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::copy_file(Fixtures() / "plain.mkv", dir / "in" / "clip.mkv");
    WriteFile((dir / "secret").string(), "key");
    RunConditions conditions;
    conditions.environment = With(FaultWhenOpening("escape", "clip.mkv"),
                                  {"FRAMESHEET_FAULT_OUTSIDE=" + (dir / "planted").string(),
                                   "FRAMESHEET_FAULT_SECRET=" + (dir / "secret").string()});
    std::vector<std::string> arguments = {"-s", "in/clip.mkv", "-d", "out", "-c", "2", "-r", "1"};
    if (toPipe) arguments.insert(arguments.end(), {"-o", "-"});
    if (!sandbox) arguments.push_back("--no-sandbox");
    const ProcessResult run = RunProgram(arguments, dir.string(), kEnglishUtf8, conditions);
    EXPECT_EQ(run.status, 0) << run.err;
    if (toPipe) {
      EXPECT_EQ(run.out.substr(0, 2), "\xFF\xD8") << "a JPEG on standard output";
    } else {
      EXPECT_TRUE(fs::exists(dir / "out" / "clip.jpg"));
    }
    const struct {
      const char* attempt;
      bool shown;  // this kernel has what refuses it
    } attempts[] = {
        {"create", support.landlockAbi > 0},
        {"read", support.landlockAbi > 0},
        {"socket", support.seccomp || support.landlockAbi >= 4},
        {"unix socket", support.seccomp},
        // Sanitizer builds let the program run their symbolizer.
        {"exec", !kSanitizerBuild && (support.seccomp || support.landlockAbi > 0)},
    };
    for (const auto& a : attempts) {
      const std::string allowed = std::string("fault shim: ") + a.attempt + ": allowed\n";
      const std::string refused = std::string("fault shim: ") + a.attempt + ": refused (";
      if (!sandbox) {
        EXPECT_NE(run.err.find(allowed), std::string::npos) << run.err;
      } else if (a.shown) {
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
      }
    }
    EXPECT_EQ(fs::exists(dir / "planted"), !sandbox || support.landlockAbi == 0);
  }
  if (support.landlockAbi == 0 || !support.seccomp) {
    GTEST_SKIP() << "this kernel lacks Landlock or seccomp: what only they refuse was not shown";
  }
}

// On a kernel without Landlock the rest of the sandbox still applies, and -v says what is
// missing: files outside can be reached, sockets and programs still cannot.
TEST(ChildRun, WithoutLandlockTheRestOfTheSandboxApplies) {
  if (FaultWhenOpening("escape", "x").empty()) GTEST_SKIP() << "no fault shim in this build";
  if (!ProbeSandboxSupport().seccomp) GTEST_SKIP() << "this kernel lacks seccomp, which the test hides Landlock with";
  TempFolder scratch;
  const fs::path dir = scratch.path();
  fs::copy_file(Fixtures() / "plain.mkv", dir / "clip.mkv");
  WriteFile((dir / "secret").string(), "key");
  RunConditions conditions;
  conditions.environment = With(FaultWhenOpening("escape", "clip.mkv"),
                                {"FRAMESHEET_FAULT_NO_LANDLOCK=1", "FRAMESHEET_FAULT_OUTSIDE=" + (dir / "planted").string(),
                                 "FRAMESHEET_FAULT_SECRET=" + (dir / "secret").string()});
  fs::create_directories(dir / "out");
  const ProcessResult made = RunProgram({"-s", "clip.mkv", "-o", "out/sheet.jpg", "-c", "2", "-r", "1", "-v"},
                                        dir.string(), kEnglishUtf8, conditions);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "sheet.jpg"));
  EXPECT_NE(made.err.find("framesheet: sandbox: no_new_privs, seccomp; not offered by this kernel: Landlock\n"),
            std::string::npos)
      << made.err;
  for (const char* allowed : {"create", "read"}) {
    EXPECT_NE(made.err.find(std::string("fault shim: ") + allowed + ": allowed\n"), std::string::npos) << made.err;
  }
  for (const char* refused : {"socket", "unix socket", "exec"}) {
    if (kSanitizerBuild && std::string(refused) == "exec") continue;
    EXPECT_NE(made.err.find(std::string("fault shim: ") + refused + ": refused ("), std::string::npos) << made.err;
  }
}
