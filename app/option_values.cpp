/*
 * Converts option text to numbers and back: times in milliseconds, shares in millionths, colours
 * packed with red in the low byte, and extensions to picture formats. ReadTime is the centre for
 * times: it tries a decimal with a unit or a percent sign, then falls back on ParseTime, whose
 * result ReadClockWithFraction may refine, and labels the form found. The format lookups go
 * through two tables joined by the format's display name. Nothing here keeps state between calls.
 */
#include "app/option_values.h"

#include <cstdio>
#include <cstring>

namespace {

// The ending NUL gives -1 too, so the digit loops stop at the end of a text without knowing its
// length.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// 3723004 gives 1:02:03:004. Hours are not cut at a day, and a negative time is written as
// 0:00:00:000.
std::string TimeText(int64_t ms) {
  if (ms < 0) ms = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld:%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

int32_t ParseTime(TextBuffer& text) {
  // The added colon closes the last field like the others, so once the colons become NULs each
  // field is a string of its own. "1:30" gives the fields 1 and 30, and (1 * 60 + 30) * 60 * 1000
  // is 5400000 ms.
  text.AppendChar(':');
  // Taken before the split, this bounds the loop below, which steps over NULs and could otherwise
  // run past the last field.
  const int32_t length = text.Length();
  text.ReplaceChar(':', '\0');
  uint32_t fields[4] = {0, 0, 0, 0};
  const char* const begin = text.c_str();
  const char* field = begin;
  for (int k = 0; k < 4 && field < begin + length && *field != '\0'; ++k) {
    fields[k] = static_cast<uint32_t>(TextToInt(field));
    while (*field != '\0') ++field;
    ++field;
  }
  // The sum is unsigned, so a huge hour count wraps instead of overflowing a signed integer, which
  // would be undefined.
  const uint32_t ms = ((fields[0] * 60u + fields[1]) * 60u + fields[2]) * 1000u + fields[3];
  return static_cast<int32_t>(ms);
}

int32_t ParseTime(const char* text) {
  TextBuffer copy;
  copy.Assign(text);
  return ParseTime(copy);
}

namespace {

// A decimal number, digits with an optional fraction: its whole part (wrapping modulo 2^64)
// and up to six digits of fraction, in millionths. Returns the text after it; null when the
// text does not begin with a digit or a fraction has no digits.
const char* ReadDecimal(const char* p, uint64_t& whole, uint64_t& millionths, bool& fraction) {
  whole = 0;
  millionths = 0;
  fraction = false;
  if (!IsDigit(*p)) return nullptr;
  for (; IsDigit(*p); ++p) whole = whole * 10 + static_cast<uint64_t>(*p - '0');
  if (*p != '.') return p;
  ++p;
  if (!IsDigit(*p)) return nullptr;
  fraction = true;
  // The first digit counts 100000 millionths, the next 10000; from the seventh on the scale is 0
  // and digits add nothing. ".25" gives 200000 + 50000.
  uint64_t scale = 100000;
  for (; IsDigit(*p); ++p, scale /= 10) millionths += static_cast<uint64_t>(*p - '0') * scale;
  return p;
}

// A time of a unit: the whole part and the fraction's millionths of it, in milliseconds.
int32_t UnitsToMs(uint64_t whole, uint64_t millionths, uint64_t unitMs) {
  // 1.5m is 1 * 60000 + 500000 * 60000 / 1000000, that is 90000 ms.
  return static_cast<int32_t>(static_cast<uint32_t>(whole * unitMs + millionths * unitMs / 1000000));
}

// h:m:s.f or m:s.f: whole fields, the last with a fraction. False for other texts.
bool ReadClockWithFraction(const char* text, int32_t& ms) {
  uint64_t seconds = 0;
  const char* p = text;
  for (int count = 1; count <= 3; ++count) {
    uint64_t whole = 0;
    uint64_t millionths = 0;
    bool fraction = false;
    const char* after = ReadDecimal(p, whole, millionths, fraction);
    if (after == nullptr) return false;
    // "1:02.5" goes from 1 to 62 seconds here, and its 500000 millionths make it 62500 ms.
    seconds = seconds * 60 + whole;
    if (fraction) {
      // The fraction must end the text, and a lone "1.5" is refused because a bare number counts
      // as hours. A false return leaves ms untouched, so ReadTime keeps what ParseTime gave.
      if (*after != '\0' || count < 2) return false;
      ms = UnitsToMs(seconds, millionths, 1000);
      return true;
    }
    if (*after != ':') return false;
    p = after + 1;
  }
  return false;
}

}  // namespace

TimeValue ReadTime(const char* text) {
  TimeValue value;
  uint64_t whole = 0;
  uint64_t millionths = 0;
  bool fraction = false;
  const char* rest = ReadDecimal(text, whole, millionths, fraction);
  if (rest != nullptr && *rest != ':') {
    static constexpr struct {
      const char* unit;
      uint64_t ms;
    } kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"min", 60000}, {"h", 3600000}};
    for (const auto& unit : kUnits) {
      // The whole remainder is compared, so "m" is not mistaken for the start of "ms" or "min".
      // Units match in lower case only.
      if (std::strcmp(rest, unit.unit) == 0) {
        value.ms = UnitsToMs(whole, millionths, unit.ms);
        value.form = TimeForm::WithUnit;
        return value;
      }
    }
    if (std::strcmp(rest, "%") == 0 && whole <= 1000) {
      // 12.5% is 12 * 10000 + 500000 / 100, that is 125000. The bound on whole keeps the result
      // within int32_t; a greater percentage falls through and ends as NotATime.
      value.share = static_cast<int32_t>(whole * 10000 + millionths / 100);
      value.form = TimeForm::Share;
      return value;
    }
  }
  // Even a text that is no time gets a value here, so the caller can tell the user what is used. A
  // bare "1.5" is read as 1 hour, since the field's reading stops at the point.
  value.ms = ParseTime(text);
  if (rest != nullptr && *rest == '\0') {
    value.form = TimeForm::Bare;
  } else if (ReadClockWithFraction(text, value.ms) || IsWholeTime(text)) {
    value.form = TimeForm::Clock;
  }
  return value;
}

int64_t ShareOf(int64_t length, int32_t millionths) {
  // The -1 that marks a time as no share gives 0 here.
  if (length <= 0 || millionths <= 0) return 0;
  // The product is formed in 128 bits because a long length in fine units times the millionths
  // could exceed 64.
  return static_cast<int64_t>(static_cast<__int128>(length) * millionths / 1000000);
}

uint32_t ReadHexColour(const char* text) {
  bool negative = false;
  const char* p = SkipNumberLead(text, negative);
  // The prefix is skipped only when a digit follows; otherwise its 0 is read as the number.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  if (HexDigit(*p) < 0) return 0;  // no number: black
  uint32_t v = 0;
  for (; HexDigit(*p) >= 0; ++p) v = (v << 4) | static_cast<uint32_t>(HexDigit(*p));
  if (negative) v = 0u - v;
  const uint32_t red = (v >> 16) & 0xFF;
  const uint32_t green = (v >> 8) & 0xFF;
  const uint32_t blue = v & 0xFF;
  // Red and blue change places: "ff8000" is stored as 0x0080ff. ColourText swaps them back.
  return red | green << 8 | blue << 16;
}

bool IsWholeNumber(const char* text, bool percent) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(*p)) return false;
  while (IsDigit(*p)) ++p;
  if (percent && *p == '*') ++p;
  return *p == '\0';
}

bool IsWholeTime(const char* text) {
  int fields = 0;
  const char* p = text;
  for (;;) {
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
    ++fields;
    if (*p == '\0') return fields <= 4;
    if (*p != ':') return false;
    ++p;
  }
}

bool StartsWithHexNumber(const char* text) {
  bool negative = false;
  const char* p = SkipNumberLead(text, negative);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  // The lead is skipped exactly as in ReadHexColour, so true means that function finds digits to
  // read.
  return HexDigit(*p) >= 0;
}

bool IsWholeHexColour(const char* text) {
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (HexDigit(*p) < 0) return false;
  while (HexDigit(*p) >= 0) ++p;
  return *p == '\0';
}

std::string ColourText(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%06x",
                static_cast<unsigned>(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF)));
  return text;
}

namespace {

// Each format written, with its file extension and the name it is known by; JPEG first, for a
// value that names none of them.
struct FormatNames {
  OutputFormat format;
  const char* extension;
  const char* name;
};
constexpr FormatNames kFormatNames[] = {{OutputFormat::Jpeg, "jpg", "JPEG"},
                                        {OutputFormat::Png, "png", "PNG"},
                                        {OutputFormat::Bmp, "bmp", "BMP"},
                                        {OutputFormat::Webp, "webp", "WebP"}};

const FormatNames& NamesOf(OutputFormat format) {
  for (const FormatNames& names : kFormatNames) {
    if (names.format == format) return names;
  }
  return kFormatNames[0];
}

}  // namespace

const char* ExtensionOf(OutputFormat format) { return NamesOf(format).extension; }

const char* FormatName(OutputFormat format) { return NamesOf(format).name; }

std::string FileExtension(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  // A name that only starts with a dot, such as ".png", has no extension, and a dot in a folder's
  // name was left out with the path.
  if (dot == nullptr || dot == name) return {};
  std::string extension = dot + 1;
  for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return extension;
}

// The extension must be in lower case, as FileExtension gives it. Formats that are not written are
// listed too, so that a sheet named x.gif can be warned about.
std::string FormatNamedBy(const std::string& extension) {
  static constexpr const char* kNames[][2] = {
      {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"jpe", "JPEG"}, {"jfif", "JPEG"}, {"png", "PNG"},
      {"bmp", "BMP"},  {"dib", "BMP"},   {"gif", "GIF"},  {"webp", "WebP"}, {"tif", "TIFF"},
      {"tiff", "TIFF"}, {"avif", "AVIF"}, {"heic", "HEIC"}, {"jxl", "JPEG XL"}, {"jp2", "JPEG 2000"},
      {"ppm", "PPM"},  {"pgm", "PGM"},   {"pnm", "PNM"},  {"tga", "TGA"},   {"ico", "ICO"},
  };
  for (const auto& entry : kNames) {
    if (extension == entry[0]) return entry[1];
  }
  return {};
}

std::optional<OutputFormat> WrittenFormatNamedBy(const std::string& extension) {
  const std::string named = FormatNamedBy(extension);
  for (const OutputFormat format : kWrittenFormats) {
    // Names are compared, so both tables must spell a written format alike. "jpeg" gives "JPEG"
    // and so Jpeg; "gif" matches none.
    if (!named.empty() && named == FormatName(format)) return format;
  }
  return std::nullopt;
}
