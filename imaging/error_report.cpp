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
  char small[512];
  va_list copy;
  va_copy(copy, arguments);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string big;
  const char* text = small;
  if (static_cast<size_t>(n) >= sizeof small) {
    big.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, arguments);
    text = big.data();
  }
  std::fwrite(text, 1, static_cast<size_t>(n), stderr);
  std::fflush(stderr);
}

void ErrorPrint(const char* formatUtf8, ...) {
  va_list arguments;
  va_start(arguments, formatUtf8);
  ErrorPrintV(formatUtf8, arguments);
  va_end(arguments);
}
