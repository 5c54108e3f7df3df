// USER as the engine drives it: one fit per table, then an evaluation at every step.
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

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

// ---------------------------------------------------------------------------------------------
// Floors: the plainest code that does the same work, measured beside what they bound. The
// summary at the end prints each figure of USER as a ratio to its floor, with its target.

// The not-a-knot cubic through the table by its slopes s(0..n-1): continuity of the second
// derivative at every inner site, and of the third at the second and the next-to-last site,
// each folded with its neighbour's equation so that the system stays tridiagonal; the Thomas
// algorithm solves it; then each piece's four Taylor coefficients. Plain scalar code as one
// would first write it: five divisions a pair, no reciprocals.
struct TFloorSpline {
    std::vector<double> breaks;  // n
    std::vector<double> pieces;  // 4 per piece: value, slope, curvature / 2, third / 6
    std::vector<double> h, d, b; // widths, secants, diagonal
    std::vector<double> r;       // right sides, then the slopes
    int32_t nPieces = 0;
    int32_t index = 0; // the sequential floor's moving index
};

void FloorFit(const double* table, int32_t n, TFloorSpline& f) {
    double* x = f.breaks.data();
    double* h = f.h.data();
    double* d = f.d.data();
    double* b = f.b.data();
    double* r = f.r.data();
    double* c = f.pieces.data();
    for (int32_t i = 0; i < n; ++i)
        x[i] = table[2 * i];
    for (int32_t i = 0; i < n - 1; ++i) {
        h[i] = x[i + 1] - x[i];
        d[i] = (table[2 * i + 3] - table[2 * i + 1]) / h[i];
    }
    // Row 0: h1 s0 + (h0 + h1) s1; inner row i: h(i) s(i-1) + 2 (h(i-1) + h(i)) s(i) +
    // h(i-1) s(i+1); row n-1: (h(n-2) + h(n-3)) s(n-2) + h(n-3) s(n-1). The upper entry of
    // row i is h(i-1) for the inner rows, h0 + h1 for row 0.
    b[0] = h[1];
    r[0] = (d[0] * h[1] * (3.0 * h[0] + 2.0 * h[1]) + h[0] * h[0] * d[1]) / (h[0] + h[1]);
    double upper = h[0] + h[1];
    for (int32_t i = 1; i < n - 1; ++i) {
        const double w = h[i] / b[i - 1];
        b[i] = 2.0 * (h[i - 1] + h[i]) - w * upper;
        r[i] = 3.0 * (h[i] * d[i - 1] + h[i - 1] * d[i]) - w * r[i - 1];
        upper = h[i - 1];
    }
    {
        const int32_t i = n - 1;
        const double w = (h[n - 2] + h[n - 3]) / b[i - 1];
        b[i] = h[n - 3] - w * upper;
        r[i] = (d[n - 2] * h[n - 3] * (3.0 * h[n - 2] + 2.0 * h[n - 3]) +
                h[n - 2] * h[n - 2] * d[n - 3]) /
                   (h[n - 2] + h[n - 3]) -
               w * r[i - 1];
    }
    r[n - 1] = r[n - 1] / b[n - 1];
    r[n - 2] = (r[n - 2] - h[n - 3] * r[n - 1]) / b[n - 2];
    for (int32_t i = n - 3; i >= 1; --i)
        r[i] = (r[i] - h[i - 1] * r[i + 1]) / b[i];
    r[0] = (r[0] - (h[0] + h[1]) * r[1]) / b[0];
    for (int32_t i = 0; i < n - 1; ++i) {
        double* p = c + 4 * i;
        p[0] = table[2 * i + 1];
        p[1] = r[i];
        p[2] = (3.0 * d[i] - 2.0 * r[i] - r[i + 1]) / h[i];
        p[3] = (r[i] + r[i + 1] - 2.0 * d[i]) / (h[i] * h[i]);
    }
    f.nPieces = n - 1;
}

void PrepareFloor(TFloorSpline& f, int32_t n) {
    f.breaks.assign(n, 0.0);
    f.pieces.assign(4 * static_cast<size_t>(n), 0.0);
    f.h.assign(n, 0.0);
    f.d.assign(n, 0.0);
    f.b.assign(n, 0.0);
    f.r.assign(n, 0.0);
}

void BM_FitFloor(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> table = Table(n);
    TFloorSpline floor;
    PrepareFloor(floor, n);
    for (auto _ : state) {
        FloorFit(table.data(), n, floor);
        benchmark::DoNotOptimize(floor.pieces.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitFloor)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The floor's spline of the benchmark's size, which its evaluations use.
TFloorSpline g_floor;

void FitFloorTable(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> table = Table(n);
    PrepareFloor(g_floor, n);
    FloorFit(table.data(), n, g_floor);
    g_floor.index = 0;
}

double FloorPiece(int32_t i, double x) {
    const double* c = g_floor.pieces.data() + 4 * static_cast<size_t>(i);
    const double h = x - g_floor.breaks[i];
    return c[0] + h * (c[1] + h * (c[2] + h * c[3]));
}

// The moving index: kept from the call before, stepped forward or back to x's piece.
[[gnu::noinline]] int32_t KVUSER_CALL FloorSequential(int32_t, double x, double*, int32_t, int32_t,
                                                      int32_t, double* result) {
    const double* breaks = g_floor.breaks.data();
    int32_t i = g_floor.index;
    while (i + 1 < g_floor.nPieces && x >= breaks[i + 1])
        ++i;
    while (i > 0 && x < breaks[i])
        --i;
    g_floor.index = i;
    *result = FloorPiece(i, x);
    return 1;
}
USER_PROC volatile g_floorSequential = FloorSequential;

void BM_SequentialFloor(benchmark::State& state) {
    FitFloorTable(state);
    std::vector<double> table = Table(4);
    const int64_t n = state.range(0);
    March(state, g_floorSequential, table.data(), g_floor.breaks[n - 1], 4 * n, 0);
}
BENCHMARK(BM_SequentialFloor)->Arg(10000)->Arg(1000000);

// Plain bisection over the breakpoints at every call.
[[gnu::noinline]] int32_t KVUSER_CALL FloorBisection(int32_t, double x, double*, int32_t, int32_t,
                                                     int32_t, double* result) {
    const double* breaks = g_floor.breaks.data();
    int32_t lo = 0;
    int32_t hi = g_floor.nPieces;
    while (hi - lo > 1) {
        const int32_t middle = (lo + hi) / 2;
        if (x < breaks[middle])
            hi = middle;
        else
            lo = middle;
    }
    *result = FloorPiece(lo, x);
    return 1;
}
USER_PROC volatile g_floorBisection = FloorBisection;

void BM_BisectionFloor(benchmark::State& state) {
    FitFloorTable(state);
    const int64_t n = state.range(0);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> where(0.0, g_floor.breaks[n - 1]);
    std::vector<double> xs(1 << 16);
    for (double& x : xs)
        x = where(random);
    double result = 0.0;
    size_t i = 0;
    USER_PROC proc = g_floorBisection;
    for (auto _ : state) {
        proc(-1, xs[i], nullptr, 4, 0, 0, &result);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (xs.size() - 1);
    }
}
BENCHMARK(BM_BisectionFloor)->Arg(10000)->Arg(1000000);

#if !defined(_WIN32)
// The first fit of a process, as the engine pays it: a process of its own for every
// iteration (this program again, with --first-fit N), which binds USER, makes the table, and
// times its one fit, on fresh memory.
int FirstFitChild(int64_t n) {
    USER_PROC user = BindUser();
    std::vector<double> table = Table(n);
    double result = 0.0;
    const auto start = std::chrono::steady_clock::now();
    const int32_t fitted =
        user(-1, table[2], table.data(), static_cast<int32_t>(2 * n), 0, 1, &result);
    const auto stop = std::chrono::steady_clock::now();
    if (fitted != 1)
        return 1;
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()));
    return 0;
}

// Runs one first fit of n pairs in a new process; its time in ns, or -1.
double SpawnFirstFit(int64_t n) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string count = std::to_string(n);
    char self[] = "/proc/self/exe";
    char flag[] = "--first-fit";
    std::vector<char> countText(count.begin(), count.end());
    countText.push_back('\0');
    char* argv[] = {self, flag, countText.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string text;
    char buffer[64];
    for (ssize_t got; spawned == 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return std::strtod(text.c_str(), nullptr);
}

void BM_FirstFit(benchmark::State& state) {
    const int64_t n = state.range(0);
    double total = 0.0;
    for (auto _ : state) {
        const double ns = SpawnFirstFit(n);
        if (ns < 0) {
            state.SkipWithError("the first-fit process failed");
            break;
        }
        total += ns;
        state.SetIterationTime(ns * 1e-9);
    }
    // Seconds a pair, as the other fits' counters are.
    const double mean =
        total * 1e-9 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(n) / mean, benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstFit)
    ->Arg(10000)
    ->Arg(1000000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#endif

// Each figure for the summary: a run's per_pair counter when it has one, else its real time
// per iteration in ns; the median when the runs were repeated.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            double value =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // A counter per pair is in seconds.
            if (auto counter = run.counters.find("per_pair"); counter != run.counters.end())
                value = counter->second.value * 1e9;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    m_medians[name] = value;
            } else {
                m_values[name].push_back(value);
            }
        }
    }

    // The figure of a benchmark, named up to its arguments (what follows is its options), or
    // a negative value when it did not run.
    double Figure(const std::string& name) {
        auto named = [&name](const auto& entry) {
            return entry.first == name || entry.first.rfind(name + "/", 0) == 0;
        };
        if (auto median = std::find_if(m_medians.begin(), m_medians.end(), named);
            median != m_medians.end())
            return median->second;
        auto values = std::find_if(m_values.begin(), m_values.end(), named);
        if (values == m_values.end() || values->second.empty())
            return -1;
        std::vector<double> v = values->second;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

    void PrintRatios() {
        struct TRatio {
            const char* what;
            const char* measured;
            const char* floor;
            double target;
        };
        const TRatio ratios[] = {
            {"warm refit / Thomas floor, 10^4", "BM_Fit/10000", "BM_FitFloor/10000", 2.4},
            {"warm refit / Thomas floor, 10^6", "BM_Fit/1000000", "BM_FitFloor/1000000", 2.4},
            {"first fit / warm refit, 10^4", "BM_FirstFit/10000", "BM_Fit/10000", 2.0},
            {"first fit / warm refit, 10^6", "BM_FirstFit/1000000", "BM_Fit/1000000", 1.3},
            {"sequential / moving-index floor, 10^4", "BM_EvaluateSequential/10000/0",
             "BM_SequentialFloor/10000", 1.3},
            {"sequential / moving-index floor, 10^6", "BM_EvaluateSequential/1000000/0",
             "BM_SequentialFloor/1000000", 1.3},
            {"random / bisection floor, 10^4", "BM_EvaluateRandom/10000/0",
             "BM_BisectionFloor/10000", 0.7},
            {"random / bisection floor, 10^6", "BM_EvaluateRandom/1000000/0",
             "BM_BisectionFloor/1000000", 0.7},
        };
        std::printf("\n%-40s %10s %10s %7s %7s\n", "ratio", "measured", "floor", "ratio", "target");
        for (const TRatio& ratio : ratios) {
            const double measured = Figure(ratio.measured);
            const double floor = Figure(ratio.floor);
            if (measured <= 0 || floor <= 0)
                continue;
            const double value = measured / floor;
            std::printf("%-40s %10.2f %10.2f %7.2f %5s%.2f%s\n", ratio.what, measured, floor, value,
                        "<= ", ratio.target, value <= ratio.target ? "" : "  missed");
        }
    }

private:
    std::map<std::string, double> m_medians;
    std::map<std::string, std::vector<double>> m_values;
};

} // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    if (argc == 3 && std::strcmp(argv[1], "--first-fit") == 0)
        return FirstFitChild(std::atoll(argv[2]));
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
