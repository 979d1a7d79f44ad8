/*
 * Tests the checks made on a capture's settings and plan: notes about times outside the video,
 * picture sizes too large to make or to store in the chosen format, and output paths that cannot
 * be written. Each test walks a table, builds fresh settings for every row and compares the result
 * with the expected note, problem or errno value. Only the output test touches the disk, in a
 * temporary folder.
 */
#include "app/capture_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/files.h"

namespace {

constexpr int64_t kMs = kMediaTimePerMillisecond;

// A plan of columns x rows cells of width x height pixels, the picture filling each cell.
CapturePlan Grid(int32_t columns, int32_t rows, int32_t width, int32_t height) {
  // Fields not set here keep their defaults, so the plan describes sizes and no times.
  CapturePlan plan;
  plan.columns = columns;
  plan.rowCount = rows;
  plan.cellPixelWidth = width;
  plan.cellPixelHeight = height;
  plan.pictureRect = {0, 0, width, height};
  return plan;
}

}  // namespace

TEST(CaptureChecks, StartAndEndOutsideTheVideoAreNoted) {
  // A video of 10 s; the plan has moved the range into it.
  const int64_t latest = 10000 * kMs;
  CapturePlan plan;
  // These are the times a note must report as used, whatever was asked for: 2000 ms for the start
  // and 10000 ms for the end.
  plan.start = 2000 * kMs;
  plan.end = latest;
  using Kind = RangeNote::Kind;
  constexpr int32_t kNone = -1;  // no share: the time is in milliseconds
  // One percent in millionths, so 200 * kPercent is 2000000, twice the length: 20000 ms in this 10
  // s video.
  constexpr int32_t kPercent = 10000;  // millionths
  const struct {
    int32_t startMs, endMs;
    int32_t startShare, endShare;
    // Expected notes in order, the one for -st before the one for -ed.
    std::vector<std::pair<std::string, Kind>> notes;
    int64_t givenMs;  // of the first note
  } cases[] = {
      {0, 0, kNone, kNone, {}, 0},
      {2000, 9000, kNone, kNone, {}, 0},
      {2000, 10000, kNone, kNone, {}, 0},  // the very end is inside
      {12000, 0, kNone, kNone, {{"-st", Kind::PastTheEnd}}, 12000},
      {2000, 11000, kNone, kNone, {{"-ed", Kind::PastTheEnd}}, 11000},
      {12000, 13000, kNone, kNone, {{"-st", Kind::PastTheEnd}, {"-ed", Kind::PastTheEnd}}, 12000},
      {2000, 1000, kNone, kNone, {{"-ed", Kind::BeforeTheStart}}, 1000},
      {-1, 0, kNone, kNone, {{"-st", Kind::PastTheEnd}}, 4294967295},  // taken as unsigned: past any video
      // Shares of the length give the notes their times would.
      {0, 0, 0, 0, {}, 0},
      {0, 0, 20 * kPercent, 100 * kPercent, {}, 0},
      {0, 0, 200 * kPercent, kNone, {{"-st", Kind::PastTheEnd}}, 20000},
      {0, 0, 1000 * kPercent, kNone, {{"-st", Kind::PastTheEnd}}, 100000},
      {2000, 0, kNone, 200 * kPercent, {{"-ed", Kind::PastTheEnd}}, 20000},
      {0, 0, 20 * kPercent, 10 * kPercent, {{"-ed", Kind::BeforeTheStart}}, 1000},
      {0, 0, 150 * kPercent, 120 * kPercent, {{"-st", Kind::PastTheEnd}, {"-ed", Kind::PastTheEnd}}, 15000},
  };
  for (const auto& c : cases) {
    CaptureSettings settings;
    settings.startMs = c.startMs;
    settings.endMs = c.endMs;
    settings.startShare = c.startShare;
    settings.endShare = c.endShare;
    const std::vector<RangeNote> notes = RangeNotes(settings, 0, latest, plan);
    // Has to be an ASSERT, as the loop below indexes both vectors with the same i.
    ASSERT_EQ(notes.size(), c.notes.size()) << c.startMs << " " << c.endMs << " " << c.startShare << " " << c.endShare;
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].option, c.notes[i].first);
      EXPECT_EQ(notes[i].kind, c.notes[i].second);
      // Building a std::string from the literal makes this compare text, even if option is a plain
      // character pointer.
      EXPECT_EQ(notes[i].usedMs, notes[i].option == std::string("-st") ? 2000 : 10000);
    }
    // Rows that expect no note have no given time to check; their 0 in the table is only a filler.
    if (!notes.empty()) {
      EXPECT_EQ(notes[0].givenMs, c.givenMs) << c.startShare << " " << c.endShare;
    }
  }
}

TEST(CaptureChecks, PictureSizesAreCheckedBeforeAnyIsMade) {
  using Problem = SizeCheck::Problem;
  const struct {
    // The sizes are products of grid and cell: 700 columns of 100 pixels make a sheet 70000 wide,
    // over JPEG's limit of 65535 but fine for PNG. With single frames the grid does not matter, so
    // 60000 x 60000 cells of 1000 pixels pass, while an oversized cell fails either way.
    CapturePlan plan;
    OutputFormat format;
    bool singleFrames;
    // Height added above the grid: 818 rows of 80 are 65440 and fit a JPEG, but 100 more make
    // 65540 and do not.
    int32_t header;
    Problem problem;
  } cases[] = {
      {Grid(5, 3, 100, 80), OutputFormat::Jpeg, false, 0, Problem::None},
      {Grid(5, 3, 100, 80), OutputFormat::Jpeg, false, 40, Problem::None},
      {Grid(1, 1, 1 << 30, 1 << 30), OutputFormat::Png, false, 0, Problem::Cell},
      {Grid(1, 1, 1 << 30, 1 << 30), OutputFormat::Png, true, 0, Problem::Cell},
      {Grid(60000, 60000, 1000, 1000), OutputFormat::Png, false, 0, Problem::Sheet},
      {Grid(60000, 60000, 1000, 1000), OutputFormat::Png, true, 0, Problem::None},
      {Grid(700, 1, 100, 80), OutputFormat::Jpeg, false, 0, Problem::FormatSheet},
      {Grid(700, 1, 100, 80), OutputFormat::Png, false, 0, Problem::None},
      {Grid(1, 818, 100, 80), OutputFormat::Jpeg, false, 0, Problem::None},  // 65440 high
      {Grid(1, 818, 100, 80), OutputFormat::Jpeg, false, 100, Problem::FormatSheet},
      {Grid(1, 1, 70000, 80), OutputFormat::Jpeg, true, 0, Problem::FormatFrames},
      {Grid(1, 1, 70000, 80), OutputFormat::Bmp, true, 0, Problem::None},
      {Grid(1, 1, 17000, 80), OutputFormat::Webp, true, 0, Problem::FormatFrames},
      {Grid(200, 1, 100, 80), OutputFormat::Webp, false, 0, Problem::FormatSheet},
  };
  for (const auto& c : cases) {
    CaptureSettings settings;
    // Kept equal to the plan's columns so that settings and plan describe the same sheet; the row
    // count reaches the check through the plan alone.
    settings.columns = c.plan.columns;
    settings.format = c.format;
    settings.singleFrames = c.singleFrames;
    const SizeCheck check = CheckPictureSizes(settings, c.plan, c.header);
    EXPECT_EQ(check.problem, c.problem) << c.plan.columns << "x" << c.plan.rowCount;
    // Only the format problems come with a limit to compare; the longer side must really exceed
    // it.
    if (check.problem == Problem::FormatSheet || check.problem == Problem::FormatFrames) {
      EXPECT_GT(std::max(check.width, check.height), check.maxSide);
    }
  }
}

TEST(CaptureChecks, OutputsThatCannotBeMadeAreFoundWithTheirReason) {
  TempFolder folder;
  // The regular file and the directory made here are what the paths below run into; "missing" is
  // deliberately never created.
  WriteFile(folder.File("file"), "x");
  ASSERT_EQ(mkdir(folder.File("dir").c_str(), 0755), 0);
  const struct {
    std::string output;
    bool singleFrames;
    // An errno value, or 0 when the output can be made.
    int reason;
    // Whether the reason concerns the containing folder instead of the output itself. For a sheet,
    // a missing folder sets it but a file used as a folder does not; for single frames both do.
    bool inFolder;
  } cases[] = {
      {folder.File("new.jpg"), false, 0, false},
      {folder.File("file"), false, 0, false},  // an existing file is replaced
      {folder.File("dir"), false, EISDIR, false},
      {folder.File("missing/new.jpg"), false, ENOENT, true},
      {folder.File("file/new.jpg"), false, ENOTDIR, false},
      {folder.File("missing/clip_"), true, ENOENT, true},
      {folder.File("dir/clip_"), true, 0, false},
      {"/dev/null", false, EEXIST, false},  // a device only when given with -o, not here
      {folder.File("file/clip_"), true, ENOTDIR, true},
  };
  for (const auto& c : cases) {
    CaptureSettings settings;
    // With single frames this is a prefix for file names, so dir/clip_ needs just the folder dir
    // to exist.
    settings.outputPath.Assign(c.output.c_str());
    settings.singleFrames = c.singleFrames;
    const OutputCheck check = CheckOutputs(settings);
    EXPECT_EQ(check.reason, c.reason) << c.output;
    EXPECT_EQ(check.folder, c.inFolder) << c.output;
  }
}
