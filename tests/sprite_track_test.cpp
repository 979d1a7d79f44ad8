#include "app/sprite_track.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/media_time.h"
#include "support/webvtt_parser.h"

namespace {

constexpr int64_t kMs = kMediaTimePerMillisecond;

}  // namespace

TEST(SpriteTrack, FurtherSheetsAreNumberedBeforeTheExtension) {
  const struct {
    const char* first;
    int32_t sheet;
    const char* name;
  } cases[] = {
      {"out/clip.jpg", 0, "out/clip.jpg"},          {"out/clip.jpg", 1, "out/clip-001.jpg"},
      {"out/clip.jpg", 12, "out/clip-012.jpg"},     {"out/clip.jpg", 1000, "out/clip-1000.jpg"},
      {"a.b/clip", 2, "a.b/clip-002"},              {"/x/.hidden", 1, "/x/.hidden-001"},
      {"my.clip.webp", 3, "my.clip-003.webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpriteSheetName(c.first, c.sheet), c.name) << c.first;
}

TEST(SpriteTrack, SheetUrlsAreRelativeToTheTrackAndEscaped) {
  const struct {
    const char* track;
    const char* sheet;
    const char* url;
  } cases[] = {
      {"clip.vtt", "clip.jpg", "clip.jpg"},
      {"out/clip.vtt", "out/clip-001.jpg", "clip-001.jpg"},
      {"tracks/clip.vtt", "sheets/clip.jpg", "../sheets/clip.jpg"},
      {"clip.vtt", "sheets/a/clip.jpg", "sheets/a/clip.jpg"},
      {"/srv/www/t/clip.vtt", "/srv/www/s/./clip.jpg", "../s/clip.jpg"},
      {"x/../clip.vtt", "clip.jpg", "clip.jpg"},
      // A '#' would start the fragment early, a '%' an escape, "-->" would end the cue timings.
      {"clip.vtt", "my clip #1 100%-->.jpg", "my%20clip%20%231%20100%25--%3E.jpg"},
      {"clip.vtt", "\xC3\xA9t\xC3\xA9.jpg", "%C3%A9t%C3%A9.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(RelativeUrl(c.track, c.sheet), c.url) << c.track << " " << c.sheet;
}

TEST(SpriteTrack, TimestampsReadBackExactly) {
  for (const int64_t ms : {0LL, 1LL, 999LL, 59999LL, 3599999LL, 3600000LL, 86399999LL, 360000000LL}) {
    const std::string text = WebVttTime(ms);
    EXPECT_EQ(ParseWebVttTimestamp(text), ms) << text;
  }
  EXPECT_EQ(WebVttTime(3723004), "01:02:03.004");
  EXPECT_EQ(WebVttTime(360000000), "100:00:00.000");
}

// Cues run from each cell's position to the next one's, in whole milliseconds: they meet without
// a gap or an overlap whatever the positions' sub-millisecond parts.
TEST(SpriteTrack, CuesMeetExactlyAndTheLastEndsAtTheEnd) {
  std::vector<SpriteCell> cells;
  const int64_t positions[] = {0, 3333333, 6666666, 9999999, 13333332};
  for (size_t i = 0; i < std::size(positions); ++i) {
    cells.push_back(SpriteCell{positions[i], i < 3 ? "s.jpg" : "s-001.jpg",
                               static_cast<int32_t>(i % 3) * 80, 0, 80, 45});
  }
  const WebVttTrack track = ParseWebVtt(SpriteTrack(cells, 16000000));
  ASSERT_TRUE(track.valid) << track.error;
  ASSERT_EQ(track.cues.size(), cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(track.cues[i].startMs, positions[i] / kMs);
    EXPECT_EQ(track.cues[i].endMs, i + 1 < cells.size() ? positions[i + 1] / kMs : 1600);
    EXPECT_TRUE(track.cues[i].settings.empty());
  }
  EXPECT_EQ(track.cues[1].text, "s.jpg#xywh=80,0,80,45");
  EXPECT_EQ(track.cues[4].text, "s-001.jpg#xywh=80,0,80,45");
}

TEST(SpriteTrack, CellsCloserThanAMillisecondLeaveNoEmptyCue) {
  // Three cells within one millisecond, then one at the very end of the range.
  const std::vector<SpriteCell> cells = {
      {10 * kMs, "s.jpg", 0, 0, 8, 8},
      {10 * kMs + 3000, "s.jpg", 8, 0, 8, 8},
      {10 * kMs + 6000, "s.jpg", 16, 0, 8, 8},
      {40 * kMs, "s.jpg", 24, 0, 8, 8},
  };
  const WebVttTrack track = ParseWebVtt(SpriteTrack(cells, 40 * kMs + 500));
  ASSERT_TRUE(track.valid) << track.error;
  ASSERT_EQ(track.cues.size(), 2u);
  EXPECT_EQ(track.cues[0].startMs, 10);
  EXPECT_EQ(track.cues[0].endMs, 40);
  EXPECT_EQ(track.cues[0].text, "s.jpg#xywh=16,0,8,8");  // the last of the three, shown longest
  EXPECT_EQ(track.cues[1].startMs, 40);
  EXPECT_EQ(track.cues[1].endMs, 41);  // a cue must end after it starts
  EXPECT_TRUE(ParseWebVtt(SpriteTrack({}, 0)).valid);
}

// The reader the tests check tracks with is strict: each of these breaks a rule of the syntax.
TEST(SpriteTrack, TheTestsReaderRefusesWhatTheSyntaxForbids) {
  const char* broken[] = {
      "",
      "WEBVT\n",
      "WEBVTTX\n",
      "WEBVTT\n\n00:00.000 --> 00:00.000\nx\n",         // ends when it starts
      "WEBVTT\n\n00:02.000 --> 00:03.000\nx\n\n00:01.000 --> 00:04.000\ny\n",  // out of order
      "WEBVTT\n\n0:00.000 --> 00:01.000\nx\n",           // one-digit minutes
      "WEBVTT\n\n00:60.000 --> 01:01.000\nx\n",          // seconds past 59
      "WEBVTT\n\n00:00.00 --> 00:01.000\nx\n",           // two-digit milliseconds
      "WEBVTT\n\n00:00.000-->00:01.000\nx\n",            // no space around the arrow
      "WEBVTT\n\n00:00.000 --> 00:01.000\na --> b\n",    // an arrow in the payload
      "WEBVTT\n00:00.000 --> 00:01.000\nx\n",            // a cue inside the header
  };
  for (const char* text : broken) EXPECT_FALSE(ParseWebVtt(text).valid) << text;
  const WebVttTrack good = ParseWebVtt(
      "\xEF\xBB\xBFWEBVTT - a title\r\n\r\nNOTE a comment\r\n\r\nid 1\r\n01:00:00.000 --> "
      "101:00:00.001 line:0\r\nA\r\nB\r\n");
  ASSERT_TRUE(good.valid) << good.error;
  ASSERT_EQ(good.cues.size(), 1u);
  EXPECT_EQ(good.cues[0].identifier, "id 1");
  EXPECT_EQ(good.cues[0].endMs, 101LL * 3600000 + 1);
  EXPECT_EQ(good.cues[0].settings, "line:0");
  EXPECT_EQ(good.cues[0].text, "A\nB");
}
