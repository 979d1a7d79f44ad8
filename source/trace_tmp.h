/*
 * Prints formatted trace lines to stderr while FS_TRACE is set, stamped with milliseconds since
 * the first TraceNow call and a shortened thread id.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
inline double TraceNow() {
  static const auto t0 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
#define TRACE(...) do { if (getenv("FS_TRACE")) { char b_[256]; snprintf(b_, sizeof b_, __VA_ARGS__); fprintf(stderr, "T %8.1f %lx %s\n", TraceNow(), (unsigned long)pthread_self() & 0xffff, b_); } } while (0)
