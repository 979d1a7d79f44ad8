// Writes a 24-bit surface as a WebP file: lossy (VP8) at a quality, or lossless (VP8L).
#pragma once

#include <cstdint>

class Surface;

// The largest width and height of a WebP picture, in pixels.
inline constexpr int32_t kMaxWebpSide = 16383;

// quality (1 to 100; values beyond act as the nearest end) steers the lossy encoder; lossless
// stores every pixel exactly instead. True when every byte reached the file and it closed
// cleanly. False otherwise with errno telling why (EINVAL for a surface that is not 24-bit,
// EOVERFLOW for a side beyond kMaxWebpSide, both before anything is opened; ENOMEM, the errno
// of a failed write, EFBIG for a file beyond the format's 4 GiB, EIO for another encoder
// failure); a file that was created but could not be finished is removed. Prints nothing.
bool SaveWebp(const Surface& surface, const char* path, int32_t quality, bool lossless);
