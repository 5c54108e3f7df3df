// USER as the engine drives it: one fit per table, then an evaluation at every step.
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

USER_PROC BindUser() {
    static USER_PROC user = [] {
        HMODULE module = LoadLibraryA(KVUSER_LIBRARY_NAME);
        USER_PROC proc = module ? ProcCast<USER_PROC>(GetProcAddress(module, USER_NAME)) : nullptr;
        if (proc == nullptr) {
            std::fprintf(stderr, "KVUSER.DLL with USER was not found beside the benchmark\n");
            std::exit(1);
        }
        return proc;
    }();
    return user;
}

// A spring-like table: n pairs on uneven, increasing abscissae.
std::vector<double> Table(int64_t n) {
    std::vector<double> table;
    table.reserve(2 * n);
    std::mt19937 random(42);
    std::uniform_real_distribution<double> gap(0.5, 1.5);
    double x = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        table.push_back(x);
        table.push_back(std::sin(0.01 * x) + 0.001 * x);
        x += gap(random);
    }
    return table;
}

void BM_Fit(benchmark::State& state) {
    USER_PROC user = BindUser();
    const int64_t n = state.range(0);
    std::vector<double> table = Table(n);
    double result = 0.0;
    for (auto _ : state) {
        if (user(-1, table[2], table.data(), static_cast<int32_t>(2 * n), 0, 1, &result) != 1)
            state.SkipWithError("fit refused");
        benchmark::DoNotOptimize(result);
    }
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_Fit)->Arg(100)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// An engine with two tabulated functions refits at every switch between them.
void BM_FitAlternating(benchmark::State& state) {
    USER_PROC user = BindUser();
    const int64_t n = state.range(0);
    std::vector<double> tables[2] = {Table(n), Table(n + 1)};
    double result = 0.0;
    int which = 0;
    for (auto _ : state) {
        std::vector<double>& table = tables[which];
        if (user(-1, table[2], table.data(), static_cast<int32_t>(table.size()), 0, 1, &result) !=
            1)
            state.SkipWithError("fit refused");
        benchmark::DoNotOptimize(result);
        which = 1 - which;
    }
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitAlternating)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The table of the benchmark's size, fitted once; it is what the evaluations then use.
std::vector<double> FittedTable(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<double> table = Table(n);
    double result = 0.0;
    if (BindUser()(-1, 0.0, table.data(), static_cast<int32_t>(2 * n), 0, 1, &result) != 1)
        state.SkipWithError("fit refused");
    return table;
}

// Calls of proc at x rising from 0 to last in `steps` steps, then again, with a table of 4
// values. x is made from a count, which stays in a register across the call: a double carried
// from one call to the next would go through memory and add the store and reload of the loop
// itself to every figure.
void March(benchmark::State& state, USER_PROC proc, double* table, double last, int64_t steps,
           int32_t deriv) {
    double result = 0.0;
    const double step = last / static_cast<double>(steps);
    int64_t i = 0;
    for (auto _ : state) {
        proc(-1, static_cast<double>(i) * step, table, 4, deriv, 0, &result);
        benchmark::DoNotOptimize(result);
        if (++i > steps)
            i = 0;
    }
}

// Evaluations at x increasing through the whole table, as an integration marches: four a
// piece on average.
void BM_EvaluateSequential(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<double> table = FittedTable(state);
    March(state, BindUser(), table.data(), table[2 * (n - 1)], 4 * n,
          static_cast<int32_t>(state.range(1)));
}
BENCHMARK(BM_EvaluateSequential)->ArgsProduct({{1000, 10000, 1000000}, {0, 1}});

// The same march into a function that does nothing, through a pointer the compiler cannot see
// through: what the call and the loop cost before USER does anything.
[[gnu::noinline]] int32_t KVUSER_CALL Nothing(int32_t, double, double*, int32_t, int32_t, int32_t,
                                              double*) {
    return 0;
}
USER_PROC volatile g_nothing = Nothing;

void BM_CallAlone(benchmark::State& state) {
    std::vector<double> table = Table(4);
    March(state, g_nothing, table.data(), 1.0, 4 * 10000, 0);
}
BENCHMARK(BM_CallAlone);

// Evaluations at random x across the table: each search starts far from the last.
void BM_EvaluateRandom(benchmark::State& state) {
    USER_PROC user = BindUser();
    const int64_t n = state.range(0);
    const int32_t deriv = static_cast<int32_t>(state.range(1));
    std::vector<double> table = FittedTable(state);
    double result = 0.0;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> where(0.0, table[2 * (n - 1)]);
    std::vector<double> xs(1 << 16);
    for (double& x : xs)
        x = where(random);
    size_t i = 0;
    for (auto _ : state) {
        user(-1, xs[i], table.data(), 4, deriv, 0, &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (xs.size() - 1);
    }
}
BENCHMARK(BM_EvaluateRandom)->ArgsProduct({{1000, 10000, 1000000}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
