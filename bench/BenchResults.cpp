// The results window of a long dynamics run, from the display's call to its first picture on
// the screen: the rows copied in, each curve thinned to the chart's pixel columns, the chart
// laid out and painted (Qt's offscreen platform). A zoom thins again from every row.
#include "platform/backends/qt/QtDisplay.h"
#include "platform/backends/qt/QtResults.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

// A damped swing of n rows over [0, 50], as a dynamics run reports it.
TDisplayResults Swing(int64_t n) {
    TDisplayResults results;
    results.title = "Results of swing.acf";
    results.summary = "Dynamics.";
    results.resultsPath = "swing.csv";
    results.xLabel = "time";
    TDisplaySeries x{"displacement", {}, {}, false, ""}, v{"velocity", {}, {}, false, ""},
        f{"spring force", {}, {}, true, ""};
    for (TDisplaySeries* s : {&x, &v, &f}) {
        s->x.reserve(static_cast<size_t>(n));
        s->y.reserve(static_cast<size_t>(n));
    }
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

QtDisplay& TheDisplay() {
    static int argc = 1;
    static char name[] = "bench_results";
    static char* argv[] = {name, nullptr};
    static QtDisplay* s_pDisplay = new QtDisplay(argc, argv);
    return *s_pDisplay;
}

void BM_OpenResultsWindow(benchmark::State& state) {
    const TDisplayResults results = Swing(state.range(0));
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
    TheDisplay().ShowResults(nullptr, Swing(state.range(0)));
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
