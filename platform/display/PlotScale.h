// The scales of a results plot, the same on every display: the range an axis shows of its
// values and the ticks along it, on 1, 2 or 5 times a power of ten.
#pragma once

#include <string>
#include <vector>

// A step of 1, 2 or 5 times a power of ten, near span / nTicks.
double PlotTickStep(double span, int nTicks);

// The ticks of [lo, hi] for as many as nTicks: the multiples of the step inside the range and
// their labels, all with the decimals the step needs (zero never as "-0.00").
struct TPlotTicks {
    double step = 1.0;
    std::vector<double> values;
    std::vector<std::string> labels;
};
TPlotTicks PlotTicks(double lo, double hi, int nTicks);

// The range a plot shows of the values given (what is no number left out): a margin around
// them and ends rounded outwards to a tick, or, with bKeepSpan, the span the values have. An
// empty or single-valued range is widened so that it can be drawn.
struct TPlotRange {
    double lo = 0.0, hi = 1.0;
};
TPlotRange FitPlotRange(const std::vector<const std::vector<double>*>& values, bool bKeepSpan);
