#include "app/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<ConsoleEncoding> g_encoding{ConsoleEncoding::Unchanged};
std::atomic<MessageLanguage> g_language{MessageLanguage::English};

constexpr const char* kTextDomain = "framesheet";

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

// A format for ErrorPrint, in the console's encoding.
std::string ErrorFormat(const char* formatUtf8) {
  if (IsAscii(formatUtf8)) return formatUtf8;
  return LocalFormat(formatUtf8);
}

// The first error of a write to standard output's transcript, 0 while none failed.
std::atomic<int> g_transcriptError{0};

// Once a write of the transcript to standard output failed, nothing more is written there: the
// run goes on, and a full disk or a closed terminal never takes the rest of the transcript
// half-written. The failure is told once on standard error; a reader that went away (EPIPE) is
// no failure of the run.
bool TranscriptEnded(FILE* stream) { return stream == stdout && g_transcriptError.load() != 0; }

void CheckTranscript(FILE* stream) {
  if (stream != stdout) return;
  const bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
  if (!failed) return;
  const int error = errno != 0 ? errno : EIO;
  int none = 0;
  if (!g_transcriptError.compare_exchange_strong(none, error) || error == EPIPE) return;
  ReportProgramProblem(Tr("the transcript cannot be written to standard output: %s; it ends here"),
                       std::strerror(error));
}

void Write(FILE* stream, const char* formatUtf8, va_list arguments) {
  if (TranscriptEnded(stream)) return;
  errno = 0;
  FormatLocal(formatUtf8, arguments, [stream](const char* text, size_t n) { std::fwrite(text, 1, n, stream); });
  std::fflush(stream);
  CheckTranscript(stream);
}

// The folder of the running program, from /proc (argv[0] may be a bare name found on PATH).
std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string folder(path, static_cast<size_t>(n));
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool HoldsCatalog(const std::string& folder) {
  struct stat info;
  return stat((folder + "/ja/LC_MESSAGES/" + kTextDomain + ".mo").c_str(), &info) == 0;
}

// Where the catalogs are: beside a program in its build tree, under the share/ folder of a
// tree that was installed and then moved (an unpacked package), else where it was installed.
std::string CatalogFolder() {
  const std::string program = ProgramFolder();
  if (!program.empty()) {
    for (const char* relative : {"/locale", "/../share/locale"}) {
      if (HoldsCatalog(program + relative)) return program + relative;
    }
  }
  return FRAMESHEET_LOCALEDIR;
}

void WriteProblem(const char* subject, const char* reasonFormat, va_list arguments) {
  std::string line = "framesheet: ";
  if (subject != nullptr) {
    line += PrintableName(subject);
    line += ": ";
  }
  // The subject is a path in the locale's bytes, shown escaped; only the reason is a message.
  std::string reason = ConsoleTextV(reasonFormat, arguments);
  line += reason;
  line += '\n';
  ErrorPrint("%s", line.c_str());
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
std::atomic<bool> g_quiet{false};

MessageLanguage MessageLanguageFor(const char* localeName) {
  if (localeName == nullptr || localeName[0] != 'j' || localeName[1] != 'a') return MessageLanguage::English;
  const char next = localeName[2];
  return next == '\0' || next == '_' || next == '.' || next == '@' ? MessageLanguage::Japanese
                                                                  : MessageLanguage::English;
}

void SetMessageLanguage(MessageLanguage language) { g_language.store(language, std::memory_order_relaxed); }

MessageLanguage GetMessageLanguage() { return g_language.load(std::memory_order_relaxed); }

void SelectLocaleMessages() {
  const MessageLanguage language = MessageLanguageFor(std::setlocale(LC_MESSAGES, nullptr));
  SetMessageLanguage(language);
  if (language != MessageLanguage::Japanese) return;
  // The reasons of the layers below the console are translated where they are made.
  SetMessageTranslator(Tr);
  // The catalog is looked up for the locale itself: a LANGUAGE list naming other languages
  // would otherwise leave a Japanese locale with English text on the Japanese streams.
  unsetenv("LANGUAGE");
  bindtextdomain(kTextDomain, CatalogFolder().c_str());
  // Translations come back as UTF-8 and are converted like every other format.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* Tr(const char* english) {
  if (g_language.load(std::memory_order_relaxed) != MessageLanguage::Japanese) return english;
  return dgettext(kTextDomain, english);
}

void ReportProblem(const char* subject, const char* reasonFormat, ...) {
  va_list arguments;
  va_start(arguments, reasonFormat);
  WriteProblem(subject, reasonFormat, arguments);
  va_end(arguments);
}

void ReportProgramProblem(const char* reasonFormat, ...) {
  va_list arguments;
  va_start(arguments, reasonFormat);
  WriteProblem(nullptr, reasonFormat, arguments);
  va_end(arguments);
}

void SetConsoleEncoding(ConsoleEncoding encoding) {
  g_encoding.store(encoding, std::memory_order_relaxed);
  SetErrorFormatConverter(encoding == ConsoleEncoding::Unchanged ? nullptr : ErrorFormat);
  SetNameBytes(encoding == ConsoleEncoding::Unchanged ? NameBytes::Utf8 : NameBytes::JapaneseMultiByte);
}

ConsoleEncoding GetConsoleEncoding() { return g_encoding.load(std::memory_order_relaxed); }

void SelectLocaleConsoleEncoding() { SetConsoleEncoding(ConsoleEncodingFor(nl_langinfo(CODESET))); }

void MoveConsoleToStandardError() { g_toStandardError.store(true, std::memory_order_relaxed); }

void QuietenConsole() { g_quiet.store(true, std::memory_order_relaxed); }

void ConsolePrint(const char* formatUtf8, ...) {
  if (ThreadIsQuiet() || g_quiet.load(std::memory_order_relaxed)) return;
  va_list arguments;
  va_start(arguments, formatUtf8);
  Write(g_toStandardError.load(std::memory_order_relaxed) ? stderr : stdout, formatUtf8, arguments);
  va_end(arguments);
}

void ConsoleFailure(const char* formatUtf8, ...) {
  if (ThreadIsQuiet()) return;
  va_list arguments;
  va_start(arguments, formatUtf8);
  Write(g_toStandardError.load(std::memory_order_relaxed) ? stderr : stdout, formatUtf8, arguments);
  va_end(arguments);
}

void ConsoleWrite(const char* textUtf8) {
  if (ThreadIsQuiet() || TranscriptEnded(stdout)) return;
  errno = 0;
  if (g_encoding.load(std::memory_order_relaxed) == ConsoleEncoding::Unchanged || IsAscii(textUtf8)) {
    std::fputs(textUtf8, stdout);
  } else {
    std::fputs(LocalFormat(textUtf8).c_str(), stdout);
  }
  std::fflush(stdout);
  CheckTranscript(stdout);
}

bool TranscriptWriteFailed() {
  const int error = g_transcriptError.load();
  return error != 0 && error != EPIPE;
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
