// The engine end to end: a dynamics run of 10^6 output steps from its control file to its CSV,
// beside a floor that formats and writes the same number of values with std::to_chars; the
// resident memory of a process that runs it; and the read of a model with a table of 10^6 rows.
#include "bench/MedianReporter.h"
#include "engine/Analysis.h"
#include "engine/ModelReader.h"
#include "engine/ResultsWriter.h"
#include "platform/files/WholeFile.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSteps = 1000000;
constexpr int kTableRows = 1000000;

// A folder of its own for the run's files, removed at exit.
const std::string& Folder() {
    static const std::string s_folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kvbench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return s_folder;
}

void Put(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
        std::abort();
    std::fclose(file);
}

// The example's spring and a control file asking for kSteps outputs.
std::string DynamicsControlFile() {
    const std::string folder = Folder();
    Put(folder + "/spring.kvm", "MASS 2.0\nDAMPING 0.8\nFORCE 10.0\nSPRING\n-1.0 -50.0\n"
                                "-0.5 -25.0\n0.0 0.0\n0.25 12.5\n0.5 25.0\n0.75 37.5\n"
                                "1.0 50.0\nEND\n");
    const std::string acf = folder + "/spring.acf";
    Put(acf, "spring.kvm\r\n\r\n\r\nGSTIFF/ ERROR=1e-008, HINIT=0.001, HMAX=0.01, "
             "HMIN=1e-010, KMAX=6, MAXIT=10\r\nSIMULATE/ DYNAMICS, END=50, STEPS=" +
                 std::to_string(kSteps) + "\r\nSTOP\r\n");
    return acf;
}

// A model whose table has kTableRows rows of plain decimal numbers.
std::string LargeModel() {
    std::string text = "MASS 2.0\nDAMPING 0.8\nFORCE 10.0\nSPRING\n";
    char row[64];
    for (int i = 0; i < kTableRows; ++i) {
        const double x = -1.0 + 2.0 * i / (kTableRows - 1);
        std::snprintf(row, sizeof row, "%.10g %.10g\n", x, 50.0 * x + 3.0 * x * x * x);
        text += row;
    }
    text += "END\n";
    const std::string path = Folder() + "/large.kvm";
    Put(path, text);
    return path;
}

// What the batch processor does with an analysis: run it and write its results.
bool RunAndWrite(const std::string& acf) {
    TFileReplacement out(ResultsPath(acf));
    std::string reason;
    TAnalysisError error;
    return RunAnalysis(acf, out, error) && CommitResults(out, reason);
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void BM_EngineSteps(benchmark::State& state) {
    const std::string acf = DynamicsControlFile();
    for (auto _ : state)
        if (!RunAndWrite(acf))
            state.SkipWithError("the analysis failed");
    state.counters["csv_MB"] = static_cast<double>(FileSize(ResultsPath(acf))) / 1e6;
}
BENCHMARK(BM_EngineSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the rows' label and five numbers each, as many rows as the run's, formatted by
// std::to_chars (ten significant digits) and written through a buffer to a file that is then
// flushed to the disk, as the results are.
void BM_ToCharsWriterFloor(benchmark::State& state) {
    const std::string path = Folder() + "/floor.csv";
    std::string buffer;
    buffer.reserve(1 << 16);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        for (int i = 0; i <= kSteps; ++i) {
            const double t = 50.0 * i / kSteps;
            const double e = std::exp(-0.2 * t);
            const double values[5] = {t, 0.2 - 0.2 * e * std::cos(5.0 * t), e * std::sin(5.0 * t),
                                      -5.0 * e * std::cos(5.0 * t),
                                      10.0 - 10.0 * e * std::cos(5.0 * t)};
            buffer += "dynamics";
            for (double value : values) {
                char text[32];
                const auto end =
                    std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10)
                        .ptr;
                buffer += ',';
                buffer.append(text, end);
            }
            buffer += "\r\n";
            if (buffer.size() > (1 << 16) - 128) {
                std::fwrite(buffer.data(), 1, buffer.size(), file);
                buffer.clear();
            }
        }
        std::fwrite(buffer.data(), 1, buffer.size(), file);
        buffer.clear();
        std::fflush(file);
        fsync(fileno(file));
        std::fclose(file);
    }
}
BENCHMARK(BM_ToCharsWriterFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The resident memory of a process that runs the analysis and writes its results, against the
// CSV's size: its peak (ru_maxrss) less 20 MB, over the CSV's size (target <= 1.5).
void BM_EngineMemory(benchmark::State& state) {
    const std::string acf = DynamicsControlFile();
    double rss = 0.0;
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", "bench_engine", "--engine-run", acf.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child run failed");
            return;
        }
        rss = static_cast<double>(usage.ru_maxrss) * 1024.0;
    }
    const double csv = static_cast<double>(FileSize(ResultsPath(acf)));
    state.counters["rss_MB"] = rss / 1e6;
    state.counters["csv_MB"] = csv / 1e6;
    state.counters["rss_less_20MB_per_csv"] = (rss - 20e6) / csv;
}
BENCHMARK(BM_EngineMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadLargeModel(benchmark::State& state) {
    const std::string path = LargeModel();
    for (auto _ : state) {
        TModel model;
        TAnalysisError error;
        if (!ReadModel(path, model, error))
            state.SkipWithError(error.Text().c_str());
        benchmark::DoNotOptimize(model.table.data());
    }
    state.SetItemsProcessed(state.iterations() * kTableRows);
}
BENCHMARK(BM_ReadLargeModel)->Unit(benchmark::kMillisecond)->Iterations(3);

// The engine's ratios, with their targets, after the runs.
void PrintRatios(const TMedianReporter& reporter) {
    TMedianReporter::PrintHeading();
    const double* steps = reporter.Time("BM_EngineSteps");
    const double* floor = reporter.Time("BM_ToCharsWriterFloor");
    if (steps != nullptr && floor != nullptr)
        TMedianReporter::PrintRatio("engine 10^6 steps / to_chars writer floor", *steps / *floor,
                                    "<= 1.5", *steps / *floor <= 1.5);
    if (const double* memory = reporter.Counter("BM_EngineMemory", "rss_less_20MB_per_csv"))
        TMedianReporter::PrintRatio("(resident - 20 MB) / CSV size, 10^6 steps", *memory, "<= 1.5",
                                    *memory <= 1.5);
    if (const double* read = reporter.Time("BM_ReadLargeModel"))
        std::printf("%-48s %8.1f ms (target: >= 3x faster than before)\n",
                    "model table of 10^6 rows read", *read);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--engine-run") == 0)
        return RunAndWrite(argv[2]) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    std::string remove = "rm -rf '" + Folder() + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
