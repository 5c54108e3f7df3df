#include "platform/display/PlotScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double PlotTickStep(double span, int nTicks) {
    if (!(span > 0.0) || !std::isfinite(span))
        return 1.0;
    const double raw = span / std::max(nTicks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double nice = fraction < 1.5 ? 1.0 : fraction < 3.5 ? 2.0 : fraction < 7.5 ? 5.0 : 10.0;
    return nice * power;
}

TPlotTicks PlotTicks(double lo, double hi, int nTicks) {
    TPlotTicks ticks;
    ticks.step = PlotTickStep(hi - lo, nTicks);
    const int nDecimals =
        std::clamp(-static_cast<int>(std::floor(std::log10(ticks.step) + 1e-9)), 0, 12);
    const double first = std::ceil(lo / ticks.step - 1e-9);
    const double last = std::floor(hi / ticks.step + 1e-9);
    for (double k = first; k <= last && ticks.values.size() < 64; ++k) {
        ticks.values.push_back(std::clamp(k * ticks.step, lo, hi));
        char label[64];
        std::snprintf(label, sizeof label, "%.*f", nDecimals, k == 0.0 ? 0.0 : k * ticks.step);
        ticks.labels.push_back(label);
    }
    return ticks;
}

TPlotRange FitPlotRange(const std::vector<const std::vector<double>*>& values, bool bKeepSpan) {
    bool bAny = false;
    double lo = 0.0, hi = 0.0;
    for (const std::vector<double>* list : values)
        for (double v : *list) {
            if (!std::isfinite(v))
                continue;
            lo = bAny ? std::min(lo, v) : v;
            hi = bAny ? std::max(hi, v) : v;
            bAny = true;
        }
    if (!bAny) {
        lo = 0.0;
        hi = 1.0;
    }
    if (!(hi > lo)) {
        const double pad = lo != 0.0 ? std::fabs(lo) * 0.1 : 1.0;
        lo -= pad;
        hi += pad;
    } else if (!bKeepSpan) {
        const double margin = 0.05 * (hi - lo);
        lo -= margin;
        hi += margin;
    }
    if (!bKeepSpan) {
        // The ends rounded outwards to a tick; a time axis keeps the run's span.
        const double step = PlotTickStep(hi - lo, 8);
        lo = std::floor(lo / step + 1e-9) * step;
        hi = std::ceil(hi / step - 1e-9) * step;
    }
    return {lo, hi};
}
