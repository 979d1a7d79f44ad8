/*
 * Formats printf-style messages and sends them to standard error or, while a QuietThread lives on
 * the calling thread, into its string. ReasonText translates and then converts its format before
 * filling in the arguments; ErrorPrintV only converts. The two hooks are shared by all threads,
 * whereas the quiet target is per thread.
 */
#include "imaging/error_report.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<ErrorFormatConverter> g_converter{nullptr};
std::atomic<MessageTranslator> g_translator{nullptr};
thread_local std::string* t_kept = nullptr;

}  // namespace

// Saving the outer target lets these nest; they must end in reverse order on the same thread, and
// kept must outlive the object.
QuietThread::QuietThread(std::string& kept) : previous_(t_kept) { t_kept = &kept; }
QuietThread::~QuietThread() { t_kept = previous_; }

bool ThreadIsQuiet() { return t_kept != nullptr; }

void SetErrorFormatConverter(ErrorFormatConverter converter) { g_converter.store(converter); }

void SetMessageTranslator(MessageTranslator translator) { g_translator.store(translator); }

std::string MessageText(const char* english) {
  // Loaded once into a local, so a hook reset to null by another thread between test and call does
  // no harm.
  const MessageTranslator translate = g_translator.load();
  const char* text = translate != nullptr ? translate(english) : english;
  const ErrorFormatConverter convert = g_converter.load();
  return convert != nullptr ? convert(text) : std::string(text);
}

std::string ReasonText(const char* englishFormat, ...) {
  const std::string format = MessageText(englishFormat);
  std::string text;
  va_list arguments;
  va_start(arguments, englishFormat);
  FormatTo(format.c_str(), arguments, [&text](const char* bytes, size_t n) { text.append(bytes, n); });
  va_end(arguments);
  return text;
}

void ErrorPrintV(const char* formatUtf8, va_list arguments) {
  std::string converted;
  const char* format = formatUtf8;
  if (const ErrorFormatConverter convert = g_converter.load()) {
    converted = convert(formatUtf8);
    format = converted.c_str();
  }
  if (std::string* kept = t_kept) {
    FormatTo(format, arguments, [kept](const char* text, size_t n) { kept->append(text, n); });
    return;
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
