#include "source/frame_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/frame_score.h"
#include "imaging/media_time.h"
#include "support/files.h"
#include "support/frame_pattern.h"
#include "source/video_probe.h"

namespace {

constexpr int64_t kFrame = 400000;  // 40 ms: the fixture clips run at 25 frames per second

struct Clip {
  const char* name;
  int frames;
  int32_t width;  // as shown
  int32_t height;
  int rotation;  // counterclockwise
};

const Clip kClips[] = {
    {"h264.mp4", 150, 160, 120, 0},       {"vp9.webm", 100, 160, 120, 0},
    {"mpeg4.avi", 100, 160, 120, 0},      {"offset.ts", 100, 160, 120, 0},
    {"raw.h264", 150, 160, 120, 0},       {"piped.mkv", 150, 160, 120, 0},
    {"odd.mkv", 50, 157, 93, 0},          {"anamorphic.mp4", 50, 320, 120, 0},
    {"deep.mkv", 50, 160, 120, 0},        {"turn90.mp4", 150, 120, 160, 90},
    {"turn180.mp4", 150, 160, 120, 180},  {"turn270.mp4", 150, 120, 160, 270},
    {"cover.mp4", 150, 160, 120, 0},      {"jump.ts", 200, 160, 120, 0},
    {"wrap.ts", 100, 160, 120, 0},        {"hevcb.mp4", 100, 160, 120, 0},
    {"hevcb.ts", 100, 160, 120, 0},
};

// The frame shown at a position: the last one that starts at or before it.
int ExpectedIndex(const Clip& clip, int64_t position) {
  const int64_t index = position < 0 ? 0 : position / kFrame;
  return static_cast<int>(std::min<int64_t>(index, clip.frames - 1));
}

// Positions before the first frame, just before, at and just after every frame boundary, the
// end of the range and past it.
std::vector<int64_t> BoundaryPositions(const Clip& clip, int64_t latest) {
  std::vector<int64_t> positions = {-kFrame, 0, 1};
  for (int k = 1; k < clip.frames; ++k) {
    positions.insert(positions.end(), {k * kFrame - 1, k * kFrame, k * kFrame + 1});
  }
  positions.insert(positions.end(),
                   {latest - 1, latest, latest + 10000000, INT64_MAX, INT64_MIN});
  return positions;
}

// What each grab is told of the next: nothing, the true next position (none after the last),
// or each time that none follows, which lets every decoding stop at its frame whatever comes.
enum class Hints { kNone, kNext, kNoneFollows };

// Grabs each position in turn and compares the frame's index; reports the first few misses.
void ExpectFramesAt(FrameSource& source, const Clip& clip, const std::vector<int64_t>& positions,
                    Hints hints = Hints::kNone) {
  std::vector<uint8_t> pixels(static_cast<size_t>(clip.width) * clip.height * 4);
  int misses = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const int64_t position = positions[i];
    int64_t next = FrameSource::kNoNextGrab;
    if (hints == Hints::kNext && i + 1 < positions.size()) next = positions[i + 1];
    const int grabbed = hints == Hints::kNone ? source.GrabFrame(position, pixels.data())
                                              : source.GrabFrame(position, pixels.data(), next);
    const int index = grabbed ? ReadFrameIndex(pixels.data(), clip.width, clip.height,
                                               clip.rotation)
                              : -2;
    if (index != ExpectedIndex(clip, position)) {
      ADD_FAILURE() << clip.name << " at " << position << ": frame " << index << ", expected "
                    << ExpectedIndex(clip, position);
      if (++misses == 3) return;
    }
  }
}

TEST(FrameSource, OpensEachKindOfClipWithItsShownSizeAndRange) {
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
    int32_t width = 0;
    int32_t height = 0;
    source.FrameSize(width, height);
    EXPECT_EQ(width, clip.width);
    EXPECT_EQ(height, clip.height);
    int64_t earliest = -1;
    int64_t latest = -1;
    EXPECT_EQ(source.AvailableRange(earliest, latest), 0);
    EXPECT_EQ(earliest, 0);
    // The end of the last frame.
    EXPECT_EQ(latest, clip.frames * kFrame);
  }
}

TEST(FrameSource, RangeIsTheVideosOwnFromTheFirstFrameShownToTheEndOfTheLast) {
  // Files whose container states a longer duration than the video's, or a start before the
  // first frame that can be shown (cutgop.ts shows frames from the first key frame on), and a
  // program stream whose last frames carry no time stamp.
  const struct {
    const char* name;
    int lastFrame;
  } cases[] = {{"longsound.mkv", 99}, {"longsound.flv", 99}, {"longsound.wmv", 99},
               {"latesound.mkv", 99}, {"late100.webm", 99},  {"cutgop.ts", 299},
               {"lonekey.mpg", 96}};
  std::vector<uint8_t> pixels(160 * 120 * 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(c.name).c_str()), 1);
    int64_t earliest = -1, latest = -1;
    source.AvailableRange(earliest, latest);
    ASSERT_EQ(source.GrabFrame(0, pixels.data()), 1);
    const int first = ReadFrameIndex(pixels.data(), 160, 120, 0);
    EXPECT_EQ(latest, (c.lastFrame + 1 - first) * kFrame);
    ASSERT_EQ(source.GrabFrame(latest - 1, pixels.data()), 1);
    EXPECT_EQ(ReadFrameIndex(pixels.data(), 160, 120, 0), c.lastFrame % 256);  // 8 bits
    EXPECT_EQ(source.GrabFrame(latest - kFrame - 1, pixels.data()), 1);
    EXPECT_EQ(ReadFrameIndex(pixels.data(), 160, 120, 0), (c.lastFrame - 1) % 256);
  }
}

TEST(FrameSource, MirroringDisplayMatrixFlipsThePicture) {
  // h264.mp4 with its track's matrix (a b; c d) rewritten; each shown pixel (x, y) is the
  // plain picture's pixel at from(x, y).
  struct Case {
    const char* name;
    int32_t a, b, c, d;
    std::pair<int32_t, int32_t> (*from)(int32_t x, int32_t y, int32_t w, int32_t h);
  };
  const Case kCases[] = {
      {"left to right", -1, 0, 0, 1, [](int32_t x, int32_t y, int32_t w, int32_t) {
         return std::pair{w - 1 - x, y};
       }},
      {"top to bottom", 1, 0, 0, -1, [](int32_t x, int32_t y, int32_t, int32_t h) {
         return std::pair{x, h - 1 - y};
       }},
      {"transposed", 0, 1, 1, 0, [](int32_t x, int32_t y, int32_t, int32_t) {
         return std::pair{y, x};
       }},
  };
  const std::string plainPath = FixturePath("h264.mp4");
  const std::string whole = ReadText(plainPath);
  const auto fixed = [](int32_t v) {
    const auto u = static_cast<uint32_t>(v * 65536);
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
  };
  const std::string zero(4, '\0');
  const std::string identity = fixed(1) + zero + zero + zero + fixed(1);
  const size_t matrix = whole.find(identity, whole.find("tkhd"));
  ASSERT_NE(matrix, std::string::npos);

  FrameSource plain;
  ASSERT_EQ(plain.Open(plainPath.c_str()), 1);
  int32_t w = 0;
  int32_t h = 0;
  plain.FrameSize(w, h);
  std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 4);
  ASSERT_EQ(plain.GrabFrame(0, expected.data()), 1);
  // Pixel (x, y) counted from the top of a picture stored bottom row first.
  const auto at = [](const std::vector<uint8_t>& p, int32_t x, int32_t y, int32_t pw,
                     int32_t ph) { return &p[(static_cast<size_t>(ph - 1 - y) * pw + x) * 4]; };

  TempFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = whole;
    bytes.replace(matrix, identity.size(),
                  fixed(c.a) + fixed(c.b) + zero + fixed(c.c) + fixed(c.d));
    const std::string path = folder.File("mirrored.mp4");
    WriteFile(path, bytes);
    FrameSource source;
    ASSERT_EQ(source.Open(path.c_str()), 1);
    int32_t sw = 0;
    int32_t sh = 0;
    source.FrameSize(sw, sh);
    const bool sideways = c.a == 0;
    ASSERT_EQ(sw, sideways ? h : w);
    ASSERT_EQ(sh, sideways ? w : h);
    std::vector<uint8_t> shown(expected.size());
    ASSERT_EQ(source.GrabFrame(0, shown.data()), 1);
    int misses = 0;
    for (int32_t y = 0; y < sh && misses < 3; ++y) {
      for (int32_t x = 0; x < sw && misses < 3; ++x) {
        const auto [fx, fy] = c.from(x, y, w, h);
        if (std::memcmp(at(shown, x, y, sw, sh), at(expected, fx, fy, w, h), 4) != 0) {
          ADD_FAILURE() << "pixel " << x << "," << y;
          ++misses;
        }
      }
    }
  }
}

TEST(FrameSource, GrabsTheExactFrameAtBoundariesInIncreasingOrder) {
  for (const Clip& clip : kClips) {
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1) << clip.name;
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    ExpectFramesAt(source, clip, BoundaryPositions(clip, latest));
  }
}

TEST(FrameSource, StopsAtTheFrameShownWhenTheNextGrabSeeks) {
  std::mt19937 random(7);
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    // Far apart, so that each grab's next one seeks: every decoding ends at its frame.
    std::vector<int64_t> far;
    for (int64_t p = kFrame / 2; p < latest + 2 * kFrame; p += 27 * kFrame + 1) far.push_back(p);
    ExpectFramesAt(source, clip, far, Hints::kNext);
    // Told each time that nothing follows, then asked again at once: the same position, the
    // frame boundaries around it, one a little later, and ones before.
    std::vector<int64_t> close;
    for (int n = 0; n < 12; ++n) {
      const int64_t p = static_cast<int64_t>(random() % static_cast<uint64_t>(latest));
      close.insert(close.end(), {p, p, p / kFrame * kFrame - 1, p / kFrame * kFrame + kFrame,
                                 p + 3 * kFrame, p - kFrame});
    }
    close.insert(close.end(), {latest - 1, latest, 0, -1});
    ExpectFramesAt(source, clip, close, Hints::kNoneFollows);
  }
}

TEST(FrameSource, PlannedGrabsAreExactAndSoAreGrabsBetweenThem) {
  // Planned grabs about two and a third frames apart, as a dense sheet's: the unreferenced frames
  // between them are skipped. Then the same plan with a grab a frame after every third planned
  // one, where a skipped frame may be shown: it seeks, and the planned grabs after it hold.
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    std::vector<int64_t> planned;
    for (int64_t p = kFrame / 3; p < latest; p += 7 * kFrame / 3 + 1) planned.push_back(p);
    source.PlanGrabs(planned);
    ExpectFramesAt(source, clip, planned, Hints::kNext);
    std::vector<int64_t> mixed;
    for (size_t i = 0; i < planned.size(); ++i) {
      mixed.push_back(planned[i]);
      if (i % 3 == 1) mixed.push_back(planned[i] + kFrame);
    }
    source.PlanGrabs(planned);
    ExpectFramesAt(source, clip, mixed, Hints::kNext);
  }
}

TEST(FrameSource, GrabsTheExactFrameInRandomOrder) {
  std::mt19937 random(7);
  for (const Clip& clip : kClips) {
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1) << clip.name;
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    std::vector<int64_t> positions = BoundaryPositions(clip, latest);
    std::shuffle(positions.begin(), positions.end(), random);
    positions.resize(80);
    // The same position twice running, and a step back by one frame.
    positions.insert(positions.end(), {positions.back(), positions.back() - kFrame});
    ExpectFramesAt(source, clip, positions);
  }
}

TEST(FrameSource, LooksAheadToldTheNextLookAndConvertsTheFramesKept) {
  // Looks a little over five frames apart, each told the next, so the decoding skips the
  // unreferenced frames between; after every other one, a grab of a frame in between, which
  // may have been skipped; the kept frames convert as the frames they are.
  const int64_t stride = 5 * kFrame + 3;
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    std::vector<uint8_t> pixels(static_cast<size_t>(clip.width) * clip.height * 4);
    const auto index = [&] {
      return ReadFrameIndex(pixels.data(), clip.width, clip.height, clip.rotation);
    };
    int misses = 0;
    int64_t before = -1;
    for (int64_t p = kFrame / 2; p < latest && misses < 3; p += stride) {
      FrameLook look;
      ASSERT_EQ(source.LookAtFrame(p, p + stride, look), 1) << p;
      EXPECT_GT(look.width, 0);
      EXPECT_EQ(source.ShownFrameTime(), ExpectedIndex(clip, p) * kFrame) << p;
      ASSERT_TRUE(source.KeepFrame(0));
      if (before >= 0) {
        ASSERT_EQ(source.ConvertKept(1, pixels.data()), 1);
        misses += index() != ExpectedIndex(clip, before);
        EXPECT_EQ(source.KeptFrameTime(1), ExpectedIndex(clip, before) * kFrame);
      }
      if ((p / stride) % 2 == 1) {
        ASSERT_EQ(source.GrabFrame(p + 2 * kFrame, pixels.data()), 1);
        misses += index() != ExpectedIndex(clip, p + 2 * kFrame);
      }
      ASSERT_EQ(source.ConvertKept(0, pixels.data()), 1);
      misses += index() != ExpectedIndex(clip, p);
      ASSERT_TRUE(source.CopyKept(0, 1));
      before = p;
    }
    EXPECT_EQ(misses, 0);
    source.ForgetKept();
    EXPECT_EQ(source.ConvertKept(0, pixels.data()), 0);
    EXPECT_EQ(source.KeptFrameTime(1), -1);
  }
}

TEST(FrameSource, ReleasingTheDecoderKeepsWhatTheOpenMeasured) {
  // A source that only measures while workers grab closes its decoder: it answers as before,
  // sources open alongside it, and its own grabs open the decoder again.
  for (const char* name : {"h264.mp4", "jump.ts", "turn90.mp4", "raw.h264"}) {
    const Clip& clip = *std::find_if(std::begin(kClips), std::end(kClips),
                                     [&](const Clip& c) { return std::strcmp(c.name, name) == 0; });
    SCOPED_TRACE(name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(name).c_str()), 1);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    const int64_t distance = source.KeyFrameDistance(130 * kFrame);
    source.ReleaseDecoder();
    int64_t releasedEarliest = 1;
    int64_t releasedLatest = 0;
    EXPECT_EQ(source.AvailableRange(releasedEarliest, releasedLatest), 0);
    EXPECT_EQ(releasedEarliest, earliest);
    EXPECT_EQ(releasedLatest, latest);
    int32_t width = 0;
    int32_t height = 0;
    source.FrameSize(width, height);
    EXPECT_EQ(width, clip.width);
    EXPECT_EQ(height, clip.height);
    EXPECT_EQ(source.KeyFrameDistance(130 * kFrame), distance);
    EXPECT_EQ(source.FrameDuration(), kFrame);
    EXPECT_EQ(source.ShownFrameTime(), -1);

    FrameSource alongside;
    ASSERT_EQ(alongside.OpenAlongside(source), 1);
    const std::vector<int64_t> positions = {70 * kFrame, 5 * kFrame, 6 * kFrame + 1,
                                            (clip.frames - 1) * kFrame, 30 * kFrame};
    ExpectFramesAt(alongside, clip, positions, Hints::kNext);
    ExpectFramesAt(source, clip, positions, Hints::kNext);
    EXPECT_EQ(source.ShownFrameTime(), 30 * kFrame);
    // Released again in the middle of a forward walk, it seeks and goes on.
    source.ReleaseDecoder();
    ExpectFramesAt(source, clip, {31 * kFrame, 32 * kFrame - 1, 45 * kFrame});
  }
  FrameSource closed;
  closed.ReleaseDecoder();
  std::vector<uint8_t> pixel(4);
  EXPECT_EQ(closed.GrabFrame(0, pixel.data()), 0);
}

TEST(FrameSource, TellsHowFarAPositionLiesPastItsKeyFrame) {
  // A key frame every 2 s. The index counts in decoding time, two frames before the shown
  // time with these B-frames, and ends before the last frame is shown.
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath("h264.mp4").c_str()), 1);
  const struct {
    int64_t position, distance;
  } cases[] = {{5000000, 5000000}, {25000000, 5000000}, {39000000, 19000000}, {39900000, 19900000},
               {40000000, 0}, {59900000, 19900000}};
  for (const auto& c : cases) EXPECT_EQ(source.KeyFrameDistance(c.position), c.distance) << c.position;
  EXPECT_EQ(source.KeyFrameDistance(int64_t{1} << 40), -1);  // past the index

  // Matroska's index holds the key frames alone, by shown time, and is read at the first seek:
  // it is known as soon as the file is open. The stream ends within a key frame distance of
  // the last one, so the index holds every key frame up to the end.
  FrameSource matroska;
  ASSERT_EQ(matroska.Open(FixturePath("h264.mkv").c_str()), 1);
  for (const auto& c : cases) {
    EXPECT_EQ(matroska.KeyFrameDistance(c.position), c.distance) << c.position;
  }
  EXPECT_EQ(matroska.KeyFrameDistance(int64_t{1} << 40), -1);

  FrameSource untimed;
  ASSERT_EQ(untimed.Open(FixturePath("raw.h264").c_str()), 1);
  EXPECT_EQ(untimed.KeyFrameDistance(25000000), -1);
  EXPECT_EQ(FrameSource().KeyFrameDistance(0), -1);
}

// The grey level a fixture of the size table shows at (x, y), y counted from the top: luma
// 16 + (37x + 101y) mod 220 in video range.
int SizeTableLevel(int32_t x, int32_t y) {
  const int luma = 16 + (37 * x + 101 * y) % 220;
  return ((luma - 16) * 255 + 109) / 219;
}

// Every frame size converts into a destination of exactly its bytes with every pixel in place.
// The converter's vector code works in whole blocks, so sizes whose rows are no multiple of a
// block are the ones that matter; the sanitizers cannot see inside FFmpeg, so this table also
// runs under valgrind (scripts/memcheck).
TEST(FrameSourceSizes, ConvertsEverySizeIntoExactlyItsBytes) {
  std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}};
  for (int32_t width = 1; width <= 70; ++width) sizes.emplace_back(width, 5);
  sizes.insert(sizes.end(), {{426, 240}, {1278, 720}, {718, 404}, {1918, 1080}});
  for (const char* format : {"yuv420p", "yuv420p10le", "yuv422p"}) {
    for (const auto& [width, height] : sizes) {
      const std::string name = std::string("sizes/") + format + "-" + std::to_string(width) +
                               "x" + std::to_string(height) + ".mkv";
      SCOPED_TRACE(name);
      FrameSource source;
      ASSERT_EQ(source.Open(FixturePath(name).c_str()), 1);
      int32_t shownWidth = 0;
      int32_t shownHeight = 0;
      source.FrameSize(shownWidth, shownHeight);
      ASSERT_EQ(shownWidth, width);
      ASSERT_EQ(shownHeight, height);
      // On the heap and exactly the frame's size, so that a write past it shows under valgrind.
      const auto pixels = std::make_unique<uint8_t[]>(static_cast<size_t>(width) * height * 4);
      ASSERT_EQ(source.GrabFrame(0, pixels.get()), 1);
      int misses = 0;
      for (int32_t y = 0; y < height && misses < 3; ++y) {
        const uint8_t* row = pixels.get() + static_cast<size_t>(height - 1 - y) * width * 4;
        for (int32_t x = 0; x < width && misses < 3; ++x) {
          const int level = SizeTableLevel(x, y);
          const uint8_t* p = row + x * 4;
          if (std::abs(p[0] - level) > 2 || std::abs(p[1] - level) > 2 ||
              std::abs(p[2] - level) > 2) {
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{p[2]} << "/"
                          << int{p[1]} << "/" << int{p[0]} << ", expected grey " << level;
            ++misses;
          }
        }
      }
    }
  }
}

TEST(FrameSource, PlacesEachRunOfAJumpingClockAfterTheOneBefore) {
  // Frames 0-99 on a clock from 30 s, then frames 100-199 on a clock from 1.4 s; a second
  // reader, as a worker opens one, finds the same frames at the same positions.
  const Clip clip = {"jump.ts", 200, 160, 120, 0};
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
  FrameSource alongside;
  ASSERT_EQ(alongside.OpenAlongside(source), 1);
  const std::vector<int64_t> positions = {70 * kFrame, 150 * kFrame + 1, 100 * kFrame - 1,
                                          100 * kFrame, 5 * kFrame, 199 * kFrame, 130 * kFrame};
  ExpectFramesAt(alongside, clip, positions);
  EXPECT_EQ(alongside.KeyFrameDistance(130 * kFrame), 5 * kFrame);  // a key frame every 25
}

TEST(FrameSource, AReaderAlongsideFollowsAClockThatWrapsInTheFile) {
  // The 33-bit clock of wrap.ts wraps to 0 after frame 49. A second reader, as a worker opens
  // one, that grabs after the wrap first and then before it finds the frames the first finds:
  // where the clock wraps is learned from the file's first time stamps, not from the first
  // ones a reader happens to read.
  const Clip clip = {"wrap.ts", 100, 160, 120, 0};
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
  FrameSource alongside;
  ASSERT_EQ(alongside.OpenAlongside(source), 1);
  std::vector<int64_t> positions = {90 * kFrame};
  for (int k = 0; k < clip.frames; k += 7) positions.push_back(k * kFrame);
  positions.insert(positions.end(), {49 * kFrame, 50 * kFrame, 0});
  ExpectFramesAt(alongside, clip, positions);
  ExpectFramesAt(source, clip, positions);
}

TEST(FrameSource, ReadsALargeTransportStreamInPartsAsInOneReadingThrough) {
  // The open reads big.ts in two parts side by side: the range, the key frames and the frames
  // about the middle of the file, where the parts meet, are those of one reading through.
  const Clip clip = {"big.ts", 250, 640, 360, 0};
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
  int64_t earliest = 0;
  int64_t latest = 0;
  source.AvailableRange(earliest, latest);
  EXPECT_EQ(latest, clip.frames * kFrame);
  for (int k = 0; k < clip.frames; k += 12) {
    EXPECT_EQ(source.KeyFrameDistance(k * kFrame), (k % 25) * kFrame) << k;
  }
  FrameSource alongside;
  ASSERT_EQ(alongside.OpenAlongside(source), 1);
  std::vector<int64_t> positions;
  for (int k = 110; k < 140; k += 3) positions.push_back(k * kFrame);
  positions.insert(positions.end(), {(clip.frames - 1) * kFrame, 0, 124 * kFrame});
  ExpectFramesAt(alongside, clip, positions);
  ExpectFramesAt(source, clip, positions);
}

TEST(FrameSource, IncludesTheLastFramesThatCarryNoTimeStamp) {
  // In a program stream the last frames have no time stamp of their own.
  for (const char* name : {"mpeg2.mpg", "mpeg1.mpg"}) {
    SCOPED_TRACE(name);
    const Clip clip = {name, 100, 160, 120, 0};
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(name).c_str()), 1);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    EXPECT_EQ(latest, clip.frames * kFrame);
    ExpectFramesAt(source, clip, BoundaryPositions(clip, latest));
  }
}

TEST(FrameSource, ReadsAStillPictureAsAOneFrameVideo) {
  // Each still shows index 165; a JPEG photo is taken by its extension, not by its content.
  for (const char* name : {"still.jpg", "still.png", "still.tiff", "still.webp", "still.ppm",
                           "still.gif", "still.bmp"}) {
    SCOPED_TRACE(name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(name).c_str()), 1);
    int32_t width = 0;
    int32_t height = 0;
    source.FrameSize(width, height);
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 120);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    // A second reader of the file, as a worker opens it, reads the picture as well.
    FrameSource alongside;
    ASSERT_EQ(alongside.OpenAlongside(source), 1);
    std::vector<uint8_t> pixels(160 * 120 * 4);
    for (const int64_t position : {latest, int64_t{0}, latest / 2, latest + 10000000}) {
      for (FrameSource* reader : {&alongside, &source}) {
        std::fill(pixels.begin(), pixels.end(), 0);
        ASSERT_EQ(reader->GrabFrame(position, pixels.data()), 1) << position;
        EXPECT_EQ(ReadFrameIndex(pixels.data(), width, height, 0), 165) << position;
      }
    }
  }
}

TEST(FrameSource, ScalesFramesOfAChangedResolutionToTheOpenedSize) {
  // 25 frames of 160x120, then 25 of 96x72 whose count starts again at 0.
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath("changing.h264").c_str()), 1);
  int32_t width = 0;
  int32_t height = 0;
  source.FrameSize(width, height);
  ASSERT_EQ(width, 160);
  ASSERT_EQ(height, 120);
  // Exactly the frame's bytes, so a write past them shows under the address sanitizer.
  std::vector<uint8_t> pixels(160 * 120 * 4);
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(source.GrabFrame(k * kFrame + kFrame / 2, pixels.data()), 1) << k;
    EXPECT_EQ(ReadFrameIndex(pixels.data(), width, height, 0), k % 25) << k;
  }
}

TEST(FrameSource, SkipsDamagedPacketsQuietly) {
  const Clip clip = {"damaged.ts", 100, 160, 120, 0};
  testing::internal::CaptureStdout();
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath(clip.name).c_str()), 1);
  std::vector<uint8_t> pixels(160 * 120 * 4);
  int grabbed = 0;
  for (int k = 0; k < clip.frames; ++k) grabbed += source.GrabFrame(k * kFrame, pixels.data());
  EXPECT_GT(grabbed, clip.frames / 2);
  // Well before and well after the damage every frame is exact.
  std::vector<int64_t> positions;
  for (int k = 0; k < 10; ++k) positions.push_back(k * kFrame);
  for (int k = 80; k < 100; ++k) positions.push_back(k * kFrame);
  ExpectFramesAt(source, clip, positions);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(FrameSource, PlannedGrabsOfADamagedStreamShowWhatUnplannedOnesShow) {
  // One decoder thread, so that the damage is concealed alike each run. A plan's skipping
  // changes what the damaged pictures are concealed from; the grabs must show the frames the
  // grabs without a plan show, a sheet's fifteen cells with one grab between two of them.
  std::vector<int64_t> positions;
  for (int k = 0; k < 15; ++k) positions.push_back((2 * k + 1) * 100 * kFrame / 30);
  std::vector<int64_t> mixed = positions;
  mixed.insert(mixed.begin() + 8, positions[7] + kFrame);
  for (const std::vector<int64_t>* grabs : {&positions, &mixed}) {
    std::vector<std::vector<uint8_t>> frames[2];
    for (int planned = 0; planned < 2; ++planned) {
      FrameSource source;
      source.SetDecoderThreads(1);
      ASSERT_EQ(source.Open(FixturePath("damagedb.ts").c_str()), 1);
      if (planned) source.PlanGrabs(positions);
      for (size_t i = 0; i < grabs->size(); ++i) {
        std::vector<uint8_t> pixels(160 * 120 * 4);
        const int64_t next = i + 1 < grabs->size() ? (*grabs)[i + 1] : FrameSource::kNoNextGrab;
        EXPECT_EQ(source.GrabFrame((*grabs)[i], pixels.data(), next), 1);
        frames[planned].push_back(std::move(pixels));
      }
    }
    for (size_t i = 0; i < grabs->size(); ++i) {
      EXPECT_TRUE(frames[0][i] == frames[1][i]) << "grab " << i << " at " << (*grabs)[i];
    }
  }
}

TEST(FrameSource, ConvertsWithTheStreamsColourMatrixAndRange) {
  // Every clip shows red 40, green 200, blue 40; a wrong matrix or range is off by 12 or more.
  const char* const kNames[] = {"colour601.mp4", "colour709.mp4", "colourfull.mp4",
                                "colourjpeg.avi", "colour2020.mkv", "colour12.mkv"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    FrameSource source;
    ASSERT_EQ(source.Open(FixturePath(name).c_str()), 1);
    int32_t width = 0;
    int32_t height = 0;
    source.FrameSize(width, height);
    ASSERT_EQ(width, 64);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    ASSERT_EQ(source.GrabFrame(kFrame, pixels.data()), 1);
    for (const size_t at : {size_t{0}, pixels.size() / 2 + 32 * 4, pixels.size() - 4}) {
      EXPECT_NEAR(pixels[at + 0], 40, 5) << "blue at " << at;
      EXPECT_NEAR(pixels[at + 1], 200, 5) << "green at " << at;
      EXPECT_NEAR(pixels[at + 2], 40, 5) << "red at " << at;
    }
  }
}

TEST(FrameSource, OpensPathsAsPlainFileNames) {
  const char* const kNames[] = {"with space 'and' \"quotes\".mp4", "a:b.mp4", "pipe:x.mp4",
                                "動画.mp4", "\x93\xae\x89\xe6.mp4"};
  std::vector<uint8_t> pixels(64 * 64 * 4);
  for (const char* name : kNames) {
    FrameSource source;
    EXPECT_EQ(source.Open(FixturePath(name).c_str()), 1) << name;
    EXPECT_EQ(source.GrabFrame(0, pixels.data()), 1) << name;
  }
}

TEST(FrameSource, RefusesWhatIsNoVideoWithOneLineOnStandardError) {
  const char* const kNames[] = {"tone.wav",  "tone.m4a",      "song.m4a",   "notes.txt",
                                "notes.mp4", "empty.mp4",     "truncated.mp4", "folder.mp4",
                                "missing.mp4"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string path = FixturePath(name);
    FrameSource source;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.Open(path.c_str()), 0);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error.rfind("framesheet: " + path + ": ", 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_GT(error.size(), path.size() + 16) << "a reason follows the path";

    int32_t width = -1;
    int32_t height = -1;
    source.FrameSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    int64_t earliest = -1;
    int64_t latest = -1;
    EXPECT_NE(source.AvailableRange(earliest, latest), 0);
    uint8_t pixel[4] = {};
    EXPECT_EQ(source.GrabFrame(0, pixel), 0);
  }
}

TEST(FrameSource, RefusesFilesThatNameOtherFilesAndSaysWhatTheyAre) {
  // Each names a video beside it that must not be read, under a video's name.
  TempFolder folder;
  std::filesystem::create_directory(folder.File("private"));
  std::filesystem::copy_file(FixturePath("offset.ts"), folder.File("private/secret.ts"));
  const struct {
    const char* name;
    const char* text;
    const char* told;
  } cases[] = {
      {"holiday.mp4",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXTINF:4.0,\nprivate/secret.ts\n#EXT-X-ENDLIST\n",
       "an HLS playlist"},
      {"list.mkv", "ffconcat version 1.0\nfile 'private/secret.ts'\n", "a concat list"},
      {"stream.mp4",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet><Representation id=\"1\" "
       "bandwidth=\"1000\"><BaseURL>private/secret.ts</BaseURL></Representation>"
       "</AdaptationSet></Period></MPD>\n",
       "a DASH manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    WriteFile(path, c.text);
    FrameSource source;
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.Open(path.c_str()), 0);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(ProbeVideo(path.c_str()), ProbeResult::Unreadable);
  }
}

TEST(FrameSource, AStreamWithoutFramesGivesWayAndTheDescriptionIsOfTheStreamShown) {
  FrameSource source;
  ASSERT_EQ(source.Open(FixturePath("twovideo.mkv").c_str()), 1);
  int32_t width = 0, height = 0;
  source.FrameSize(width, height);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  MediaInfo info;
  ASSERT_EQ(source.Describe(info), 1);
  EXPECT_EQ(info.videoCodec, "mpeg4");
  EXPECT_EQ(info.frameRateNum / std::max(info.frameRateDen, 1), 10);
  std::vector<uint8_t> pixels(160 * 120 * 4);
  EXPECT_EQ(source.GrabFrame(kMediaTimePerSecond, pixels.data()), 1);
}

TEST(FrameSource, ANameIsTheFileItselfNeverANumberedSequence) {
  // Beside a file named like a numbered-picture pattern lie the pictures it would name.
  TempFolder folder;
  for (const char* name : {"img%03d.png", "img001.png", "img002.png", "img003.png"}) {
    std::filesystem::copy_file(FixturePath("still.png"), folder.File(name));
  }
  FrameSource alone;
  ASSERT_EQ(alone.Open(FixturePath("still.png").c_str()), 1);
  int64_t earliest = 0, single = 0;
  alone.AvailableRange(earliest, single);
  FrameSource source;
  ASSERT_EQ(source.Open(folder.File("img%03d.png").c_str()), 1);
  int64_t latest = 0;
  source.AvailableRange(earliest, latest);
  EXPECT_EQ(latest, single) << "one picture, not three";
}

TEST(FrameSource, NamesAPipeOrASocketAsWhatItIs) {
  TempFolder folder;
  const std::string fifo = folder.File("pipe.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = folder.File("socket.mp4");
  const int listener = BindSocketAt(socketPath);
  ASSERT_GE(listener, 0);
  for (const auto& [path, told] : {std::pair{fifo, "a pipe"}, std::pair{socketPath, "a socket"}}) {
    FrameSource source;
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.Open(path.c_str()), 0);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(told), std::string::npos) << error;
  }
  close(listener);
}

TEST(FrameSource, ReleaseIsSafeAtAnyTimeAndEndsTheOpenSource) {
  FrameSource source;
  source.Release();
  source.Release();
  ASSERT_EQ(source.Open(FixturePath("h264.mp4").c_str()), 1);
  source.Release();
  source.Release();
  std::vector<uint8_t> pixels(160 * 120 * 4);
  EXPECT_EQ(source.GrabFrame(0, pixels.data()), 0);
  // Opens again after a release, and a second open replaces the first video.
  ASSERT_EQ(source.Open(FixturePath("h264.mp4").c_str()), 1);
  ASSERT_EQ(source.Open(FixturePath("odd.mkv").c_str()), 1);
  int32_t width = 0;
  int32_t height = 0;
  source.FrameSize(width, height);
  EXPECT_EQ(width, 157);
  EXPECT_EQ(source.GrabFrame(kFrame * 3, pixels.data()), 1);
  EXPECT_EQ(ReadFrameIndex(pixels.data(), width, height, 0), 3);
}

}  // namespace
