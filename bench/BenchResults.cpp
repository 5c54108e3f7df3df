// The results window of a long dynamics run, from the display's call to its first picture on
// the screen: the rows copied in, each curve thinned to the chart's pixel columns, the chart
// laid out and painted (Qt's offscreen platform). A zoom thins again from every row.
#include "bench/SwingResults.h"
#include "platform/backends/qt/QtDisplay.h"
#include "platform/backends/qt/QtResults.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

QtDisplay& TheDisplay() {
    static int argc = 1;
    static char name[] = "bench_results";
    static char* argv[] = {name, nullptr};
    static QtDisplay* s_pDisplay = new QtDisplay(argc, argv);
    return *s_pDisplay;
}

void BM_OpenResultsWindow(benchmark::State& state) {
    const TDisplayResults results = SwingResults(state.range(0));
    for (auto _ : state) {
        TheDisplay().ShowResults(nullptr, results);
        QWidget* window = TheDisplay().ResultsWindow();
        window->resize(900, 620);
        QApplication::processEvents();
        benchmark::DoNotOptimize(window->grab());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenResultsWindow)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_ZoomIn(benchmark::State& state) {
    TheDisplay().ShowResults(nullptr, SwingResults(state.range(0)));
    auto* window = static_cast<TQtResultsWindow*>(TheDisplay().ResultsWindow());
    window->resize(900, 620);
    window->show();
    QApplication::processEvents();
    TResultsChart* chart = window->MotionChart();
    const QPointF centre = chart->rect().center();
    for (auto _ : state) {
        chart->ZoomAt(centre, 0.5);
        chart->ResetZoom();
    }
}
BENCHMARK(BM_ZoomIn)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // No screen is needed to measure the window.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TheDisplay();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
