// Faults a user can run into, against the built program: each ends with a clear message and
// the right status, and nothing is lost or left half-written.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/frame_pattern.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    input = FixturePath("counter.mkv");
  }
  // A test may take the folder's write permission away; the folder is removed after this.
  void TearDown() override { chmod(dir.c_str(), 0700); }

  TempFolder scratch;
  const std::string dir = scratch.path();

  std::vector<std::string> Names() const { return FolderNames(dir); }
  std::string input;
};

TEST_F(Faults, OutputThatCannotBeWrittenFailsAndLeavesNothing) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* format : {"bmp", "jpg", "png"}) {
    const ProcessResult run = RunProgram({"-s", input, "-f", format, "-o", "/dev/full"});
    EXPECT_EQ(run.status, 1) << format;
    EXPECT_NE(run.err.find("/dev/full"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line, the system's reason: " << run.err;
    struct stat info;
    EXPECT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
}

TEST_F(Faults, OutputsThatCannotBeMadeAreRefusedBeforeDecoding) {
  const std::string readOnly = dir + "/read-only";
  fs::create_directory(readOnly);
  chmod(readOnly.c_str(), 0500);
  const bool privileged = access(readOnly.c_str(), W_OK) == 0;  // root writes anywhere
  const std::string sheet = dir + "/sheet.jpg";
  const struct {
    std::vector<std::string> args;
    std::string named;       // in the message
    bool sheetTooLarge;      // the Japanese transcript's line for a sheet that cannot be made
  } cases[] = {
      {{"-o", dir + "/missing/sheet.jpg"}, dir + "/missing", false},
      {{"-o", dir}, dir, false},
      {{"-m", "-d", dir + "/missing"}, dir + "/missing", false},
      {{"-o", readOnly + "/sheet.jpg"}, readOnly, false},
      {{"-o", sheet, "-c", "10000", "-r", "10000"}, sheet, true},
      {{"-o", sheet, "-w", "20000", "-h", "20000"}, sheet, true},
      {{"-o", sheet, "-c", "1", "-r", "1", "-w", "70000", "-h", "4"}, sheet, false},  // JPEG
      // Cells in which no picture can be made.
      {{"-m", "-d", dir, "-w", "4294967295"}, "4294967295", false},
      {{"-m", "-d", dir, "-h", "2147483648"}, "2147483648", false},
      {{"-m", "-d", dir, "-w", "1", "-h", "1", "-a"}, "1 x 1", false},
      {{"-o", sheet, "-w", "1", "-h", "1", "-a"}, "1 x 1", false},
  };
  for (const auto& c : cases) {
    if (privileged && c.named == readOnly) continue;
    std::vector<std::string> args = {"-s", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = RunProgram(args);
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.args.back();
    EXPECT_EQ(run.status, 2) << what << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << what << run.err;
    EXPECT_EQ(run.out.find("*"), std::string::npos) << what << ": a cell was decoded";
    EXPECT_EQ(run.out.find("error CreateDIB\n") != std::string::npos, c.sheetTooLarge) << what;
    EXPECT_EQ(Names(), std::vector<std::string>{"read-only"}) << what;
  }
}

TEST_F(Faults, SheetThatCannotBeAllocatedIsRefusedWithTheReason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  if (std::getenv("FRAMESHEET_REAL_BINARY") != nullptr) GTEST_SKIP() << "run under valgrind";
  // 5 x 3 cells of the 8K frame make a sheet of 1.5 GB, within what a picture may hold but not
  // within a 1 GB address space.
  const std::string out = dir + "/big.bmp";
  RunConditions limited;
  limited.limits = {{RLIMIT_AS, uint64_t{1} << 30}};
  const ProcessResult run = RunProgram(
      {"-s", FixturePath("big8k.mp4"), "-f", "bmp", "-o", out, "-w", "7680", "-h", "4320"}, {},
      kEnglishUtf8, limited);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(out), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(std::strerror(ENOMEM)), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("*"), std::string::npos);
  EXPECT_TRUE(Names().empty());
}

TEST_F(Faults, InputsThatAreNoVideoAreReported) {
  const std::string empty = dir + "/empty.mp4";
  std::ofstream(empty).close();
  const std::string truncated = dir + "/truncated.mkv";
  {
    const std::string whole = ReadText(input);
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, 200);
  }
  const std::string noise = dir + "/noise.avi";
  {
    std::mt19937 random(7);
    std::ofstream out(noise, std::ios::binary);
    for (int i = 0; i < 65536; ++i) out.put(static_cast<char>(random()));
  }
  const std::string fifo = dir + "/fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  for (const std::string& bad : {empty, truncated, noise, fifo}) {
    const ProcessResult run = RunProgram({"-s", bad, "-o", dir + "/sheet.jpg"});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_NE(run.out.find("ready...\nDirectShow error\n"), std::string::npos) << bad << run.out;
    EXPECT_NE(run.err.find(bad), std::string::npos) << bad << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir + "/sheet.jpg")) << bad;
  }
}

TEST_F(Faults, InputRefusedForWhatItIsIsOneLine) {
  // A pipe, a socket and a list of other files are refused by what they are: that one line
  // tells it all, with no "cannot read the video" after it, alone and in a batch. A file the
  // library cannot read still gets that line after the library's reason.
  const std::string fifo = dir + "/fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir + "/socket.mp4";
  const int listener = BindSocketAt(socketPath);
  ASSERT_GE(listener, 0);
  const std::string list = dir + "/list.mkv";
  WriteFile(list, "ffconcat version 1.0\nfile 'clip.ts'\n");
  const std::string text = dir + "/notes.mp4";
  WriteFile(text, "not a video\n");
  const struct {
    std::string path;
    std::string reason;
    std::string reasonJa;  // in Japanese locales, in their encoding; the library's own stays English
  } cases[] = {
      {fifo, "not a regular file: a pipe cannot be read more than once",
       "通常のファイルではありません。パイプは一度しか読めません"},
      {socketPath, "not a regular file: a socket cannot be read more than once",
       "通常のファイルではありません。ソケットは一度しか読めません"},
      {list, "not a media file but a concat list, which names other files or addresses: such "
             "inputs are not read",
       "メディアファイルではありません (concat リスト)。ほかのファイルやアドレスを指す入力は読み込みません"},
      {text, "Invalid data found when processing input; cannot read the video",
       "Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    std::string single = c.reason;
    if (const size_t at = single.find("; "); at != std::string::npos) {
      single.replace(at, 2, "\nframesheet: " + c.path + ": ");
    }
    const ProcessResult run = RunProgram({"-s", c.path, "-o", dir + "/sheet.jpg"}, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_EQ(run.err, "framesheet: " + c.path + ": " + single + "\n");
    const ProcessResult batch =
        RunProgram({"-s", c.path, "-s", input, "-d", dir + "/sheets", "-quiet"}, {}, kEnglishUtf8);
    EXPECT_EQ(batch.status, 1) << c.path;
    // The batch numbers its videos as they end, so the refused one may end first or second.
    const std::string line = c.path + ": failed: " + c.reason + "\n";
    EXPECT_TRUE(batch.err == "[1/2] " + line || batch.err == "[2/2] " + line) << batch.err;
    for (const char* locale : {kJapaneseUtf8, kJapaneseShiftJis, kJapaneseEucJp}) {
      const ProcessResult ja = RunProgram({"-s", c.path, "-o", dir + "/sheet.jpg"}, {}, locale);
      EXPECT_EQ(ja.err, Encoded("framesheet: " + c.path + ": " + c.reasonJa + "\n", locale)) << locale;
    }
  }
  close(listener);
}

TEST_F(Faults, DamagedStillPictureIsDecodedWithoutEndingTheProgram) {
  const ProcessResult run =
      RunProgram({"-s", FixturePath("damagedalpha.webp"), "-o", dir + "/sheet.png"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir + "/sheet.png"));
}

TEST_F(Faults, NamesWithSpacesQuotesAndNonAsciiBytes) {
  const std::string names[] = {
      "with space.mkv", "quote\"in\"it.mkv", "it's here.mkv", "動画.mkv",
      "\x93\xae\x89\xe6.mkv",  // the same word in Shift-JIS
      std::string(200, 'n') + ".mkv",
  };
  for (const std::string& name : names) {
    const std::string copy = dir + "/" + name;
    fs::copy_file(input, copy);
    const ProcessResult run = RunProgram({"-s", copy, "-f", "bmp", "-c", "2", "-r", "1"});
    EXPECT_EQ(run.status, 0) << name << run.out << run.err;
    const std::string sheet = copy.substr(0, copy.size() - 3) + "bmp";
    EXPECT_TRUE(fs::exists(sheet)) << sheet;
  }
  // A path longer than the system takes is refused as missing, not cut.
  std::string deep = dir;
  while (deep.size() < 5000) deep += "/" + std::string(100, 'd');
  const ProcessResult run = RunProgram({"-s", deep + "/clip.mkv"});
  EXPECT_EQ(run.status, 2);
}

TEST_F(Faults, EightKVideoMakesASheet) {
  const std::string out = dir + "/big.bmp";
  const ProcessResult run =
      RunProgram({"-s", FixturePath("big8k.mp4"), "-f", "bmp", "-o", out, "-c", "2", "-r", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("w:2304 h:1296 col:2 row:1\n"), std::string::npos) << run.out;
  EXPECT_EQ(fs::file_size(out), 54u + (2u * 2304 * 3) * 1296);
}

TEST_F(Faults, FileSizeLimitFailsTheWriteAndKeepsTheOlderFile) {
  // A sheet of the 320x240 clip is far larger than the limit in every format.
  const std::string clip = FixturePath("plain.mkv");
  const std::string older = "the picture of an earlier run";
  RunConditions limited;
  limited.limits = {{RLIMIT_FSIZE, 2048}};
  for (const char* format : {"bmp", "jpg", "png", "webp"}) {
    for (const bool existing : {false, true}) {
      const std::string name = std::string("sheet.") + format;
      const std::string out = dir + "/" + name;
      fs::remove(out);
      if (existing) std::ofstream(out, std::ios::binary) << older;
      const ProcessResult run = RunProgram({"-s", clip, "-f", format, "-o", out}, {}, kEnglishUtf8, limited);
      const std::string what = std::string(format) + (existing ? " over a file" : "");
      EXPECT_EQ(run.status, 1) << what << run.err;
      EXPECT_NE(run.err.find(out), std::string::npos) << what << run.err;
      EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << what << run.err;
      if (existing) {
        EXPECT_EQ(ReadText(out), older) << what;
        EXPECT_EQ(Names(), std::vector<std::string>{name}) << what;
      } else {
        EXPECT_TRUE(Names().empty()) << what;
      }
      fs::remove(out);
    }
  }
}

TEST_F(Faults, ThreadsThatCannotStartLeaveFewerWorkers) {
  if (ThreadLimit(0).empty()) GTEST_SKIP() << "no thread-limit shim in this build";
  const std::string clip = FixturePath("h264.mp4");
  const std::string expected = dir + "/expected.bmp";
  ASSERT_EQ(RunProgram({"-s", clip, "-f", "bmp", "-o", expected, "-j", "1"}).status, 0);
  // Threads allowed, then workers asked for: none at all leaves the loop to decode alone, with
  // a decoder of one thread; a few let some workers start and not the others.
  const std::pair<int, const char*> cases[] = {{0, "16"}, {0, "1"}, {0, "0"}, {2, "16"}, {5, "0"}};
  for (const auto& [allowed, workers] : cases) {
    const std::string out = dir + "/sheet.bmp";
    RunConditions refused;
    refused.environment = ThreadLimit(allowed);
    const ProcessResult run =
        RunProgram({"-s", clip, "-f", "bmp", "-o", out, "-j", workers}, {}, kEnglishUtf8, refused);
    const std::string what = std::to_string(allowed) + " threads, -j " + workers;
    EXPECT_EQ(run.status, 0) << what << run.err;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(ReadText(out), ReadText(expected)) << what;
  }
}

TEST_F(Faults, ConcurrentRunsOnOnePathLeaveOneRunsFile) {
  // Ten runs whose sheets all differ write one path at once; the file left is one of them,
  // whole, and no temporary file stays.
  constexpr int kRuns = 10;
  const std::string clip = FixturePath("plain.mkv");
  for (const char* format : {"png", "jpg"}) {
    const std::string shared = dir + "/shared." + format;
    const auto args = [&](int run, const std::string& out) {
      // Cells of the clip's size make sheets whose writing takes a while, so the runs overlap.
      return std::vector<std::string>{"-s", clip, "-f", format, "-o", out, "-w", "320",
                                      "-h", "240", "-c", std::to_string(run + 1)};
    };
    std::vector<std::string> sheets;
    for (int run = 0; run < kRuns; ++run) {
      const std::string own = dir + "/own" + std::to_string(run) + "." + format;
      ASSERT_EQ(RunProgram(args(run, own)).status, 0);
      sheets.push_back(ReadText(own));
      fs::remove(own);
    }
    std::vector<ProcessResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
      runs.emplace_back([&, run] { results[run] = RunProgram(args(run, shared)); });
    }
    for (auto& run : runs) run.join();
    for (const ProcessResult& result : results) EXPECT_EQ(result.status, 0) << result.err;
    const std::string left = ReadText(shared);
    EXPECT_NE(std::find(sheets.begin(), sheets.end(), left), sheets.end()) << format;
    EXPECT_EQ(Names(), std::vector<std::string>{std::string("shared.") + format});
    fs::remove(shared);
  }
}

TEST_F(Faults, CellsPastTheEndOfAFileCutShortAreReported) {
  // The first half of a 6-second clip whose index, at the front, still tells 6 seconds; and the
  // same clip whole in size with its second half zeroed.
  const std::string whole = ReadText(FixturePath("faststart.mp4"));
  const std::string cut = dir + "/cut.mp4";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const std::string zeroed = dir + "/zeroed.mp4";
  std::ofstream(zeroed, std::ios::binary)
      << whole.substr(0, whole.size() / 2) << std::string(whole.size() - whole.size() / 2, '\0');
  for (const std::string& video : {cut, zeroed}) {
    for (const char* workers : {"1", "0"}) {
      SCOPED_TRACE(video + " -j " + workers);
      const std::string sheet = dir + "/sheet.bmp";
      const ProcessResult run =
          RunProgram({"-s", video, "-f", "bmp", "-o", sheet, "-j", workers}, {}, kEnglishUtf8);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(video + ": the video ends at"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("have no frame"), std::string::npos) << run.err;
      EXPECT_TRUE(fs::exists(sheet)) << "what could be made is written";
      fs::remove(sheet);

      // The frames written are the cells before the end, and the cells told are the rest: no
      // cell past the end gets a stale frame of its own.
      const std::string frames = dir + "/frames";
      fs::create_directory(frames);
      const ProcessResult single = RunProgram(
          {"-s", video, "-f", "bmp", "-m", "-d", frames, "-j", workers}, {}, kEnglishUtf8);
      EXPECT_EQ(single.status, 1);
      const std::vector<std::string> written = FolderNames(frames);
      EXPECT_GT(written.size(), 0u);
      const size_t at = single.err.find("before its stated length: ");
      ASSERT_NE(at, std::string::npos) << single.err;
      const int told = std::atoi(single.err.c_str() + at + 26);
      EXPECT_EQ(written.size() + static_cast<size_t>(told), 15u) << single.err;
      for (size_t i = 0; i < written.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "_%04zu.bmp", i);
        EXPECT_NE(written[i].find(number), std::string::npos) << written[i];
      }
      fs::remove_all(frames);
    }
  }
}

TEST_F(Faults, UntimedLastFrameOfACutProgramStreamKeepsItsPlace) {
  // Cut inside its last group of pictures, the stream ends on a key frame without a time stamp;
  // a cell whose seek lands there gets that frame near the end, not at the start, so every
  // cell is within what the file holds and any number of workers makes the same sheet.
  const std::string cut = dir + "/cut.mpg";
  {
    const std::string whole = ReadText(FixturePath("mpeg1.mpg"));
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 9 / 10);
  }
  std::string first;
  for (const char* workers : {"1", "0", "0", "0"}) {
    const std::string sheet = dir + "/sheet.bmp";
    const ProcessResult run =
        RunProgram({"-s", cut, "-f", "bmp", "-o", sheet, "-j", workers}, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 0) << workers << run.err;
    const std::string made = ReadText(sheet);
    if (first.empty()) first = made;
    EXPECT_TRUE(made == first) << "-j " << workers << " makes another sheet";
    fs::remove(sheet);
  }
}

TEST_F(Faults, InputCutWhileTheRunReadsItIsReported) {
  // A lossless clip of 776 KB, cut to a third once the first cell is done; the loop decodes
  // each frame as its cell comes, so most of the walk is still ahead.
  const std::string clip = dir + "/clip.mkv";
  fs::copy_file(FixturePath("plain.mkv"), clip);
  const auto size = fs::file_size(clip);
  bool cut = false;
  RunConditions cutting;
  cutting.onOutput = [&](const std::string& out) {
    if (!cut && out.find("1/*") != std::string::npos) {
      cut = truncate(clip.c_str(), static_cast<off_t>(size / 3)) == 0;
    }
  };
  const ProcessResult run = RunProgram(
      {"-s", clip, "-f", "bmp", "-o", dir + "/sheet.bmp", "-j", "1", "-c", "30", "-r", "30"}, {},
      kEnglishUtf8, cutting);
  ASSERT_TRUE(cut);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(clip), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\nend\n"), std::string::npos);
}

TEST_F(Faults, SuccessfulRunsPrintNothingOnStandardError) {
  // Every fixture under valgrind takes longer than the rest of the memory checks together.
  if (std::getenv("FRAMESHEET_REAL_BINARY") != nullptr) GTEST_SKIP() << "run under valgrind";
  const fs::path fixtures = FixturePath("");
  size_t succeeded = 0;
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    if (!entry.is_regular_file()) continue;
    const std::string video = entry.path().string();
    const ProcessResult run = RunProgram({"-s", video, "-o", dir + "/sheet.jpg"}, {}, kEnglishUtf8);
    if (run.status != 0) continue;  // not every fixture is a video
    ++succeeded;
    EXPECT_EQ(run.err, "") << video;
  }
  EXPECT_GE(succeeded, 30u);
}

}  // namespace

namespace {

// A folder of copies of one clip, for the batch faults below.
std::string MakeLibrary(const std::string& dir, int videos) {
  const std::string library = dir + "/lib";
  fs::create_directories(library);
  for (int i = 0; i < videos; ++i) {
    fs::copy_file(FixturePath("h264.mp4"), library + "/v" + std::to_string(i) + ".mp4");
  }
  return library;
}

// The hidden files left under folder: temporary pictures not cleaned up.
std::vector<std::string> HiddenFiles(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string()[0] == '.') hidden.push_back(entry.path().string());
  }
  return hidden;
}

}  // namespace

// Started with standard output closed, the program never hands descriptor 1 to a picture: the
// transcript goes nowhere and every picture is the one an ordinary run makes.
TEST_F(Faults, ClosedStandardOutputNeverReachesAPicture) {
  const std::string library = MakeLibrary(dir, 3);
  const std::vector<std::string> arguments = {"-s", library, "-f", "bmp", "-c", "2", "-r", "1", "-force"};
  ASSERT_EQ(RunProgram(arguments, {}, kEnglishUtf8).status, 0);
  const std::string expected = ReadText(library + "/v0.bmp");
  RunConditions closed;
  closed.outputClosed = true;
  const ProcessResult run = RunProgram(arguments, {}, kEnglishUtf8, closed);
  EXPECT_EQ(run.status, 0) << run.err;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadText(library + "/v" + std::to_string(i) + ".bmp"), expected) << i;
}

// A signal that ends the process, in a batch of several files at once, leaves no temporary
// file; one ignored from the start (nohup) stays ignored; after SIGKILL, which nothing can
// catch, the next run removes what the killed one left.
TEST_F(Faults, SignalsEndingABatchLeaveNoTemporaryFiles) {
  const std::string library = MakeLibrary(dir, 12);
  const std::vector<std::string> arguments = {"-s", library, "-c", "20", "-r", "20", "-j", "200", "-force"};
  const struct {
    int signal;
    bool ignored;
  } cases[] = {{SIGTERM, false}, {SIGUSR1, false}, {SIGALRM, false}, {SIGXCPU, false},
               {SIGHUP, true},   {SIGKILL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    RunConditions conditions;
    conditions.signalsAfter = {{"[1/", c.signal}};
    if (c.ignored) conditions.ignoredSignals = {c.signal};
    const ProcessResult run = RunProgram(arguments, {}, kEnglishUtf8, conditions);
    EXPECT_EQ(run.status, c.ignored ? 0 : 128 + c.signal) << run.err;
    if (c.signal == SIGKILL) {
      RunConditions again;
      again.signalsAfter = {{"[1/", SIGTERM}};  // the first file written cleans its folder
      RunProgram(arguments, {}, kEnglishUtf8, again);
    }
    EXPECT_EQ(HiddenFiles(library), std::vector<std::string>{});
  }
}

// Out of memory or of threads in a batch: each video either is done or fails with a reason,
// the batch goes on, and nothing is left half-written; the process never aborts.
TEST_F(Faults, MemoryAndThreadLimitsInABatchFailOnlyTheirVideos) {
  const std::string library = MakeLibrary(dir, 8);
  const std::vector<std::string> arguments = {"-s", library, "-force", "-quiet"};
  std::vector<RunConditions> conditions;
  if (!ThreadLimit(0).empty()) {
    for (const int allowed : {0, 3}) {
      RunConditions limited;
      limited.environment = ThreadLimit(allowed);
      conditions.push_back(limited);
    }
  }
#if !defined(__SANITIZE_ADDRESS__)
  if (std::getenv("FRAMESHEET_REAL_BINARY") == nullptr) {
    for (const uint64_t megabytes : {200, 250, 300, 400}) {
      RunConditions limited;
      limited.limits = {{RLIMIT_AS, megabytes << 20}};
      conditions.push_back(limited);
    }
  }
#endif
  for (const RunConditions& c : conditions) {
    const ProcessResult run = RunProgram(arguments, {}, kEnglishUtf8, c);
    const bool threadsOnly = !c.environment.empty();
    EXPECT_TRUE(run.status == 0 || (!threadsOnly && run.status == 1)) << run.status << run.err;
    EXPECT_NE(run.out.find("8 videos: "), std::string::npos) << run.out << run.err;
    for (size_t at = run.err.find(": failed: "); at != std::string::npos; at = run.err.find(": failed: ", at + 1)) {
      EXPECT_NE(run.err[at + 10], '\n') << run.err;
    }
    EXPECT_EQ(HiddenFiles(library), std::vector<std::string>{});
  }
}

// Under a limit of the address space that the threads of many workers would pass (each reserves
// a stack and a heap of its own), the run is sized to fit it and makes the same sheet as without
// a limit: decoders that met failed allocations took them for damaged data, and the run ended
// early, aborted, or wrote cells of broken pictures with status 0.
TEST_F(Faults, AddressSpaceLimitSizesTheWorkersToFit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  if (std::getenv("FRAMESHEET_REAL_BINARY") != nullptr) GTEST_SKIP() << "run under valgrind";
  const std::string clip = FixturePath("h264.mp4");
  const std::string expected = dir + "/expected.png";
  ASSERT_EQ(RunProgram({"-s", clip, "-o", expected}).status, 0);
  for (const char* workers : {"0", "8"}) {
    for (const uint64_t megabytes : {400, 500, 600}) {
      const std::string what = std::string("-j ") + workers + " within " +
                               std::to_string(megabytes) + " MB";
      const std::string out = dir + "/limited.png";
      RunConditions limited;
      limited.limits = {{RLIMIT_AS, megabytes << 20}};
      const ProcessResult run =
          RunProgram({"-s", clip, "-j", workers, "-o", out}, {}, kEnglishUtf8, limited);
      EXPECT_EQ(run.status, 0) << what << run.err;
      EXPECT_EQ(ReadText(out), ReadText(expected)) << what;
    }
  }
}

// A sheet name given with -o that is a symbolic link is refused before decoding, saying so, and
// the file it names stays as it was; /dev/stdout, a link to standard output, is still written.
TEST_F(Faults, SheetNamedAsASymbolicLinkIsRefused) {
  const std::string target = dir + "/target.jpg";
  const std::string link = dir + "/link.jpg";
  WriteFile(target, "mine");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& named : {link, dir + "/dangling.jpg"}) {
    if (named != link) {
      ASSERT_EQ(symlink((dir + "/nowhere").c_str(), named.c_str()), 0);
    }
    const ProcessResult run = RunProgram({"-s", input, "-o", named}, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadText(target), "mine");
  EXPECT_FALSE(fs::exists(dir + "/nowhere"));
  const ProcessResult piped = RunProgram({"-s", input, "-o", "/dev/stdout"}, {}, kEnglishUtf8);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.substr(0, 2), "\xFF\xD8");
}

// A run of more cells than -maxcells allows (100,000 unless raised) is refused before anything
// is written: one frame claiming to last 68 years asked for 35 million frame files a minute
// apart. Raised, the bound lets the run through; in a batch the video fails alone.
TEST_F(Faults, CellsBeyondTheBoundAreRefusedBeforeWriting) {
  const std::string claim = FixturePath("longclaim.avi");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-s", claim, "-m", "-t", "0:1:0", "-d", dir}, 2},
      {{"-s", claim, "-c", "400", "-r", "400", "-w", "1", "-h", "1", "-o", dir + "/sheet.bmp", "-f", "bmp"}, 2},
      {{"-s", input, "-m", "-d", dir, "-c", "3", "-r", "2", "-maxcells", "5"}, 2},
      {{"-s", input, "-m", "-d", dir, "-c", "3", "-r", "2", "-maxcells", "6"}, 0},
  };
  for (const auto& c : cases) {
    const ProcessResult run = RunProgram(c.args, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, c.status) << c.args.back() << run.err;
    if (c.status == 2) {
      EXPECT_NE(run.err.find("-maxcells"), std::string::npos) << run.err;
      EXPECT_TRUE(Names().empty());
    } else {
      EXPECT_EQ(Names().size(), 6u);
    }
  }
  fs::remove_all(dir);
  fs::create_directories(dir + "/lib");
  fs::copy_file(claim, dir + "/lib/claim.avi");
  fs::copy_file(input, dir + "/lib/clip.mkv");
  const ProcessResult batch = RunProgram({"-s", dir + "/lib", "-m", "-t", "0:1:0"}, {}, kEnglishUtf8);
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_NE(batch.err.find("claim.avi: failed: "), std::string::npos) << batch.err;
  EXPECT_NE(batch.out.find("2 videos: 1 done, 0 skipped, 1 failed"), std::string::npos) << batch.out;
}

// A hundred thousand arguments are read as any few are: the first -c counts, the run ends.
TEST_F(Faults, HundredThousandArgumentsAreReadAsAFewAre) {
  std::vector<std::string> args = {"-s", input, "-o", dir + "/sheet.bmp", "-f", "bmp", "-r", "1"};
  for (int i = 0; i < 50000; ++i) args.insert(args.end(), {"-c", i == 0 ? "2" : "7"});
  const ProcessResult run = RunProgram(args, {}, kEnglishUtf8);
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 500);
  EXPECT_NE(run.out.find("col:2 row:1"), std::string::npos) << run.out.substr(0, 500);
}
