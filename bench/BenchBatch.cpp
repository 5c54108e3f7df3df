// A batch of many analyses through the batch processor, from the first submission to the last
// result: on one worker, on every core, and through a single-node Slurm cluster of its own
// (where one can be started: as root, with slurm-wlm and munge). Beside them, 200 short analyses
// submitted one by one through the engine as a kvsolve session submits them, against the worker
// run by hand on as many workers by xargs -P, and the durable writes under them.
#include "bench/MedianReporter.h"
#include "engine/BatchChannel.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/win32/Win32.h"
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kAnalyses = 48;

// The process's scratch home: its home, session, state and settings folder, so that nothing of
// the user's is read or written. Set once, before the engine's threads (which read these
// variables) start, and removed at the end.
const std::string& ScratchHome() {
    static const std::string home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvbench-XXXXXX").string();
        const std::string path = mkdtemp(pattern.data());
        for (const char* variable :
             {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
            setenv(variable, path.c_str(), 1);
        return path;
    }();
    return home;
}

// A folder of copies of an example in the scratch home.
class TBatchFolder {
public:
    explicit TBatchFolder(int nAnalyses = kAnalyses,
                          const std::string& control = "dynamics-full.acf",
                          const std::string& model = "linear-spring.kvm") {
        std::string pattern = ScratchHome() + "/batch-XXXXXX";
        m_path = mkdtemp(pattern.data());
        const std::string text = ReadFile(std::string(KV_EXAMPLES_DIR) + "/" + control);
        std::ofstream(m_path + "/" + model) << ReadFile(std::string(KV_EXAMPLES_DIR) + "/" + model);
        for (int i = 0; i < nAnalyses; ++i)
            std::ofstream(File(i)) << text;
    }
    const std::string& Path() const { return m_path; }
    ~TBatchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(int i) const { return m_path + "/a" + std::to_string(i) + ".acf"; }

private:
    std::string m_path;
};

pid_t StartProcessor() {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
        execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string reply;
    for (int i = 0; i < 200 && !(BatchRequest("PING", reply) && reply == "OK"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

void RunBatch(benchmark::State& state, const std::string& workers, const TSlurmCluster* cluster) {
    setenv("KVSOLV_BATCH_WORKERS", workers.c_str(), 1);
    if (cluster != nullptr) {
        setenv("KVSOLV_BATCH_BACKEND", "slurm", 1);
        setenv("SLURM_CONF", cluster->Conf().c_str(), 1);
    } else {
        unsetenv("KVSOLV_BATCH_BACKEND");
    }
    // Made and removed while the clock is stopped: the time is the batch's alone.
    std::optional<TBatchFolder> folder;
    for (auto _ : state) {
        state.PauseTiming();
        folder.emplace();
        const pid_t processor = StartProcessor();
        state.ResumeTiming();
        std::string reply;
        for (int i = 0; i < kAnalyses; ++i)
            BatchRequest("SUBMIT\t" + folder->File(i), reply);
        TBatchStatus status;
        while (QueryBatchStatus(status) && status.nDone + status.nFailed < kAnalyses)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.PauseTiming();
        if (status.nFailed > 0)
            state.SkipWithError("an analysis failed");
        BatchRequest("STOP", reply);
        waitpid(processor, nullptr, 0);
        state.ResumeTiming();
    }
    state.counters["per_analysis"] = benchmark::Counter(
        kAnalyses, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BatchOneWorker(benchmark::State& state) {
    RunBatch(state, "1", nullptr);
}
BENCHMARK(BM_BatchOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BatchAllCores(benchmark::State& state) {
    RunBatch(state, std::to_string(std::max(1u, std::thread::hardware_concurrency())), nullptr);
}
BENCHMARK(BM_BatchAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BatchSlurm(benchmark::State& state) {
    if (!TSlurmCluster::Available()) {
        state.SkipWithError("a Slurm cluster of its own needs root and slurm-wlm and munge");
        for (auto _ : state) {
        }
        return;
    }
    static std::unique_ptr<TSlurmCluster> cluster = [] {
        auto started = std::make_unique<TSlurmCluster>();
        return started->Start() ? std::move(started) : nullptr;
    }();
    if (cluster == nullptr) {
        state.SkipWithError("the Slurm cluster did not start");
        for (auto _ : state) {
        }
        return;
    }
    RunBatch(state, "1", cluster.get());
}
BENCHMARK(BM_BatchSlurm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- 200 short analyses through one kvsolve session, against xargs -P of the worker ---

constexpr int kSessionAnalyses = 200;
constexpr int kSessionWorkers = 4;

// The engine as kvsolve loads it, and the entry points that Batch > Start and a batch
// submission (Simulate > Execute, run in batch) call.
struct TEngine {
    BATCHSTART_PROC pfnStart = nullptr;
    SUBMITBATCH_PROC pfnSubmit = nullptr;
};

const TEngine* Engine() {
    static const TEngine engine = [] {
        TEngine bound;
        if (HMODULE module = LoadLibraryA(KVSOLV32_LIBRARY_NAME)) {
            bound.pfnStart = ProcCast<BATCHSTART_PROC>(GetProcAddress(module, BATCHSTART_NAME));
            bound.pfnSubmit = ProcCast<SUBMITBATCH_PROC>(GetProcAddress(module, SUBMITBATCH_NAME));
        }
        return bound;
    }();
    return engine.pfnStart != nullptr && engine.pfnSubmit != nullptr ? &engine : nullptr;
}

bool ProcessorAnswers() {
    std::string reply;
    return BatchRequest("PING", reply) && reply == "OK";
}

// The analyses of the folder the processor kept as done among its outcomes, which it then
// forgets.
int DoneOutcomes(const TBatchFolder& folder) {
    std::string reply;
    if (!BatchRequest("OUTCOMES", reply))
        return -1;
    // OUTCOMES <n>, then six fields for each: <seq> DONE|FAILED <time> <file> <text> <note>.
    const std::vector<std::string> fields = SplitFields(reply);
    int nDone = 0;
    std::string clear = "CLEAR";
    for (size_t i = 2; i + 5 < fields.size(); i += 6) {
        nDone += fields[i + 1] == "DONE" && fields[i + 3].rfind(folder.Path() + "/", 0) == 0;
        clear += "\t" + fields[i];
    }
    BatchRequest(clear, reply);
    return nDone;
}

// Stops the processor the engine started (a process of its own, not this one's child) and
// waits until it has gone.
void StopProcessor() {
    std::string reply;
    BatchRequest("STOP", reply);
    for (int i = 0; i < 1000 && ProcessorAnswers(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The analyses submitted one after another through the engine, each as kvsolve submits one, on
// a processor of kSessionWorkers workers that Batch > Start started; timed from the first
// submission until the processor has the last outcome.
void BM_SessionBatchOf200(benchmark::State& state) {
    const TEngine* engine = Engine();
    if (engine == nullptr) {
        state.SkipWithError("the engine or its batch entries could not be loaded");
        for (auto _ : state) {
        }
        return;
    }
    setenv("KVSOLV_BATCH_WORKERS", std::to_string(kSessionWorkers).c_str(), 1);
    unsetenv("KVSOLV_BATCH_BACKEND");
    std::optional<TBatchFolder> folder;
    for (auto _ : state) {
        state.PauseTiming();
        folder.emplace(kSessionAnalyses, "dynamics-short.acf", "stiffening-spring.kvm");
        if (engine->pfnStart(nullptr) == 0) {
            state.SkipWithError("Batch > Start did not start the processor");
            break;
        }
        state.ResumeTiming();
        int nSubmitted = 0;
        for (int i = 0; i < kSessionAnalyses; ++i)
            nSubmitted += engine->pfnSubmit(0, 0, folder->File(i).c_str(), nullptr);
        // Every submission has been answered: once nothing runs or waits, each has its outcome.
        // (The counts of Status begin again whenever the queue runs empty between two.)
        TBatchStatus status;
        while (QueryBatchStatus(status) && (status.nWaiting > 0 || !status.running.empty()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.PauseTiming();
        if (nSubmitted < kSessionAnalyses || DoneOutcomes(*folder) != kSessionAnalyses)
            state.SkipWithError("an analysis was not queued or failed");
        StopProcessor();
        state.ResumeTiming();
    }
    state.counters["per_analysis"] =
        benchmark::Counter(kSessionAnalyses, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionBatchOf200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

// The peer: the same analyses, the worker command run by hand, kSessionWorkers at a time.
void BM_XargsWorkersOf200(benchmark::State& state) {
    std::optional<TBatchFolder> folder;
    for (auto _ : state) {
        state.PauseTiming();
        folder.emplace(kSessionAnalyses, "dynamics-short.acf", "stiffening-spring.kvm");
        const std::string list = folder->Path() + "/analyses.txt";
        {
            std::ofstream out(list);
            for (int i = 0; i < kSessionAnalyses; ++i)
                out << folder->File(i) << "\n";
        }
        const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
        const std::string workers = std::to_string(kSessionWorkers);
        state.ResumeTiming();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execlp("xargs", "xargs", "-P", workers.c_str(), "-n", "1", "-d", "\n", "-a",
                   list.c_str(), program.c_str(), "run", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        state.PauseTiming();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("xargs or an analysis failed");
        state.ResumeTiming();
    }
    state.counters["per_analysis"] =
        benchmark::Counter(kSessionAnalyses, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_XargsWorkersOf200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

// The floor under the session: each submission is on the disk before it is answered, so 200
// answered one after another need at least 200 files made durable one after another, each
// written, synced, renamed into place and its folder synced, in the folder the queue is in.
void BM_DurableWritesOf200(benchmark::State& state) {
    std::string pattern = ScratchHome() + "/durable-XXXXXX";
    const std::string folder = mkdtemp(pattern.data());
    const int fdFolder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string text = folder + "/a0.acf\n";
    bool bSynced = fdFolder >= 0;
    for (auto _ : state) {
        for (int i = 0; i < kSessionAnalyses && bSynced; ++i) {
            const std::string temp = folder + "/." + std::to_string(i) + ".tmp";
            const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            bSynced =
                fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            bSynced = bSynced && fsync(fd) == 0;
            if (fd >= 0)
                close(fd);
            bSynced = bSynced &&
                      rename(temp.c_str(), (folder + "/" + std::to_string(i)).c_str()) == 0 &&
                      fsync(fdFolder) == 0;
        }
    }
    if (!bSynced)
        state.SkipWithError("a file could not be made durable");
    if (fdFolder >= 0)
        close(fdFolder);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_DurableWritesOf200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

// The session's ratio to the workers run by hand, with its target, after the runs.
void PrintRatios(const TMedianReporter& reporter) {
    const double* session = reporter.Time("BM_SessionBatchOf200");
    const double* peer = reporter.Time("BM_XargsWorkersOf200");
    if (session == nullptr || peer == nullptr)
        return;
    TMedianReporter::PrintHeading();
    TMedianReporter::PrintRatio("200 through a session / xargs -P 4 of the worker",
                                *session / *peer, "<= 1.2", *session / *peer <= 1.2);
    if (const double* floor = reporter.Time("BM_DurableWritesOf200"))
        TMedianReporter::PrintRatio("200 through a session / 200 durable writes", *session / *floor,
                                    "-", true);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(ScratchHome(), ec);
    return 0;
}
