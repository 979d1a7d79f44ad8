#include "imaging/error_report.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<ErrorFormatConverter> g_converter{nullptr};

}  // namespace

void SetErrorFormatConverter(ErrorFormatConverter converter) { g_converter.store(converter); }

void ErrorPrintV(const char* formatUtf8, va_list arguments) {
  std::string converted;
  const char* format = formatUtf8;
  if (const ErrorFormatConverter convert = g_converter.load()) {
    converted = convert(formatUtf8);
    format = converted.c_str();
  }
  FormatTo(format, arguments, [](const char* text, size_t n) { std::fwrite(text, 1, n, stderr); });
  std::fflush(stderr);
}

void ErrorPrint(const char* formatUtf8, ...) {
  va_list arguments;
  va_start(arguments, formatUtf8);
  ErrorPrintV(formatUtf8, arguments);
  va_end(arguments);
}
