// A growable, NUL-terminated narrow-character text that owns its heap block, with the path
// operations the output names are built from.
//
// Lengths, indices and counts are bytes. Searches step through the text character by character
// in the narrow encoding in force (see CharacterStepping), so the trail byte of a double-byte
// character is never taken for a separator.
#pragma once

#include <cstdint>

#include "imaging/heap_block.h"

// How searches step from one character to the next. ShiftJis treats 0x81-0x9F and 0xE0-0xFC as
// lead bytes that take the next byte with them; Bytes steps one byte at a time, which gives the
// right results for UTF-8 and single-byte sets since no byte of a multi-byte UTF-8 character is
// ASCII.
enum class CharacterStepping { Bytes, ShiftJis };

void SetCharacterStepping(CharacterStepping stepping);
CharacterStepping GetCharacterStepping();
// The stepping for a locale codeset name as nl_langinfo(CODESET) gives it (case ignored):
// SHIFT_JIS, SJIS, CP932 and WINDOWS-31J step as Shift-JIS, anything else byte-wise.
CharacterStepping SteppingForCodeset(const char* codeset);
// Adopts the stepping of the current locale's codeset; called once after setlocale.
void SelectLocaleCharacterStepping();

// The decimal number at the start of text by the atoi rules: leading white space, an optional
// sign, digits up to the first non-digit; 0 without digits. The value wraps modulo 2^32 instead of
// overflowing.
// Skips the white space and the optional sign that lead a number, as the standard conversions
// do; negative tells whether the sign was '-'. Returns where the digits begin.
const char* SkipNumberLead(const char* text, bool& negative);

int32_t TextToInt(const char* text);

class TextBuffer {
 public:
  TextBuffer();  // capacity 63
  // Capacity 63, 127, 255 or 511 for hints below 64, 128, 256 or 512, the hint itself above.
  explicit TextBuffer(int32_t sizeHint);
  ~TextBuffer() { Release(); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Ensures room for a text of wanted bytes, growing to 127, 255, 511, 1023 or 2047 bytes for
  // wants below 128, 256, 512, 1024 or 2048, and to the want itself above. The text is kept. A
  // buffer without a block gets a fresh one by the construction classes. Returns false, changing
  // nothing, when the memory cannot be had; the text operations then leave the text unchanged.
  bool Reserve(int32_t wanted);
  void Release();

  void Assign(const char* text);
  void Append(const char* text);
  void AppendChar(char c);
  // The byte at index for 0 <= index <= capacity, 0 for any other index.
  char CharAt(int32_t index) const;
  int32_t Length() const;
  // Copies count bytes from position (count -1 or past the end: the rest) into destination.
  // Needs 0 <= position <= Length(); counts bytes, not characters.
  void Substring(TextBuffer& destination, int32_t position, int32_t count) const;
  bool IsEmpty() const { return data() == nullptr || data()[0] == '\0'; }
  // Zero when equal; otherwise the sign gives the byte order. CompareNoCase folds ASCII letters.
  int Compare(const char* text) const;
  int CompareNoCase(const char* text) const;
  // Index of the first character equal to c at or after position (a character boundary), or -1.
  int32_t Find(int32_t position, char c) const;
  // Index of the last character equal to c, or -1.
  int32_t FindLast(char c) const;
  // Every character equal to from becomes to; with to NUL this splits the text into fields.
  void ReplaceChar(char from, char to);
  int32_t ToInt() const { return TextToInt(c_str()); }

  // Path operations. The separator is the last '\'; only a text without any '\' uses the last '/'.
  // The text after the separator, or the whole text without one.
  void FileName(TextBuffer& destination) const;
  // In place: cut at the separator; empty without one.
  void Directory();
  // The file name without the part from its last '.'.
  void BaseName(TextBuffer& destination) const;
  // In place: what follows the last '.' of the whole text becomes extension (no dot); a text
  // without '.' is kept. The last '.' may lie in a directory name: callers check that first.
  void ReplaceExtension(const char* extension);
  // Index of the path separator by the rule above, or -1.
  int32_t SeparatorIndex() const;

  const char* c_str() const { return data() != nullptr ? data() : ""; }
  int32_t capacity() const { return capacity_; }

 private:
  // Makes a block of capacity + 1 bytes holding the current text; false when it cannot be had.
  bool Grow(int32_t capacity);
  int32_t Step(int32_t index) const;

  // The text and its NUL; null before the first block.
  char* data() const { return reinterpret_cast<char*>(block_.Address()); }

  HeapBlock block_;
  int32_t capacity_ = 0;
};
