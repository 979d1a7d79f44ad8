// What replacing a picture through a temporary file costs next to writing it in place, and what
// an fsync before the rename would add, for a frame file (64 KiB) and a sheet (4 MiB). The files
// go to $FRAMESHEET_BENCH_DIR, else the current folder: run it on the disk that holds outputs,
// since tmpfs makes fsync free.
//
//   build/bench/output_file_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "writers/output_file.h"

namespace {

std::string Path(const char* name) {
  const char* dir = std::getenv("FRAMESHEET_BENCH_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : ".") + "/framesheet-bench-" +
         std::to_string(getpid()) + "-" + name;
}

const std::vector<char>& Bytes(size_t size) {
  static std::vector<char> bytes;
  if (bytes.size() < size) bytes.assign(size, 'x');
  return bytes;
}

// The file written in place, truncated first.
void InPlace(benchmark::State& state) {
  const std::string path = Path("in-place");
  const auto size = static_cast<size_t>(state.range(0));
  const char* data = Bytes(size).data();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  unlink(path.c_str());
}

// What the writers do: OutputFile's temporary file, renamed over the target.
void Replaced(benchmark::State& state) {
  const std::string path = Path("replaced");
  const auto size = static_cast<int32_t>(state.range(0));
  const char* data = Bytes(static_cast<size_t>(size)).data();
  for (auto _ : state) {
    OutputFile file;
    if (!file.Create(path.c_str()) || file.Write(data, size) != size || !file.Close()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  unlink(path.c_str());
}

// The same with the data forced to the disk before the rename.
void ReplacedWithFsync(benchmark::State& state) {
  const std::string path = Path("synced");
  const std::string temporary = path + ".tmp";
  const auto size = static_cast<size_t>(state.range(0));
  const char* data = Bytes(size).data();
  for (auto _ : state) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || fsync(fd) != 0 ||
        close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  unlink(temporary.c_str());
  unlink(path.c_str());
}

BENCHMARK(InPlace)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(Replaced)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReplacedWithFsync)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
