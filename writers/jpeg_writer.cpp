#include "writers/jpeg_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "imaging/error_report.h"
#include "imaging/surface.h"
#include "writers/output_file.h"

namespace {

struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, FileCloser>;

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
  manager->systemError = errno;
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  ErrorPrint("%s\n", message);
  std::longjmp(manager->back, 1);
}

// Holds nothing that needs destruction, because a library error leaves it by longjmp.
// Returns 0 on success, else the errno to report.
int Compress(FILE* stream, const Surface& surface, int32_t quality, bool progressive) {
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
  jpeg_stdio_dest(&info, stream);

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
  // Flushes the stream and checks it for a write error, which ends up in ReturnToCaller too.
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
  // "e": the descriptor is not inherited by child processes.
  Stream stream(std::fopen(path, "wbe"));
  if (!stream) return 0;
  FileIdentity identity;
  if (!IdentifyDescriptor(fileno(stream.get()), identity)) return 0;

  int error = Compress(stream.get(), surface, quality, progressive);
  if (error == 0 && std::fflush(stream.get()) != 0) error = errno;
  if (error == 0 && std::ferror(stream.get())) error = EIO;
  // Closing is where a delayed write error (network file systems, quotas) shows.
  if (std::fclose(stream.release()) != 0 && error == 0) error = errno;
  if (error != 0) {
    errno = error;
    RemoveIfSameFile(path, identity);
    return 0;
  }
  return 1;
}
