#include "writers/jpeg_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "imaging/error_report.h"
#include "imaging/surface.h"
#include "writers/output_file.h"

namespace {

// The library's compressed bytes go through an OutputFile in pieces of this size.
constexpr size_t kPieceSize = 65536;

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
// and that must not end the process, so it jumps back into Compress.
struct ErrorManager {
  jpeg_error_mgr standard;
  std::jmp_buf back;
  int systemError;
};

[[noreturn]] void ReturnToCaller(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  // The errno of a failed write is still in place here; printing the message may change it.
  manager->systemError = info->err->msg_code == JERR_OUT_OF_MEMORY ? ENOMEM : errno;
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  ErrorPrint("%s\n", message);
  std::longjmp(manager->back, 1);
}

// Holds nothing that needs destruction, because a library error leaves it by longjmp.
// Returns 0 on success, else the errno to report.
int Compress(Destination& destination, const Surface& surface, int32_t quality,
             bool progressive) {
  jpeg_compress_struct info;
  ErrorManager manager;
  info.err = jpeg_std_error(&manager.standard);
  manager.standard.error_exit = ReturnToCaller;
  manager.systemError = 0;
  // Read after longjmp, so it must not live only in a register.
  volatile bool created = false;
  if (setjmp(manager.back) != 0) {
    if (created) jpeg_destroy_compress(&info);
    return manager.systemError != 0 ? manager.systemError : EIO;
  }
  errno = 0;
  jpeg_create_compress(&info);
  created = true;
  destination.manager.init_destination = StartPiece;
  destination.manager.empty_output_buffer = WriteFullPiece;
  destination.manager.term_destination = WriteLastPiece;
  info.dest = &destination.manager;

  info.image_width = static_cast<JDIMENSION>(surface.width());
  info.image_height = static_cast<JDIMENSION>(surface.height());
  info.input_components = 3;
  // The surface holds blue, green, red; the library reads that order straight from memory.
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  // Forcing baseline keeps every quantisation entry at most 255 at any quality.
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);

  // The top row of the picture is the last row in memory; rows go to the library top first.
  JSAMPROW row = surface.bits() + surface.lastRowOffset();
  while (info.next_scanline < info.image_height) {
    jpeg_write_scanlines(&info, &row, 1);
    row -= surface.stride();
  }
  // Writes the last piece; a write error ends up in ReturnToCaller too.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return 0;
}

}  // namespace

int SaveJpeg(const Surface& surface, const char* path, int32_t quality, bool progressive) {
  if (surface.bytesPerPixel() != 3) {
    errno = EINVAL;
    return 0;
  }
  OutputFile file;
  if (!file.Create(path)) return 0;
  // Large for the stack of a worker thread, so it lives on the heap.
  std::unique_ptr<Destination> destination(new (std::nothrow) Destination);
  if (!destination) {
    file.Discard(path);
    errno = ENOMEM;
    return 0;
  }
  destination->file = &file;
  const int error = Compress(*destination, surface, quality, progressive);
  // Closing is where a delayed write error (network file systems, quotas) shows.
  if (error != 0 || !file.Close()) {
    if (error != 0) errno = error;
    file.Discard(path);
    return 0;
  }
  return 1;
}
