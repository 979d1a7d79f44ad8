#include "writers/webp_writer.h"

#include <webp/encode.h>

#include <cerrno>
#include <cstddef>

#include "imaging/surface.h"
#include "writers/output_file.h"

namespace {

// The picture's own buffers (the encoder's copy of the pixels, as ARGB or as YUV) are freed on
// every way out.
struct Picture {
  WebPPicture picture;
  bool initialised = false;
  Picture() { initialised = WebPPictureInit(&picture) != 0; }
  ~Picture() {
    if (initialised) WebPPictureFree(&picture);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

// Where the encoder's bytes go: straight into the output file as they are produced.
struct Sink {
  OutputFile* file;
  int writeError = 0;
};

int WriteToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* sink = static_cast<Sink*>(picture->custom_ptr);
  // OutputFile::Write takes 32-bit counts; the encoder hands over at most a partition at once,
  // but nothing in its interface promises that.
  constexpr size_t kPiece = size_t{1} << 30;
  while (size > 0) {
    const auto count = static_cast<int32_t>(size < kPiece ? size : kPiece);
    if (sink->file->Write(data, count) != count) {
      sink->writeError = errno != 0 ? errno : EIO;
      return 0;
    }
    data += count;
    size -= static_cast<size_t>(count);
  }
  return 1;
}

int ErrnoOf(const WebPPicture& picture, const Sink& sink) {
  // A failed write comes first: the lossy encoder gives up after one without setting its code.
  if (sink.writeError != 0) return sink.writeError;
  switch (picture.error_code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return ENOMEM;
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return EFBIG;
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return EOVERFLOW;
    default:
      return EIO;
  }
}

// The library's own defaults, as its one-call encoders use them: the default preset at the
// quality, or for lossless files effort 70 with method 4.
bool Configure(WebPConfig& config, int32_t quality, bool lossless) {
  const int32_t q = lossless ? 70 : quality < 1 ? 1 : quality > 100 ? 100 : quality;
  if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(q)) == 0) return false;
  config.lossless = lossless ? 1 : 0;
  return WebPValidateConfig(&config) != 0;
}

// Writes the file; error is the errno to report when that fails.
bool Encode(const Surface& surface, const char* path, int32_t quality, bool lossless,
            int& error) {
  WebPConfig config;
  if (!Configure(config, quality, lossless)) {
    error = EIO;
    return false;
  }
  Picture owner;
  if (!owner.initialised) {
    error = EIO;
    return false;
  }
  WebPPicture& picture = owner.picture;
  picture.width = surface.width();
  picture.height = surface.height();
  picture.use_argb = lossless ? 1 : 0;
  // The surface holds blue, green, red bottom row first: reading from the top row with a
  // negative stride hands the encoder the picture top down without a copy of our own.
  const uint8_t* top = surface.bits() + surface.lastRowOffset();
  // The import only fails when the encoder's copy cannot be allocated.
  if (WebPPictureImportBGR(&picture, top, -surface.stride()) == 0) {
    error = ENOMEM;
    return false;
  }

  OutputFile file;
  if (!file.Create(path)) {
    error = errno;
    return false;
  }
  Sink sink{&file};
  picture.writer = WriteToFile;
  picture.custom_ptr = &sink;
  errno = 0;
  const bool encoded = WebPEncode(&config, &picture) != 0;
  // Closing is where a delayed write error (network file systems, quotas) shows.
  if (encoded && file.Close()) return true;
  error = encoded ? (errno != 0 ? errno : EIO) : ErrnoOf(picture, sink);
  file.Discard(path);
  return false;
}

}  // namespace

bool SaveWebp(const Surface& surface, const char* path, int32_t quality, bool lossless) {
  if (surface.bytesPerPixel() != 3) {
    errno = EINVAL;
    return false;
  }
  if (surface.width() > kMaxWebpSide || surface.height() > kMaxWebpSide) {
    errno = EOVERFLOW;
    return false;
  }
  int error = 0;
  if (Encode(surface, path, quality, lossless, error)) return true;
  errno = error;
  return false;
}
