// The Windows results plot of a long dynamics run: the plot made from the rows the engine hands
// the display (copied in, the axes' ranges found), and drawn with GDI at the window's size, each
// curve thinned to the pixel columns on the way.
#include "platform/backends/win32/Win32Plot.h"
#include "platform/win32/Win32.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

// A damped swing of n rows over [0, 50], as a dynamics run reports it.
TDisplayResults Swing(int64_t n) {
    TDisplayResults results;
    results.xLabel = "time";
    TDisplaySeries x{"displacement", {}, {}, false, ""}, v{"velocity", {}, {}, false, ""},
        f{"spring force", {}, {}, true, ""};
    for (int64_t i = 0; i < n; ++i) {
        const double t = 50.0 * static_cast<double>(i) / static_cast<double>(n - 1);
        const double d = 0.2 - 0.2 * std::exp(-0.05 * t) * std::cos(5.0 * t);
        for (auto [s, value] :
             {std::pair{&x, d}, std::pair{&v, std::exp(-0.05 * t) * std::sin(5.0 * t)},
              std::pair{&f, 50.0 * d}}) {
            s->x.push_back(t);
            s->y.push_back(value);
        }
    }
    results.series = {x, v, f};
    return results;
}

void BM_PlotOf(benchmark::State& state) {
    const TDisplayResults results = Swing(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(PlotOf(results));
}
BENCHMARK(BM_PlotOf)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DrawPlot(benchmark::State& state) {
    const TPlot plot = PlotOf(Swing(state.range(0)));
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
