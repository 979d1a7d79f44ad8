// Writes a text (a WebVTT track, a JSON document) to a file, replaced atomically like the
// pictures.
#pragma once

#include <string>

// True when every byte reached the file and it closed cleanly; false otherwise with errno
// telling why, and no partial file left behind.
bool SaveTextFile(const std::string& text, const char* path);
