// Writes a 24-bit surface as a baseline or progressive JPEG file.
#pragma once

#include <cstdint>

class Surface;

// quality goes to the library unchanged (it clamps to 1..100); progressive non-zero selects
// the library's simple progression. Returns 1 when the file was written and closed, 0 otherwise
// with errno telling why (EINVAL for a surface that is not 24-bit, EIO for a library error
// without a system cause). A library error prints the library's message as one line on
// standard error; the first library warning of a picture is printed there too. A file that
// was created but could not be finished is removed.
int SaveJpeg(const Surface& surface, const char* path, int32_t quality, bool progressive);
