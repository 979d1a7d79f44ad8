#include "app/capture_plan.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "app/capture_checks.h"
#include "app/sheet_layout.h"

namespace {

constexpr int64_t kSecond = kMediaTimePerSecond;

// Settings as ReadSettings leaves them with no options given.
struct DefaultSettings : CaptureSettings {
  DefaultSettings() {
    cellWidth = 30;
    cellHeight = 30;
    cellWidthPercent = true;
    cellHeightPercent = true;
    columns = 5;
    rows = 3;
  }
};

// The positions the walk visits, checking on the way that each cell tells where the next one
// lies, steps through the grid row by row and marks the last cell of its row.
std::vector<int64_t> Walk(const CapturePlan& plan) {
  std::vector<int64_t> positions;
  PlannedCell previous;
  for (const PlannedCell& cell : CellWalk(plan)) {
    if (!positions.empty()) {
      EXPECT_EQ(previous.nextPosition, cell.position);
      EXPECT_EQ(previous.endsRow, cell.column == 0);
      EXPECT_EQ(cell.row * plan.columns + cell.column, cell.index);
    }
    EXPECT_EQ(cell.index, static_cast<int32_t>(positions.size()));
    positions.push_back(cell.position);
    previous = cell;
  }
  if (!positions.empty()) {
    EXPECT_EQ(previous.nextPosition, FrameSource::kNoNextGrab);
    EXPECT_TRUE(previous.endsRow);
  }
  return positions;
}

}  // namespace

// Shares of the video's length are taken from its first position, whatever the units.
TEST(CapturePlan, SharesOfTheLength) {
  const struct {
    int32_t startShare, endShare, intervalShare;
    int64_t earliest, latest;
    int64_t start, end, step;
  } cases[] = {
      {250000, 750000, -1, 0, 60 * kSecond, 15 * kSecond, 45 * kSecond, 2 * kSecond},
      {-1, -1, 100000, 0, 60 * kSecond, 0, 60 * kSecond, 6 * kSecond},
      {70000, 0, -1, 10 * kSecond, 110 * kSecond, 17 * kSecond, 110 * kSecond, 62 * kSecond / 10},
      {0, 1000000, 1, 0, 0, 0, 0, 1},  // a still picture: a share of no length, the step one unit
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.startShare = c.startShare;
    s.endShare = c.endShare;
    s.intervalShare = c.intervalShare;
    const CapturePlan plan = PlanCapture(s, c.earliest, c.latest, 640, 480);
    EXPECT_EQ(plan.start, c.start) << c.startShare;
    EXPECT_EQ(plan.end, c.end) << c.endShare;
    EXPECT_EQ(plan.step, c.step) << c.intervalShare;
    EXPECT_EQ(plan.stopsAtEnd, c.intervalShare > 0);
  }
}

TEST(CapturePlan, SixtySecondExamples) {
  const struct {
    int32_t intervalMs;
    int32_t rowCount;
    int64_t step, first;
    std::vector<int64_t> seconds;  // of the visited cells
  } cases[] = {
      {0, 3, 4 * kSecond, 2 * kSecond, {2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58}},
      {10000, 2, 10 * kSecond, 0, {0, 10, 20, 30, 40, 50, 60}},
      {12000, 1, 12 * kSecond, 0, {0, 12, 24, 36, 48}},  // range = row span: 60 s not captured
      {20000, 1, 20 * kSecond, 0, {0, 20, 40, 60}},  // a row span past the range: end is captured
      {100000, 1, 100 * kSecond, 0, {0}},         // larger than the range: only the first cell
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.intervalMs = c.intervalMs;
    const CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, 640, 480);
    EXPECT_EQ(plan.start, 0);
    EXPECT_EQ(plan.end, 60 * kSecond);
    EXPECT_EQ(plan.rowCount, c.rowCount) << c.intervalMs;
    EXPECT_EQ(plan.step, c.step) << c.intervalMs;
    EXPECT_EQ(plan.firstPosition, c.first) << c.intervalMs;
    std::vector<int64_t> expected;
    for (int64_t sec : c.seconds) expected.push_back(sec * kSecond);
    EXPECT_EQ(Walk(plan), expected) << c.intervalMs;
  }
}

TEST(CapturePlan, RangeClamping) {
  const int64_t earliest = 5 * kSecond;
  const int64_t latest = 65 * kSecond;
  const struct {
    int32_t startMs, endMs;
    int64_t start, end;
  } cases[] = {
      {0, 0, earliest, latest},                  // before the video: earliest; 0: latest
      {10000, 20000, 10 * kSecond, 20 * kSecond},
      {10000, 900000, 10 * kSecond, latest},     // end beyond the video
      {20000, 10000, 20 * kSecond, latest},      // end before start
      {900000, 20000, earliest, 20 * kSecond},   // start beyond the video restarts
      {10000, 1000, 10 * kSecond, latest},       // end before earliest, then before start
      {-1, 0, earliest, latest},                 // 4294967295 ms: beyond the video
      {10000, -1, 10 * kSecond, latest},
      {65000, 65000, latest, latest},
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.startMs = c.startMs;
    s.endMs = c.endMs;
    const CapturePlan plan = PlanCapture(s, earliest, latest, 640, 480);
    EXPECT_EQ(plan.start, c.start) << c.startMs << " " << c.endMs;
    EXPECT_EQ(plan.end, c.end) << c.startMs << " " << c.endMs;
    EXPECT_LE(plan.start, plan.end);
  }
}

TEST(CapturePlan, EmptyRange) {
  DefaultSettings s;
  s.startMs = 30000;
  s.endMs = 30000;
  CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, 640, 480);
  EXPECT_EQ(plan.step, 0);
  EXPECT_EQ(plan.firstPosition, 30 * kSecond);
  EXPECT_EQ(Walk(plan).size(), 15u);  // every cell at the same position

  s.intervalMs = 1000;
  plan = PlanCapture(s, 0, 60 * kSecond, 640, 480);
  EXPECT_EQ(plan.rowCount, 1);
  EXPECT_EQ(Walk(plan), std::vector<int64_t>{30 * kSecond});
}

TEST(CapturePlan, IntervalWalkEndsInLastRow) {
  // Whatever the interval, the rows are just enough: the walk ends in the last row.
  for (int32_t intervalMs : {1, 7, 999, 1000, 3333, 9999, 10000, 15000, 59999, 60000, 61000}) {
    for (int32_t columns : {1, 3, 5, 8}) {
      DefaultSettings s;
      s.intervalMs = intervalMs;
      s.columns = columns;
      const CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, 640, 480);
      const std::vector<int64_t> walk = Walk(plan);
      ASSERT_FALSE(walk.empty());
      EXPECT_LE(walk.back(), plan.end);
      EXPECT_GT(static_cast<int64_t>(walk.size()), static_cast<int64_t>(plan.rowCount - 1) * columns)
          << intervalMs << " ms, " << columns << " columns";
      EXPECT_LE(static_cast<int64_t>(walk.size()), static_cast<int64_t>(plan.rowCount) * columns);
    }
  }
}

TEST(CapturePlan, LongRangesCountRowsIn64Bits) {
  DefaultSettings s;
  s.intervalMs = 1;
  s.columns = 1;
  const int64_t latest = 100000 * kSecond;  // 27.7 hours
  CapturePlan plan = PlanCapture(s, 0, latest, 640, 480);
  EXPECT_EQ(plan.rowCount, 100000000);

  // The largest interval and column count: the row span passes 64 bits, one row.
  s.intervalMs = -1;
  s.columns = INT32_MAX;
  plan = PlanCapture(s, 0, latest, 640, 480);
  EXPECT_EQ(plan.step, int64_t{4294967295} * 10000);
  EXPECT_EQ(plan.rowCount, 1);
}

TEST(CapturePlan, CellSizes) {
  const struct {
    int32_t w, h;
    bool wp, hp;
    int32_t frameW, frameH;
    int32_t cellW, cellH;
  } cases[] = {
      {30, 30, true, true, 720, 480, 216, 144}, {30, 30, true, true, 640, 480, 192, 144},
      {1, 1, true, true, 64, 64, 1, 1},         {160, 90, false, false, 640, 480, 160, 90},
      {0, 0, false, false, 640, 480, 1, 1},     {50, 120, true, false, 641, 480, 320, 120},
      {200, 200, true, true, 640, 480, 1280, 960},
      // the percentage is taken in 32 bits: 100000 * 100000 wraps to 1410065408
      {100000, 10, true, true, 100000, 100, 14100654, 10},
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.cellWidth = c.w;
    s.cellHeight = c.h;
    s.cellWidthPercent = c.wp;
    s.cellHeightPercent = c.hp;
    const CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, c.frameW, c.frameH);
    EXPECT_EQ(plan.cellPixelWidth, c.cellW) << c.w << "x" << c.h;
    EXPECT_EQ(plan.cellPixelHeight, c.cellH) << c.w << "x" << c.h;
    EXPECT_EQ(plan.pictureRect, (RECT{0, 0, c.cellW, c.cellH}));
  }
}

// One side given alone sets the other from the picture's aspect ratio, rounded to the nearest
// pixel; both given, or keepAspect, leave each side as given (or its default).
TEST(CapturePlan, OneSideGivenKeepsThePicturesAspect) {
  const struct {
    int32_t w, h;
    bool wp, hp, wGiven, hGiven, keepAspect;
    int32_t frameW, frameH;
    int32_t cellW, cellH;
  } cases[] = {
      {320, 30, false, true, true, false, false, 640, 480, 320, 240},
      {30, 90, true, false, false, true, false, 640, 360, 160, 90},
      {50, 30, true, true, true, false, false, 641, 480, 320, 240},  // 239.6 rounds up
      {320, 30, false, true, true, false, true, 640, 480, 320, 144},  // -a: the default height
      {320, 100, false, false, true, true, false, 640, 480, 320, 100},
      {0, 30, false, true, true, false, false, 640, 480, 1, 1},       // 0 is 1 pixel, 0.75 rounds to 1
      {30, 7, true, false, false, true, false, 1920, 80, 168, 7},
      {320, 30, false, true, true, false, false, 0, 0, 320, 1},       // no picture, no aspect
      {-5, 30, false, true, true, false, false, 640, 480, -5, 144},   // a cell that holds nothing
      {2000000000, 30, false, true, true, false, false, 1, 1000, 2000000000, INT32_MAX},
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.cellWidth = c.w;
    s.cellHeight = c.h;
    s.cellWidthPercent = c.wp;
    s.cellHeightPercent = c.hp;
    s.cellWidthGiven = c.wGiven;
    s.cellHeightGiven = c.hGiven;
    s.keepAspect = c.keepAspect;
    const CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, c.frameW, c.frameH);
    EXPECT_EQ(plan.cellPixelWidth, c.cellW) << c.w << "x" << c.h << " of " << c.frameW << "x" << c.frameH;
    EXPECT_EQ(plan.cellPixelHeight, c.cellH) << c.w << "x" << c.h << " of " << c.frameW << "x" << c.frameH;
  }
}

TEST(CapturePlan, KeepAspectFitsAndCentres) {
  const struct {
    int32_t cellW, cellH, frameW, frameH;
    RECT picture;
  } cases[] = {
      {200, 200, 640, 480, {0, 25, 200, 175}},
      {200, 100, 640, 480, {33, 0, 166, 100}},
      {400, 1, 640, 480, {199, 0, 200, 1}},
      {1, 1, 1920, 800, {0, 0, 1, 0}},  // a wide video in a one-pixel cell: no picture
      {200, 200, 0, 480, {0, 0, 0, 0}},  // a frame without a size
      {2000000000, 2000000000, 1000, 1, {0, 999000000, 2000000000, 1001000000}},
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.keepAspect = true;
    s.cellWidth = c.cellW;
    s.cellHeight = c.cellH;
    s.cellWidthPercent = false;
    s.cellHeightPercent = false;
    const CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, c.frameW, c.frameH);
    const RECT& r = plan.pictureRect;
    EXPECT_EQ(r, c.picture) << c.cellW << "x" << c.cellH << " " << r.left << "," << r.top << "," << r.right << ","
                            << r.bottom;
  }
}

TEST(CapturePlan, GridWithoutCellsGetsNoSpacing) {
  DefaultSettings s;
  s.rows = 65536;
  s.columns = 65536;  // wraps to 0 cells in 32 bits; the settings refuse it, the plan stays safe
  const CapturePlan plan = PlanCapture(s, 0, 60 * kSecond, 640, 480);
  EXPECT_EQ(plan.step, 0);
  EXPECT_EQ(plan.firstPosition, 0);
}

TEST(CapturePlan, SheetWidthIsMetToThePixel) {
  const struct {
    int32_t sheetWidth, columns, gap, frameWidth, frameHeight;
    int32_t cellWidth, cellHeight, slack;
  } cases[] = {
      {1000, 5, 0, 320, 180, 200, 113, 0},   // 112.5 rounds up
      {1003, 5, 0, 320, 180, 200, 113, 3},   // the grid in the middle, 1 pixel left, 2 right
      {1000, 4, 10, 640, 480, 237, 178, 2},  // 5 gaps of 10
      {1500, 1, 0, 1920, 1080, 1500, 844, 0},
      {101, 3, 0, 100, 100, 33, 33, 2},
      {8, 5, 2, 320, 180, 1, 1, 0},  // too narrow: 1-pixel cells, a sheet wider than asked
  };
  for (const auto& c : cases) {
    DefaultSettings settings;
    settings.sheetWidth = c.sheetWidth;
    settings.columns = c.columns;
    settings.gap = c.gap;
    const CapturePlan plan = PlanCapture(settings, 0, 60 * kSecond, c.frameWidth, c.frameHeight);
    EXPECT_EQ(plan.cellPixelWidth, c.cellWidth) << c.sheetWidth << " " << c.columns;
    EXPECT_EQ(plan.cellPixelHeight, c.cellHeight) << c.sheetWidth << " " << c.columns;
    EXPECT_EQ(plan.sheetSlack, c.slack) << c.sheetWidth << " " << c.columns;
    const SheetLayout layout{plan.columns, plan.rowCount, plan.cellPixelWidth,
                             plan.cellPixelHeight, c.gap, 20, plan.sheetSlack};
    if (c.cellWidth > 1) {
      EXPECT_EQ(layout.Width(), c.sheetWidth);
    }
    EXPECT_EQ(layout.CellLeft(0), c.slack / 2 + c.gap);
    EXPECT_EQ(layout.Width() - layout.CellLeft(c.columns - 1) - c.cellWidth, c.gap + c.slack - c.slack / 2);
  }
  // Frame files keep their cell size.
  DefaultSettings frames;
  frames.sheetWidth = 1000;
  frames.singleFrames = true;
  EXPECT_EQ(PlanCapture(frames, 0, 60 * kSecond, 320, 180).cellPixelWidth, 96);
  // So does a thumbnail: its sheet fits its box, however wide -W is, and is not warned about.
  DefaultSettings thumb;
  thumb.sheetWidth = 301;
  thumb.thumbSize = 128;
  thumb.columns = thumb.rows = 2;
  const CapturePlan thumbPlan = PlanCapture(thumb, 0, 60 * kSecond, 320, 180);
  EXPECT_EQ(thumbPlan.cellPixelWidth, 64);
  EXPECT_EQ(thumbPlan.sheetSlack, 0);
  EXPECT_EQ(UnmetSheetWidth(thumb, thumbPlan), 0);
}

// A thumbnail's cells share the box: the picture keeps its shape, its longer side the box's (its
// share of it for a small sheet), and no bars.
TEST(CapturePlan, ThumbnailsFitTheirBox) {
  const struct {
    int32_t size, columns, rows, frameWidth, frameHeight, width, height;
  } cases[] = {
      {256, 1, 1, 1920, 1080, 256, 144}, {256, 1, 1, 1080, 1920, 144, 256},
      {128, 1, 1, 320, 240, 128, 96},    {256, 1, 1, 100, 100, 256, 256},
      {256, 2, 2, 1920, 1080, 128, 72},  {100, 3, 1, 640, 480, 33, 25},
      {256, 1, 1, 4000, 10, 256, 1},
  };
  for (const auto& c : cases) {
    DefaultSettings s;
    s.thumbSize = c.size;
    s.columns = c.columns;
    s.rows = c.rows;
    const CapturePlan plan = PlanCapture(s, 0, 10 * kSecond, c.frameWidth, c.frameHeight);
    EXPECT_EQ(plan.cellPixelWidth, c.width) << c.frameWidth << "x" << c.frameHeight << " in " << c.size;
    EXPECT_EQ(plan.cellPixelHeight, c.height) << c.frameWidth << "x" << c.frameHeight << " in " << c.size;
    EXPECT_EQ(plan.pictureRect.right, c.width);
    EXPECT_EQ(plan.pictureRect.bottom, c.height);
  }
}

// The key frame nearest a position, from what an index tells of the distance back to the key
// frame before each position: key frames every 10 s from 0 here, and no index past 95 s.
TEST(CapturePlan, NearestKeyFrame) {
  const auto index = [](int64_t position) {
    return position > 95 * kSecond ? -1 : position % (10 * kSecond);
  };
  const struct {
    int64_t position, expected;
  } cases[] = {
      {2 * kSecond, 0},                 // the one before is nearer
      {7 * kSecond, 10 * kSecond},      // the one after is nearer
      {5 * kSecond, 0},                 // as near: the earlier
      {30 * kSecond, 30 * kSecond},     // on a key frame
      {94 * kSecond, 90 * kSecond},     // the index ends before the next
      {97 * kSecond, 97 * kSecond},     // no index there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestKeyFrame(c.position, 0, 100 * kSecond, index), c.expected) << c.position;
  }
  // Never before the start of the range.
  EXPECT_EQ(NearestKeyFrame(12 * kSecond, 11 * kSecond, 100 * kSecond, index), 11 * kSecond);
}
