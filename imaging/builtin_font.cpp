/*
 * Maps a character to a small bitmap held in constant tables: the ten digits, colon, point, minus,
 * slash and space. The lookup indexes the digit table directly and picks the others by a switch,
 * and gives null for anything else. The pointers it returns refer to storage that lasts for the
 * whole program, so callers never free them.
 */
#include "imaging/builtin_font.h"

namespace {

// Each row is written as 5 columns of binary, the leftmost pixel in bit 4; a narrow glyph uses
// the leftmost columns.
constexpr BuiltinGlyph kDigits[10] = {
    {5, {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},  // 0
    {5, {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},  // 1
    {5, {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},  // 2
    {5, {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},  // 3
    {5, {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},  // 4
    {5, {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},  // 5
    {5, {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},  // 6
    {5, {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},  // 7
    {5, {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},  // 8
    {5, {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},  // 9
};
// Two columns wide, so only bits 4 and 3 are used.
constexpr BuiltinGlyph kColon = {2,
                                 {0b00000, 0b11000, 0b11000, 0b00000, 0b11000, 0b11000, 0b00000}};
constexpr BuiltinGlyph kPoint = {2,
                                 {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b11000, 0b11000}};
constexpr BuiltinGlyph kMinus = {5,
                                 {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}};
constexpr BuiltinGlyph kSlash = {5,
                                 {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000}};
// No pixels, but still a glyph: its width of 3 moves the pen 4 columns.
constexpr BuiltinGlyph kSpace = {3, {0, 0, 0, 0, 0, 0, 0}};

}  // namespace

const BuiltinGlyph* FindBuiltinGlyph(unsigned char c) {
  // Relies on the table being in digit order: '7' gives index 7.
  if (c >= '0' && c <= '9') return &kDigits[c - '0'];
  switch (c) {
    case ':':
      return &kColon;
    case '.':
      return &kPoint;
    case '-':
      return &kMinus;
    case '/':
      return &kSlash;
    case ' ':
      return &kSpace;
    default:
      return nullptr;
  }
}
