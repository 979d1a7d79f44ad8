// Media time: the unit of every video position, a signed 64-bit count of 100-nanosecond units.
// Time stamps come from files and may be anything, so the arithmetic here saturates instead of
// overflowing.
#pragma once

#include <cstdint>

inline constexpr int64_t kMediaTimePerSecond = 10000000;
inline constexpr int64_t kMediaTimePerMillisecond = 10000;

// a + b, held to the int64_t range.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// a - b, held to the int64_t range.
inline int64_t SaturatingSubtract(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT64_MAX : INT64_MIN;
  return difference;
}
