// The PNG, JPEG and WebP writers against plain use of libpng, libjpeg and libwebp on the same
// pictures, written to tmpfs when there is one. Each benchmark reports the file size as the
// counter "bytes".
//
//   build/bench/writers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/surface.h"
#include "writers/jpeg_writer.h"
#include "writers/png_image.h"
#include "writers/png_writer.h"
#include "writers/webp_writer.h"

namespace {

constexpr int32_t kWidth = 2880;
constexpr int32_t kHeight = 1080;
// One quality for the JPEG writers and the lossy WebP encoders, so each pair is compared at the
// same setting.
constexpr int kQuality = 85;

// The process id keeps two runs at the same time from writing over each other, and the name keeps
// the benchmarks of one run apart.
std::string OutputPath(const char* name) {
  struct stat info;
  // The order of the test matters: st_mode is filled in only when stat succeeds.
  const std::string dir =
      stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
  return dir + "/framesheet-bench-" + std::to_string(getpid()) + "-" + name;
}

// Gives 0 when the file cannot be found, so it has to be called before the benchmark unlinks its
// output.
double FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

// Smooth gradients with a little noise: far more than 256 colours, compressible like a photo.
const Surface& Photo() {
  // Built on the first call and kept until the program ends. The benchmarks ask for it before
  // their loops, so drawing it is never timed.
  static Surface s;
  if (s.IsEmpty()) {
    s.Create(kWidth, kHeight, 24, nullptr);
    // The fixed seed gives the same pixels in every run, which keeps times and file sizes
    // comparable between runs.
    std::mt19937 random(1);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = s.PixelAddress(x, y);
        // A remainder of 0 to 8 less 4 gives -4 to 4. One draw serves all three channels of the
        // pixel.
        const int noise = static_cast<int>(random() % 9) - 4;
        const auto clamp = [](int v) {
          return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        // The noise can leave the byte range at the edges: x = 0 with noise -4 gives -4, stored as
        // 0, and x = 2879 gives 254, which noise 4 takes to 258, stored as 255.
        p[0] = clamp(255 * x / kWidth + noise);
        p[1] = clamp(255 * y / kHeight + noise);
        // A diagonal ramp that restarts every 512 pixels. The middle term runs from -100 to 99, so
        // the value stays within 24 to 231 even with noise.
        p[2] = clamp(128 + 100 * ((x + y) % 512 - 256) / 256 + noise);
      }
    }
  }
  return s;
}

// 16 x 16 flat tiles of 256 different colours.
const Surface& Flat() {
  static Surface s;
  if (s.IsEmpty()) {
    s.Create(kWidth, kHeight, 24, nullptr);
    std::mt19937 random(2);
    uint32_t colours[256];
    for (uint32_t& c : colours) c = random() & 0xFFFFFF;
    colours[255] = colours[0] ^ 1;  // distinct however the draw fell
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        // The tile column and row are both 0 to 15: the last pixel, x = 2879 and y = 1079, gives
        // 15 + 16 * 15 = 255. Tiles are 180 pixels wide and, since 1080 / 16 is 67.5, alternately
        // 68 and 67 high.
        const uint32_t c = colours[(x * 16 / kWidth) + 16 * (y * 16 / kHeight)];
        uint8_t* p = s.PixelAddress(x, y);
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c >> 16);
      }
    }
  }
  return s;
}

enum Which { kPhoto, kFlat };
const Surface& Picture(Which which) { return which == kPhoto ? Photo() : Flat(); }

void OurPng(benchmark::State& state, Which which) {
  const Surface& s = Picture(which);
  const std::string path = OutputPath("ours.png");
  for (auto _ : state) {
    // The 6 is the compression level, which has to match the one LibPng sets for the comparison to
    // hold.
    if (!SavePng(s, path.c_str(), 6, 0, kPngNoTransparency)) state.SkipWithError("SavePng failed");
  }
  state.counters["bytes"] = FileSize(path);
  unlink(path.c_str());
}

// libpng with no filtering at the same level. A picture of at most 256 colours is handed over
// already indexed (the indexing is done once, outside the timing); others go as blue-green-red
// rows straight from the surface.
void LibPng(benchmark::State& state, Which which) {
  const Surface& s = Picture(which);
  const std::string path = OutputPath("libpng.png");
  // Room for 256 entries of 4 bytes, the largest palette an 8-bit indexed picture can have.
  uint8_t table[1024];
  int32_t count = 0;
  // A count of 0 means the picture has too many colours for a palette. It selects the direct path
  // here and again inside the loop.
  CountColours(s, table, count);
  PngImage indexed;
  std::vector<png_color> palette;
  std::vector<png_bytep> rows(static_cast<size_t>(kHeight));
  if (count != 0) {
    PngWriter::ConvertSurface(kWidth, kHeight, 24, s.bits(), indexed, 8, table, count);
    for (int32_t i = 0; i < count; ++i) {
      // Table entries start with blue, green, red, while png_color wants red first, hence the
      // offsets 2, 1, 0. The fourth byte is not used.
      palette.push_back(png_color{table[4 * i + 2], table[4 * i + 1], table[4 * i]});
    }
    for (int32_t y = 0; y < kHeight; ++y) {
      // The extra 1 steps over the filter byte at the head of each prepared row; libpng writes its
      // own and expects pixels only. The pointers reach into indexed, which must outlive the loop.
      rows[y] = indexed.rawRows.Address() + static_cast<size_t>(y) * indexed.bytesPerRow + 1;
    }
  } else {
    for (int32_t y = 0; y < kHeight; ++y) rows[y] = s.PixelAddress(0, y);
  }
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this has to be armed for each new write
    // struct before the calls that may fail.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_write_struct(&png, &info);
      std::fclose(out);
      break;
    }
    png_init_io(png, out);
    png_set_compression_level(png, 6);
    // Without this, libpng would try several filters on each row of a true-colour picture, and the
    // times would include that work.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (count != 0) {
      png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
      png_set_PLTE(png, info, palette.data(), count);
    } else {
      png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    }
    png_write_info(png, info);
    // Swaps the channels as rows are written, because the file stores red first. The indexed path
    // needs no swap, as its palette was already reordered.
    if (count == 0) png_set_bgr(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing inside the loop counts the write of whatever stdio still holds in its buffer.
    std::fclose(out);
  }
  state.counters["bytes"] = FileSize(path);
  unlink(path.c_str());
}

void OurJpeg(benchmark::State& state, Which which) {
  const Surface& s = Picture(which);
  const std::string path = OutputPath("ours.jpg");
  for (auto _ : state) {
    // Only a return of exactly 1 counts as success here, so this is not a plain true or false
    // test.
    if (SaveJpeg(s, path.c_str(), kQuality, false) != 1) state.SkipWithError("SaveJpeg failed");
  }
  state.counters["bytes"] = FileSize(path);
  unlink(path.c_str());
}

// The shortest correct use of libjpeg: stdio destination, blue-green-red rows top first.
void PlainJpeg(benchmark::State& state, Which which) {
  const Surface& s = Picture(which);
  const std::string path = OutputPath("plain.jpg");
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // an error through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    // Lets the surface's rows go in without a copy. It has to be set before jpeg_set_defaults,
    // which chooses the file's colour space from it.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    // Comes after jpeg_set_defaults, which would otherwise put its own quality back.
    jpeg_set_quality(&info, kQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is both the loop's counter and the row to
    // fetch.
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = s.PixelAddress(0, static_cast<int32_t>(info.next_scanline));
      jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the last compressed data, so it has to come before fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
  }
  state.counters["bytes"] = FileSize(path);
  unlink(path.c_str());
}

void OurWebp(benchmark::State& state, Which which, bool lossless) {
  const Surface& s = Picture(which);
  const std::string path = OutputPath("ours.webp");
  for (auto _ : state) {
    if (!SaveWebp(s, path.c_str(), kQuality, lossless)) state.SkipWithError("SaveWebp failed");
  }
  state.counters["bytes"] = FileSize(path);
  unlink(path.c_str());
}

// libwebp's one-call encoders (the same settings as the writer's: the default preset at the
// quality, lossless at the default effort) into memory, then one fwrite.
void PlainWebp(benchmark::State& state, Which which, bool lossless) {
  const Surface& s = Picture(which);
  const std::string path = OutputPath("plain.webp");
  // The surface keeps its bottom row first in memory. Starting at the last stored row and passing
  // a negative stride gives libwebp the rows from the top down.
  const uint8_t* top = s.bits() + s.lastRowOffset();
  for (auto _ : state) {
    uint8_t* encoded = nullptr;
    // Both encoders allocate the output themselves and return 0 on failure. The lossless one takes
    // no quality.
    const size_t size = lossless ? WebPEncodeLosslessBGR(top, kWidth, kHeight, -s.stride(), &encoded)
                                 : WebPEncodeBGR(top, kWidth, kHeight, -s.stride(), kQuality, &encoded);
    FILE* out = std::fopen(path.c_str(), "wb");
    // The tests run left to right, so fwrite is reached only with encoded data and an open file.
    if (size == 0 || out == nullptr || std::fwrite(encoded, 1, size, out) != size) {
      state.SkipWithError("libwebp failed");
    }
    // Clean-up also runs after a failure: fclose must not be given null, whereas WebPFree accepts
    // it.
    if (out != nullptr) std::fclose(out);
    WebPFree(encoded);
  }
  state.counters["bytes"] = FileSize(path);
  unlink(path.c_str());
}

// Times CountColours alone, with no file involved; CountLinear does the same for
// CountColoursLinear, so the two can be compared picture by picture.
void CountHashed(benchmark::State& state, Which which) {
  const Surface& s = Picture(which);
  uint8_t table[1024];
  int32_t count = 0;
  for (auto _ : state) {
    CountColours(s, table, count);
    benchmark::DoNotOptimize(count);
  }
}

void CountLinear(benchmark::State& state, Which which) {
  const Surface& s = Picture(which);
  uint8_t table[1024];
  int32_t count = 0;
  for (auto _ : state) {
    CountColoursLinear(s, table, count);
    benchmark::DoNotOptimize(count);
  }
}

// Real time is used for the writers because CPU time would leave out waiting on files and work
// done on other threads.
BENCHMARK_CAPTURE(OurPng, photo, kPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibPng, photo, kPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OurPng, flat256, kFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibPng, flat256, kFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OurJpeg, photo, kPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainJpeg, photo, kPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OurWebp, photo, kPhoto, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainWebp, photo, kPhoto, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OurWebp, photo_lossless, kPhoto, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainWebp, photo_lossless, kPhoto, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OurWebp, flat256_lossless, kFlat, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainWebp, flat256_lossless, kFlat, true)->Unit(benchmark::kMillisecond)->UseRealTime();
// Counting touches memory only, so the default CPU time is kept.
BENCHMARK_CAPTURE(CountHashed, photo, kPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CountLinear, photo, kPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CountHashed, flat256, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CountLinear, flat256, kFlat)->Unit(benchmark::kMillisecond);

}  // namespace
