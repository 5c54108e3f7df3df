// The fits and evaluations that the Windows KVUSER.DLL must give bit for bit as the Linux build
// does: the same tables, the same calls through a USER_PROC, each answer written as its return
// value and the bits of its result.
#pragma once

#include "interfaces/UserSubroutineApi.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One line per call: "fit <table> <rc> <bits>" or "<table> <x> <deriv> <rc> <bits>".
inline std::string RunKvUserCases(USER_PROC user) {
    std::string out;
    auto bits = [](double v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, sizeof u);
        char text[24];
        std::snprintf(text, sizeof text, "%016" PRIx64, u);
        return std::string(text);
    };
    // Tables from plain arithmetic, the same on every platform: uneven abscissae, a smooth
    // curve with a kink, a short table and a long one.
    for (int table = 0; table < 4; ++table) {
        const int n = table == 0 ? 4 : table == 1 ? 7 : table == 2 ? 40 : 1000;
        std::vector<double> values;
        double x = -2.0;
        for (int i = 0; i < n; ++i) {
            values.push_back(x);
            values.push_back(std::sin(0.7 * x) + 0.05 * x * x - (x > 1.0 ? x - 1.0 : 0.0));
            x += 0.25 + 0.5 * ((i * 7919) % 13) / 13.0;
        }
        const double last = values[2 * (n - 1)];
        double result = 0.0;
        const int32_t fit = user(-1, values[0], values.data(), 2 * n, 0, 1, &result);
        char line[160];
        std::snprintf(line, sizeof line, "fit %d %d %s\n", table, fit, bits(result).c_str());
        out += line;
        // Inside, at the breakpoints and beyond both ends, every derivative order.
        for (int k = 0; k <= 60; ++k) {
            const double at = -3.0 + k * (last + 4.0) / 60.0;
            for (int32_t d = 0; d <= 4; ++d) {
                result = 0.0;
                const int32_t rc = user(-1, at, nullptr, 4, d, 0, &result);
                std::snprintf(line, sizeof line, "%d %s %d %d %s\n", table, bits(at).c_str(), d, rc,
                              bits(result).c_str());
                out += line;
            }
        }
    }
    return out;
}
