// A batch of many analyses through the batch processor, from the first submission to the last
// result: on one worker, on every core, and through a single-node Slurm cluster of its own
// (where one can be started: as root, with slurm-wlm and munge).
#include "engine/BatchChannel.h"
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kAnalyses = 48;

// A folder of kAnalyses copies of the dynamics example, the processor's session folder too.
class TBatchFolder {
public:
    TBatchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvbench-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        const std::string control = ReadFile(std::string(KV_EXAMPLES_DIR) + "/dynamics-full.acf");
        std::ofstream(m_path + "/linear-spring.kvm")
            << ReadFile(std::string(KV_EXAMPLES_DIR) + "/linear-spring.kvm");
        for (int i = 0; i < kAnalyses; ++i)
            std::ofstream(File(i)) << control;
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
        setenv("XDG_STATE_HOME", m_path.c_str(), 1);
    }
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
    for (auto _ : state) {
        state.PauseTiming();
        TBatchFolder folder;
        const pid_t processor = StartProcessor();
        state.ResumeTiming();
        std::string reply;
        for (int i = 0; i < kAnalyses; ++i)
            BatchRequest("SUBMIT\t" + folder.File(i), reply);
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

} // namespace

BENCHMARK_MAIN();
