// Writes a 24-bit surface as an uncompressed bottom-up Windows bitmap file.
#pragma once

class Surface;

// True when every byte reached the file and it closed cleanly. False otherwise, with errno
// telling why (EINVAL for a surface that is not 24-bit, which leaves any file at path alone);
// a file that was created but could not be finished is removed.
bool SaveBmp(const Surface& surface, const char* path);
