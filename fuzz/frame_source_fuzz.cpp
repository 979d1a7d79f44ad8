// The frame source over arbitrary bytes: open, size, range and a few grabs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "source/frame_source.h"

namespace {

// The process id gives fuzzers running side by side a file each.
std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/framesheet-fuzz-" + std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  // An empty input still leaves an empty file to open; the test avoids handing fwrite a null
  // pointer.
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  FrameSource source;
  if (source.Open(path.c_str())) {
    int32_t width = 0;
    int32_t height = 0;
    source.FrameSize(width, height);
    int64_t earliest = 0;
    int64_t latest = 0;
    source.AvailableRange(earliest, latest);
    // Pictures beyond 16 megapixels are not worth a fuzzing iteration.
    if (width > 0 && height > 0 && static_cast<int64_t>(width) * height <= (1 << 24)) {
      std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
      const int64_t span = latest > earliest ? latest - earliest : 1;
      // The last position lies before the one preceding it, so a backward move is tried too: a
      // range of 0 to 900 gives 0, 450, 900, 300.
      for (const int64_t position : {earliest, earliest + span / 2, latest, earliest + span / 3}) {
        source.GrabFrame(position, frame.data());
      }
    }
  }
  source.Release();
  unlink(path.c_str());
  return 0;
}
