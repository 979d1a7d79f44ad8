// End-to-end runs of the built program on a fixture video whose frames show their own index as
// eight vertical bars, bit 0 leftmost (counter.mkv: 160x120, 25 frames a second, 100 frames).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_file.h"
#include "support/files.h"
#include "support/frame_pattern.h"
#include "support/process.h"

namespace {

constexpr int64_t kFrameDuration = 400000;  // 40 ms in 100 ns units
constexpr int kFrames = 100;

int FrameAt(int64_t position) {
  const int64_t index = position / kFrameDuration;
  return static_cast<int>(index < 0 ? 0 : index >= kFrames ? kFrames - 1 : index);
}


class CaptureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    input = FixturePath("counter.mkv");
  }

  TempFolder scratch;
  const std::string dir = scratch.path();
  std::string input;
};

TEST_F(CaptureRun, SheetTranscriptAndEvenlySpacedCells) {
  const std::string out = dir + "/sheet.bmp";
  const ProcessResult run = RunProgram({"-s", input, "-f", "bmp", "-o", out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "input: " + input + "\noutput: " + out +
                         "\n\nready...\nw:48 h:36 col:5 row:3\n(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)\n"
                         "1/***** 2/***** 3/***** \nend\n");
  Bmp sheet;
  ASSERT_TRUE(sheet.Load(out));
  ASSERT_EQ(sheet.width, 5 * 48);
  ASSERT_EQ(sheet.height, 3 * 36);
  const int64_t step = 40000000 / 15;
  for (int k = 0; k < 15; ++k) {
    const int64_t position = step / 2 + k * step;
    EXPECT_EQ(sheet.IndexIn(k % 5 * 48, k / 5 * 36, 48, 36), FrameAt(position)) << "cell " << k;
  }
}

TEST_F(CaptureRun, IntervalLeavesUnvisitedCellsBlack) {
  // 0.7 s apart from 0.2 s to 4 s: a row spans 3.5 s, so two rows; the walk visits 0.2 to
  // 3.7 s. (Starting past frame 0, whose bars are all black like an empty cell.)
  const std::string out = dir + "/sheet.bmp";
  const ProcessResult run =
      RunProgram({"-s", input, "-f", "bmp", "-o", out, "-t", "0:0:0:700", "-st", "0:0:0:200",
                  "-w", "80", "-h", "60"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("w:80 h:60 col:5 row:2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1/***** 2/* \nend\n"), std::string::npos) << run.out;
  Bmp sheet;
  ASSERT_TRUE(sheet.Load(out));
  ASSERT_EQ(sheet.height, 2 * 60);
  for (int k = 0; k < 10; ++k) {
    const int expected = k < 6 ? FrameAt(2000000 + k * 7000000LL) : -1;
    EXPECT_EQ(sheet.IndexIn(k % 5 * 80, k / 5 * 60, 80, 60), expected) << "cell " << k;
  }
}

TEST_F(CaptureRun, KeepAspectCentresThePictureInItsCell) {
  // 160x120 in 60x60 cells: a 60x45 picture, 7 rows down.
  const std::string out = dir + "/sheet.bmp";
  const ProcessResult run =
      RunProgram({"-s", input, "-f", "bmp", "-o", out, "-a", "-w", "60", "-h", "60", "-c", "2", "-r", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  Bmp sheet;
  ASSERT_TRUE(sheet.Load(out));
  const int64_t step = 40000000 / 2;
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(sheet.IndexIn(k * 60, 7, 60, 45), FrameAt(step / 2 + k * step));
    for (int x = k * 60; x < k * 60 + 60; ++x) {
      EXPECT_EQ(sheet.At(x, 3), 0) << "above the picture at x " << x;
      EXPECT_EQ(sheet.At(x, 56), 0) << "below the picture at x " << x;
    }
  }
}

TEST_F(CaptureRun, SingleFramesAreNumberedFiles) {
  const ProcessResult run =
      RunProgram({"-s", input, "-f", "bmp", "-m", "-d", dir, "-c", "3", "-r", "2", "-w", "100*", "-h", "100*"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "input: " + input + "\noutput dir: " + dir +
                         "\n\nready...\nw:160 h:120 col:3 row:2\n(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)\n"
                         "1/*** 2/*** \nend\n");
  const int64_t step = 40000000 / 6;
  for (int k = 0; k < 6; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "/counter_%04d.bmp", k);
    Bmp frame;
    ASSERT_TRUE(frame.Load(dir + name)) << name;
    EXPECT_EQ(frame.IndexIn(0, 0, 160, 120), FrameAt(step / 2 + k * step)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/counter_0006.bmp"));
}

TEST_F(CaptureRun, EveryFormatIsWrittenWithTimeStamps) {
  const struct {
    const char* format;
    const char* extension;
    std::string magic;
  } cases[] = {
      {"bmp", "bmp", "BM"},
      {"jpg", "jpg", "\xFF\xD8\xFF"},
      {"png", "png", "\x89PNG\r\n\x1A\n"},
      {"webp", "webp", "RIFF"},
      {"WebP", "webp", "RIFF"},
  };
  for (const auto& c : cases) {
    const std::string copy = dir + "/clip.mkv";
    std::filesystem::copy_file(input, copy, std::filesystem::copy_options::overwrite_existing);
    const ProcessResult run = RunProgram({"-s", copy, "-f", c.format, "-time", "-p"});
    EXPECT_EQ(run.status, 0) << c.format << ": " << run.err;
    const std::string written = ReadText(dir + "/clip." + c.extension);
    EXPECT_EQ(written.substr(0, c.magic.size()), c.magic) << c.format;
  }
}

// WebP is lossy at the quality asked for and lossless at -q 100, for sheets and frame files.
TEST_F(CaptureRun, WebpIsLossyBelowQuality100AndLosslessAtIt) {
  const struct {
    std::vector<std::string> options;
    const char* chunk;  // the first chunk's type: VP8 for lossy, VP8L for lossless
  } cases[] = {
      {{}, "VP8 "}, {{"-q", "30"}, "VP8 "}, {{"-q", "100"}, "VP8L"}, {{"-q", "500"}, "VP8L"},
  };
  for (const auto& c : cases) {
    for (const bool frames : {false, true}) {
      std::vector<std::string> args = {"-s", input, "-f", "webp", "-c", "2", "-r", "1"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (frames) {
        args.insert(args.end(), {"-m", "f", "-d", dir});
      } else {
        args.insert(args.end(), {"-o", dir + "/sheet.webp"});
      }
      const ProcessResult run = RunProgram(args);
      const std::string what = c.chunk + std::string(frames ? " frames" : " sheet");
      EXPECT_EQ(run.status, 0) << what << run.err;
      const std::string file = ReadText(dir + (frames ? "/f0001.webp" : "/sheet.webp"));
      ASSERT_GE(file.size(), 16u) << what;
      EXPECT_EQ(file.substr(0, 4), "RIFF") << what;
      EXPECT_EQ(file.substr(8, 4), "WEBP") << what;
      EXPECT_EQ(file.substr(12, 4), c.chunk) << what;
    }
  }
}

// A picture beyond the side the format allows is refused before any cell is decoded, for the
// sheet and for frame files alike; at the limit it is written.
TEST_F(CaptureRun, SidesBeyondTheFormatsLimitAreRefusedFirst) {
  const struct {
    const char* format;
    const char* limit;
    const char* over;
    bool frames;
  } cases[] = {
      {"webp", "16383", "16384", false}, {"webp", "16383", "16384", true},
      {"jpg", "65500", "65501", false},  {"jpg", "65500", "65501", true},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.format) + (c.frames ? " frames" : " sheet");
    for (const char* width : {c.limit, c.over}) {
      std::vector<std::string> args = {"-s", input, "-f", c.format, "-w", width, "-h", "8",
                                       "-c", "1", "-r", "1", "-d", dir};
      if (c.frames) args.insert(args.end(), {"-m", "f"});
      const ProcessResult run = RunProgram(args, {}, kEnglishUtf8);
      if (width == c.limit) {
        EXPECT_EQ(run.status, 0) << what << run.err;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        continue;
      }
      EXPECT_EQ(run.status, 2) << what << run.err;
      EXPECT_NE(run.err.find(std::string("allows (") + c.limit + " a side)"), std::string::npos)
          << what << run.err;
      EXPECT_EQ(run.out.find("*"), std::string::npos) << what << ": no cell decoded";
      EXPECT_TRUE(std::filesystem::is_empty(dir)) << what;
    }
  }
}

TEST_F(CaptureRun, PictureToStandardOutputKeepsEverythingElseOut) {
  for (const char* locale : {kJapaneseUtf8, kJapaneseShiftJis, kEnglishUtf8}) {
    for (const char* output : {"-", "/dev/stdout"}) {
      // An unknown option, so that a warning is printed too.
      const ProcessResult run =
          RunProgram({"-s", input, "-f", "bmp", "-o", output, "-c", "2", "-r", "1", "-zz"}, {}, locale);
      EXPECT_EQ(run.status, 0) << run.err;
      Bmp sheet;
      sheet.bytes = run.out;
      ASSERT_GE(run.out.size(), 54u);
      EXPECT_EQ(run.out.substr(0, 2), "BM");
      std::memcpy(&sheet.width, run.out.data() + 18, 4);
      std::memcpy(&sheet.height, run.out.data() + 22, 4);
      EXPECT_EQ(run.out.size(), 54u + static_cast<size_t>(sheet.Stride()) * sheet.height) << locale << output;
      EXPECT_NE(run.err.find("1/** \nend\n"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("framesheet: -zz: "), std::string::npos) << run.err;
    }
    // Failures, refusals of the settings included, stay off the picture's stream too.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-s", dir + "/missing.mkv", "-o", "-"},
                                                      {"-o", "-"},
                                                      {"-s", dir, "-o", "-"}}) {
      const ProcessResult run = RunProgram(arguments, {}, locale);
      EXPECT_NE(run.status, 0) << locale << arguments[1];
      EXPECT_EQ(run.out, "") << locale << arguments[1];
      EXPECT_FALSE(run.err.empty()) << locale << arguments[1];
    }
  }
  EXPECT_FALSE(std::filesystem::exists("-"));
}

// The transcript keeps its lines in every locale: the Japanese one in Japanese locales, in the
// locale's encoding; plain English (ASCII) elsewhere, with failures on standard error alone.
TEST_F(CaptureRun, TranscriptInEveryLocale) {
  const std::string out = dir + "/sheet.bmp";
  const std::string names = "input: " + input + "\noutput: " + out + "\n\nready...\n";
  const struct {
    const char* locale;
    std::string cancelHint;
  } cases[] = {
      {kJapaneseUtf8, "(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)"},
      {kJapaneseShiftJis, "(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)"},
      {kJapaneseEucJp, "(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)"},
      {kEnglishUtf8, "(press the space key to cancel)"},
      {"C", "(press the space key to cancel)"},
  };
  const std::string text = dir + "/notes.txt";
  WriteFile(text, "not a video\n");
  for (const auto& c : cases) {
    const bool japanese = std::string(c.locale).rfind("ja", 0) == 0;
    const ProcessResult run = RunProgram({"-s", input, "-f", "bmp", "-o", out, "-c", "2", "-r", "1"}, {}, c.locale);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string hint = Encoded(c.cancelHint, c.locale);
    EXPECT_EQ(run.out, names + "w:48 h:36 col:2 row:1\n" + hint + "\n1/** \nend\n") << c.locale;
    EXPECT_EQ(run.err, "") << c.locale;

    const ProcessResult failed = RunProgram({"-s", text, "-o", out}, {}, c.locale);
    EXPECT_EQ(failed.status, 1);
    const std::string opening = "input: " + text + "\noutput: " + out + "\n\nready...\n";
    if (japanese) {
      EXPECT_EQ(failed.out, opening + "DirectShow error\n") << c.locale;
    } else {
      EXPECT_EQ(failed.out, opening) << c.locale;
      const std::string last = "framesheet: " + text + ": cannot read the video\n";
      EXPECT_EQ(failed.err.substr(failed.err.size() - std::min(failed.err.size(), last.size())), last) << failed.err;
      for (const char ch : failed.out + failed.err) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << c.locale;
    }
  }
}

TEST_F(CaptureRun, StartOrEndOutsideTheVideoIsWarned) {
  const std::string out = dir + "/sheet.bmp";
  const struct {
    std::vector<std::string> times;
    std::string err;
  } cases[] = {
      {{"-st", "0:0:1", "-ed", "0:0:3"}, ""},
      {{"-st", "0:0:10"}, "framesheet: -st: 0:00:10:000 is past the end of the video (0:00:04:000); 0:00:00:000 is used\n"},
      {{"-ed", "0:0:20"}, "framesheet: -ed: 0:00:20:000 is past the end of the video (0:00:04:000); 0:00:04:000 is used\n"},
      {{"-st", "0:0:2", "-ed", "0:0:1"}, "framesheet: -ed: 0:00:01:000 is before the start; 0:00:04:000 is used\n"},
      // Shares of the length are warned about as the times they come to.
      {{"-st", "200%"}, "framesheet: -st: 0:00:08:000 is past the end of the video (0:00:04:000); 0:00:00:000 is used\n"},
      {{"-ed", "150%"}, "framesheet: -ed: 0:00:06:000 is past the end of the video (0:00:04:000); 0:00:04:000 is used\n"},
      {{"-st", "50%", "-ed", "25%"}, "framesheet: -ed: 0:00:01:000 is before the start; 0:00:04:000 is used\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-s", input, "-f", "bmp", "-o", out, "-c", "2", "-r", "1"};
    args.insert(args.end(), c.times.begin(), c.times.end());
    const ProcessResult run = RunProgram(args, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.err) << c.times[1];
  }
}

// Without -f the sheet is written in the format its name says; -f given stands, with a warning
// when the name says otherwise.
TEST_F(CaptureRun, SheetFormatFollowsTheNameWithoutF) {
  const struct {
    std::vector<std::string> args;
    std::string magic;
    bool warned;
  } cases[] = {
      {{"-o", dir + "/sheet.png"}, "\x89PNG", false},
      {{"-o", dir + "/sheet.BMP"}, "BM", false},
      {{"-o", dir + "/sheet.webp"}, "RIFF", false},
      {{"-o", dir + "/sheet.jpeg"}, "\xFF\xD8\xFF", false},
      {{"-o", dir + "/sheet.gif"}, "\xFF\xD8\xFF", true},
      {{"-f", "bmp", "-o", dir + "/sheet.png"}, "BM", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-s", input, "-c", "2", "-r", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = RunProgram(args, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadText(args.back()).substr(0, c.magic.size()), c.magic) << args.back();
    EXPECT_EQ(run.err.find("extension") != std::string::npos, c.warned) << run.err;
  }
}

// One side given keeps the picture's aspect ratio (the clip is 160 x 120); a size that makes
// cells under 8 pixels a side is warned about.
TEST_F(CaptureRun, OneCellSideKeepsTheAspect) {
  const struct {
    std::vector<std::string> sides;
    std::string size, err;
  } cases[] = {
      {{"-w", "80"}, "w:80 h:60", ""},
      {{"-h", "30"}, "w:40 h:30", ""},
      {{"-w", "50*"}, "w:80 h:60", ""},
      {{"-w", "80", "-a"}, "w:80 h:36", ""},
      {{"-w", "80", "-h", "20"}, "w:80 h:20", ""},
      {{}, "w:48 h:36", ""},
      {{"-h", "4"}, "w:5 h:4", "framesheet: -h: cells of 5 x 4 pixels are under 8 pixels a side\n"},
      {{"-w", "40", "-h", "0"}, "w:40 h:1", "framesheet: -h: cells of 40 x 1 pixels are under 8 pixels a side\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-s", input, "-f", "bmp", "-o", dir + "/sheet.bmp", "-c", "2", "-r", "1"};
    args.insert(args.end(), c.sides.begin(), c.sides.end());
    const ProcessResult run = RunProgram(args, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n" + c.size + " col:2 row:1\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
}

// -quiet leaves a run's progress out; failures are told as without it, in the transcript's own
// line in Japanese and on standard error in English.
TEST_F(CaptureRun, QuietRunPrintsOnlyItsFailures) {
  const std::string out = dir + "/sheet.bmp";
  const std::string text = dir + "/notes.txt";
  WriteFile(text, "not a video\n");
  for (const char* locale : {kJapaneseUtf8, kJapaneseShiftJis, kEnglishUtf8}) {
    const bool japanese = std::string(locale).rfind("ja", 0) == 0;
    const ProcessResult run = RunProgram({"-s", input, "-f", "bmp", "-o", out, "-c", "2", "-r", "1", "-quiet"}, {}, locale);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << locale;
    EXPECT_EQ(run.err, "") << locale;
    EXPECT_TRUE(std::filesystem::exists(out));

    const ProcessResult failed = RunProgram({"-s", text, "-o", out, "-quiet"}, {}, locale);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, japanese ? "DirectShow error\n" : "") << locale;
    EXPECT_NE(failed.err.find(text), std::string::npos) << locale << failed.err;
  }
}

// A reader of the transcript that went away (| head -1) ends the transcript, not the run: the
// pictures are made and the status tells how that went. A picture sent to such a pipe fails.
TEST_F(CaptureRun, ClosedStandardOutputStopsTheTranscriptNotTheWork) {
  std::filesystem::create_directory(dir + "/folder");
  std::filesystem::copy_file(input, dir + "/folder/clip.mkv");
  const struct {
    std::vector<std::string> args;
    const char* made;
    int status;
  } cases[] = {
      {{"-s", input, "-f", "bmp", "-o", dir + "/sheet.bmp"}, "sheet.bmp", 0},
      {{"-s", input, "-f", "bmp", "-m", "-d", dir, "-c", "2", "-r", "1"}, "counter_0001.bmp", 0},
      {{"-s", dir + "/folder", "-f", "bmp"}, "folder/clip.bmp", 0},
      {{"-s", input, "-f", "bmp", "-o", "-"}, nullptr, 1},
  };
  for (const char* locale : {kJapaneseUtf8, kEnglishUtf8}) {
    for (const auto& c : cases) {
      RunConditions gone;
      gone.outputReaderGone = true;
      const ProcessResult run = RunProgram(c.args, {}, locale, gone);
      EXPECT_EQ(run.status, c.status) << locale << " " << c.args.back() << run.err;
      if (c.made != nullptr) {
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + c.made)) << c.made;
        EXPECT_EQ(run.err, "") << locale;
        std::filesystem::remove(dir + "/" + c.made);
      } else {
        EXPECT_NE(run.err, "") << locale;
      }
    }
  }
  // The same through a shell's pipeline, whose reader ends after the first line.
  const std::string script = dir + "/piped.sh";
  WriteFile(script, "\"$1\" -s \"$2\" -f bmp -o \"$3\" -c 20 -r 20 -w 8 -h 8 | head -1 >/dev/null\n"
                    "exit ${PIPESTATUS[0]}\n");
  const int raw = std::system(("bash '" + script + "' '" + ProgramPath() + "' '" + input + "' '" + dir +
                               "/piped.bmp'").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_TRUE(std::filesystem::exists(dir + "/piped.bmp"));
}

// A transcript that cannot be written (standard output on a full disk) ends there and is told
// once on standard error; the pictures are still made, and the status tells the failure.
TEST_F(CaptureRun, FailedTranscriptWriteIsToldAndFailsTheStatus) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::filesystem::create_directory(dir + "/folder");
  std::filesystem::copy_file(input, dir + "/folder/clip.mkv");
  const struct {
    std::vector<std::string> args;
    const char* made;
  } cases[] = {
      {{"-s", input, "-f", "bmp", "-o", dir + "/sheet.bmp"}, "sheet.bmp"},
      {{"-s", dir + "/folder", "-f", "bmp"}, "folder/clip.bmp"},
  };
  for (const auto& c : cases) {
    RunConditions full;
    full.outputTo = "/dev/full";
    const ProcessResult run = RunProgram(c.args, {}, kEnglishUtf8, full);
    EXPECT_EQ(run.status, 1) << c.made << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + c.made)) << c.made;
    const std::string told = "standard output: " + std::string(std::strerror(ENOSPC));
    const size_t at = run.err.find(told);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << "told once: " << run.err;
  }
}

TEST_F(CaptureRun, FailedSaveIsReportedAndFailsTheRun) {
  // A folder where the second frame file belongs: that file cannot be made, the others are.
  const std::string blocked = dir + "/counter_0001.bmp";
  std::filesystem::create_directory(blocked);
  const ProcessResult run =
      RunProgram({"-s", input, "-f", "bmp", "-m", "-d", dir, "-c", "3", "-r", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nend\n"), std::string::npos);
  EXPECT_NE(run.err.find(blocked), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_TRUE(std::filesystem::exists(dir + "/counter_0000.bmp"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/counter_0002.bmp"));
}

TEST_F(CaptureRun, UnreadableVideoIsReported) {
  const std::string text = dir + "/notes.txt";
  WriteFile(text, "not a video\n");
  const ProcessResult run = RunProgram({"-s", text, "-o", dir + "/sheet.jpg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("ready...\nDirectShow error\n"), std::string::npos) << run.out;
  EXPECT_FALSE(run.err.empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/sheet.jpg"));
}

TEST_F(CaptureRun, SpaceCancelsWithoutWritingTheSheet) {
  // A JPEG sheet is compressed while the walk goes on: cancelled, it leaves no file either.
  for (const char* format : {"bmp", "jpg"}) {
    const std::string out = dir + "/sheet." + format;
    bool restored = false;
    const ProcessResult run = RunOnTerminal(
        {"-s", input, "-f", format, "-o", out, "-c", "40", "-r", "40", "-w", "8", "-h", "8"},
        {{"3/*", " "}}, &restored);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(restored);
    EXPECT_GE(run.out.size(), 8u);
    EXPECT_EQ(run.out.substr(run.out.size() - 8), "\ncancel\n");
    EXPECT_EQ(run.out.find("end"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              0)
        << format << ": no temporary file left";
  }
}

// A JPEG sheet written to a file is compressed row of cells by row of cells during the walk; it
// is byte for byte the sheet written whole to standard output, also where the stamps are taller
// than their cells and run into the row below.
TEST_F(CaptureRun, JpegSheetStreamedDuringTheWalkIsTheWholeSheet) {
  const std::vector<std::vector<std::string>> settings = {
      {"-c", "5", "-r", "4", "-w", "8", "-h", "8", "-time", "-gap", "1"},
      {"-c", "3", "-r", "3", "-time", "-info", "-gap", "2", "-bg", "204080", "-p"},
      {"-t", "0:0:0:700", "-c", "3", "-time", "-fcolbk", "tp", "-q", "30"},
  };
  for (const auto& extra : settings) {
    const std::string out = dir + "/sheet.jpg";
    std::vector<std::string> args = {"-s", input, "-f", "jpg", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunProgram(args).status, 0);
    args[5] = "-";
    const ProcessResult whole = RunProgram(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(ReadText(out) == whole.out) << extra[0] << " " << extra[1];
  }
}

TEST_F(CaptureRun, CancelKeepsTheFramesWrittenSoFar) {
  bool restored = false;
  const ProcessResult run = RunOnTerminal(
      {"-s", input, "-f", "bmp", "-m", "-d", dir, "-c", "40", "-r", "40", "-w", "8", "-h", "8"},
      {{"1/**", "x "}}, &restored);
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_TRUE(restored);
  const auto marks = std::count(run.out.begin(), run.out.end(), '*');
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(static_cast<long>(files), marks);
  EXPECT_GE(files, 2u);
}

TEST_F(CaptureRun, SignalRestoresTheTerminalAndEndsTheRun) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string out = dir + "/sheet.bmp";
    std::filesystem::remove(out);  // each signal's run stands alone
    bool restored = false;
    const ProcessResult run = RunOnTerminal(
        {"-s", input, "-f", "bmp", "-o", out, "-c", "200", "-r", "200", "-w", "4", "-h", "4"},
        {{"1/*", ""}}, &restored, signalNumber);
    EXPECT_EQ(run.status, 128 + signalNumber) << signalNumber;
    EXPECT_TRUE(restored) << signalNumber;
    EXPECT_FALSE(std::filesystem::exists(out)) << signalNumber;
  }
}

}  // namespace

namespace {

// Decoding ahead on several workers must not change a single byte of what is written.
TEST_F(CaptureRun, WorkersWriteTheSameFilesAsOneWorker) {
  // H.264 with B-frames for every mode; for the sheet also clips whose timing the workers take
  // from the loop's source: frames timed by decoding order (AVI), a late first time stamp (TS),
  // no stated duration (piped Matroska), and VP9.
  const struct {
    const char* clip;
    std::vector<std::string> args;
  } runs[] = {
      {"h264.mp4", {"-c", "4", "-r", "3"}},
      {"h264.mp4", {"-t", "0:0:0:450", "-c", "4", "-time"}},
      {"h264.mp4", {"-m", "-c", "3", "-r", "3"}},
      {"mpeg4.avi", {"-c", "4", "-r", "3"}},
      {"offset.ts", {"-c", "4", "-r", "3"}},
      {"piped.mkv", {"-c", "4", "-r", "3"}},
      {"vp9.webm", {"-c", "4", "-r", "3"}},
  };
  for (const auto& [name, run] : runs) {
    const std::string clip = FixturePath(name);
    std::string written[2];
    for (int k = 0; k < 2; ++k) {
      const std::string out = dir + "/" + name + std::to_string(k);
      std::filesystem::create_directory(out);
      std::vector<std::string> args = {"-s", clip, "-f", "bmp", "-j", k == 0 ? "1" : "4"};
      args.insert(args.end(), run.begin(), run.end());
      if (run[0] == "-m") {
        args.insert(args.end(), {"-d", out});
      } else {
        args.insert(args.end(), {"-o", out + "/sheet.bmp"});
      }
      const ProcessResult result = RunProgram(args);
      ASSERT_EQ(result.status, 0) << result.err;
      std::map<std::string, std::string> files;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        files[entry.path().filename().string()] = ReadText(entry.path().string());
      }
      for (const auto& [file, bytes] : files) written[k] += file + ":" + bytes;
    }
    EXPECT_FALSE(written[0].empty());
    EXPECT_TRUE(written[0] == written[1]) << name << " " << run[0] << " " << run[1];
  }
}

}  // namespace

TEST_F(CaptureRun, GapAndBackgroundSurroundTheCells) {
  const std::string out = dir + "/sheet.bmp";
  const ProcessResult run = RunProgram(
      {"-s", input, "-f", "bmp", "-o", out, "-gap", "4", "-bg", "ff0000", "-c", "3", "-r", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  Bmp sheet;
  ASSERT_TRUE(sheet.Load(out));
  ASSERT_EQ(sheet.width, 3 * 48 + 4 * 4);
  ASSERT_EQ(sheet.height, 2 * 36 + 3 * 4);
  const int64_t step = 40000000 / 6;
  const int32_t lefts[] = {4, 56, 108};
  const int32_t tops[] = {4, 44};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(sheet.IndexIn(lefts[k % 3], tops[k / 3], 48, 36), FrameAt(step / 2 + k * step))
        << "cell " << k;
  }
  // The gap shows the background: red, in blue-green-red order.
  for (const auto& [x, y] : {std::pair{0, 0}, {52, 20}, {100, 41}, {159, 83}}) {
    const auto* p = reinterpret_cast<const uint8_t*>(sheet.bytes.data()) + 54 +
                    static_cast<size_t>(sheet.height - 1 - y) * sheet.Stride() + 3 * x;
    EXPECT_EQ(p[0], 0) << x << "," << y;
    EXPECT_EQ(p[2], 255) << x << "," << y;
  }

  // No gap and a black background are the plain sheet, byte for byte.
  const std::string plain = dir + "/plain.bmp";
  const std::string zero = dir + "/zero.bmp";
  ASSERT_EQ(RunProgram({"-s", input, "-f", "bmp", "-o", plain}).status, 0);
  ASSERT_EQ(RunProgram({"-s", input, "-f", "bmp", "-o", zero, "-gap", "0", "-bg", "000000"}).status, 0);
  EXPECT_EQ(ReadText(zero), ReadText(plain));
}

TEST_F(CaptureRun, InfoHeaderSitsAboveAnUnchangedGrid) {
  const std::string plain = dir + "/plain.bmp";
  const std::string headed = dir + "/headed.bmp";
  ASSERT_EQ(RunProgram({"-s", input, "-f", "bmp", "-o", plain, "-time"}).status, 0);
  const ProcessResult run = RunProgram({"-s", input, "-f", "bmp", "-o", headed, "-time", "-info"});
  EXPECT_EQ(run.status, 0) << run.err;
  Bmp a, b;
  ASSERT_TRUE(a.Load(plain));
  ASSERT_TRUE(b.Load(headed));
  ASSERT_EQ(b.width, a.width);
  const int32_t header = b.height - a.height;
  EXPECT_GT(header, 4 * 12);  // four lines of text at least 12 pixels high
  // Bottom-up rows: the grid's rows come first in the file, unchanged.
  const size_t gridBytes = static_cast<size_t>(a.Stride()) * a.height;
  EXPECT_EQ(b.bytes.substr(54, gridBytes), a.bytes.substr(54, gridBytes));
  // Something is written in the header.
  bool lit = false;
  for (int32_t y = 0; y < header && !lit; ++y) {
    for (int32_t x = 0; x < b.width && !lit; ++x) lit = b.At(x, y) > 128;
  }
  EXPECT_TRUE(lit);
}

TEST_F(CaptureRun, SkipBlankShowsTheFirstFrameThatIsNotBlank) {
  // fades.mkv is the counter with frames 25-59 and 80-99 black. Four cells at 0.5, 1.5, 2.5 and
  // 3.5 s show frames 12, 37, 62 and 87: the second is black until frame 60 (2.4 s), before the
  // next cell; the last stays black, as no frame after it is lit.
  const std::string fades = FixturePath("fades.mkv");
  const int expected[][4] = {{12, -1, 62, -1}, {12, 60, 62, -1}};
  std::string sheets[2][2];
  for (int skip = 0; skip < 2; ++skip) {
    for (int workers = 0; workers < 2; ++workers) {
      const std::string out = dir + "/s" + std::to_string(skip) + std::to_string(workers) + ".bmp";
      std::vector<std::string> args = {"-s", fades, "-f", "bmp", "-o", out, "-c", "2", "-r", "2",
                                       "-time", "-j", workers == 0 ? "1" : "4"};
      if (skip == 1) args.push_back("-skipblank");
      const ProcessResult run = RunProgram(args);
      ASSERT_EQ(run.status, 0) << run.err;
      Bmp sheet;
      ASSERT_TRUE(sheet.Load(out));
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(sheet.IndexIn(k % 2 * 48, k / 2 * 36 + 2, 48, 20), expected[skip][k])
            << "skip " << skip << " cell " << k;
      }
      sheets[skip][workers] = sheet.bytes;
    }
    EXPECT_EQ(sheets[skip][0], sheets[skip][1]) << "skip " << skip;
  }

  // The stamp tells the time of the frame shown: the replaced cell equals a cell planned at
  // 2.4 s exactly.
  ASSERT_EQ(RunProgram({"-s", fades, "-f", "bmp", "-m", "skip", "-d", dir, "-c", "2", "-r", "2",
                        "-time", "-skipblank"}).status, 0);
  ASSERT_EQ(RunProgram({"-s", fades, "-f", "bmp", "-m", "at", "-d", dir, "-c", "1", "-r", "1",
                        "-time", "-st", "0:0:2:400", "-t", "0:0:9:0"}).status, 0);
  EXPECT_EQ(ReadText(dir + "/skip0001.bmp"), ReadText(dir + "/at0000.bmp"));
}

TEST_F(CaptureRun, SkipBlankPassesOverASlowFade) {
  // slowfade.mkv fades in over 3 s, some 1.2 levels of mean luma a frame, until frame 75. Two
  // cells, at frames 31 (mid-fade, lit enough not to be dark) and 93: with -skipblank the first
  // shows the frame the fade ends at, the second stays. Four cells, at 15, 46, 78 and 109: the
  // first has only fading frames up to the next cell's position and shows the last of them, the
  // best: 46, shown at that position too.
  // The same for either pick and every -j.
  const std::string clip = FixturePath("slowfade.mkv");
  const struct {
    const char* pick;
    const char* columns;
    int lowest[4], highest[4];
  } cases[] = {
      {"exact", "2", {74, 93}, {76, 93}},
      {"best", "2", {74, 93}, {76, 114}},
      {"exact", "4", {46, 74, 78, 109}, {46, 76, 78, 109}},
      {"best", "4", {46, 74, 78, 109}, {46, 76, 88, 119}},
  };
  for (const auto& c : cases) {
    const int cells = std::atoi(c.columns);
    std::string sheets[2];
    for (int w = 0; w < 2; ++w) {
      const std::string out = dir + "/slow" + c.pick + c.columns + std::to_string(w) + ".bmp";
      const ProcessResult run =
          RunProgram({"-s", clip, "-f", "bmp", "-o", out, "-c", c.columns, "-r", "1", "-w",
                      "160", "-h", "120", "-skipblank", "-pick", c.pick, "-j", w == 0 ? "1" : "4"});
      ASSERT_EQ(run.status, 0) << run.err;
      Bmp sheet;
      ASSERT_TRUE(sheet.Load(out));
      sheets[w] = sheet.bytes;
      for (int k = 0; k < cells; ++k) {
        const int shown = sheet.IndexIn(k * 160, 0, 160, 12);
        EXPECT_GE(shown, c.lowest[k]) << c.pick << " " << cells << " cell " << k;
        EXPECT_LE(shown, c.highest[k]) << c.pick << " " << cells << " cell " << k;
      }
    }
    EXPECT_EQ(sheets[1], sheets[0]) << c.pick << " " << cells;
  }
}

TEST_F(CaptureRun, DamageThatEndsReadingOnIsSoughtPast) {
  // wiped.y4m is the counter with the 51st frame's header wiped out. Five cells at 0.4, 1.2,
  // 2.0, 2.8 and 3.6 s show frames 10, 30, 50, 70 and 90; reading on from the third cell ends at
  // the damage, and the cells after it must still show their own frames, for every -j.
  std::string sheets[2];
  for (int k = 0; k < 2; ++k) {
    const std::string out = dir + "/wiped" + std::to_string(k) + ".bmp";
    const ProcessResult run = RunProgram({"-s", FixturePath("wiped.y4m"), "-f", "bmp", "-o", out,
                                          "-c", "5", "-r", "1", "-j", k == 0 ? "1" : "4"});
    EXPECT_EQ(run.status, 0) << run.err;
    Bmp sheet;
    ASSERT_TRUE(sheet.Load(out));
    EXPECT_EQ(sheet.IndexIn(0, 0, 48, 36), 10);
    EXPECT_EQ(sheet.IndexIn(48, 0, 48, 36), 30);
    EXPECT_EQ(sheet.IndexIn(3 * 48, 0, 48, 36), 70) << "-j " << (k == 0 ? 1 : 4);
    EXPECT_EQ(sheet.IndexIn(4 * 48, 0, 48, 36), 90) << "-j " << (k == 0 ? 1 : 4);
    sheets[k] = sheet.bytes;
  }
  EXPECT_TRUE(sheets[0] == sheets[1]) << "-j 1 and -j 4 differ";
}

TEST_F(CaptureRun, DamagedTransportStreamGivesOneSheetForEveryJobCount) {
  // damaged.ts loses frames 39-49 (3.04-3.44 s on its clock, which starts at 1.48 s): the cells
  // at 1.73 and 2.00 s from the start show frame 41, the last before the damage, whether a
  // worker seeks to them or decodes on from an earlier cell. Runs side by side, so that which
  // worker decodes which cell varies.
  const std::vector<std::string> jobs = {"1", "3", "0", "1", "3", "0", "1", "3", "0"};
  std::vector<ProcessResult> results(jobs.size());
  std::vector<std::thread> runs;
  for (size_t k = 0; k < jobs.size(); ++k) {
    runs.emplace_back([&, k] {
      results[k] = RunProgram({"-s", FixturePath("damaged.ts"), "-f", "bmp", "-o",
                               dir + "/sheet" + std::to_string(k) + ".bmp", "-j", jobs[k]});
    });
  }
  for (std::thread& run : runs) run.join();
  std::string first;
  for (size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE("-j " + jobs[k]);
    ASSERT_EQ(results[k].status, 0) << results[k].err;
    Bmp sheet;
    ASSERT_TRUE(sheet.Load(dir + "/sheet" + std::to_string(k) + ".bmp"));
    // The clip shows its index in the top half of each frame, the most significant bit left.
    const auto shown = [&sheet](int32_t left, int32_t top) {
      const int reversed = sheet.IndexIn(left, top, 48, 18);
      int index = 0;
      for (int bit = 0; bit < 8; ++bit) index |= (reversed >> bit & 1) << (7 - bit);
      return reversed < 0 ? -1 : index;
    };
    EXPECT_EQ(shown(0, 36), 36);
    EXPECT_EQ(shown(48, 36), 41);
    EXPECT_EQ(shown(2 * 48, 36), 41);
    EXPECT_EQ(shown(3 * 48, 36), 56);
    if (k == 0) first = sheet.bytes;
    EXPECT_TRUE(sheet.bytes == first) << "differs from the first -j 1 sheet";
  }
}

TEST_F(CaptureRun, SheetWidthIsTheWholeSheetsWidth) {
  // counter.mkv is 160 x 120: cells keep 4:3 whatever width they get.
  const struct {
    const char* width;
    const char* columns;
    const char* gap;
    bool info;
    int32_t cellHeight;  // of the cells
  } cases[] = {
      {"500", "5", "0", false, 75}, {"503", "4", "3", false, 92}, {"777", "3", "10", true, 184},
      {"320", "1", "0", true, 240},
  };
  for (const auto& c : cases) {
    const std::string out = dir + "/w" + c.width + ".bmp";
    std::vector<std::string> args = {"-s", input, "-f", "bmp", "-o", out, "-W", c.width,
                                     "-c", c.columns, "-gap", c.gap, "-r", "2"};
    if (c.info) args.push_back("-info");
    const ProcessResult run = RunProgram(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Bmp sheet;
    ASSERT_TRUE(sheet.Load(out));
    EXPECT_EQ(sheet.width, std::atoi(c.width));
    const int32_t gap = std::atoi(c.gap);
    const int32_t grid = 2 * c.cellHeight + 3 * gap;
    if (c.info) {
      EXPECT_GT(sheet.height, grid + 40) << c.width;
    } else {
      EXPECT_EQ(sheet.height, grid) << c.width;
    }
  }
  // A width too small for the columns and their gaps makes the narrowest sheet, and says so.
  const ProcessResult narrow = RunProgram({"-s", input, "-f", "bmp", "-o", dir + "/n.bmp", "-W",
                                           "10", "-c", "5", "-gap", "4"}, {}, kEnglishUtf8);
  EXPECT_EQ(narrow.status, 0);
  EXPECT_NE(narrow.err.find("-W: 10 pixels do not hold 5 columns"), std::string::npos) << narrow.err;
}

TEST_F(CaptureRun, PickBestAndSkipBlankTakeTheFramesAPersonWould) {
  // picks.mkv: four cells at frames 25, 75, 125 and 175, each weighing frames up to 2/3 s on
  // (16 frames). 25 is in a fade from black that ends at 30; 75 in a blurred stretch that ends
  // at 86; 125 before a hard cut at 133, after which the picture is sharper.
  const std::string clip = FixturePath("picks.mkv");
  const struct {
    const char* how;
    bool skipBlank;
    int lowest[4], highest[4];
  } cases[] = {
      {"exact", false, {25, 75, 125, 175}, {25, 75, 125, 175}},
      // Only the fade is passed over; the bars move the brightness a little, so 31 may still
      // look like the fade's last step.
      {"exact", true, {30, 75, 125, 175}, {31, 75, 125, 175}},
      {"best", false, {30, 86, 133, 175}, {41, 91, 141, 191}},
      {"best", true, {30, 86, 133, 175}, {41, 91, 141, 191}},
  };
  for (const auto& c : cases) {
    std::string sheets[3];
    const char* workers[] = {"1", "4", "0"};
    for (int w = 0; w < 3; ++w) {
      const std::string out = dir + "/p" + c.how + (c.skipBlank ? "s" : "") + workers[w] + ".bmp";
      std::vector<std::string> args = {"-s", clip, "-f", "bmp", "-o", out, "-c", "4", "-r", "1",
                                       "-w", "160", "-h", "120", "-pick", c.how, "-j", workers[w]};
      if (c.skipBlank) args.push_back("-skipblank");
      const ProcessResult run = RunProgram(args);
      ASSERT_EQ(run.status, 0) << run.err;
      Bmp sheet;
      ASSERT_TRUE(sheet.Load(out));
      sheets[w] = sheet.bytes;
      if (w != 0) continue;
      for (int k = 0; k < 4; ++k) {
        const int shown = sheet.IndexIn(k * 160, 0, 160, 12);
        EXPECT_GE(shown, c.lowest[k]) << c.how << " " << c.skipBlank << " cell " << k;
        EXPECT_LE(shown, c.highest[k]) << c.how << " " << c.skipBlank << " cell " << k;
      }
    }
    // The same frames for every worker count.
    EXPECT_EQ(sheets[1], sheets[0]) << c.how << " " << c.skipBlank;
    EXPECT_EQ(sheets[2], sheets[0]) << c.how << " " << c.skipBlank;
  }
  // Streams without B-frames decode every frame on the way anyway, so every frame of the
  // window is weighed: the sharp frames 9-10 and 84-85 are found between the times a sampling
  // of the window (frames 0, 4, 8, 12, ...) would look at, whatever the worker count.
  for (const char* name : {"sparse.mkv", "sparse-p.mkv"}) {
    std::string first;
    for (const char* workers : {"1", "3", ""}) {
      const std::string out = dir + "/sparse" + workers + ".bmp";
      std::vector<std::string> args = {"-s", FixturePath(name), "-f", "bmp", "-o", out, "-st", "0",
                                       "-t", "3s", "-c", "2", "-r", "1", "-w", "160", "-h", "120",
                                       "-pick", "best"};
      if (*workers != '\0') args.insert(args.end(), {"-j", workers});
      const ProcessResult run = RunProgram(args);
      ASSERT_EQ(run.status, 0) << run.err;
      Bmp sheet;
      ASSERT_TRUE(sheet.Load(out));
      if (first.empty()) {
        first = sheet.bytes;
        const int shown[2] = {sheet.IndexIn(0, 0, 160, 12), sheet.IndexIn(160, 0, 160, 12)};
        EXPECT_TRUE(shown[0] == 9 || shown[0] == 10) << name << " " << shown[0];
        EXPECT_TRUE(shown[1] == 84 || shown[1] == 85) << name << " " << shown[1];
      }
      EXPECT_EQ(sheet.bytes, first) << name << " -j " << workers;
    }
  }
  // The stamp tells the time of the frame chosen: a cell planned at that time exactly, with
  // its own frame, is the same picture.
  ASSERT_EQ(RunProgram({"-s", clip, "-f", "bmp", "-m", "pick", "-d", dir, "-c", "4", "-r", "1",
                        "-w", "160", "-h", "120", "-time", "-pick", "best"}).status, 0);
  Bmp picked;
  ASSERT_TRUE(picked.Load(dir + "/pick0000.bmp"));
  const int frame = picked.IndexIn(0, 0, 160, 12);
  const std::string at = "0:0:" + std::to_string(frame * 40 / 1000) + ":" + std::to_string(frame * 40 % 1000);
  ASSERT_EQ(RunProgram({"-s", clip, "-f", "bmp", "-m", "at", "-d", dir, "-c", "1", "-r", "1",
                        "-w", "160", "-h", "120", "-time", "-st", at, "-t", "0:0:9:0"}).status, 0);
  EXPECT_TRUE(ReadText(dir + "/pick0000.bmp") == ReadText(dir + "/at0000.bmp")) << frame;
}
