/*
 * Builds the text to show in one pass over the name's bytes. ASCII controls and backslashes are
 * escaped first, under either rule; other bytes are copied, or under the UTF-8 rule decoded as a
 * sequence first. The rule in force is one process-wide atomic, but PrintableName works from its
 * argument, so a change midway cannot mix two rules in one text.
 */
#include "imaging/printable_name.h"

#include <atomic>

#include "imaging/utf8.h"

namespace {

std::atomic<NameBytes> g_rule{NameBytes::Utf8};

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// Appends the escape of an ASCII control character, DEL or a backslash; false for any other byte.
bool AppendAsciiEscape(std::string& out, unsigned char byte) {
  // Indexed by the byte itself: seven fillers put a at 7 and r at 13, so 0x0A gives n.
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

// Relaxed order is enough, as no other data is published along with the rule.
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
      const size_t length =
          Utf8SequenceAt(reinterpret_cast<const unsigned char*>(name.data() + i), name.size() - i, c);
      // U+009B, stored as C2 9B, comes out as \xc2\x9b. A length of 0 still uses up one byte, so
      // the loop moves on.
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
