// The fastest a sheet of a clip could be made on this machine's cores, from the decoding alone.
//
// Takes framesheet's own command line, so the cells are the ones a run would grab. Each cell's
// chain, from the key frame before it to the frame shown, is decoded on one thread by a source
// of its own that seeks there, skipping what the source skips, and timed alone. The limit is the
// larger of the chains' sum spread over the cores and the longest chain decoded with a thread a
// core: neither more cores nor any order of the chains does better without sharing decoding
// between cells.
//
// usage: chain_limit [--reps R] FRAMESHEET-OPTIONS...   (e.g. chain_limit -s clip.mkv)
// Prints one line per cell, then "cores N", "sum MS", "longest MS THREADS", "limit MS".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/capture_plan.h"
#include "app/options.h"
#include "app/settings.h"
#include "app/text_buffer.h"
#include "imaging/processor.h"
#include "imaging/surface.h"
#include "source/frame_source.h"

namespace {

// Milliseconds one grab of position takes from a fresh source with threads decoder threads, or
// -1 when it fails; the open is not counted.
double TimeChain(const FrameSource& primary, int64_t position, int threads, Surface& frame) {
  FrameSource source;
  source.SetDecoderThreads(threads);
  if (source.OpenAlongside(primary) == 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const int grabbed = source.GrabFrame(position, frame.bits(), FrameSource::kNoNextGrab);
  const auto end = std::chrono::steady_clock::now();
  if (grabbed == 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 1;
  if (argc > 2 && std::strcmp(argv[1], "--reps") == 0) {
    reps = std::max(1, std::atoi(argv[2]));
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  CaptureSettings settings;
  if (ReadSettings(ParseOptions(argc, argv), settings) == SettingsResult::Refused) return 2;
  FrameSource primary;
  primary.SetDecoderThreads(1);
  if (primary.Open(settings.inputPath.c_str()) == 0) return 1;
  int64_t earliest = 0;
  int64_t latest = 0;
  primary.AvailableRange(earliest, latest);
  int32_t width = 0;
  int32_t height = 0;
  primary.FrameSize(width, height);
  const CapturePlan plan = PlanCapture(settings, earliest, latest, width, height);
  const std::vector<int64_t> positions = PlannedPositions(plan, size_t{1} << 20);
  Surface frame;
  if (positions.empty() || !frame.Create(width, height, 32, nullptr)) return 1;

  const int cores = UsableCores();
  double sum = 0;
  double longest = 0;
  int64_t longestPosition = positions[0];
  for (size_t i = 0; i < positions.size(); ++i) {
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) times.push_back(TimeChain(primary, positions[i], 1, frame));
    const double ms = Median(times);
    if (ms < 0) {
      std::fprintf(stderr, "chain_limit: cell %zu could not be grabbed\n", i);
      return 1;
    }
    const int64_t distance = primary.KeyFrameDistance(positions[i]);
    std::printf("cell %zu position %.3f s key distance %.3f s chain %.1f ms\n", i,
                static_cast<double>(positions[i]) / 1e7,
                distance < 0 ? -1.0 : static_cast<double>(distance) / 1e7, ms);
    sum += ms;
    if (ms > longest) {
      longest = ms;
      longestPosition = positions[i];
    }
  }
  std::vector<double> times;
  for (int r = 0; r < std::max(reps, 3); ++r) {
    times.push_back(TimeChain(primary, longestPosition, cores, frame));
  }
  const double threaded = Median(times);
  const double limit = std::max(sum / cores, threaded);
  std::printf("cores %d\nsum %.1f\nlongest %.1f %d\nlimit %.1f\n", cores, sum, threaded, cores,
              limit);
  return 0;
}
