// The batch processor at cluster scale, on the test cluster (three nodes in namespaces where this
// machine allows them, else one; as root with slurm-wlm and munge): 1,000 analyses submitted one
// by one through the channel, and at once through `kvbatch submit`; Status with 1,000 in
// flight; and the processor's time for a batch against the same worker run by hand as one
// `sbatch --array` on the same cluster.
#include "engine/BatchChannel.h"
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kInFlight = 1000;

double Seconds(TClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The cluster, started once for all the benchmarks here; null where it cannot run.
TSlurmCluster* Cluster(std::string& why) {
    static std::string s_why;
    static std::unique_ptr<TSlurmCluster> s_cluster = []() -> std::unique_ptr<TSlurmCluster> {
        if (!TSlurmCluster::Available()) {
            s_why = "a Slurm cluster of its own needs root and slurm-wlm and munge";
            return nullptr;
        }
        auto cluster = std::make_unique<TSlurmCluster>(TSlurmCluster::NamespacesWork() ? 3 : 0);
        cluster->SetMinJobAge(2);
        if (!cluster->Start()) {
            s_why = "the Slurm cluster did not start";
            return nullptr;
        }
        return cluster;
    }();
    why = s_why;
    return s_cluster.get();
}

// The analyses of a benchmark: copies of the dynamics example in a folder the nodes see (in the
// build tree, not under /tmp), and the processor's runtime folder in the host's own /tmp.
class TStudy {
public:
    explicit TStudy(int count) {
        std::string pattern =
            fs::weakly_canonical(std::string(KV_BIN_DIR) + "/..").string() + "/bench-slurm-XXXXXX";
        m_path = mkdtemp(pattern.data());
        std::string runtime = (fs::temp_directory_path() / "kvbench-run-XXXXXX").string();
        m_runtime = mkdtemp(runtime.data());
        const std::string control = ReadFile(std::string(KV_EXAMPLES_DIR) + "/dynamics-full.acf");
        std::ofstream(m_path + "/linear-spring.kvm")
            << ReadFile(std::string(KV_EXAMPLES_DIR) + "/linear-spring.kvm");
        for (int i = 1; i <= count; ++i) {
            m_files.push_back(m_path + "/a" + std::to_string(i) + ".acf");
            std::ofstream(m_files.back()) << control;
        }
        mkdir((m_path + "/state").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        setenv("XDG_STATE_HOME", (m_path + "/state").c_str(), 1);
    }
    ~TStudy() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
        fs::remove_all(m_runtime, ec);
    }
    const std::vector<std::string>& Files() const { return m_files; }
    const std::string& Path() const { return m_path; }
    std::string Gate() const { return m_path + "/gate"; }

private:
    std::string m_path;
    std::string m_runtime;
    std::vector<std::string> m_files;
};

// kvbatch serve against the cluster, its analyses held at the gate when one is given.
class TProcessor {
public:
    TProcessor(const TSlurmCluster& cluster, const std::string& gate) {
        setenv("KVSOLV_BATCH_BACKEND", "slurm", 1);
        setenv("SLURM_CONF", cluster.Conf().c_str(), 1);
        if (gate.empty())
            unsetenv("KVSOLV_BATCH_GATE");
        else
            setenv("KVSOLV_BATCH_GATE", gate.c_str(), 1);
        m_pid = fork();
        if (m_pid == 0) {
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string reply;
        for (int i = 0; i < 500 && !(BatchRequest("PING", reply) && reply == "OK"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_bUp = reply == "OK";
    }
    // Aborts what is left and ends the processor; waits until Slurm has no job of it.
    ~TProcessor() {
        std::string reply;
        BatchRequest("ABORT", reply);
        BatchRequest("STOP", reply);
        for (int i = 0; i < 600 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Up() const { return m_bUp; }

private:
    pid_t m_pid = -1;
    bool m_bUp = false;
};

void WaitUntilSlurmIsEmpty(const TSlurmCluster& cluster) {
    cluster.Command({"scancel", "--full", "--partition=kv"});
    for (int i = 0; i < 1200 && !cluster.Command({"squeue", "-h"}).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Skips the benchmark, with the reason, where the cluster cannot run.
bool Skipped(benchmark::State& state, TSlurmCluster*& cluster) {
    std::string why;
    cluster = Cluster(why);
    if (cluster != nullptr)
        return false;
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
    return true;
}

// Each of 1,000 submissions through the channel, one after another, the analyses held on the
// cluster so that the number in flight grows to 1,000: the time of each until its answer.
void BM_SlurmSubmitOneByOne(benchmark::State& state) {
    TSlurmCluster* cluster = nullptr;
    if (Skipped(state, cluster))
        return;
    TStudy study(kInFlight);
    TProcessor processor(*cluster, study.Gate());
    if (!processor.Up()) {
        state.SkipWithError("the processor did not start");
        return;
    }
    size_t next = 0;
    double slowest = 0;
    for (auto _ : state) {
        const auto start = TClock::now();
        std::string reply;
        const bool bAnswered = BatchRequest("SUBMIT\t" + study.Files()[next++], reply);
        const double took = Seconds(TClock::now() - start);
        state.SetIterationTime(took);
        slowest = std::max(slowest, took);
        if (!bAnswered || reply.rfind("QUEUED", 0) != 0) {
            state.SkipWithError(("a submission was not queued: " + reply).c_str());
            break;
        }
    }
    state.counters["slowest_ms"] = slowest * 1000;
    state.counters["in_flight"] = static_cast<double>(next);
    state.SetLabel(cluster->Kind());
    WaitUntilSlurmIsEmpty(*cluster);
}
BENCHMARK(BM_SlurmSubmitOneByOne)
    ->Iterations(kInFlight)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The 1,000 handed over at once: `kvbatch submit` with every file, until it has exited.
void BM_SlurmSubmitAtOnce(benchmark::State& state) {
    TSlurmCluster* cluster = nullptr;
    if (Skipped(state, cluster))
        return;
    TStudy study(kInFlight);
    const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
    // A kvbatch without the command says so with its usage.
    std::string usage;
    if (FILE* pipe = popen((program + " 2>&1").c_str(), "r")) {
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
            usage.append(chunk, n);
        pclose(pipe);
    }
    if (usage.find("submit") == std::string::npos) {
        state.SkipWithError("this kvbatch has no submit command");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        TProcessor processor(*cluster, study.Gate());
        std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>("submit")};
        for (const std::string& file : study.Files())
            args.push_back(const_cast<char*>(file.c_str()));
        args.push_back(nullptr);
        state.ResumeTiming();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        state.PauseTiming();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("kvbatch submit failed");
        WaitUntilSlurmIsEmpty(*cluster);
        state.ResumeTiming();
    }
    state.SetLabel(cluster->Kind());
}
BENCHMARK(BM_SlurmSubmitAtOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Status with 1,000 analyses in flight, every one handed to Slurm (twelve held running at the
// gate, the rest pending there), while the processor follows them round after round.
void BM_SlurmStatusAt1000InFlight(benchmark::State& state) {
    TSlurmCluster* cluster = nullptr;
    if (Skipped(state, cluster))
        return;
    TStudy study(kInFlight);
    TProcessor processor(*cluster, study.Gate());
    if (!processor.Up()) {
        state.SkipWithError("the processor did not start");
        return;
    }
    for (const std::string& file : study.Files()) {
        std::string reply;
        BatchRequest("SUBMIT\t" + file, reply);
    }
    const auto deadline = TClock::now() + std::chrono::seconds(300);
    while (TClock::now() < deadline &&
           LineCount(cluster->Command({"squeue", "-h", "-r", "-o", "%A"})) < size_t(kInFlight))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (LineCount(cluster->Command({"squeue", "-h", "-r", "-o", "%A"})) < size_t(kInFlight)) {
        state.SkipWithError("the 1,000 were not all handed to Slurm within 300 s");
        return;
    }
    double slowest = 0;
    for (auto _ : state) {
        // Spread over several of the processor's rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
        const auto start = TClock::now();
        TBatchStatus status;
        const bool bAnswered = QueryBatchStatus(status);
        const double took = Seconds(TClock::now() - start);
        state.SetIterationTime(took);
        slowest = std::max(slowest, took);
        if (!bAnswered) {
            state.SkipWithError("Status was not answered");
            break;
        }
    }
    state.counters["slowest_ms"] = slowest * 1000;
    state.SetLabel(cluster->Kind());
    WaitUntilSlurmIsEmpty(*cluster);
}
BENCHMARK(BM_SlurmStatusAt1000InFlight)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kBatch = 120;

// How long a batch of kBatch analyses takes from its first submission through the channel to
// the processor's last outcome, against the worker program run by hand as one array job on the
// same cluster, followed by squeue every 100 ms: the ratio is the processor's overhead.
void BM_SlurmBatchAgainstHandRunArray(benchmark::State& state) {
    TSlurmCluster* cluster = nullptr;
    if (Skipped(state, cluster))
        return;
    double processorTotal = 0;
    double arrayTotal = 0;
    unsetenv("KVSOLV_BATCH_GATE"); // the array's tasks take the benchmark's environment
    for (auto _ : state) {
        TStudy study(kBatch);
        // By hand: the array's task i runs the worker on the i-th file.
        const std::string script = study.Path() + "/array.sh";
        std::ofstream(script) << "#!/bin/sh\nexec " << KV_BIN_DIR << "/kvbatch run " << study.Path()
                              << "/a$SLURM_ARRAY_TASK_ID.acf\n";
        chmod(script.c_str(), 0755);
        auto start = TClock::now();
        std::string id =
            cluster->Command({"sbatch", "--parsable", "--array=1-" + std::to_string(kBatch),
                              "--chdir=" + study.Path(), "--output=/dev/null", script});
        id = id.substr(0, id.find_first_of(";\n"));
        while (!cluster->Command({"squeue", "-h", "-j", id}).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double byHand = Seconds(TClock::now() - start);
        for (const std::string& file : study.Files())
            fs::remove(fs::path(file).replace_extension(".csv"));

        TProcessor processor(*cluster, "");
        start = TClock::now();
        for (const std::string& file : study.Files()) {
            std::string reply;
            BatchRequest("SUBMIT\t" + file, reply);
        }
        TBatchStatus status;
        while (QueryBatchStatus(status) && status.nDone + status.nFailed < kBatch)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double through = Seconds(TClock::now() - start);
        state.SetIterationTime(through);
        if (status.nFailed > 0)
            state.SkipWithError("an analysis failed");
        processorTotal += through;
        arrayTotal += byHand;
    }
    state.counters["array_ms"] =
        benchmark::Counter(arrayTotal * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = arrayTotal > 0 ? processorTotal / arrayTotal : 0;
    state.counters["per_analysis_ms"] =
        benchmark::Counter(processorTotal * 1000 / kBatch, benchmark::Counter::kAvgIterations);
    state.SetLabel(cluster->Kind());
}
BENCHMARK(BM_SlurmBatchAgainstHandRunArray)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
