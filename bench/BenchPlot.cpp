// The Windows results plot of a long dynamics run: the plot made from the rows the engine hands
// the display (copied in, the axes' ranges found), and drawn with GDI at the window's size, each
// curve thinned to the pixel columns on the way.
#include "bench/SwingResults.h"
#include "platform/backends/win32/Win32Plot.h"
#include "platform/win32/Win32.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_PlotOf(benchmark::State& state) {
    const TDisplayResults results = SwingResults(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(PlotOf(results));
}
BENCHMARK(BM_PlotOf)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DrawPlot(benchmark::State& state) {
    const TPlot plot = PlotOf(SwingResults(state.range(0)));
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 760, 420);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (auto _ : state) {
        DrawPlot(memory, RECT{0, 0, 760, 420}, plot);
        GdiFlush();
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}
BENCHMARK(BM_DrawPlot)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
