#include "source/decoder_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/process.h"

// A decoder keeps its own choice of threads, or the count asked for, while about three
// pictures a thread fit the budget; huge pictures get as many threads as fit, at least one.
TEST(DecoderThreads, HeldToWhatTheMemoryHoldsForThePicturesSize) {
  constexpr size_t hd8 = size_t{1920} * 1080 * 3 / 2;
  constexpr size_t uhd10 = size_t{3840} * 2160 * 3;
  constexpr size_t k8 = size_t{7680} * 4320 * 3 / 2;
  constexpr size_t huge = size_t{16384} * 8192 * 3 / 2;
  const struct {
    int requested, cores;
    size_t pictureBytes;
    int threads;
  } cases[] = {
      {0, 16, hd8, 0},    {4, 16, hd8, 4},    {0, 16, uhd10, 14}, {12, 16, uhd10, 12}, {64, 16, uhd10, 14},
      {0, 16, k8, 7},     {0, 4, k8, 0},      {0, 16, huge, 1},   {8, 16, huge, 1},
      {1, 1, huge * 4, 1}, {0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecoderThreadsWithin(c.requested, c.cores, c.pictureBytes), c.threads)
        << c.requested << " " << c.cores << " " << c.pictureBytes;
  }
  // Under a process limit, half of the room left holds the threads with what each reserves.
  constexpr uint64_t mib = uint64_t{1} << 20;
  EXPECT_EQ(DecoderThreadsWithin(0, 16, hd8, 300 * mib), 1);
  EXPECT_EQ(DecoderThreadsWithin(4, 16, hd8, 500 * mib), 3);
  EXPECT_EQ(DecoderThreadsWithin(4, 16, hd8, 8192 * mib), 4);
  EXPECT_EQ(DecoderThreadsWithin(0, 4, hd8, 8192 * mib), 0);
}

// The 16384 x 8192 clip (395 KB) stays well below 2 GB: decoders on a thread a core held
// several gigabytes of its pictures.
TEST(DecoderThreads, HugePicturesKeepThePeakBelowTwoGigabytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own memory counts in the peak";
#endif
  if (std::getenv("FRAMESHEET_REAL_BINARY") != nullptr) GTEST_SKIP() << "run under valgrind";
  TempFolder dir;
  const std::string clip = std::string(std::getenv("FRAMESHEET_FIXTURES")) + "/huge.mp4";
  const ProcessResult run = RunProgram({"-s", clip, "-o", dir.File("sheet.jpg"), "-c", "2", "-r", "1",
                                        "-w", "160", "-h", "80"}, {}, kEnglishUtf8);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_LT(run.peakKilobytes, 2L << 20) << run.peakKilobytes << " KB";
}
