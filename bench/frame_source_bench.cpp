// Times FrameSource grabs in one process, for bench/frame_source_bench.sh.
//
//   frame_source_bench VIDEO SECONDS...              prints the open, each grab and the total
//   frame_source_bench --compare DIR VIDEO SECONDS...
//       also compares grab i with DIR/i.raw, which holds two top-down frames of 4-byte pixels
//       (blue, green, red, unused) written by the ffmpeg command: the frame it finds at the
//       position and the one after; prints the mean difference per byte to each.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "source/frame_source.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Mean absolute difference over the colour bytes of a bottom-up and a top-down picture.
double MeanDifference(const uint8_t* bottomUp, const uint8_t* topDown, int32_t width,
                      int32_t height) {
  const size_t stride = static_cast<size_t>(width) * 4;
  uint64_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* a = bottomUp + static_cast<size_t>(height - 1 - y) * stride;
    const uint8_t* b = topDown + static_cast<size_t>(y) * stride;
    for (size_t i = 0; i < stride; ++i) {
      if (i % 4 != 3) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
    }
  }
  return static_cast<double>(sum) / (static_cast<double>(width) * height * 3);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::string compare;
  if (argc > 2 && std::strcmp(argv[1], "--compare") == 0) {
    compare = argv[2];
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: frame_source_bench [--compare DIR] VIDEO SECONDS...\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  FrameSource source;
  if (!source.Open(argv[first])) return 1;
  int32_t width = 0;
  int32_t height = 0;
  source.FrameSize(width, height);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  const auto opened = std::chrono::steady_clock::now();
  std::printf("open %.3f s, %dx%d\n", Seconds(opened - start), width, height);

  std::vector<uint8_t> reference(pixels.size() * 2);
  int failed = 0;
  auto last = opened;
  std::chrono::steady_clock::duration grabbing{};
  for (int i = first + 1; i < argc; ++i) {
    const double at = std::atof(argv[i]);
    const auto position = static_cast<int64_t>(std::llround(at * 1e7));
    const int grabbed = source.GrabFrame(position, pixels.data());
    const auto now = std::chrono::steady_clock::now();
    grabbing += now - last;
    if (!grabbed) ++failed;
    if (argc - first - 1 <= 30) std::printf("grab %.3f s: %.3f s\n", at, Seconds(now - last));
    if (!compare.empty()) {
      const std::string name = compare + "/" + std::to_string(i - first - 1) + ".raw";
      FILE* file = std::fopen(name.c_str(), "rb");
      const size_t got = file ? std::fread(reference.data(), 1, reference.size(), file) : 0;
      if (file) std::fclose(file);
      if (got == reference.size()) {
        std::printf("  difference to ffmpeg's frame %.2f, to the next one %.2f\n",
                    MeanDifference(pixels.data(), reference.data(), width, height),
                    MeanDifference(pixels.data(), reference.data() + pixels.size(), width,
                                   height));
      } else {
        std::printf("  no reference in %s\n", name.c_str());
      }
    }
    last = std::chrono::steady_clock::now();  // comparing is not timed
  }
  std::printf("grabs %d, failed %d, grabbing %.3f s, total with open %.3f s\n", argc - first - 1,
              failed, Seconds(grabbing), Seconds(grabbing + (opened - start)));
  return failed == 0 ? 0 : 1;
}
