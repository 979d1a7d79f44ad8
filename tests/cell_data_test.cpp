#include "app/cell_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bmp_file.h"
#include "support/files.h"
#include "support/frame_pattern.h"
#include "support/json_value.h"
#include "support/process.h"

namespace fs = std::filesystem;

TEST(CellData, StringsAreValidJson) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"clip.mp4", "\"clip.mp4\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"tab\tline\nbell\x07", "\"tab\\u0009line\\u000abell\\u0007\""},
      {"動画.mkv", "\"動画.mkv\""},
      {"caf\xE9.avi", "\"caf\xC3\xA9.avi\""},  // a Latin-1 byte, read as its own character
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJson(JsonString(c.text), value, error)) << c.text << ": " << error;
  }
}

TEST(CellData, SecondsAreExactTo100Nanoseconds) {
  const struct {
    int64_t time;
    const char* seconds;
  } cases[] = {{0, "0"},          {10000000, "1"},        {400000, "0.04"},     {1, "0.0000001"},
               {333667, "0.0333667"}, {-5000000, "-0.5"}, {36000000000000, "3600000"}};
  for (const auto& c : cases) EXPECT_EQ(JsonSeconds(c.time), c.seconds) << c.time;
}

namespace {

// counter.mkv: 160x120, 25 frames a second, 100 frames, each showing its index in eight bars.
constexpr double kFrameSeconds = 0.04;

class CellDataRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  JsonValue Read(const std::string& path) {
    JsonValue document;
    std::string error;
    EXPECT_TRUE(ParseJson(ReadText(path), document, error)) << path << ": " << error;
    EXPECT_EQ(document["format"].text, "framesheet cells");
    EXPECT_EQ(document["version"].number, 1);
    return document;
  }

  // Every cell's rectangle in its file shows the frame the cell names: the index its bars read
  // is the frame whose time the cell gives, which is the last one at or before its position.
  void ExpectCellsShowTheirFrames(const JsonValue& cells, size_t count) {
    ASSERT_EQ(cells.items.size(), count);
    for (size_t i = 0; i < count; ++i) {
      const JsonValue& cell = cells[i];
      SCOPED_TRACE("cell " + std::to_string(i));
      EXPECT_EQ(cell["index"].number, static_cast<double>(i));
      EXPECT_FALSE(cell["missing"].boolean);
      const double position = cell["position"].number;
      const double frameTime = cell["frame_time"].number;
      EXPECT_LE(frameTime, position + 1e-9);
      EXPECT_GT(frameTime + kFrameSeconds, position);
      Bmp file;
      ASSERT_TRUE(file.Load(dir + "/" + cell["file"].text)) << cell["file"].text;
      const int frame = static_cast<int>(std::lround(frameTime / kFrameSeconds));
      EXPECT_EQ(file.IndexIn(static_cast<int32_t>(cell["x"].number), static_cast<int32_t>(cell["y"].number),
                             static_cast<int32_t>(cell["width"].number),
                             static_cast<int32_t>(cell["height"].number)),
                frame == 0 ? -1 : frame);
    }
  }

  TempFolder scratch;
  const std::string dir = scratch.path();
};

}  // namespace

// A sheet with a header, a gap and fitted pictures: every rectangle the data gives lies on the
// picture of its frame, and the video's facts are the header's.
TEST_F(CellDataRun, SheetCellsPointAtTheirPictures) {
  const std::string input = FixturePath("counter.mkv");
  for (const char* workers : {"1", "0"}) {
    SCOPED_TRACE(std::string("-j ") + workers);
    const ProcessResult run =
        RunProgram({"-s", input, "-f", "bmp", "-c", "3", "-r", "2", "-w", "100", "-h", "100", "-a",
                    "-gap", "6", "-info", "-json", "-d", dir, "-j", workers});
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue document = Read(dir + "/counter.json");
    const JsonValue& video = document["video"];
    EXPECT_EQ(video["file"].text, "counter.mkv");
    EXPECT_EQ(video["codec"].text, "ffv1");
    EXPECT_EQ(video["width"].number, 160);
    EXPECT_EQ(video["height"].number, 120);
    EXPECT_EQ(video["duration"].number, 4);
    EXPECT_EQ(video["frame_rate"]["num"].number / video["frame_rate"]["den"].number, 25);
    EXPECT_EQ(video["bytes"].number, static_cast<double>(fs::file_size(input)));
    EXPECT_EQ(video["audio"].items.size(), 0u);
    EXPECT_EQ(document["grid"]["columns"].number, 3);
    EXPECT_EQ(document["grid"]["rows"].number, 2);
    const JsonValue& cells = document["cells"];
    ExpectCellsShowTheirFrames(cells, 6);
    // Fitted: a 100 x 75 picture 12 rows down its 100 x 100 cell, below the header.
    EXPECT_EQ(cells[4]["width"].number, 100);
    EXPECT_EQ(cells[4]["height"].number, 75);
    EXPECT_EQ(cells[4]["x"].number, 6 + 106);
    EXPECT_GT(cells[4]["y"].number, 6 + 106 + 12);
    EXPECT_EQ(cells[4]["y"].number - cells[1]["y"].number, 106);
  }
}

// With -m each cell's file is its frame file, the whole picture; the data goes beside them.
TEST_F(CellDataRun, FrameFilesAreEachCellsFile) {
  const ProcessResult run = RunProgram({"-s", FixturePath("counter.mkv"), "-f", "bmp", "-m", "-c",
                                        "2", "-r", "2", "-json", "-d", dir});
  ASSERT_EQ(run.status, 0) << run.err;
  const JsonValue document = Read(dir + "/counter_cells.json");
  ExpectCellsShowTheirFrames(document["cells"], 4);
  EXPECT_EQ(document["cells"][3]["file"].text, "counter_0003.bmp");
  EXPECT_EQ(document["cells"][3]["x"].number, 0);
}

// A cell past the end of a file cut short has no picture: missing, with no frame time, while
// the run fails and the data is still written with what was made.
TEST_F(CellDataRun, CellsWithoutAPictureAreMissing) {
  const std::string whole = ReadText(FixturePath("faststart.mp4"));
  const std::string cut = dir + "/cut.mp4";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const ProcessResult run = RunProgram({"-s", cut, "-f", "bmp", "-json", dir + "/data.json"}, {}, kEnglishUtf8);
  EXPECT_EQ(run.status, 1) << run.err;
  const JsonValue document = Read(dir + "/data.json");
  const JsonValue& cells = document["cells"];
  ASSERT_EQ(cells.items.size(), 15u);
  EXPECT_FALSE(cells[0]["missing"].boolean);
  EXPECT_EQ(cells[0]["file"].text, "cut.bmp");
  EXPECT_TRUE(cells[14]["missing"].boolean);
  EXPECT_TRUE(cells[14]["frame_time"].IsNull());
  EXPECT_GT(cells[14]["width"].number, 0) << "where its picture would have gone";
}

// The data's own file is checked with the sheet's before any cell is decoded.
TEST_F(CellDataRun, AnUnwritablePlaceIsRefusedFirst) {
  for (const std::string& name : {dir + "/missing/data.json", dir}) {
    const ProcessResult run = RunProgram({"-s", FixturePath("counter.mkv"), "-f", "bmp", "-o",
                                          dir + "/sheet.bmp", "-json", name},
                                         {}, kEnglishUtf8);
    EXPECT_EQ(run.status, 2) << name << run.err;
    EXPECT_EQ(run.out.find('*'), std::string::npos) << name << ": no cell decoded";
    EXPECT_TRUE(FolderNames(dir).empty()) << name;
  }
}

// A thumbnail is one PNG picture of a frame near a tenth of the video, its longer side the size.
TEST_F(CellDataRun, ThumbnailIsOnePngATenthIn) {
  const std::string out = dir + "/thumb";
  const ProcessResult run =
      RunProgram({"-s", FixturePath("counter.mkv"), "-thumb", "64", "-o", out, "-json", dir + "/t.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string png = ReadText(out);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  const auto be32 = [&png](size_t at) {
    return (static_cast<uint8_t>(png[at]) << 24) | (static_cast<uint8_t>(png[at + 1]) << 16) |
           (static_cast<uint8_t>(png[at + 2]) << 8) | static_cast<uint8_t>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 64u);
  EXPECT_EQ(be32(20), 48u);
  const JsonValue cells = Read(dir + "/t.json")["cells"];
  ASSERT_EQ(cells.items.size(), 1u);
  // The frame after the key frame nearest 0.4 s: ffv1 here puts one every 12 frames, 0.48 s.
  EXPECT_NEAR(cells[0]["frame_time"].number, 0.52, 1e-9);
}
