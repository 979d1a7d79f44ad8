#include "writers/jpeg_writer.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "imaging/surface.h"
#include "writer_files.h"

using writer_test::SetPixel;

namespace {

struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  int maxQuant = 0;
  bool progressive = false;
};

struct DecodeError {
  jpeg_error_mgr standard;
  std::jmp_buf back;
};

[[noreturn]] void Fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<DecodeError*>(info->err)->back, 1);
}

// An independent reading of the file through libjpeg's decoder.
Decoded Decode(const std::vector<uint8_t>& file) {
  Decoded result;
  jpeg_decompress_struct info;
  DecodeError error;
  info.err = jpeg_std_error(&error.standard);
  error.standard.error_exit = Fail;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&info);
    result.ok = false;
    return result;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  for (JQUANT_TBL* table : info.quant_tbl_ptrs) {
    if (table == nullptr) continue;
    for (UINT16 v : table->quantval) result.maxQuant = std::max<int>(result.maxQuant, v);
  }
  result.progressive = info.progressive_mode != 0;
  info.out_color_space = JCS_RGB;
  // Plain replication of the subsampled chroma, so colours do not bleed across block edges.
  info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  result.width = static_cast<int>(info.output_width);
  result.height = static_cast<int>(info.output_height);
  result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = result.rgb.data() + static_cast<size_t>(info.output_scanline) * result.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  result.ok = true;
  return result;
}

int CountScans(const std::vector<uint8_t>& file) {
  // Entropy-coded data stuffs every 0xFF with 0x00, so FF DA is only ever a start-of-scan.
  int scans = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i) scans += file[i] == 0xFF && file[i + 1] == 0xDA;
  return scans;
}

}  // namespace

TEST(SaveJpeg, ColoursAndRowOrderInBothModes) {
  // 32 rows so that the red and blue halves meet on a block boundary of the subsampled chroma.
  Surface s;
  ASSERT_TRUE(s.Create(32, 32, 24, nullptr));
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      if (y < 16)
        SetPixel(s, x, y, 255, 0, 0);
      else
        SetPixel(s, x, y, 0, 0, 255);
    }
  }
  TempFolder dir;
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::string path = dir.File("p.jpg");
    ASSERT_EQ(SaveJpeg(s, path.c_str(), 85, progressive), 1);
    const std::vector<uint8_t> file = ReadFile(path);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.progressive, progressive);
    if (progressive)
      EXPECT_GT(CountScans(file), 1);
    else
      EXPECT_EQ(CountScans(file), 1);
    ASSERT_EQ(d.width, 32);
    ASSERT_EQ(d.height, 32);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const uint8_t* p = &d.rgb[(y * 32 + x) * 3];
        const int red = y < 16 ? 255 : 0, blue = y < 16 ? 0 : 255;
        ASSERT_NEAR(p[0], red, 12) << x << "," << y;
        ASSERT_NEAR(p[1], 0, 12) << x << "," << y;
        ASSERT_NEAR(p[2], blue, 12) << x << "," << y;
      }
    }
  }
}

TEST(SaveJpeg, QuantisationStaysBaselineAtEveryQuality) {
  Surface s;
  ASSERT_TRUE(s.Create(1, 1, 24, nullptr));
  SetPixel(s, 0, 0, 10, 200, 30);
  TempFolder dir;
  const std::string path = dir.File("p.jpg");
  struct Case {
    int32_t quality;
    int maxQuant;
  };
  // Quality 1 scales the tables far past 255; forcing baseline clamps them there. Values beyond
  // 1..100 act as the nearest end.
  for (const Case c : {Case{1, 255}, Case{-5, 255}, Case{100, 1}, Case{1000, 1}}) {
    ASSERT_EQ(SaveJpeg(s, path.c_str(), c.quality, false), 1);
    const Decoded d = Decode(ReadFile(path));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.maxQuant, c.maxQuant) << "quality " << c.quality;
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.height, 1);
  }
}

TEST(SaveJpeg, Failures) {
  testing::internal::CaptureStderr();
  writer_test::ExpectCommonFailures(
      [](const Surface& s, const char* path) { return SaveJpeg(s, path, 85, false) == 1; });
  const std::string message = testing::internal::GetCapturedStderr();
  // Writes that failed inside the library (two files over the size limit, /dev/full) have the
  // system's reason, told by the caller with the path: the library's guess at one is not
  // printed besides it. The refused surface and the missing directory never reach the library.
  EXPECT_EQ(message, "");
}

TEST(SaveJpeg, LibraryErrorReturnsInsteadOfEnding) {
  // Wider than a JPEG file can state: the library refuses it from inside jpeg_start_compress.
  Surface s;
  ASSERT_TRUE(s.Create(70000, 1, 24, nullptr));
  TempFolder dir;
  const std::string path = dir.File("wide.jpg");
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(SaveJpeg(s, path.c_str(), 85, false), 0);
  const int error = errno;
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("65500"), std::string::npos) << message;
  EXPECT_EQ(error, EIO) << "a library error without a system cause";
  EXPECT_FALSE(writer_test::Exists(path));
}

TEST(SaveJpeg, StreamsIntoAPipe) {
  writer_test::ExpectFifoGetsTheFileBytes(
      [](const Surface& s, const char* path) { return SaveJpeg(s, path, 95, true) == 1; });
}

// Rows handed over in bands of any size, including none and past the end, make the file SaveJpeg
// makes of the finished picture; a FIFO (written directly) is not streamed.
TEST(JpegStream, BandsGiveTheWholePicturesBytes) {
  Surface s;
  ASSERT_TRUE(s.Create(190, 77, 24, nullptr));
  writer_test::FillNoise(s, 21);
  TempFolder dir;
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::string whole = dir.File("whole.jpg");
    const std::string streamed = dir.File(progressive ? "progressive.jpg" : "baseline.jpg");
    ASSERT_EQ(SaveJpeg(s, whole.c_str(), 85, progressive), 1);
    JpegStream stream;
    ASSERT_TRUE(stream.Begin(s, streamed.c_str(), 85, progressive));
    for (const int32_t end : {0, 5, 5, 3, 17, 40, 1000}) EXPECT_TRUE(stream.WriteRows(end));
    EXPECT_FALSE(writer_test::Exists(streamed)) << "in place only once finished";
    ASSERT_TRUE(stream.Finish());
    EXPECT_EQ(ReadFile(streamed), ReadFile(whole));
  }
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  JpegStream direct;
  EXPECT_FALSE(direct.Begin(s, fifo.c_str(), 85, false));
}

// A stream that fails or is dropped leaves no file and an older one as it was, and prints
// nothing: the caller writes the picture whole instead.
TEST(JpegStream, FailedOrDroppedStreamLeavesNothing) {
  Surface s;
  ASSERT_TRUE(s.Create(200, 200, 24, nullptr));
  writer_test::FillNoise(s, 22);
  TempFolder dir;
  const std::string kept = dir.File("kept.jpg");
  WriteFile(kept, "old contents");
  testing::internal::CaptureStderr();
  {
    JpegStream dropped;
    ASSERT_TRUE(dropped.Begin(s, kept.c_str(), 85, false));
    EXPECT_TRUE(dropped.WriteRows(64));
  }
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small = {4000, limit.rlim_max};
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool finished = true;
  {
    JpegStream stream;
    if (stream.Begin(s, kept.c_str(), 85, false)) {
      stream.WriteRows(100);  // may fail here already
      finished = stream.Finish();
    }
  }
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(finished);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadText(kept), "old contents");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"kept.jpg"});
}
