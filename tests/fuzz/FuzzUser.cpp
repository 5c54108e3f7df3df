// Sequences of USER calls on arbitrary tables: nothing is read or written out of bounds, a call
// that is refused writes nothing, and a valid table is interpolated: the fitted spline passes
// through its points.
#include "userlib/KvUser.h"
#include "userlib/KvUserEntry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kUntouched = -12345.678;

// A table of n points the fit must take: abscissae at even-ish gaps, moderate ordinates.
std::vector<double> ValidTable(FuzzedDataProvider& fuzz, int n) {
    std::vector<double> table;
    // The abscissae start within a hundred gaps of 0, so that their differences keep their
    // precision and the fit's accuracy is the algorithm's, not the input's.
    const double scale = std::ldexp(1.0, fuzz.ConsumeIntegralInRange(-20, 20));
    double x = scale * fuzz.ConsumeFloatingPointInRange(-100.0, 100.0);
    for (int i = 0; i < n; ++i) {
        table.push_back(x);
        table.push_back(fuzz.ConsumeFloatingPointInRange(-1e3, 1e3));
        x += scale * fuzz.ConsumeFloatingPointInRange(0.5, 2.0);
    }
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fuzz(data, size);
    ProcessAttach("NOSUCHENGINE.DLL");
    std::vector<double> table(8, 0.0);
    while (fuzz.remaining_bytes() > 0) {
        double result = kUntouched;
        switch (fuzz.ConsumeIntegralInRange(0, 4)) {
        case 0: { // a fit of a valid table, then its points
            const int n = fuzz.ConsumeIntegralInRange(4, 40);
            table = ValidTable(fuzz, n);
            if (USER(-1, table[0], table.data(), 2 * n, 0, 1, &result) != 1)
                std::abort();
            double largest = 0.0;
            for (int i = 0; i < n; ++i)
                largest = std::max(largest, std::fabs(table[2 * i + 1]));
            for (int i = 0; i < n; ++i) {
                if (USER(-1, table[2 * i], nullptr, 2 * n, 0, 0, &result) != 1 ||
                    !(std::fabs(result - table[2 * i + 1]) <= 1e-7 * (1.0 + largest)))
                    std::abort();
            }
            break;
        }
        case 1: { // a fit of anything
            const int n = fuzz.ConsumeIntegralInRange(0, 24);
            table.assign(static_cast<size_t>(std::max(2 * n, 1)), 0.0);
            for (int i = 0; i < 2 * n; ++i)
                table[static_cast<size_t>(i)] = fuzz.ConsumeFloatingPoint<double>();
            const int values = std::min(fuzz.ConsumeIntegralInRange(-3, 2 * n), 2 * n);
            const int written = USER(-1, fuzz.ConsumeFloatingPoint<double>(), table.data(), values,
                                     fuzz.ConsumeIntegralInRange(-2, 5), 1, &result);
            if (written == 0 && result != kUntouched)
                std::abort();
            break;
        }
        case 2: { // an evaluation
            const int written = USER(-1, fuzz.ConsumeFloatingPoint<double>(), nullptr,
                                     fuzz.ConsumeIntegralInRange(-3, 80),
                                     fuzz.ConsumeIntegralInRange(-3, 6), 0, &result);
            if (written == 0 && result != kUntouched)
                std::abort();
            break;
        }
        case 3: // a function number that is not served
            if (USER(fuzz.ConsumeIntegralInRange(0, 1 << 30), 0.0, table.data(), 8, 0,
                     fuzz.ConsumeIntegralInRange(0, 1), &result) != 0 ||
                result != kUntouched)
                std::abort();
            break;
        default: // nowhere to put the result
            if (USER(-1, 0.0, table.data(), 8, 0, fuzz.ConsumeIntegralInRange(0, 1), nullptr) != 0)
                std::abort();
            break;
        }
    }
    ProcessDetach();
    return 0;
}
