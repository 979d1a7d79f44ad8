#include "writers/jpeg_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "imaging/error_report.h"
#include "imaging/surface.h"
#include "writers/output_file.h"

namespace {

// The library's compressed bytes go through an OutputFile in pieces of this size.
constexpr size_t kPieceSize = 65536;
// Rows handed to the library in one call: one band of the tallest sampling.
constexpr int32_t kRowsPerCall = 16;

// A destination that writes through an OutputFile. A failed write raises the library's own
// write error, which leaves the library through ReturnToCaller with errno still in place.
struct Destination {
  jpeg_destination_mgr manager;
  OutputFile* file;
  JOCTET piece[kPieceSize];
};

void StartPiece(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->manager.next_output_byte = destination->piece;
  destination->manager.free_in_buffer = kPieceSize;
}

void WriteOut(j_compress_ptr info, size_t count) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  const auto bytes = static_cast<int32_t>(count);
  if (bytes > 0 && destination->file->Write(destination->piece, bytes) != bytes) {
    ERREXIT(info, JERR_FILE_WRITE);
  }
}

boolean WriteFullPiece(j_compress_ptr info) {
  WriteOut(info, kPieceSize);
  StartPiece(info);
  return TRUE;
}

void WriteLastPiece(j_compress_ptr info) {
  WriteOut(info, kPieceSize - info->dest->free_in_buffer);
}

// The standard error manager with a way back out: the library calls error_exit on any error,
// and that must not end the process, so it jumps back into the step that called the library.
struct ErrorManager {
  jpeg_error_mgr standard;
  std::jmp_buf back;
  int systemError;
  bool quiet;  // the message is not printed
};

[[noreturn]] void ReturnToCaller(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  // The errno of a failed write is still in place here; printing the message may change it.
  manager->systemError = info->err->msg_code == JERR_OUT_OF_MEMORY ? ENOMEM : errno;
  // A failed write, or memory that could not be had, has the system's reason, which the
  // caller reports with the path; the library's own text for it is a guess ("out of disk
  // space?") and is left out. Its other messages are its own reasons and are printed.
  const bool systemReason =
      info->err->msg_code == JERR_FILE_WRITE || info->err->msg_code == JERR_OUT_OF_MEMORY;
  if (!manager->quiet && !systemReason) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    ErrorPrint("%s\n", message);
  }
  std::longjmp(manager->back, 1);
}

// One picture on its way into a file. Large for the stack of a worker thread, so it lives on
// the heap. Each step below guards its own calls into the library: an error there jumps back
// into that step, which gives the compressor up and returns the errno to report (0: none).
// The steps hold nothing that needs destruction, since a library error leaves them by longjmp.
struct Compression {
  jpeg_compress_struct info;
  ErrorManager manager;
  Destination destination;
  OutputFile file;
  const Surface* surface = nullptr;
  // Read after longjmp, so it must not live only in a register.
  volatile bool created = false;

  ~Compression() { GiveUp(); }

  void GiveUp() {
    if (created) jpeg_destroy_compress(&info);
    created = false;
  }

  int Failure() {
    GiveUp();
    return manager.systemError != 0 ? manager.systemError : EIO;
  }

  int Start(const Surface& picture, int32_t quality, bool progressive, bool quiet) {
    surface = &picture;
    info.err = jpeg_std_error(&manager.standard);
    manager.standard.error_exit = ReturnToCaller;
    manager.systemError = 0;
    manager.quiet = quiet;
    if (setjmp(manager.back) != 0) return Failure();
    errno = 0;
    jpeg_create_compress(&info);
    created = true;
    destination.file = &file;
    destination.manager.init_destination = StartPiece;
    destination.manager.empty_output_buffer = WriteFullPiece;
    destination.manager.term_destination = WriteLastPiece;
    info.dest = &destination.manager;

    info.image_width = static_cast<JDIMENSION>(picture.width());
    info.image_height = static_cast<JDIMENSION>(picture.height());
    info.input_components = 3;
    // The surface holds blue, green, red; the library reads that order straight from memory.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    // Forcing baseline keeps every quantisation entry at most 255 at any quality.
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    return 0;
  }

  // Hands the rows down to end (excluded) to the library.
  int Rows(JDIMENSION upTo) {
    const JDIMENSION end = upTo < info.image_height ? upTo : info.image_height;
    if (setjmp(manager.back) != 0) return Failure();
    errno = 0;
    // The top row of the picture is the last row in memory; rows go to the library top first.
    uint8_t* top = surface->bits() + surface->lastRowOffset();
    while (info.next_scanline < end) {
      JSAMPROW rows[kRowsPerCall];
      JDIMENSION count = 0;
      for (; count < kRowsPerCall && info.next_scanline + count < end; ++count) {
        rows[count] = top - static_cast<ptrdiff_t>(info.next_scanline + count) * surface->stride();
      }
      jpeg_write_scanlines(&info, rows, count);
    }
    return 0;
  }

  // Writes the last piece; a write error ends up in ReturnToCaller too.
  int Complete() {
    if (setjmp(manager.back) != 0) return Failure();
    errno = 0;
    jpeg_finish_compress(&info);
    GiveUp();
    return 0;
  }
};

}  // namespace

int SaveJpeg(const Surface& surface, const char* path, int32_t quality, bool progressive) {
  if (surface.bytesPerPixel() != 3) {
    errno = EINVAL;
    return 0;
  }
  std::unique_ptr<Compression> compression(new (std::nothrow) Compression);
  if (!compression) {
    errno = ENOMEM;
    return 0;
  }
  OutputFile& file = compression->file;
  if (!file.Create(path)) return 0;
  int error = compression->Start(surface, quality, progressive, false);
  if (error == 0) error = compression->Rows(static_cast<JDIMENSION>(surface.height()));
  if (error == 0) error = compression->Complete();
  // Closing is where a delayed write error (network file systems, quotas) shows.
  if (error != 0 || !file.Close()) {
    if (error != 0) errno = error;
    file.Discard(path);
    return 0;
  }
  return 1;
}

struct JpegStream::State {
  Compression compression;
  std::string path;
};

JpegStream::JpegStream() = default;

JpegStream::~JpegStream() {
  if (state_) state_->compression.file.Discard(state_->path.c_str());
}

bool JpegStream::Begin(const Surface& surface, const char* path, int32_t quality,
                       bool progressive) {
  state_.reset();
  if (surface.bytesPerPixel() != 3) return false;
  std::unique_ptr<State> state(new (std::nothrow) State);
  if (!state) return false;
  state->path = path;
  if (!state->compression.file.Create(path, true)) return false;
  state_ = std::move(state);
  if (state_->compression.Start(surface, quality, progressive, true) != 0) {
    state_->compression.file.Discard(path);
    state_.reset();
    return false;
  }
  return true;
}

bool JpegStream::WriteRows(int32_t end) {
  if (!state_) return false;
  if (end <= 0) return true;
  if (state_->compression.Rows(static_cast<JDIMENSION>(end)) != 0) {
    state_->compression.file.Discard(state_->path.c_str());
    state_.reset();
    return false;
  }
  return true;
}

bool JpegStream::Finish() {
  if (!state_) return false;
  Compression& compression = state_->compression;
  const bool done = compression.Rows(compression.info.image_height) == 0 &&
                    compression.Complete() == 0 && compression.file.Close();
  if (!done) compression.file.Discard(state_->path.c_str());
  state_.reset();
  return done;
}
