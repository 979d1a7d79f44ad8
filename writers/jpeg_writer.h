// Writes a 24-bit surface as a baseline or progressive JPEG file, whole or a band of rows at a
// time.
#pragma once

#include <cstdint>
#include <memory>

class Surface;

// quality goes to the library unchanged (it clamps to 1..100); progressive non-zero selects
// the library's simple progression. Returns 1 when the file was written and closed, 0 otherwise
// with errno telling why (EINVAL for a surface that is not 24-bit, EIO for a library error
// without a system cause). A library error prints the library's message as one line on
// standard error; the first library warning of a picture is printed there too. A file that
// was created but could not be finished is removed.
int SaveJpeg(const Surface& surface, const char* path, int32_t quality, bool progressive);

// A JPEG file compressed a band of rows at a time, top first, while the rest of the picture is
// still being made, so that a large picture leaves little of its compression for the end. The
// file holds exactly the bytes SaveJpeg writes for the finished picture. Only a file replaced
// through a temporary one is streamed (see OutputFile), and a stream that fails is given up
// quietly, leaving no file behind: the caller can then write the picture whole with SaveJpeg,
// which reports what goes wrong.
class JpegStream {
 public:
  JpegStream();
  ~JpegStream();  // a stream not finished is given up
  JpegStream(const JpegStream&) = delete;
  JpegStream& operator=(const JpegStream&) = delete;

  // Creates the file and starts compressing surface (24-bit), which must stay in place, at its
  // size, until the stream ends. False, with no file left, when the path would be written
  // directly or anything cannot be had.
  bool Begin(const Surface& surface, const char* path, int32_t quality, bool progressive);
  // Compresses the rows from the next one down to row end (excluded; rows counted from the top),
  // which must be final by now. False once the stream has failed and been given up.
  bool WriteRows(int32_t end);
  // Compresses the rows left, finishes the file and puts it in place; false as WriteRows.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
