#include "source/video_colour.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "source/frame_source.h"
#include "support/backwards_runner.h"
#include "support/colour_difference.h"
#include "support/files.h"
#include "support/frame_pattern.h"

namespace {

// A picture grabbed from a fixture clip: 32-bit blue, green, red, bottom row first.
struct Grab {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* At(int x, int y) const {  // y counted from the top
    return &pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
  }
};

Grab GrabOf(const std::string& name, int64_t position = 0) {
  Grab grab;
  FrameSource source;
  EXPECT_EQ(source.Open(FixturePath(name).c_str()), 1) << name;
  source.FrameSize(grab.width, grab.height);
  grab.pixels.resize(static_cast<size_t>(grab.width) * grab.height * 4);
  EXPECT_EQ(source.GrabFrame(position, grab.pixels.data()), 1) << name;
  return grab;
}

// The card of tests/make_fixtures.sh: 8 x 4 patches of 16 x 16, row by row.
constexpr int kCard[32][3] = {
    {0, 0, 0},       {255, 255, 255}, {64, 64, 64},    {128, 128, 128}, {192, 192, 192},
    {32, 32, 32},    {224, 224, 224}, {96, 96, 96},    {255, 0, 0},     {0, 255, 0},
    {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},   {255, 128, 0},
    {128, 0, 255},   {128, 0, 0},     {0, 128, 0},     {0, 0, 128},     {0, 128, 128},
    {128, 0, 128},   {128, 128, 0},   {0, 191, 0},     {191, 0, 0},     {224, 172, 105},
    {141, 85, 36},   {90, 140, 200},  {200, 60, 80},   {60, 160, 90},   {240, 220, 130},
    {110, 70, 160},  {170, 200, 220}};

// The mean colour of the middle 8 x 8 of a patch, as red, green, blue; the card is stretched
// to the grab's width.
void PatchColour(const Grab& grab, int patch, int rgb[3]) {
  int sums[3] = {};
  const int stretch = grab.width / 128;
  const int left = (patch % 8) * 16 * stretch + 4 * stretch;
  const int top = (patch / 8) * 16 + 4;
  for (int y = top; y < top + 8; ++y) {
    for (int x = left; x < left + 8 * stretch; x += stretch) {
      const uint8_t* p = grab.At(x, y);
      for (int i = 0; i < 3; ++i) sums[i] += p[2 - i];
    }
  }
  for (int i = 0; i < 3; ++i) rgb[i] = (sums[i] + 32) / 64;
}

TEST(VideoColour, HdrAndWideGamutCardsLookLikeTheCard) {
  struct Case {
    const char* name;
    double meanDeltaE;  // over the whole card
    int white;          // the least level of the white patch
  };
  const Case kCases[] = {
      {"cardpq.mkv", 2.0, 243},      // PQ with HDR10 metadata (1000 cd/m2)
      {"cardpqbare.mkv", 2.0, 243},  // PQ stating no peak
      {"cardpqwide.mkv", 2.0, 243},  // anamorphic: rendered, then stretched
      {"cardhlg.mkv", 2.0, 243},
      {"card2020.mkv", 0.5, 254},  // SDR in BT.2020 primaries
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Grab grab = GrabOf(c.name);
    ASSERT_EQ(grab.width, std::string(c.name) == "cardpqwide.mkv" ? 256 : 128);
    ASSERT_EQ(grab.height, 64);
    double sum = 0;
    for (int patch = 0; patch < 32; ++patch) {
      SCOPED_TRACE(testing::Message() << "patch " << patch);
      int got[3];
      PatchColour(grab, patch, got);
      const int* want = kCard[patch];
      const Lab gotLab = ScreenToLab(got[0], got[1], got[2]);
      const Lab wantLab = ScreenToLab(want[0], want[1], want[2]);
      sum += DeltaE(gotLab, wantLab);
      if (patch == 0) {  // black stays black
        EXPECT_LE(std::max({got[0], got[1], got[2]}), 1);
      }
      if (patch == 1) {  // reference white is near the screen's white, and grey
        EXPECT_GE(std::min({got[0], got[1], got[2]}), c.white);
        EXPECT_LE(std::max({got[0], got[1], got[2]}) - std::min({got[0], got[1], got[2]}), 1);
      }
      if (patch >= 8 && patch < 24) {  // saturated colours keep their hue
        EXPECT_LT(HueDistance(HueDegrees(gotLab), HueDegrees(wantLab)), 3.0)
            << got[0] << "," << got[1] << "," << got[2];
      }
    }
    EXPECT_LT(sum / 32, c.meanDeltaE);
  }
}

TEST(VideoColour, RowsRenderedInPartsOnSeveralThreadsAreTheWholeFrame) {
  // Through a runner that takes the parts last first, two threads at once, each card renders
  // to the bytes of one thread's rendering: straight, stretched after the rendering, HLG, and
  // wide primaries alone. The runner is told the decoder's threads.
  for (const char* name : {"cardpq.mkv", "cardpqwide.mkv", "cardhlg.mkv", "card2020.mkv"}) {
    SCOPED_TRACE(name);
    const Grab whole = GrabOf(name);
    FrameSource source;
    source.SetDecoderThreads(3);
    ASSERT_EQ(source.Open(FixturePath(name).c_str()), 1);
    int told = -1;
    size_t parts = 0;
    source.SetRowRunner([&](size_t count, int threads, const std::function<void(size_t)>& work) {
      told = threads;
      parts = count;
      BackwardsOnTwoThreads(count, threads, work);
    }, 8);
    std::vector<uint8_t> pixels(whole.pixels.size());
    ASSERT_EQ(source.GrabFrame(0, pixels.data()), 1);
    EXPECT_EQ(told, 3);
    EXPECT_GE(parts, 2u);
    EXPECT_TRUE(pixels == whole.pixels);
  }
}

TEST(VideoColour, HighlightRampsRiseToWhite) {
  // Grey ramps of PQ codes from black to 4000 cd/m2 and of HLG codes from black to the peak,
  // one code step a column. Stated 4000 cd/m2, the PQ ramp still rises where 1000 cd/m2 are
  // long past; stating nothing, it is white from 1000 cd/m2 (column 213) on.
  struct Case {
    const char* name;
    int whiteFrom;  // the first column that must be white; 256 when only the last must be near
  };
  const Case kCases[] = {{"ramppq.mkv", 256}, {"ramppqbare.mkv", 214}, {"ramphlg.mkv", 256}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Grab grab = GrabOf(c.name);
    ASSERT_EQ(grab.width, 256);
    int previous = 0;
    for (int x = 0; x < 256; ++x) {
      const uint8_t* p = grab.At(x, 8);
      EXPECT_EQ(p[0], p[1]) << x;
      EXPECT_EQ(p[1], p[2]) << x;
      EXPECT_GE(p[1], previous) << "falls at column " << x;
      previous = p[1];
      if (x >= c.whiteFrom) {
        EXPECT_GE(p[1], 254) << x;
      }
    }
    EXPECT_EQ(grab.At(0, 8)[1], 0) << "black stays black";
    EXPECT_GE(grab.At(255, 8)[1], 253) << "the peak is white";
    if (c.whiteFrom == 256) {
      EXPECT_LT(grab.At(200, 8)[1], grab.At(255, 8)[1]) << "still rising near the peak";
    }
  }
}

TEST(VideoColour, UntaggedVideoIsGuessedAsPlayersDo) {
  // Solid 75 % green through the matrix a player takes for the size; the other matrix gives
  // about 14, 222, 4.
  const char* const kNames[] = {"guess1280x692.mkv", "guess960x640.mkv", "guess1280x544.mkv",
                                "guess1280x720.mkv", "guess720x576.mkv", "guess1024x576.mkv",
                                "guess640x480.mkv"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const Grab grab = GrabOf(name);
    const uint8_t* p = grab.At(grab.width / 2, grab.height / 2);
    EXPECT_NEAR(p[2], 0, 8);
    EXPECT_NEAR(p[1], 191, 8);
    EXPECT_NEAR(p[0], 0, 8);
  }
}

TEST(VideoColour, GreyHonoursItsRange) {
  // Codes 16, 126 and 235 in thirds.
  struct Case {
    const char* name;
    int levels[3];
  };
  const Case kCases[] = {{"greytv.mkv", {0, 128, 255}},
                         {"greypc.mkv", {16, 126, 235}},
                         {"greygray.tiff", {16, 126, 235}},
                         {"greygray16le.tiff", {16, 126, 235}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Grab grab = GrabOf(c.name);
    for (int third = 0; third < 3; ++third) {
      const uint8_t* p = grab.At(third * 16 + 8, 8);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.levels[third], 1) << "third " << third;
    }
  }
}

TEST(VideoColour, StandardVideoConvertsAsItAlwaysHas) {
  // Checksums of whole grabs of BT.601 and BT.709 video, tagged and untagged, 8 and 10 bits:
  // the rendering for HDR and wide gamut leaves them alone to the last bit.
  struct Case {
    const char* name;
    uLong crc;
  };
  const Case kCases[] = {
      {"colour601.mp4", 0x52d1ee3fu}, {"colour709.mp4", 0xd7e9b514u},
      {"colourfull.mp4", 0x4cd559c2u}, {"colourjpeg.avi", 0x6ba2f568u},
      {"colour12.mkv", 0x634dfca9u}, {"h264.mp4", 0xf61f2671u},
      {"deep.mkv", 0xf6776064u}, {"plain.mkv", 0xb6ed2860u},
  };
  for (const Case& c : kCases) {
    const Grab grab = GrabOf(c.name, 400000);
    const uLong crc = crc32(crc32(0, Z_NULL, 0), grab.pixels.data(),
                            static_cast<uInt>(grab.pixels.size()));
    EXPECT_EQ(crc, c.crc) << c.name;
  }
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The MP4 file with a Dolby Vision configuration of the given profile and base-layer
// compatibility added to its HEVC sample entry: a dvcC box after the hvcC box, and every box
// around it grown by its size. The movie box follows the media data, so no offset moves.
std::vector<uint8_t> WithDolbyVision(std::vector<uint8_t> file, int profile, int compatibility) {
  const char* const kPath[] = {"moov", "trak", "mdia", "minf", "stbl", "stsd", "hvc1"};
  std::vector<size_t> boxes;  // where each box of the path starts
  size_t at = 0;
  size_t end = file.size();
  for (const char* type : kPath) {
    // stsd holds a version, flags and an entry count before its entries; hvc1 holds 78 bytes
    // of visual sample entry before its boxes.
    const size_t skip = boxes.empty() ? 0 : std::strcmp(kPath[boxes.size() - 1], "stsd") == 0 ? 16 : 8;
    at += skip;
    while (at + 8 <= end && std::memcmp(&file[at + 4], type, 4) != 0) at += Be32(&file[at]);
    if (at + 8 > end) return {};
    boxes.push_back(at);
    end = at + Be32(&file[at]);
  }
  at = boxes.back() + 8 + 78;
  while (at + 8 <= end && std::memcmp(&file[at + 4], "hvcC", 4) != 0) at += Be32(&file[at]);
  if (at + 8 > end) return {};
  const size_t insert = at + Be32(&file[at]);
  uint8_t box[32] = {0, 0, 0, 32, 'd', 'v', 'c', 'C', 1, 0};
  const int level = 6;
  box[10] = static_cast<uint8_t>(profile << 1 | level >> 5);
  box[11] = static_cast<uint8_t>((level & 31) << 3 | 1 << 2 | 1);  // RPU and base layer present
  box[12] = static_cast<uint8_t>(compatibility << 4);
  file.insert(file.begin() + static_cast<ptrdiff_t>(insert), box, box + sizeof box);
  for (const size_t b : boxes) {
    const uint32_t size = Be32(&file[b]) + sizeof box;
    for (int i = 0; i < 4; ++i) file[b + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  return file;
}

TEST(VideoColour, DolbyVisionWithoutFallbackIsReportedOnceAndShown) {
  // Profile 5 (compatibility 0) carries its picture in its own colour coding: one warning
  // line naming the file, then the grab goes on. Profile 8.1 is HDR10 underneath: no warning.
  const std::vector<uint8_t> hevc = ReadFile(FixturePath("hevc.mp4"));
  ASSERT_FALSE(hevc.empty());
  struct Case {
    int profile, compatibility;
    bool warned;
  };
  const Case kCases[] = {{5, 0, true}, {8, 1, false}};
  TempFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "profile " << c.profile);
    const std::vector<uint8_t> patched = WithDolbyVision(hevc, c.profile, c.compatibility);
    ASSERT_EQ(patched.size(), hevc.size() + 32);
    const std::string path = folder.File("dolby" + std::to_string(c.profile) + ".mp4");
    WriteFile(path, std::string(patched.begin(), patched.end()));
    testing::internal::CaptureStderr();
    FrameSource source;
    ASSERT_EQ(source.Open(path.c_str()), 1);
    FrameSource worker;
    ASSERT_EQ(worker.OpenAlongside(source), 1);
    std::vector<uint8_t> pixels(128 * 64 * 4);
    EXPECT_EQ(source.GrabFrame(0, pixels.data()), 1);
    EXPECT_EQ(worker.GrabFrame(0, pixels.data()), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    if (c.warned) {
      EXPECT_EQ(error.rfind("framesheet: " + path + ": ", 0), 0u) << error;
      EXPECT_NE(error.find("Dolby Vision"), std::string::npos) << error;
      EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

}  // namespace
