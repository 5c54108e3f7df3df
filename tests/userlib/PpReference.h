// The references the spline's fast paths are held against, as the algorithm writes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The jderiv-th derivative of cubic piece i of the pp coefficients P at h = x - xi(i), by the
// nested multiplication's loop with its counts as doubles. 0.0 for jderiv 4 and above.
inline double NestedLoops(const double* P, int32_t i, double h, int32_t jderiv) {
    const int32_t k = 4;
    double count = k - jderiv;
    if (count <= 0.0)
        return 0.0;
    double value = 0.0;
    int32_t m = k;
    do {
        value = (value / count) * h + P[(m - 1) + (i - 1) * k];
        --m;
        count -= 1.0;
    } while (count > 0.0);
    return value;
}

// The same double, or both NaN.
inline bool SameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}
