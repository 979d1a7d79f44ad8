/*
 * Holds a byte text in a single heap block and derives the path operations from a few primitives.
 * The length is not stored but measured up to the first NUL, while the capacity counts text bytes
 * without the terminator. Operations that may lengthen the text call Reserve first, which replaces
 * the block through Grow, so pointers into the old block do not survive them. Searches advance
 * through Step under one process-wide stepping mode, and the path operations rest on FindLast.
 */
#include "app/text_buffer.h"

#include <langinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Relaxed access is enough because no other data is published through this value.
std::atomic<CharacterStepping> g_stepping{CharacterStepping::Bytes};

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  // Equal only if both ended together: "SJIS" against "SJIS2" compares NUL with '2' here.
  return *a == *b;
}

// Lengths that do not fit the buffer's signed 32-bit sizes are refused rather than truncated.
bool LengthOf(const char* text, int32_t& length) {
  const size_t n = std::strlen(text);
  // The margin of one lets n + 1, the size with its NUL, still fit in int32_t.
  if (n > INT32_MAX - 1) return false;
  length = static_cast<int32_t>(n);
  return true;
}

int32_t ConstructionCapacity(int32_t hint) {
  if (hint < 64) return 63;
  if (hint < 128) return 127;
  if (hint < 256) return 255;
  if (hint < 512) return 511;
  return hint;
}

// Above 2047 there is no headroom: a full text of 3000 bytes that takes one more grows to exactly
// 3001.
int32_t GrowthCapacity(int32_t wanted) {
  if (wanted < 128) return 127;
  if (wanted < 256) return 255;
  if (wanted < 512) return 511;
  if (wanted < 1024) return 1023;
  if (wanted < 2048) return 2047;
  return wanted;
}

}  // namespace

void SetCharacterStepping(CharacterStepping stepping) { g_stepping.store(stepping, std::memory_order_relaxed); }

CharacterStepping GetCharacterStepping() { return g_stepping.load(std::memory_order_relaxed); }

CharacterStepping SteppingForCodeset(const char* codeset) {
  if (codeset == nullptr) return CharacterStepping::Bytes;
  for (const char* name : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J"}) {
    if (SameNoCase(codeset, name)) return CharacterStepping::ShiftJis;
  }
  return CharacterStepping::Bytes;
}

void SelectLocaleCharacterStepping() { SetCharacterStepping(SteppingForCodeset(nl_langinfo(CODESET))); }

const char* SkipNumberLead(const char* text, bool& negative) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  negative = false;
  // One sign at most is taken, so "+-5" stops at the '-' and TextToInt gives 0.
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  return p;
}

int32_t TextToInt(const char* text) {
  bool negative = false;
  const char* p = SkipNumberLead(text, negative);
  // Unsigned arithmetic makes the wrap well defined: "4294967297" gives 1, and "-2147483648" comes
  // out exact.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

TextBuffer::TextBuffer() : TextBuffer(0) {}

TextBuffer::TextBuffer(int32_t sizeHint) {
  const int32_t capacity = ConstructionCapacity(sizeHint);
  if (block_.Allocate(static_cast<size_t>(capacity) + 1, false) == nullptr) return;
  capacity_ = capacity;
  data()[0] = '\0';
  data()[capacity] = '\0';
}

void TextBuffer::Release() {
  block_.Free();
  capacity_ = 0;
}

// The new block is filled before the swap, so a failed allocation leaves the text as it was. The
// capacity must be at least Length().
bool TextBuffer::Grow(int32_t capacity) {
  HeapBlock grown;
  char* block = reinterpret_cast<char*>(grown.Allocate(static_cast<size_t>(capacity) + 1, false));
  if (block == nullptr) return false;
  block[capacity] = '\0';
  if (data() != nullptr) {
    // Only the text up to the first NUL moves; fields that ReplaceChar split off behind it are not
    // carried over.
    std::memcpy(block, data(), static_cast<size_t>(Length()) + 1);
  } else {
    block[0] = '\0';
  }
  block_.Swap(grown);  // the old block goes with grown
  capacity_ = capacity;
  return true;
}

bool TextBuffer::Reserve(int32_t wanted) {
  if (data() == nullptr) return Grow(ConstructionCapacity(wanted));
  if (capacity_ >= wanted) return true;
  return Grow(GrowthCapacity(wanted));
}

void TextBuffer::Assign(const char* text) {
  int32_t n = 0;
  if (!LengthOf(text, n)) return;
  // A piece of the own text already fits, so nothing grows; the ranges may overlap, hence memmove.
  // Assigning from offset 3 of "abcdef" shifts "def" and its NUL to the front.
  if (data() != nullptr && text >= data() && text <= data() + capacity_) {
    std::memmove(data(), text, static_cast<size_t>(n) + 1);  // a piece of this very text
    return;
  }
  if (!Reserve(n)) return;
  std::memcpy(data(), text, static_cast<size_t>(n) + 1);
}

void TextBuffer::Append(const char* text) {
  int32_t n = 0;
  if (!LengthOf(text, n)) return;
  const int32_t k = Length();
  // Keeps k + n from overflowing, with room left for the NUL.
  if (n > INT32_MAX - 1 - k) return;
  // The text may be (a piece of) this very buffer, whose block a growth replaces.
  const bool inside = data() != nullptr && text >= data() && text <= data() + capacity_;
  const ptrdiff_t offset = inside ? text - data() : 0;
  if (!Reserve(k + n)) return;
  if (inside) text = data() + offset;
  // The NUL is written separately, since appending the buffer to itself overwrites the old one at
  // k: "abc" copies three bytes to index 3 and ends at 6.
  std::memmove(data() + k, text, static_cast<size_t>(n));
  data()[k + n] = '\0';
}

void TextBuffer::AppendChar(char c) {
  const int32_t k = Length();
  if (k > INT32_MAX - 2 || !Reserve(k + 1)) return;
  data()[k] = c;
  data()[k + 1] = '\0';
}

// Bounded by the capacity, not the length, so fields behind a NUL set by ReplaceChar stay
// readable.
char TextBuffer::CharAt(int32_t index) const {
  if (data() == nullptr || index < 0 || index > capacity_) return '\0';
  return data()[index];
}

int32_t TextBuffer::Length() const {
  return data() == nullptr ? 0 : static_cast<int32_t>(std::strlen(data()));
}

void TextBuffer::Substring(TextBuffer& destination, int32_t position, int32_t count) const {
  const int32_t length = Length();
  // A position outside the text becomes its end and yields an empty result. In "abcdef", position
  // 4 with count 10 is cut to the 2 bytes "ef".
  if (position < 0 || position > length) position = length;
  const int32_t rest = length - position;
  if (count < 0 || count > rest) count = rest;
  if (&destination == this) {
    if (data() == nullptr) return;
    std::memmove(data(), data() + position, static_cast<size_t>(count));
    data()[count] = '\0';
    return;
  }
  if (!destination.Reserve(count)) return;
  // c_str() covers a source without a block: count is then 0 and nothing is copied.
  std::memcpy(destination.data(), c_str() + position, static_cast<size_t>(count));
  destination.data()[count] = '\0';
}

int TextBuffer::Compare(const char* text) const { return std::strcmp(c_str(), text); }

int TextBuffer::CompareNoCase(const char* text) const {
  const char* a = c_str();
  for (;; ++a, ++text) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII.
    const auto x = static_cast<unsigned char>(FoldAscii(*a));
    const auto y = static_cast<unsigned char>(FoldAscii(*text));
    if (x != y || x == 0) return x - y;
  }
}

// The index of the next character; never past the terminator.
int32_t TextBuffer::Step(int32_t index) const {
  // In Shift-JIS the bytes 0x83 0x5C are passed as one character, so the 0x5C does not match a
  // backslash. A lead byte right before the NUL advances by one only.
  if (GetCharacterStepping() == CharacterStepping::ShiftJis &&
      IsShiftJisLead(static_cast<unsigned char>(data()[index])) && data()[index + 1] != '\0') {
    return index + 2;
  }
  return index + 1;
}

int32_t TextBuffer::Find(int32_t position, char c) const {
  if (data() == nullptr || position < 0 || position > Length()) return -1;
  for (int32_t i = position; data()[i] != '\0'; i = Step(i)) {
    if (data()[i] == c) return i;
  }
  return -1;
}

int32_t TextBuffer::FindLast(char c) const {
  if (data() == nullptr) return -1;
  int32_t found = -1;
  // Walks from the front because a byte seen from behind could be either a character or a trail
  // byte.
  for (int32_t i = 0; data()[i] != '\0'; i = Step(i)) {
    if (data()[i] == c) found = i;
  }
  return found;
}

void TextBuffer::ReplaceChar(char from, char to) {
  if (data() == nullptr || from == '\0') return;
  // The end is fixed first: replacing by NUL must not shorten the walk.
  const int32_t length = Length();
  for (int32_t i = 0; i < length;) {
    if (data()[i] == from) {
      data()[i] = to;
      // Step would judge the byte just written, and a replacement in the lead range would take the
      // next character with it.
      ++i;
    } else {
      i = Step(i);
    }
  }
}

int32_t TextBuffer::SeparatorIndex() const {
  const int32_t backslash = FindLast('\\');
  // In "a\b/c" the result is 1, so the file name is "b/c".
  return backslash >= 0 ? backslash : FindLast('/');
}

void TextBuffer::FileName(TextBuffer& destination) const {
  // Without a separator the index is -1, so the copy starts at 0.
  Substring(destination, SeparatorIndex() + 1, -1);
}

void TextBuffer::Directory() {
  if (data() == nullptr) return;
  const int32_t separator = SeparatorIndex();
  data()[separator >= 0 ? separator : 0] = '\0';
}

void TextBuffer::BaseName(TextBuffer& destination) const {
  const int32_t start = SeparatorIndex() + 1;
  const int32_t dot = FindLast('.');
  // A dot before the file name belongs to a directory: "a.b/c" has start 4 and dot 1, so the end
  // is the length 5 and the result "c".
  const int32_t end = dot >= start ? dot : Length();
  Substring(destination, start, end - start);
}

void TextBuffer::ReplaceExtension(const char* extension) {
  const int32_t dot = FindLast('.');
  if (dot < 0) return;
  int32_t n = 0;
  // Room is reserved before the cut, so a failure keeps the old extension and the Append below
  // needs no growth.
  if (!LengthOf(extension, n) || n > INT32_MAX - 2 - dot || !Reserve(dot + 1 + n)) return;
  data()[dot + 1] = '\0';
  Append(extension);
}
