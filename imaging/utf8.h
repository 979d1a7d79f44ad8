// Stepping through UTF-8 text one character at a time.
#pragma once

#include <cstddef>

// The length of the well-formed UTF-8 sequence at s, of which available bytes may be read, and
// its code point in c; 0 when there is none there: a stray continuation byte, an overlong or
// truncated sequence, a surrogate, past U+10FFFF. Reading stops at the first byte that is not
// a continuation, so a NUL ends it.
inline size_t Utf8SequenceAt(const unsigned char* s, size_t available, char32_t& c) {
  const unsigned char lead = s[0];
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
  if (available < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// Reads the character at p and moves p past it. A byte that does not start a well-formed
// sequence (a stray continuation byte, an overlong or truncated sequence, a surrogate) is taken
// as the code point of its own value, so text in a single-byte encoding still draws something.
// p must not point at the terminating NUL.
inline char32_t NextCodePoint(const char*& p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  char32_t c = 0;
  const size_t length = Utf8SequenceAt(s, 4, c);
  if (length == 0) {
    ++p;
    return s[0];
  }
  p += length;
  return c;
}
