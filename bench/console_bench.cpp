// What a console message costs before it reaches the stream: plain formatting against the
// console's formatting, unchanged and with the format converted to Shift-JIS.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/console.h"

namespace {

void PlainFormat(benchmark::State& state) {
  char buffer[512];
  for (auto _ : state) {
    const int n = std::snprintf(buffer, sizeof buffer, "%s が存在しません\n", "clip.avi");
    benchmark::DoNotOptimize(n);
  }
}

void ConsoleFormat(benchmark::State& state, ConsoleEncoding encoding) {
  SetConsoleEncoding(encoding);
  for (auto _ : state) benchmark::DoNotOptimize(ConsoleText("%s が存在しません\n", "clip.avi"));
  SetConsoleEncoding(ConsoleEncoding::Unchanged);
}

void ConsoleMark(benchmark::State& state, ConsoleEncoding encoding) {
  SetConsoleEncoding(encoding);
  for (auto _ : state) benchmark::DoNotOptimize(ConsoleText("*"));
  SetConsoleEncoding(ConsoleEncoding::Unchanged);
}

}  // namespace

BENCHMARK(PlainFormat);
BENCHMARK_CAPTURE(ConsoleFormat, Unchanged, ConsoleEncoding::Unchanged);
BENCHMARK_CAPTURE(ConsoleFormat, ShiftJis, ConsoleEncoding::ShiftJis);
BENCHMARK_CAPTURE(ConsoleMark, Unchanged, ConsoleEncoding::Unchanged);
BENCHMARK_CAPTURE(ConsoleMark, ShiftJis, ConsoleEncoding::ShiftJis);
