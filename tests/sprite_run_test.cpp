// End-to-end runs that make WebVTT sprite sets: the sheets, the track, and the cells the track
// points at, read back from the sheets' pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bmp_file.h"
#include "support/files.h"
#include "support/frame_pattern.h"
#include "support/process.h"
#include "support/webvtt_parser.h"

namespace fs = std::filesystem;

namespace {

// sprites.mkv: 2 frames a second for five minutes, each showing its index in ten bars.
constexpr int kFramesPerSecond = 2;
constexpr int kIndexBits = 10;

struct CueTarget {
  std::string file;  // the sheet, as the track names it
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// "NAME#xywh=x,y,w,h".
bool ReadTarget(const std::string& text, CueTarget& target) {
  const size_t hash = text.find("#xywh=");
  if (hash == std::string::npos) return false;
  target.file = text.substr(0, hash);
  return std::sscanf(text.c_str() + hash + 6, "%d,%d,%d,%d", &target.x, &target.y, &target.width,
                     &target.height) == 4;
}

class SpriteRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  TempFolder scratch;
  const std::string dir = scratch.path();
  const std::string input = FixturePath("sprites.mkv");
};

}  // namespace

// Five minutes at 1-second intervals: 300 cells, three sheets of the default 10 x 10, one cue a
// cell from its position to the next, each pointing at the cell that shows that position.
TEST_F(SpriteRun, FiveMinutesAtOneSecondFillThreeSheets) {
  const ProcessResult run = RunProgram(
      {"-s", input, "-t", "0:0:1", "-f", "bmp", "-w", "80", "-h", "32", "-vtt", "-d", dir});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FolderNames(dir),
            (std::vector<std::string>{"sprites-001.bmp", "sprites-002.bmp", "sprites.bmp", "sprites.vtt"}));
  const WebVttTrack track = ParseWebVtt(ReadText(dir + "/sprites.vtt"));
  ASSERT_TRUE(track.valid) << track.error;
  ASSERT_EQ(track.cues.size(), 300u);
  std::map<std::string, Bmp> sheets;
  for (const char* name : {"sprites.bmp", "sprites-001.bmp", "sprites-002.bmp"}) {
    ASSERT_TRUE(sheets[name].Load(dir + "/" + name)) << name;
    EXPECT_EQ(sheets[name].width, 800) << name;
    EXPECT_EQ(sheets[name].height, 320) << name;
  }
  for (size_t i = 0; i < track.cues.size(); ++i) {
    const WebVttCue& cue = track.cues[i];
    SCOPED_TRACE("cue " + std::to_string(i) + ": " + cue.text);
    EXPECT_EQ(cue.startMs, static_cast<int64_t>(i) * 1000);
    if (i + 1 < track.cues.size()) {
      EXPECT_EQ(cue.endMs, cue.startMs + 1000);
    } else {
      EXPECT_GT(cue.endMs, cue.startMs);
      EXPECT_LE(cue.endMs, 300000);
    }
    CueTarget target;
    ASSERT_TRUE(ReadTarget(cue.text, target));
    EXPECT_EQ(target.file, i < 100 ? "sprites.bmp" : i < 200 ? "sprites-001.bmp" : "sprites-002.bmp");
    EXPECT_EQ(target.x, static_cast<int32_t>(i % 10) * 80);
    EXPECT_EQ(target.y, static_cast<int32_t>(i % 100 / 10) * 32);
    EXPECT_EQ(target.width, 80);
    EXPECT_EQ(target.height, 32);
    const auto sheet = sheets.find(target.file);
    ASSERT_NE(sheet, sheets.end());
    // Frame 0 shows no bar lit, which reads as no index.
    const int frame = static_cast<int>(i) * kFramesPerSecond;
    EXPECT_EQ(sheet->second.IndexIn(target.x, target.y, target.width, target.height, kIndexBits),
              frame == 0 ? -1 : frame);
  }
}

// The track names each sheet by a URL relative to its own folder, escaped; without -t the cells
// spread over one sheet of 10 x 10, and sprites carry no stamp, gap or header.
TEST_F(SpriteRun, TrackNamesTheSheetsRelativeToItself) {
  fs::create_directories(dir + "/tracks");
  const std::string sheet = dir + "/sheets/clip #1.bmp";
  fs::create_directories(dir + "/sheets");
  const ProcessResult run = RunProgram({"-s", input, "-f", "bmp", "-w", "80", "-h", "32", "-o",
                                        sheet, "-vtt", dir + "/tracks/clip.vtt"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("col:10 row:10"), std::string::npos) << run.out;
  const WebVttTrack track = ParseWebVtt(ReadText(dir + "/tracks/clip.vtt"));
  ASSERT_TRUE(track.valid) << track.error;
  ASSERT_EQ(track.cues.size(), 100u);
  EXPECT_EQ(track.cues[0].text, "../sheets/clip%20%231.bmp#xywh=0,0,80,32");
  EXPECT_EQ(track.cues[99].text, "../sheets/clip%20%231.bmp#xywh=720,288,80,32");
  Bmp bmp;
  ASSERT_TRUE(bmp.Load(sheet));
  EXPECT_EQ(bmp.width, 800);
  EXPECT_EQ(bmp.height, 320);
  EXPECT_EQ(FolderNames(dir + "/sheets"), std::vector<std::string>{"clip #1.bmp"});
}

// A track needs sheets it can point into, named files; and a name of its own for one video.
TEST_F(SpriteRun, RefusedWhereNoTrackCanPointIntoTheSheets) {
  fs::create_directories(dir + "/folder");
  fs::copy_file(input, dir + "/folder/a.mkv");
  const std::vector<std::vector<std::string>> refused = {
      {"-s", input, "-vtt", "-m", "-d", dir},
      {"-s", input, "-vtt", "-o", "-"},
      {"-s", input, "-vtt", "-o", "/dev/null"},
      {"-s", dir + "/folder", "-vtt", dir + "/t.vtt"},
  };
  for (const auto& args : refused) {
    const ProcessResult run = RunProgram(args, {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 2) << args[2] << " " << args.back() << run.err;
    EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
  }
  EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"folder"});
  EXPECT_EQ(FolderNames(dir + "/folder"), std::vector<std::string>{"a.mkv"});
}
