// How a failure reaches standard error, the same way from every layer: one printf-like call a
// message, formatted first and then written whole and flushed, so that the messages of several
// threads never mix within a line.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// Formats are written in UTF-8; arguments (paths, library texts) pass as they are.
void ErrorPrint(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));
void ErrorPrintV(const char* formatUtf8, va_list arguments);

// While one lives, the calling thread prints nothing: what its ErrorPrint calls would write is
// appended to kept instead, and the console drops its transcript. For a run on a thread of a
// batch, whose failure is then told in one line of the batch's own.
class QuietThread {
 public:
  explicit QuietThread(std::string& kept);
  ~QuietThread();
  QuietThread(const QuietThread&) = delete;
  QuietThread& operator=(const QuietThread&) = delete;

 private:
  std::string* previous_;
};

// True while a QuietThread lives on the calling thread.
bool ThreadIsQuiet();

// A program that prints in another encoding than UTF-8 sets how a format is converted before
// it is used; null (the default) takes formats as they are. The converter may be called from
// any thread.
using ErrorFormatConverter = std::string (*)(const char* formatUtf8);
void SetErrorFormatConverter(ErrorFormatConverter converter);

// Messages are written in English. A program that speaks another language sets how a message is
// translated, to UTF-8; null (the default) keeps the English. The translator may be called from
// any thread.
using MessageTranslator = const char* (*)(const char* english);
void SetMessageTranslator(MessageTranslator translator);

// Marks a message kept in a table for the catalog; the text is translated where it is used.
constexpr const char* N_(const char* english) { return english; }

// A reason told upward from below the console: the English format translated, put in the
// console's encoding like ErrorPrint's formats, and formatted. Arguments pass as they are.
std::string ReasonText(const char* englishFormat, ...) __attribute__((format(printf, 1, 2)));
// A message alone, translated and in the console's encoding, for an argument of ReasonText.
std::string MessageText(const char* english);

// Formats into a stack buffer and hands the bytes to sink; only a long text takes the heap.
template <typename Sink>
void FormatTo(const char* format, va_list arguments, Sink&& sink) {
  char small[512];
  va_list copy;
  va_copy(copy, arguments);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    sink(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, arguments);
  sink(big.data(), static_cast<size_t>(n));
}
