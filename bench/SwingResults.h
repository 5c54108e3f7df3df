// The results of a long dynamics run as the engine hands them to a display, for the results
// window's and the plot's benchmarks: a damped swing of n rows over [0, 50].
#pragma once

#include "platform/display/TDisplay.h"

#include <cmath>
#include <cstdint>
#include <utility>

inline TDisplayResults SwingResults(int64_t n) {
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
