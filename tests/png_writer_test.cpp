/*
 * Saves small surfaces as PNG and checks the result in two ways: chunk by chunk through a reader
 * written here, and pixel by pixel through libpng's decoding. The usual path is Save, then Chunks
 * for lengths and CRCs, then ExpectPixels for the picture. Bit depths that SavePng does not pick
 * by itself are reached by calling ConvertSurface and WriteImage directly. The pipe tests need a
 * second thread that reads the FIFO during the save, and compare what arrives with an ordinary
 * file.
 */
#include "writers/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <thread>

#include "imaging/surface.h"
#include "writer_files.h"
#include "writers/png_image.h"

using writer_test::Exists;
using writer_test::FillColours;
using writer_test::FillNoise;
using writer_test::KeyAt;
using writer_test::SetPixel;

namespace {

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The first byte is widened before the shift, because as a promoted int a value of 0x80 or more
// would be moved into the sign bit.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Splits a PNG file into its chunks, checking the signature, every length and every CRC.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> chunks;
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  size_t at = 8;
  // Twelve bytes are the smallest chunk: four each for length, type and CRC, with no data.
  while (at + 12 <= file.size()) {
    const uint32_t length = Be32(&file[at]);
    if (at + 12 + length > file.size()) {
      ADD_FAILURE() << "chunk length " << length << " runs past the end";
      return chunks;
    }
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    c.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
    // The CRC covers the type and the data but not the length, so it begins 4 bytes into the chunk
    // and runs over 4 + length bytes.
    const uLong crc = crc32(crc32(0, Z_NULL, 0), &file[at + 4], 4 + length);
    EXPECT_EQ(Be32(&file[at + 8 + length]), crc) << c.type << " CRC";
    chunks.push_back(std::move(c));
    at += 12 + length;
  }
  EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
  return chunks;
}

// Returns a copy, so the result stays valid when the list passed in is a temporary, as in
// Find(Chunks(file), "tRNS"). With several chunks of one type the first is taken.
std::optional<Chunk> Find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks) {
    if (c.type == type) return c;
  }
  return std::nullopt;
}

// libpng's reading of the file as red, green, blue, alpha.
std::vector<uint8_t> DecodeRgba(const std::vector<uint8_t>& file, int32_t& width, int32_t& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << image.message;
    return {};
  }
  // The format has to be set between the two libpng calls, and before the buffer is sized from it.
  // It makes libpng expand palettes, low bit depths and tRNS alike to four bytes a pixel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << image.message;
    return {};
  }
  width = static_cast<int32_t>(image.width);
  height = static_cast<int32_t>(image.height);
  return pixels;
}

// The file decodes to the surface's pixels; those of colour key `clear` with alpha 0.
void ExpectPixels(const std::vector<uint8_t>& file, const Surface& s,
                  std::optional<uint32_t> clear = std::nullopt) {
  int32_t width = 0, height = 0;
  const std::vector<uint8_t> rgba = DecodeRgba(file, width, height);
  // A file that failed to decode gives width 0 and no pixels, so these checks also keep the loop
  // from reading an empty buffer.
  ASSERT_EQ(width, s.width());
  ASSERT_EQ(height, s.height());
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const uint32_t key = KeyAt(s, x, y);
      ASSERT_EQ(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2], key) << x << "," << y;
      ASSERT_EQ(p[3], clear && *clear == key ? 0 : 255) << x << "," << y;
    }
  }
}

std::vector<uint8_t> Save(const Surface& s, const std::string& path, int level = 6, int mode = 0,
                          uint32_t transparent = kPngNoTransparency) {
  EXPECT_TRUE(SavePng(s, path.c_str(), level, mode, transparent));
  return ReadFile(path);
}

}  // namespace

TEST(SavePng, OnePixelFileLayout) {
  TempFolder dir;
  Surface s;
  ASSERT_TRUE(s.Create(1, 1, 24, nullptr));
  SetPixel(s, 0, 0, 0x30, 0x20, 0x10);
  const std::vector<uint8_t> file = Save(s, dir.File("p.png"));
  const std::vector<Chunk> chunks = Chunks(file);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // Width 1, height 1, bit depth 8, colour type 3 for a palette, then compression, filter and
  // interlace methods 0; even a single colour is stored with 8 bits.
  EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "PLTE");
  EXPECT_EQ(chunks[1].data, (std::vector<uint8_t>{0x30, 0x20, 0x10}));
  EXPECT_EQ(chunks[2].type, "IDAT");
  const std::vector<uint8_t> end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_TRUE(std::equal(end.begin(), end.end(), file.end() - 12));
  ExpectPixels(file, s);
}

TEST(SavePng, IndexedUpTo256ColoursElseTruecolour) {
  TempFolder dir;
  for (const int colours : {2, 256, 257}) {
    SCOPED_TRACE(colours);
    Surface s;
    ASSERT_TRUE(s.Create(30, 20, 24, nullptr));
    FillColours(s, colours);
    const std::vector<uint8_t> file = Save(s, dir.File("p.png"));
    const std::vector<Chunk> chunks = Chunks(file);
    ASSERT_FALSE(chunks.empty());
    const std::optional<Chunk> palette = Find(chunks, "PLTE");
    if (colours <= 256) {
      EXPECT_EQ(chunks[0].data[8], 8);
      EXPECT_EQ(chunks[0].data[9], 3);
      ASSERT_TRUE(palette);
      ASSERT_EQ(palette->data.size(), 3u * colours);
      // Entry i is the i-th colour met from the bottom-left pixel along the rows upward.
      for (int i = 0; i < colours; ++i) {
        const uint32_t key = KeyAt(s, i % 30, 19 - i / 30);
        ASSERT_EQ(
            palette->data[3 * i] << 16 | palette->data[3 * i + 1] << 8 | palette->data[3 * i + 2],
            key)
            << i;
      }
    } else {
      EXPECT_EQ(chunks[0].data[8], 8);
      EXPECT_EQ(chunks[0].data[9], 2);
      EXPECT_FALSE(palette);
    }
    ExpectPixels(file, s);
  }
}

TEST(SavePng, EveryFilterModeDecodesToTheSamePixels) {
  TempFolder dir;
  for (const int colours : {0, 40}) {
    Surface s;
    ASSERT_TRUE(s.Create(33, 17, 24, nullptr));
    if (colours == 0)
      FillNoise(s, 9);
    else
      FillColours(s, colours);
    const std::vector<uint8_t> none = Save(s, dir.File("none.png"));
    for (const int mode : {1, 2, 3, 4, 5, 7}) {
      SCOPED_TRACE(testing::Message() << colours << " colours, mode " << mode);
      const std::vector<uint8_t> file = Save(s, dir.File("p.png"), 6, mode);
      Chunks(file);
      ExpectPixels(file, s);
      // Mode 7 names no filter and gives the same file as mode 0.
      if (mode == 7) {
        EXPECT_EQ(file, none);
      }
    }
  }
}

TEST(SavePng, TransparentColour) {
  TempFolder dir;
  const std::string path = dir.File("p.png");

  // Truecolour: the top-left colour as three 16-bit samples.
  Surface noise;
  ASSERT_TRUE(noise.Create(20, 20, 24, nullptr));
  FillNoise(noise, 4);
  SetPixel(noise, 0, 0, 0xA1, 0xB2, 0xC3);
  // A second pixel of the same colour shows that transparency goes by colour and not by place:
  // both must decode with alpha 0.
  SetPixel(noise, 7, 9, 0xA1, 0xB2, 0xC3);
  std::vector<uint8_t> file = Save(noise, path, 6, 0, kPngTopLeftTransparent);
  std::optional<Chunk> trns = Find(Chunks(file), "tRNS");
  ASSERT_TRUE(trns);
  EXPECT_EQ(trns->data, (std::vector<uint8_t>{0, 0xA1, 0, 0xB2, 0, 0xC3}));
  ExpectPixels(file, noise, 0xA1B2C3);

  // Indexed: alpha 255 for the entries before the match, 0 for it.
  Surface s;
  ASSERT_TRUE(s.Create(10, 2, 24, nullptr));
  FillColours(s, 20);              // the top row holds colours 10..19
  SetPixel(s, 0, 0, 5 * 7, 0, 5);  // colour 5, which also appears in the bottom row
  file = Save(s, path, 6, 0, kPngTopLeftTransparent);
  trns = Find(Chunks(file), "tRNS");
  ASSERT_TRUE(trns);
  // The list ends at the matching entry, the sixth; a decoder takes the entries after it as
  // opaque. Changing the top-left pixel does not move colour 5, since the bottom row is met first.
  EXPECT_EQ(trns->data, (std::vector<uint8_t>{255, 255, 255, 255, 255, 0}));
  ExpectPixels(file, s, KeyAt(s, 0, 0));

  // An explicit colour, red in the low byte; the top byte does not count.
  const uint32_t colour3 = 0xAB000000 | 3u << 16 | 0u << 8 | 3 * 7;
  // The order is the reverse of a KeyAt key: red 21 is in the low byte and blue 3 in bits 16 to
  // 23, which names entry 3.
  trns = Find(Chunks(Save(s, path, 6, 0, colour3)), "tRNS");
  ASSERT_TRUE(trns);
  EXPECT_EQ(trns->data, (std::vector<uint8_t>{255, 255, 255, 0}));

  // A colour no entry has writes the same file as no transparency.
  EXPECT_EQ(Save(s, path, 6, 0, 0x00123456), Save(s, path));

  // Alpha images never get tRNS.
  uint8_t table[1024];
  int32_t count = 0;
  ASSERT_TRUE(CountColours(s, table, count));
  PngImage image;
  ASSERT_TRUE(PngWriter::ConvertSurface(10, 2, 24, s.bits(), image, 32, table, count));
  PngWriter writer;
  ASSERT_TRUE(writer.WriteImage(path.c_str(), image, 6, 0, kPngTopLeftTransparent));
  file = ReadFile(path);
  EXPECT_FALSE(Find(Chunks(file), "tRNS"));
  ExpectPixels(file, s);
}

TEST(SavePng, EveryBitDepthDecodes) {
  Surface s;
  ASSERT_TRUE(s.Create(13, 5, 24, nullptr));
  // Two colours, so the indices still fit at depth 1. A width of 13 fills no whole number of bytes
  // at depths 1, 2 and 4, so the padding bits at the row ends are tested as well.
  FillColours(s, 2);
  uint8_t table[1024];
  int32_t count = 0;
  ASSERT_TRUE(CountColours(s, table, count));
  TempFolder dir;
  const std::string path = dir.File("p.png");
  struct Case {
    int32_t depth;
    uint8_t ihdrDepth, colourType;
  };
  for (const Case c : {Case{1, 1, 3}, Case{2, 2, 3}, Case{4, 4, 3}, Case{8, 8, 3}, Case{24, 8, 2},
                       Case{32, 8, 6}}) {
    SCOPED_TRACE(c.depth);
    PngImage image;
    ASSERT_TRUE(PngWriter::ConvertSurface(13, 5, 24, s.bits(), image, c.depth, table, count));
    PngWriter writer;
    ASSERT_TRUE(writer.WriteImage(path.c_str(), image, 6, 5, kPngNoTransparency));
    const std::vector<uint8_t> file = ReadFile(path);
    const std::vector<Chunk> chunks = Chunks(file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].data[8], c.ihdrDepth);
    EXPECT_EQ(chunks[0].data[9], c.colourType);
    ExpectPixels(file, s);
  }
  // An image without raw rows is refused before any file is made.
  PngImage empty;
  PngWriter writer;
  EXPECT_FALSE(writer.WriteImage(dir.File("none.png").c_str(), empty, 6, 0, kPngNoTransparency));
  EXPECT_FALSE(Exists(dir.File("none.png")));
}

TEST(SavePng, LevelZlibRefusesKeepsTheOlderFile) {
  TempFolder dir;
  const std::string path = dir.File("p.png");
  WriteFile(path, "an older picture");
  Surface s;
  ASSERT_TRUE(s.Create(4, 4, 24, nullptr));
  // Cleared first, so that EINVAL can only come from the save; zlib's levels end at 9.
  errno = 0;
  EXPECT_FALSE(SavePng(s, path.c_str(), 10, 0, kPngNoTransparency));
  EXPECT_EQ(errno, EINVAL);
  const std::vector<uint8_t> older = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ',
                                      'p', 'i', 'c', 't', 'u', 'r', 'e'};
  EXPECT_EQ(ReadFile(path), older);
  // The folder holds only the older picture, so the failed save left no temporary file.
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"p.png"});
  // zlib's default level is -1.
  ExpectPixels(Save(s, path, -1), s);
}

TEST(SavePng, Failures) {
  writer_test::ExpectCommonFailures([](const Surface& s, const char* path) {
    return SavePng(s, path, 6, 0, kPngNoTransparency);
  });
}

namespace {

// Saves into a FIFO while a second thread reads it, as a pipe to another program would.
bool SaveThroughFifo(const Surface& s, const std::string& fifo, int level,
                     std::vector<uint8_t>& received) {
  // For as long as this object lives, the FIFO's path may be written directly; otherwise a FIFO is
  // refused as a target.
  const writer_test::DirectOutput named(fifo);
  // The reader is started before the save, as a blocking open of a FIFO for writing waits for a
  // reader. It ends only when the writing side has been opened and closed again, and received may
  // be looked at only after the join.
  std::thread reader([&] { received = ReadFile(fifo); });
  const bool saved = SavePng(s, fifo.c_str(), level, 0, kPngNoTransparency);
  reader.join();
  return saved;
}

}  // namespace

TEST(SavePng, PipeReceivesTheSameBytesAsAFile) {
  TempFolder dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Noise compresses badly, so the data spans several pieces.
  Surface s;
  ASSERT_TRUE(s.Create(300, 200, 24, nullptr));
  FillNoise(s, 21);
  std::vector<uint8_t> received;
  ASSERT_TRUE(SaveThroughFifo(s, fifo, 6, received));
  const std::vector<uint8_t> file = Save(s, dir.File("p.png"));
  ASSERT_GT(Find(Chunks(file), "IDAT")->data.size(), 3u * 32768);
  // The IDAT length comes before the data, and a pipe gives no way back to fill it in later, so
  // equal bytes show that the length was right from the start.
  EXPECT_EQ(received, file);

  // A failure after the FIFO was opened leaves the FIFO in place.
  EXPECT_FALSE(SaveThroughFifo(s, fifo, 10, received));
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(SavePng, DataEndingExactlyOnAPieceBoundary) {
  // Level 0 stores the data, so the compressed size follows the width one for one; one of these
  // one-row pictures compresses to exactly two 32768-byte pieces.
  TempFolder dir;
  const std::string path = dir.File("p.png");
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  bool found = false;
  // The unpainted surface has one colour, so a pixel is one index byte and width + 1 bytes are
  // stored. zlib adds 6 bytes for header and checksum and 5 for each stored block, so n blocks
  // reach 65536 at width 65529 - 5n: 65514 for 3 blocks. The 200 widths allow for up to 38 blocks.
  for (int32_t width = 65536; width > 65536 - 200 && !found; --width) {
    Surface s;
    ASSERT_TRUE(s.Create(width, 1, 24, nullptr));
    std::vector<uint8_t> file = Save(s, path, 0);
    const std::vector<Chunk> chunks = Chunks(file);
    const std::optional<Chunk> data = Find(chunks, "IDAT");
    ASSERT_TRUE(data);
    if (data->data.size() != 65536) continue;
    found = true;
    SCOPED_TRACE(width);
    // The stated length is the whole zlib stream: it inflates to the filtered row and ends
    // with its Adler-32 right at the end of the chunk.
    std::vector<uint8_t> inflated(static_cast<size_t>(width) + 2);
    // On entry size is the room in the buffer, one byte more than expected, and uncompress sets it
    // to the bytes written, so a stream that is too long shows up.
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, data->data.data(), data->data.size()), Z_OK);
    EXPECT_EQ(size, static_cast<uLongf>(width) + 1);
    ExpectPixels(file, s);
    std::vector<uint8_t> received;
    const writer_test::DirectOutput named(fifo);
    std::thread reader([&] { received = ReadFile(fifo); });
    EXPECT_TRUE(SavePng(s, fifo.c_str(), 0, 0, kPngNoTransparency));
    reader.join();
    EXPECT_EQ(received, file);
  }
  // Without this the test would pass with the boundary never reached.
  EXPECT_TRUE(found) << "no width compressed to exactly 65536 bytes";
}
