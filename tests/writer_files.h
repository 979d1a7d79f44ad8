// Helpers shared by the writer tests: test pictures and the failure cases every writer must
// handle the same way.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imaging/surface.h"
#include "support/files.h"
#include "writers/output_file.h"

namespace writer_test {

// The path a test writes to directly, as the program would the sheet's name given by the user,
// for the length of a scope.
class DirectOutput {
 public:
  explicit DirectOutput(const std::string& path) { AllowDirectOutput(path.c_str()); }
  ~DirectOutput() { AllowDirectOutput(""); }
  DirectOutput(const DirectOutput&) = delete;
  DirectOutput& operator=(const DirectOutput&) = delete;
};

inline bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

inline void SetPixel(Surface& s, int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t* p = s.PixelAddress(x, y);
  p[0] = blue;
  p[1] = green;
  p[2] = red;
}

// Pixel (x, y) of a 24-bit picture as a colour key, red * 65536 + green * 256 + blue.
inline uint32_t KeyAt(const Surface& s, int32_t x, int32_t y) {
  const uint8_t* p = s.PixelAddress(x, y);
  return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

// Every pixel random and every padding byte too, so writers that copy memory show it.
inline void FillNoise(Surface& s, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < s.byteCount(); ++i) s.bits()[i] = static_cast<uint8_t>(random());
}

// A picture of exactly `colours` distinct colours (1..65536), pixel i of memory order taking
// colour i mod colours, so the first appearances run along the bottom rows.
inline void FillColours(Surface& s, int32_t colours) {
  int32_t i = 0;
  for (int32_t y = s.height() - 1; y >= 0; --y) {
    for (int32_t x = 0; x < s.width(); ++x, ++i) {
      const int32_t c = i % colours;
      SetPixel(s, x, y, static_cast<uint8_t>(c * 7), static_cast<uint8_t>(c >> 8),
               static_cast<uint8_t>(c));
    }
  }
}

using SaveFunction = std::function<bool(const Surface&, const char*)>;

// The failures every writer reports the same way: false with errno set, nothing left behind,
// and nothing removed that the writer did not create.
inline void ExpectCommonFailures(const SaveFunction& save) {
  TempFolder dir;
  Surface picture;
  ASSERT_TRUE(picture.Create(8, 8, 24, nullptr));
  FillNoise(picture, 5);

  // A 32-bit frame is refused before anything is opened: an existing file stays as it was.
  Surface frame;
  ASSERT_TRUE(frame.Create(4, 4, 32, nullptr));
  const std::string kept = dir.File("kept");
  WriteFile(kept, "old contents");
  errno = 0;
  EXPECT_FALSE(save(frame, kept.c_str()));
  EXPECT_EQ(errno, EINVAL);
  const std::vector<uint8_t> expected = {'o', 'l', 'd', ' ', 'c', 'o',
                                         'n', 't', 'e', 'n', 't', 's'};
  EXPECT_EQ(ReadFile(kept), expected);

  const std::string missing = dir.File("no-such-dir/picture");
  errno = 0;
  EXPECT_FALSE(save(picture, missing.c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Exists(missing));

  {
    // A regular file that fills up part way through: the file-size limit makes a write fail
    // with EFBIG (the signal it would also raise is ignored meanwhile). The partial file goes,
    // and an older file at the path stays as it was.
    Surface large;
    ASSERT_TRUE(large.Create(200, 200, 24, nullptr));
    FillNoise(large, 6);
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small = {4000, limit.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string fresh = dir.File("fresh");
    errno = 0;
    const bool savedFresh = save(large, fresh.c_str());
    const int freshError = errno;
    errno = 0;
    const bool savedKept = save(large, kept.c_str());
    const int keptError = errno;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(savedFresh);
    EXPECT_EQ(freshError, EFBIG);
    EXPECT_FALSE(Exists(fresh));
    EXPECT_FALSE(savedKept);
    EXPECT_EQ(keptError, EFBIG);
    EXPECT_EQ(ReadFile(kept), expected);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"kept"});
  }

  struct stat before;
  if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) {
    GTEST_SKIP() << "/dev/full is not available";
  }
  const DirectOutput named("/dev/full");
  errno = 0;
  EXPECT_FALSE(save(picture, "/dev/full"));
  EXPECT_EQ(errno, ENOSPC);
  struct stat after;
  ASSERT_EQ(stat("/dev/full", &after), 0) << "the writer removed /dev/full";
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// A FIFO read by a second thread, as a pipe to another program would be, receives the same
// bytes as a regular file, and is still there afterwards.
inline void ExpectFifoGetsTheFileBytes(const SaveFunction& save) {
  TempFolder dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Surface picture;
  ASSERT_TRUE(picture.Create(190, 150, 24, nullptr));
  FillNoise(picture, 12);
  std::vector<uint8_t> received;
  const DirectOutput named(fifo);
  std::thread reader([&] { received = ReadFile(fifo); });
  const bool saved = save(picture, fifo.c_str());
  reader.join();
  EXPECT_TRUE(saved);
  const std::string file = dir.File("file");
  ASSERT_TRUE(save(picture, file.c_str()));
  EXPECT_GT(received.size(), 16384u) << "more than one buffer of any writer";
  EXPECT_EQ(received, ReadFile(file));
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace writer_test
