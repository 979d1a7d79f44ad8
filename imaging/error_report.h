// How a failure reaches standard error, the same way from every layer: one printf-like call a
// message, formatted first and then written whole and flushed, so that the messages of several
// threads never mix within a line.
#pragma once

#include <cstdarg>
#include <string>

// Formats are written in UTF-8; arguments (paths, library texts) pass as they are.
void ErrorPrint(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));
void ErrorPrintV(const char* formatUtf8, va_list arguments);

// A program that prints in another encoding than UTF-8 sets how a format is converted before
// it is used; null (the default) takes formats as they are. The converter may be called from
// any thread.
using ErrorFormatConverter = std::string (*)(const char* formatUtf8);
void SetErrorFormatConverter(ErrorFormatConverter converter);
