#include "app/console.h"

#include <iconv.h>
#include <langinfo.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<ConsoleEncoding> g_encoding{ConsoleEncoding::Unchanged};

bool SameNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

bool IsAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

// One iconv descriptor, closed when its owner goes.
class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the bytes [text, text + n) and appends them to out. With substitute, a byte that
  // does not convert becomes '?' and the rest goes on; otherwise the conversion fails.
  bool Convert(const char* text, size_t n, std::string& out, bool substitute) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = n;
    char buffer[256];
    while (inLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      const size_t r = iconv(handle_, &in, &inLeft, &dst, &dstLeft);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
      if (!substitute) return false;
      out.push_back('?');
      // Skip the character that did not convert: its first byte and any continuation bytes.
      do {
        ++in;
        --inLeft;
      } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
      iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(handle_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return true;
  }

 private:
  iconv_t handle_;
};

// Converted formats are kept: the same few messages are printed again and again (one mark per
// cell), and converting each once keeps a print as cheap as a plain printf.
struct FormatCache {
  std::mutex lock;
  ConsoleEncoding encoding = ConsoleEncoding::Unchanged;
  std::unique_ptr<Converter> converter;
  std::unordered_map<std::string, std::string> formats;
};

FormatCache& Cache() {
  static FormatCache cache;
  return cache;
}

// ASCII passes unchanged (a Shift-JIS converter may map '\' and '~' elsewhere); every run of
// other bytes goes through the converter.
std::string ConvertFormat(Converter& converter, const char* format) {
  std::string out;
  const char* p = format;
  while (*p != '\0') {
    const char* run = p;
    while (*p != '\0' && static_cast<unsigned char>(*p) < 0x80) ++p;
    out.append(run, static_cast<size_t>(p - run));
    run = p;
    while (*p != '\0' && static_cast<unsigned char>(*p) >= 0x80) ++p;
    if (p > run) converter.Convert(run, static_cast<size_t>(p - run), out, true);
  }
  return out;
}

// The format in the console's encoding, converted once and then taken from the kept formats.
std::string LocalFormat(const char* formatUtf8) {
  FormatCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  const ConsoleEncoding encoding = g_encoding.load(std::memory_order_relaxed);
  if (cache.encoding != encoding || cache.converter == nullptr) {
    cache.formats.clear();
    cache.encoding = encoding;
    cache.converter = std::make_unique<Converter>(encoding == ConsoleEncoding::ShiftJis ? "CP932" : "EUC-JP", "UTF-8");
  }
  if (!cache.converter->ok()) return formatUtf8;
  auto found = cache.formats.find(formatUtf8);
  if (found == cache.formats.end()) {
    found = cache.formats.emplace(formatUtf8, ConvertFormat(*cache.converter, formatUtf8)).first;
  }
  return found->second;
}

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

// Formats with the format in the console's encoding.
template <typename Sink>
void FormatLocal(const char* formatUtf8, va_list arguments, Sink&& sink) {
  if (g_encoding.load(std::memory_order_relaxed) == ConsoleEncoding::Unchanged || IsAscii(formatUtf8)) {
    FormatTo(formatUtf8, arguments, sink);
  } else {
    const std::string format = LocalFormat(formatUtf8);
    FormatTo(format.c_str(), arguments, sink);
  }
}

void Write(FILE* stream, const char* formatUtf8, va_list arguments) {
  FormatLocal(formatUtf8, arguments, [stream](const char* text, size_t n) { std::fwrite(text, 1, n, stream); });
  std::fflush(stream);
}

}  // namespace

ConsoleEncoding ConsoleEncodingFor(const char* codeset) {
  if (codeset == nullptr) return ConsoleEncoding::Unchanged;
  if (SteppingForCodeset(codeset) == CharacterStepping::ShiftJis) return ConsoleEncoding::ShiftJis;
  for (const char* name : {"EUC-JP", "EUCJP", "EUC-JP-MS", "EUC-JISX0213"}) {
    if (SameNoCase(codeset, name)) return ConsoleEncoding::EucJp;
  }
  return ConsoleEncoding::Unchanged;
}

std::atomic<bool> g_toStandardError{false};

void SetConsoleEncoding(ConsoleEncoding encoding) { g_encoding.store(encoding, std::memory_order_relaxed); }

ConsoleEncoding GetConsoleEncoding() { return g_encoding.load(std::memory_order_relaxed); }

void SelectLocaleConsoleEncoding() { SetConsoleEncoding(ConsoleEncodingFor(nl_langinfo(CODESET))); }

void MoveConsoleToStandardError() { g_toStandardError.store(true, std::memory_order_relaxed); }

void ConsolePrint(const char* formatUtf8, ...) {
  va_list arguments;
  va_start(arguments, formatUtf8);
  Write(g_toStandardError.load(std::memory_order_relaxed) ? stderr : stdout, formatUtf8, arguments);
  va_end(arguments);
}

void ErrorPrint(const char* formatUtf8, ...) {
  va_list arguments;
  va_start(arguments, formatUtf8);
  Write(stderr, formatUtf8, arguments);
  va_end(arguments);
}

void ConsoleWrite(const char* textUtf8) {
  if (g_encoding.load(std::memory_order_relaxed) == ConsoleEncoding::Unchanged || IsAscii(textUtf8)) {
    std::fputs(textUtf8, stdout);
  } else {
    std::fputs(LocalFormat(textUtf8).c_str(), stdout);
  }
  std::fflush(stdout);
}

std::string ConsoleTextV(const char* formatUtf8, va_list arguments) {
  std::string text;
  FormatLocal(formatUtf8, arguments, [&text](const char* bytes, size_t n) { text.assign(bytes, n); });
  return text;
}

std::string ConsoleText(const char* formatUtf8, ...) {
  va_list arguments;
  va_start(arguments, formatUtf8);
  std::string text = ConsoleTextV(formatUtf8, arguments);
  va_end(arguments);
  return text;
}

void LocaleTextToUtf8(TextBuffer& text) {
  if (IsAscii(text.c_str())) return;
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || SameNoCase(codeset, "UTF-8") || SameNoCase(codeset, "UTF8") ||
      SameNoCase(codeset, "ANSI_X3.4-1968")) {
    return;
  }
  Converter converter("UTF-8", codeset);
  if (!converter.ok()) return;
  std::string out;
  if (converter.Convert(text.c_str(), static_cast<size_t>(text.Length()), out, false)) text.Assign(out.c_str());
}
