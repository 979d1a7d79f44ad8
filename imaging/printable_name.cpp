#include "imaging/printable_name.h"

#include <atomic>

namespace {

std::atomic<NameBytes> g_rule{NameBytes::Utf8};

// The length of the well-formed UTF-8 sequence at s[0], or 0 when there is none (a stray
// continuation byte, an overlong or truncated sequence, a surrogate, past U+10FFFF).
size_t Utf8Length(std::string_view s, char32_t& c) {
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t length = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// Appends the escape of an ASCII control character, DEL or a backslash; false for any other byte.
bool AppendAsciiEscape(std::string& out, unsigned char byte) {
  static constexpr char kLetters[] = "\0\0\0\0\0\0\0abtnvfr";
  if (byte == '\\') {
    out += "\\\\";
  } else if (byte == 0x1B) {
    out += "\\e";
  } else if (byte >= 7 && byte <= 13) {
    out += '\\';
    out += kLetters[byte];
  } else if (byte < 0x20 || byte == 0x7F) {
    AppendHex(out, byte);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void SetNameBytes(NameBytes rule) { g_rule.store(rule, std::memory_order_relaxed); }

NameBytes GetNameBytes() { return g_rule.load(std::memory_order_relaxed); }

std::string PrintableName(std::string_view name, NameBytes rule) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (AppendAsciiEscape(out, byte)) {
      ++i;
    } else if (byte < 0x80 || rule == NameBytes::JapaneseMultiByte) {
      out += static_cast<char>(byte);
      ++i;
    } else {
      char32_t c = 0;
      const size_t length = Utf8Length(name.substr(i), c);
      if (length == 0 || c <= 0x9F) {
        // Not UTF-8, or a C1 control: every byte of it is shown by its value.
        for (size_t k = 0; k < (length == 0 ? 1 : length); ++k) {
          AppendHex(out, static_cast<unsigned char>(name[i + k]));
        }
        i += length == 0 ? 1 : length;
      } else {
        out.append(name, i, length);
        i += length;
      }
    }
  }
  return out;
}
