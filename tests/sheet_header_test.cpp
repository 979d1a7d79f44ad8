/*
 * Tests the text header of a contact sheet at three levels: the lines built from a file's facts,
 * the wrapping of a long line to a pixel width, and the band drawn on a surface. The facts come
 * from a real fixture with a few values set by hand, so the expected text is exact. The wrapping
 * and drawing tests share one text measure, and the drawn band is compared with the same lines
 * drawn one at a time.
 */
#include "app/sheet_header.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/media_time.h"
#include "source/frame_source.h"
#include "support/frame_pattern.h"

namespace {

// Only the media description is read from the fixture; the name, duration and size are set here.
// The checks are EXPECT because gtest's ASSERT macros need a function that returns void.
HeaderFacts FactsOf(const std::string& fixture) {
  HeaderFacts facts;
  FrameSource source;
  EXPECT_EQ(source.Open(FixturePath(fixture).c_str()), 1);
  EXPECT_EQ(source.Describe(facts.media), 1);
  facts.fileName = fixture;
  // 2 s plus 40 ms, which the header line prints as 0:00:02.040.
  facts.duration = 2 * kMediaTimePerSecond + 40 * kMediaTimePerMillisecond;
  facts.width = 320;
  facts.height = 180;
  return facts;
}

// Measures text as the built-in font draws it.
int64_t BuiltinWidth(const std::string& text) {
  MemoryDC dc;
  dc.Create();
  int32_t width = 0, height = 0;
  dc.TextExtent(text.c_str(), width, height);
  return width;
}

}  // namespace

TEST(SheetHeader, LinesDescribeTheFile) {
  const std::vector<std::string> lines = HeaderLines(FactsOf("withsound.mkv"));
  // Stops the test on a wrong count, since the checks below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "File: withsound.mkv");
  EXPECT_NE(lines[1].find(" bytes), duration 0:00:02.040, bit rate "), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "Video: h264 (High), 8-bit, 320x180, 25 fps, SDR");
  EXPECT_EQ(lines[3], "Audio: aac, 2 ch, 48000 Hz, eng");

  HeaderFacts silent = FactsOf("anamorphic.mp4");
  // 320:120 reduces to 8:3, the ratio expected in the video line.
  silent.width = 320;
  silent.height = 120;
  const std::vector<std::string> other = HeaderLines(silent);
  EXPECT_NE(other[2].find("320x120 (display 8:3)"), std::string::npos) << other[2];
  EXPECT_EQ(other[3], "Audio: none");
  MediaInfo none;
  // A source that was never opened has nothing to describe and returns 0.
  EXPECT_EQ(FrameSource().Describe(none), 0);
}

TEST(SheetHeader, WrapsAtSpacesThenInsideWordsAndKeepsEveryCharacter) {
  const std::string name = "File: " + std::string(300, 'n') + ".mp4";
  const int64_t room = 400;
  const std::vector<std::string> pieces = WrapText(name, room, BuiltinWidth);
  ASSERT_GT(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "File:");  // the break falls at the space first
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_LE(BuiltinWidth(piece), room) << piece;
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  // The space at the first break is dropped, so the joined pieces lack it; breaks inside the long
  // word lose nothing.
  EXPECT_EQ(joined, "File:" + std::string(300, 'n') + ".mp4");

  // Multi-byte characters are never cut.
  std::string japanese;
  for (int i = 0; i < 100; ++i) japanese += "\xE5\x8B\x95";  // U+52D5
  for (const std::string& piece : WrapText(japanese, 50, BuiltinWidth)) {
    // Each character is three bytes, so a cut inside one would leave a length that 3 does not
    // divide.
    EXPECT_EQ(piece.size() % 3, 0u);
  }
  // Text that fits stays one line.
  EXPECT_EQ(WrapText("a b c", 1000, BuiltinWidth), std::vector<std::string>{"a b c"});
}

TEST(SheetHeader, BuiltinRenderingHoldsTheTextAndSizesTheBand) {
  const HeaderFacts facts = FactsOf("withsound.mkv");
  for (const int64_t sheetWidth : {480, 1920}) {
    SCOPED_TRACE(sheetWidth);
    SheetHeader header;
    header.PrepareWithBuiltinFont(facts, sheetWidth, 0xFFFFFF, 0x302010);
    EXPECT_EQ(header.height(), 2 * header.margin() + header.lineHeight() *
                                                         static_cast<int32_t>(header.lines().size()));
    EXPECT_GE(header.lines().size(), 4u);
    Surface sheet;
    // The ten extra rows give the check below the band pixels to read.
    ASSERT_TRUE(sheet.Create(static_cast<int32_t>(sheetWidth), header.height() + 10, 24, nullptr));
    header.Draw(sheet);
    // The band is the background where no text is, and nothing is drawn below it.
    const uint8_t* corner = sheet.PixelAddress(0, 0);
    EXPECT_EQ(corner[0], 0x30);  // blue, the high byte of 0x00BBGGRR
    EXPECT_EQ(corner[2], 0x10);
    EXPECT_EQ(sheet.PixelAddress(0, header.height())[0], 0);

    // Each line reads as the same text drawn alone at its place.
    for (size_t i = 0; i < header.lines().size(); ++i) {
      Surface expected;
      ASSERT_TRUE(expected.Create(sheet.width(), sheet.height(), 24, nullptr));
      expected.FillRect(0, 0, expected.width(), expected.height(), 0x302010);
      MemoryDC dc;
      dc.Create();
      dc.SetTextColour(0xFFFFFF);
      dc.SetTransparent(1);
      const int64_t top = header.margin() + static_cast<int64_t>(i) * header.lineHeight();
      dc.TextOut(expected, header.margin(), top, header.lines()[i].c_str());
      for (int32_t y = static_cast<int32_t>(top); y < top + header.lineHeight(); ++y) {
        for (int32_t x = 0; x < sheet.width(); ++x) {
          // Comparing green alone is enough to tell text from background: 0xFF against 0x20.
          ASSERT_EQ(sheet.PixelAddress(x, y)[1], expected.PixelAddress(x, y)[1])
              << "line " << i << " at " << x << "," << y;
        }
      }
    }
    // The name fits within the margins: no line reaches the right edge.
    for (const std::string& line : header.lines()) {
      EXPECT_LE(BuiltinWidth(line), sheetWidth - 2 * header.margin()) << line;
    }
  }
}
