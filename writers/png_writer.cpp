#include "writers/png_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "imaging/surface.h"
#include "writers/png_image.h"

namespace {

// Deflate output is written (or kept, for an output that cannot seek) in pieces of this size.
constexpr uInt kPieceSize = 32768;
// Largest chunk length a PNG file may state.
constexpr uint64_t kMaxChunkLength = 0x7FFFFFFF;

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

void PutBig32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  // zlib's crc32 takes a 32-bit length; the data here never exceeds one piece or one chunk,
  // but the loop keeps it honest for any size.
  while (size > 0) {
    const uInt step = size > 0x40000000 ? 0x40000000 : static_cast<uInt>(size);
    crc = static_cast<uint32_t>(crc32(crc, data, step));
    data += step;
    size -= step;
  }
  return crc;
}

int ZlibErrno(int result) {
  if (result == Z_MEM_ERROR) return ENOMEM;
  if (result == Z_STREAM_ERROR) return EINVAL;
  return EIO;
}

// Owner of a deflate stream: deflateEnd on every way out once deflateInit succeeded.
class Deflater {
 public:
  Deflater() { std::memset(&stream_, 0, sizeof stream_); }
  ~Deflater() {
    if (live_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  int Init(int level) {
    const int result = deflateInit(&stream_, level);
    live_ = result == Z_OK;
    return result;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_;
  bool live_ = false;
};

// Where the IDAT data goes: straight to the file behind a placeholder length when the file can
// seek, else into memory until its length is known, so both outputs receive the same bytes.
class DataSink {
 public:
  DataSink(OutputFile& file, bool direct) : file_(file), direct_(direct) {}

  bool Put(const uint8_t* data, uInt size) {
    crc_ = Crc(crc_, data, size);
    length_ += size;
    if (length_ > kMaxChunkLength) {
      errno = EFBIG;
      return false;
    }
    if (direct_) return file_.Write(data, static_cast<int32_t>(size)) == static_cast<int32_t>(size);
    if (length_ > capacity_) {
      size_t grown = capacity_ == 0 ? size_t{1} << 20 : capacity_ * 2;
      if (grown < length_) grown = length_;
      if (held_.Reallocate(grown) == nullptr) {
        errno = ENOMEM;
        return false;
      }
      capacity_ = grown;
    }
    std::memcpy(held_.Address() + (length_ - size), data, size);
    return true;
  }

  uint32_t crc() const { return crc_; }
  uint32_t length() const { return static_cast<uint32_t>(length_); }
  const uint8_t* held() const { return held_.Address(); }
  void StartCrc(const uint8_t* type) {
    crc_ = Crc(static_cast<uint32_t>(crc32(0, Z_NULL, 0)), type, 4);
  }

 private:
  OutputFile& file_;
  bool direct_;
  uint32_t crc_ = 0;
  size_t length_ = 0;
  size_t capacity_ = 0;
  HeapBlock held_;
};

}  // namespace

bool PngWriter::WriteChunk(const char* type, const uint8_t* data, uint32_t length) {
  uint8_t number[4];
  PutBig32(number, length);
  if (file.Write(number, 4) != 4 || file.WriteString(type) != 4) return false;
  if (length > 0 &&
      file.Write(data, static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
    return false;
  }
  uint32_t crc =
      Crc(static_cast<uint32_t>(crc32(0, Z_NULL, 0)), reinterpret_cast<const uint8_t*>(type), 4);
  crc = Crc(crc, data, length);
  PutBig32(number, crc);
  return file.Write(number, 4) == 4;
}

bool PngWriter::WriteTransparency(uint32_t transparent) {
  const PngImage& picture = *image;
  const uint8_t* raw = picture.rawRows.Address();
  uint8_t red = static_cast<uint8_t>(transparent);
  uint8_t green = static_cast<uint8_t>(transparent >> 8);
  uint8_t blue = static_cast<uint8_t>(transparent >> 16);

  if (picture.bitDepth == 24) {
    if (transparent == kPngTopLeftTransparent) {
      red = raw[1];
      green = raw[2];
      blue = raw[3];
    }
    const uint8_t samples[6] = {0, red, 0, green, 0, blue};
    return WriteChunk("tRNS", samples, 6);
  }

  const uint8_t* palette = picture.palette.Address();
  const int32_t count = palette == nullptr ? 0 : picture.paletteEntryCount;
  if (transparent == kPngTopLeftTransparent) {
    const int32_t index = raw[1] >> (8 - picture.bitDepth);
    // An index outside the palette has no colour, so nothing can match it.
    if (index >= count) return true;
    red = palette[3 * index];
    green = palette[3 * index + 1];
    blue = palette[3 * index + 2];
  }
  uint8_t alpha[256];
  for (int32_t i = 0; i < count; ++i) {
    if (palette[3 * i] == red && palette[3 * i + 1] == green && palette[3 * i + 2] == blue) {
      alpha[i] = 0;
      return WriteChunk("tRNS", alpha, static_cast<uint32_t>(i + 1));
    }
    alpha[i] = 255;
  }
  // No entry has the colour: no chunk.
  return true;
}

bool PngWriter::WriteImageData(const uint8_t* data, uint64_t size, int level) {
  HeapBlock pieceBlock;
  uint8_t* piece = pieceBlock.Allocate(kPieceSize, true);
  if (piece == nullptr) {
    errno = ENOMEM;
    return false;
  }
  static constexpr uint8_t kType[4] = {'I', 'D', 'A', 'T'};
  // The chunk's length is known only after compressing, so on a seekable file a placeholder is
  // written and patched afterwards; a pipe gets the chunk whole once the data is complete.
  const bool direct = file.CanSeek();
  int64_t lengthAt = -1;
  if (direct) {
    lengthAt = file.Tell();
    const uint8_t placeholder[4] = {};
    if (lengthAt < 0 || file.Write(placeholder, 4) != 4 || file.Write(kType, 4) != 4) {
      return false;
    }
  }

  Deflater deflater;
  const int init = deflater.Init(level);
  if (init != Z_OK) {
    errno = ZlibErrno(init);
    return false;
  }
  if (size > UINT32_MAX) {
    errno = EFBIG;
    return false;
  }
  z_stream& stream = deflater.stream();
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = piece;
  stream.avail_out = kPieceSize;

  DataSink sink(file, direct);
  sink.StartCrc(kType);
  int flush = Z_NO_FLUSH;
  for (;;) {
    if (stream.avail_in == 0) flush = Z_FINISH;
    const int result = deflate(&stream, flush);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) {
      errno = ZlibErrno(result);
      return false;
    }
    if (stream.avail_out == 0) {
      if (!sink.Put(piece, kPieceSize)) return false;
      stream.next_out = piece;
      stream.avail_out = kPieceSize;
    }
  }
  // What deflate produced since the last full piece; nothing when the data ended exactly there.
  const uInt rest = kPieceSize - stream.avail_out;
  if (rest > 0 && !sink.Put(piece, rest)) return false;

  uint8_t number[4];
  if (direct) {
    const int64_t endAt = file.Tell();
    PutBig32(number, sink.length());
    if (endAt < 0 || file.Seek(lengthAt, OutputFile::kBegin) != lengthAt ||
        file.Write(number, 4) != 4 || file.Seek(endAt, OutputFile::kBegin) != endAt) {
      return false;
    }
  } else {
    PutBig32(number, sink.length());
    const auto length = static_cast<int32_t>(sink.length());
    if (file.Write(number, 4) != 4 || file.Write(kType, 4) != 4 ||
        (length > 0 && file.Write(sink.held(), length) != length)) {
      return false;
    }
  }
  PutBig32(number, sink.crc());
  return file.Write(number, 4) == 4;
}

bool PngWriter::WriteChunks(int level, int filterMode, uint32_t transparent) {
  PngImage& picture = *image;
  const int64_t bytesPerRow = RowBytes(picture.width, picture.bitDepth);
  if (bytesPerRow > INT32_MAX) {
    errno = EOVERFLOW;
    return false;
  }
  picture.bytesPerRow = static_cast<int32_t>(bytesPerRow);
  const uint64_t size = static_cast<uint64_t>(picture.height) * static_cast<uint64_t>(bytesPerRow);

  // Unfiltered rows are the raw rows byte for byte (each led by filter type 0), so mode 0 hands
  // them to deflate as they are instead of copying the whole picture once more.
  const bool unfiltered = filterMode < 1 || filterMode > 5;
  HeapBlock filteredBlock;
  uint8_t* filtered = unfiltered ? picture.rawRows.Address()
                                 : filteredBlock.Allocate(static_cast<size_t>(size), true);
  if (filtered == nullptr) {
    errno = ENOMEM;
    return false;
  }
  if (file.Write(kSignature, 8) != 8) return false;

  uint8_t header[13] = {};
  PutBig32(header, static_cast<uint32_t>(picture.width));
  PutBig32(header + 4, static_cast<uint32_t>(picture.height));
  if (picture.bitDepth == 32) {
    header[8] = 8;
    header[9] = 6;
  } else if (picture.bitDepth == 24) {
    header[8] = 8;
    header[9] = 2;
  } else {
    header[8] = static_cast<uint8_t>(picture.bitDepth);
    header[9] = 3;
  }
  if (!WriteChunk("IHDR", header, 13)) return false;

  if (picture.bitDepth <= 8 && picture.paletteEntryCount != 0 && !picture.palette.IsEmpty() &&
      !WriteChunk("PLTE", picture.palette.Address(), picture.paletteEntryCount * 3u)) {
    return false;
  }
  if (transparent != kPngNoTransparency && picture.bitDepth != 32 &&
      !WriteTransparency(transparent)) {
    return false;
  }
  if (unfiltered) {
    rowDataLength = picture.bytesPerRow - 1;
    filterUnit = (picture.bitDepth + 7) / 8;
  } else {
    FilterRows(filtered, filterMode);
  }
  if (!WriteImageData(filtered, size, level)) return false;
  return file.Write(kEnd, 12) == 12;
}

bool PngWriter::WriteImage(const char* path, PngImage& picture, int level, int filterMode,
                           uint32_t transparent) {
  image = &picture;
  if (picture.rawRows.IsEmpty()) {
    errno = EINVAL;
    return false;
  }
  if (!file.Create(path)) return false;
  if (!WriteChunks(level, filterMode, transparent) || !file.Close()) {
    file.Discard(path);
    return false;
  }
  return true;
}

bool SavePng(const Surface& surface, const char* path, int level, int filterMode,
             uint32_t transparent) {
  PngImage image;
  PngWriter writer;
  HeapBlock tableBlock;
  uint8_t* table = tableBlock.Allocate(1024, true);
  if (table == nullptr) {
    errno = ENOMEM;
    return false;
  }
  int32_t count = 0;
  if (!CountColours(surface, table, count)) return false;
  // A picture of 256 colours or fewer is written with 8-bit indices, whatever its count.
  const int32_t bitDepth = count != 0 ? 8 : 24;
  if (!PngWriter::ConvertSurface(surface.width(), surface.height(), surface.bytesPerPixel() * 8,
                                 surface.bits(), image, bitDepth, table, count)) {
    return false;
  }
  tableBlock.Free();
  return writer.WriteImage(path, image, level, filterMode, transparent);
}
