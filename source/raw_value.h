// Reading the enumeration fields of FFmpeg's structures, which come from files.
#pragma once

#include <cstring>

// The value of an enumeration field as the file set it. A damaged file can put a number there
// that names no enumerator, which C++ must not load as the enumeration type.
template <typename Enum>
int RawValue(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}
