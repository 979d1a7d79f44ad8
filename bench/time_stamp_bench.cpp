// Cost of time stamps on a contact sheet: one run's set-up, stamping every cell of a 5 x 3 sheet
// of 576 x 324 cells, and clearing that sheet once for scale.
#include <benchmark/benchmark.h>

#include "imaging/time_stamp.h"

namespace {

constexpr int32_t kColumns = 5, kRows = 3, kCellWidth = 576, kCellHeight = 324;
const char* const kFace = "ＭＳ Ｐゴシック";

bool MakeSheet(Surface& sheet) {
  return sheet.Create(kColumns * kCellWidth, kRows * kCellHeight, 24, nullptr);
}

void StampSheet(MemoryDC& dc, Surface& sheet, int64_t first) {
  int64_t position = first;
  for (int32_t row = 0; row < kRows; ++row) {
    for (int32_t column = 0; column < kColumns; ++column) {
      DrawTimeStamp(dc, sheet, position, column * kCellWidth, row * kCellHeight, kCellWidth,
                    kCellHeight);
      position += 1234567890;
    }
  }
}

// Font lookup, face opening, context set-up and the first stamp, which renders the glyphs.
void BM_SetUp(benchmark::State& state) {
  Surface sheet;
  if (!MakeSheet(sheet)) {
    state.SkipWithError("no sheet");
    return;
  }
  const auto points = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    FontHandle font;
    if (font.Create(FontHandle::HeightForPoints(points), 400, 1, kFace) == 0) {
      state.SkipWithError("no font");
      return;
    }
    MemoryDC dc;
    dc.Create();
    FontHandle* previous = dc.Select(&font);
    dc.SetTextColour(0xFFFFFF);
    dc.SetBackColour(0x000000);
    DrawTimeStamp(dc, sheet, 37230450000, 0, 0, kCellWidth, kCellHeight);
    dc.Select(previous);
  }
}
BENCHMARK(BM_SetUp)->Arg(9)->Arg(24)->Unit(benchmark::kMicrosecond);

// 15 stamps with a font set up once; points 0 stands for the built-in font.
void BM_StampSheet(benchmark::State& state) {
  Surface sheet;
  if (!MakeSheet(sheet)) {
    state.SkipWithError("no sheet");
    return;
  }
  const auto points = static_cast<int32_t>(state.range(0));
  FontHandle font;
  MemoryDC dc;
  dc.Create();
  if (points > 0) {
    if (font.Create(FontHandle::HeightForPoints(points), 400, 1, kFace) == 0) {
      state.SkipWithError("no font");
      return;
    }
    dc.Select(&font);
  }
  dc.SetTextColour(0xFFFFFF);
  dc.SetBackColour(0x000000);
  StampSheet(dc, sheet, 0);  // fills the glyph cache
  for (auto _ : state) {
    StampSheet(dc, sheet, 37230450000);
    benchmark::DoNotOptimize(sheet.bits());
    benchmark::ClobberMemory();
  }
  dc.Select(nullptr);
}
BENCHMARK(BM_StampSheet)->Arg(9)->Arg(24)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_StampSheetTransparent(benchmark::State& state) {
  Surface sheet;
  FontHandle font;
  if (!MakeSheet(sheet) || font.Create(FontHandle::HeightForPoints(9), 400, 1, kFace) == 0) {
    state.SkipWithError("no sheet or font");
    return;
  }
  MemoryDC dc;
  dc.Create();
  dc.Select(&font);
  dc.SetTextColour(0xFFFFFF);
  dc.SetTransparent(1);
  StampSheet(dc, sheet, 0);
  for (auto _ : state) {
    StampSheet(dc, sheet, 37230450000);
    benchmark::DoNotOptimize(sheet.bits());
    benchmark::ClobberMemory();
  }
  dc.Select(nullptr);
}
BENCHMARK(BM_StampSheetTransparent)->Unit(benchmark::kMicrosecond);

// For scale: one pass over the sheet's memory.
void BM_ClearSheet(benchmark::State& state) {
  Surface sheet;
  if (!MakeSheet(sheet)) {
    state.SkipWithError("no sheet");
    return;
  }
  for (auto _ : state) {
    sheet.Clear();
    benchmark::DoNotOptimize(sheet.bits());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClearSheet)->Unit(benchmark::kMicrosecond);

}  // namespace
