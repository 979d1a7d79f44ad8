/*
 * Saves small 24-bit surfaces with SaveBmp, reads the files back and compares header fields and
 * pixel bytes with what the surface holds in memory. Failure handling and pipe output go through
 * helpers from writer_files.h that take the writer as an argument.
 */
#include "writers/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/surface.h"
#include "writer_files.h"


namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before the shift, because a promoted int could not hold 0x80 or more
  // shifted by 24. The caller must make sure that at + 3 is inside the vector.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

}  // namespace

TEST(SaveBmp, HeaderAndMemoryAsItLies) {
  struct Case {
    int32_t width, height;
    uint32_t fileSize, stride;
  };
  // Rows are padded to a multiple of 4 bytes: 2 pixels take 6 bytes, stored as 8, so three rows
  // plus the 54 header bytes make 78.
  for (const Case c : {Case{1, 1, 58, 4}, Case{2, 3, 8 * 3 + 54, 8}, Case{5, 2, 16 * 2 + 54, 16}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TempFolder dir;
    const std::string path = dir.File("p.bmp");
    Surface s;
    ASSERT_TRUE(s.Create(c.width, c.height, 24, nullptr));
    // Padding bytes too: the file carries the memory byte for byte.
    writer_test::FillNoise(s, 7);
    ASSERT_EQ(static_cast<uint32_t>(s.stride()), c.stride);
    ASSERT_TRUE(SaveBmp(s, path.c_str()));

    const std::vector<uint8_t> b = ReadFile(path);
    // Stops the test on a short file, before the fixed offsets below are read.
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), c.fileSize);
    EXPECT_EQ(Le32(b, 6), 0u);
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Le32(b, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(Le16(b, 26), 1u);
    EXPECT_EQ(Le16(b, 28), 24u);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 34), 0u);
    EXPECT_EQ(Le32(b, 38), 96u);
    EXPECT_EQ(Le32(b, 42), 96u);
    EXPECT_EQ(Le32(b, 46), 0u);
    EXPECT_EQ(Le32(b, 50), 0u);
    // Comparing byteCount() bytes includes the row padding that FillNoise filled.
    EXPECT_EQ(std::memcmp(b.data() + 54, s.bits(), s.byteCount()), 0);
  }
}

TEST(SaveBmp, OverwritesALongerFile) {
  TempFolder dir;
  const std::string path = dir.File("p.bmp");
  // Without truncation the old tail would remain and the size would still be 1000 instead of 54 +
  // 4.
  WriteFile(path, std::string(1000, 'x'));
  Surface s;
  ASSERT_TRUE(s.Create(1, 1, 24, nullptr));
  ASSERT_TRUE(SaveBmp(s, path.c_str()));
  EXPECT_EQ(ReadFile(path).size(), 58u);
}

TEST(SaveBmp, Failures) { writer_test::ExpectCommonFailures(SaveBmp); }

TEST(SaveBmp, StreamsIntoAPipe) { writer_test::ExpectFifoGetsTheFileBytes(SaveBmp); }
