// The batch processor on the three-node test cluster at the scale a parametric study reaches:
// hundreds of short analyses spread over the nodes, a processor killed and started again after
// Slurm forgot the jobs that finished meanwhile, a node lost mid-job, and a stop with jobs still
// pending. The processor is driven through its channel as kvsolve
// drives it; its runtime folder, working folder and TMPDIR lie in the host's own /tmp, which no
// node sees, so nothing works only because /tmp is shared.
#include "engine/BatchChannel.h"
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// What the processor's log says of each analysis, by control file: "done" for a finished one,
// else the rest of its line after the file's name ("failed: ...", "dropped by a stop.").
std::map<std::string, std::vector<std::string>> Outcomes(const std::string& log) {
    static const std::string kStart = "Batch analysis of ";
    std::map<std::string, std::vector<std::string>> outcomes;
    for (const std::string& line : Lines(ReadFile(log))) {
        const size_t at = line.find(kStart);
        if (at == std::string::npos)
            continue;
        const std::string rest = line.substr(at + kStart.size());
        const size_t end = rest.find(".acf ");
        if (end == std::string::npos)
            continue;
        const std::string file = rest.substr(0, end + 4);
        const std::string said = rest.substr(end + 5);
        if (said.rfind("done: results in ", 0) == 0)
            outcomes[file].push_back("done");
        else if (said.rfind("failed", 0) == 0 || said.find("dropped") != std::string::npos ||
                 said.find("cancelled") != std::string::npos ||
                 said.find("aborted") != std::string::npos)
            outcomes[file].push_back(said);
    }
    return outcomes;
}

// The rows of a results file (the header aside), or -1 when there is none.
int ResultRows(const std::string& path) {
    if (!fs::exists(path))
        return -1;
    return static_cast<int>(Lines(ReadFile(path)).size()) - 1;
}

class SlurmScale : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TSlurmCluster::Available())
            GTEST_SKIP() << "a Slurm cluster of its own needs root and slurm-wlm and munge";
        if (!TSlurmCluster::NamespacesWork())
            GTEST_SKIP() << "this machine refuses the nodes' namespaces: the scale tests need "
                            "the three-node cluster; only the single-node cluster test runs "
                            "here (BatchQueue.RunsABatchThroughSlurmAndAbortsWithScancel)";
        // The nodes see the shared folder (control files, results, the state folder) and the
        // build tree, nothing else of the host's /tmp.
        m_cluster = std::make_unique<TSlurmCluster>(
            3, 4, std::vector<std::string>{m_shared.Path().string()});
        // Finished jobs forgotten 2 s after they end; a node silent for 6 s is down.
        m_cluster->SetMinJobAge(2);
        m_cluster->SetSlurmdTimeout(6);
        Configure(*m_cluster);
        ASSERT_TRUE(m_cluster->Start()) << m_cluster->Log();
        std::cout << "[ cluster  ] " << m_cluster->Kind() << std::endl;
        RecordProperty("cluster", m_cluster->Kind());
        m_shared.CopyExamples(KV_EXAMPLES_DIR);
        for (const char* folder : {"run", "tmp", "cwd"})
            fs::create_directory(m_private.Path() / folder);
        fs::permissions(m_private.Path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(m_shared.Path() / "state");
        fs::permissions(m_shared.Path() / "state", fs::perms::owner_all, fs::perm_options::replace);
        // The channel of this test's processor, for the requests sent from here.
        setenv("XDG_RUNTIME_DIR", (m_private.Path() / "run").c_str(), 1);
        m_env = {{"XDG_RUNTIME_DIR", (m_private.Path() / "run").string()},
                 {"TMPDIR", (m_private.Path() / "tmp").string()},
                 {"XDG_STATE_HOME", (m_shared.Path() / "state").string()},
                 {"KVSOLV_BATCH_BACKEND", "slurm"},
                 {"SLURM_CONF", m_cluster->Conf()}};
    }
    // What a case sets of the cluster before it starts.
    virtual void Configure(TSlurmCluster&) {}
    void TearDown() override {
        if (m_processor > 0) {
            kill(m_processor, SIGKILL);
            waitpid(m_processor, nullptr, 0);
        }
        if (HasFailure() && m_cluster)
            std::cout << "--- log\n"
                      << ReadFile(Log()) << "--- squeue\n"
                      << m_cluster->Command({"squeue"}) << m_cluster->Log();
        m_cluster.reset();
    }

    // Puts count copies of the dynamics example beside the model, a1.acf...; their paths.
    std::vector<std::string> Analyses(int count) const {
        const std::string text = ReadFile(m_shared.PathOf("dynamics-full.acf"));
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) {
            // Appended in steps: GCC 12 warns falsely of an overlap for "a" + std::to_string(i).
            std::string name = "a";
            name += std::to_string(i);
            files.push_back(m_shared.Put(name += ".acf", text));
        }
        return files;
    }
    static std::string ResultsOf(const std::string& file) {
        return fs::path(file).replace_extension(".csv").string();
    }
    std::string Log() const { return m_shared.PathOf("KVSOLV32.log"); }

    // Starts kvbatch serve in a working folder no node sees; true once it answers.
    bool StartProcessor() {
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& [name, value] : m_env)
                setenv(name.c_str(), value.c_str(), 1);
            if (chdir((m_private.Path() / "cwd").c_str()) != 0)
                _exit(126);
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        m_processor = pid;
        std::string reply;
        for (int i = 0; i < 500; ++i) {
            if (BatchRequest("PING", reply) && reply == "OK")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The processor ended by itself within the seconds.
    bool ProcessorEnds(int seconds) {
        const auto deadline = TClock::now() + std::chrono::seconds(seconds);
        while (TClock::now() < deadline) {
            if (waitpid(m_processor, nullptr, WNOHANG) == m_processor) {
                m_processor = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void KillProcessor() {
        kill(m_processor, SIGKILL);
        waitpid(m_processor, nullptr, 0);
        m_processor = -1;
    }
    void Submit(const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            std::string reply;
            ASSERT_TRUE(BatchRequest("SUBMIT\t" + file, reply)) << file;
            ASSERT_EQ(reply.rfind("QUEUED", 0), 0u) << file << ": " << reply;
        }
    }
    // Waits until the log has an outcome for every file; false after the seconds.
    bool AllHaveOutcomes(const std::vector<std::string>& files, int seconds) const {
        const auto deadline = TClock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto outcomes = Outcomes(Log());
            size_t have = 0;
            for (const std::string& file : files)
                have += outcomes.count(file);
            if (have == files.size())
                return true;
            if (TClock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // Waits until the command's lines number the count; false after the seconds.
    bool SlurmLists(const std::vector<std::string>& argv, size_t count, int seconds) const {
        const auto deadline = TClock::now() + std::chrono::seconds(seconds);
        while (Lines(m_cluster->Command(argv)).size() != count)
            if (TClock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }
    // Opens the gate in the node's own /tmp: the analyses held there go on, those of the other
    // nodes do not.
    void OpenGateOn(size_t node) {
        ASSERT_EQ(m_cluster->OnNode(node, {"/usr/bin/touch", m_gate}), "");
    }
    // Holds every analysis at a gate in /tmp, a folder each node has to itself.
    void GateInNodesTmp() { m_env["KVSOLV_BATCH_GATE"] = m_gate; }

    TScratchFolder m_shared{"kvscale"};
    TScratchFolder m_private{"kvhost"};
    std::unique_ptr<TSlurmCluster> m_cluster;
    std::map<std::string, std::string> m_env;
    pid_t m_processor = -1;
    const std::string m_gate = "/tmp/kvgate-" + std::to_string(getpid());
};

// 300 short analyses submitted one by one: Slurm spreads them over the three nodes, each runs
// once, and every one is reported finished with its results written.
TEST_F(SlurmScale, ThreeHundredAnalysesSpreadOverTheNodesAllFinish) {
    const std::vector<std::string> files = Analyses(300);
    ASSERT_TRUE(StartProcessor());
    ASSERT_NO_FATAL_FAILURE(Submit(files));
    ASSERT_TRUE(AllHaveOutcomes(files, 240));
    const auto outcomes = Outcomes(Log());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(outcomes.at(file), std::vector<std::string>{"done"});
        EXPECT_EQ(ResultRows(ResultsOf(file)), 51);
    }
    TBatchStatus status;
    ASSERT_TRUE(QueryBatchStatus(status));
    EXPECT_EQ(status.nDone, 300);
    EXPECT_EQ(status.nFailed, 0);
    // One launch per analysis, spread over every node.
    const std::vector<TSlurmCluster::TLaunch> launches = m_cluster->Launches();
    std::set<std::string> jobs;
    std::map<std::string, int> perNode;
    for (const TSlurmCluster::TLaunch& launch : launches) {
        jobs.insert(launch.job);
        ++perNode[launch.node];
    }
    EXPECT_EQ(launches.size(), 300u);
    EXPECT_EQ(jobs.size(), 300u);
    for (const std::string& node : m_cluster->Nodes())
        EXPECT_GT(perNode[node], 0) << node;
    // A finished analysis leaves no Slurm output behind, beside its results or elsewhere.
    for (const auto& entry : fs::recursive_directory_iterator(m_shared.Path()))
        EXPECT_NE(entry.path().extension(), ".out") << entry.path();
    std::string reply;
    ASSERT_TRUE(BatchRequest("STOP", reply));
    EXPECT_TRUE(ProcessorEnds(30));
}

// A processor killed with kill -9 mid-batch, started again once Slurm has forgotten every job
// that finished meanwhile: each analysis is followed to its true outcome, none is lost and
// none runs twice. Killed once some analyses have finished, and once as it hands them over
// (its sbatch commands still running, their job ids not yet kept).
struct TKillPoint {
    const char* name;
    bool bAfterSomeFinished;
};

void PrintTo(const TKillPoint& c, std::ostream* os) {
    *os << c.name;
}

class SlurmProcessorKilled : public SlurmScale, public ::testing::WithParamInterface<TKillPoint> {};

TEST_P(SlurmProcessorKilled, FindsEveryOutcomeAfterSlurmForgotTheJobs) {
    const std::vector<std::string> files = Analyses(30);
    GateInNodesTmp();
    ASSERT_TRUE(StartProcessor());
    ASSERT_NO_FATAL_FAILURE(Submit(files));
    if (GetParam().bAfterSomeFinished) {
        // Only the first node lets its analyses finish: some are done, the others are held
        // at the other nodes' gates or wait.
        ASSERT_NO_FATAL_FAILURE(OpenGateOn(0));
        const auto deadline = TClock::now() + std::chrono::seconds(90);
        size_t doneBefore = 0;
        while (TClock::now() < deadline && doneBefore < 3) {
            doneBefore = 0;
            for (const auto& [file, said] : Outcomes(Log()))
                doneBefore += std::count(said.begin(), said.end(), "done");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_GE(doneBefore, 3u) << ReadFile(Log());
    }
    KillProcessor();
    ASSERT_LT(Outcomes(Log()).size(), files.size()) << "the batch ended before the kill";

    // Meanwhile the rest finish, and Slurm forgets them all.
    for (size_t node = 0; node < 3; ++node)
        ASSERT_NO_FATAL_FAILURE(OpenGateOn(node));
    ASSERT_TRUE(SlurmLists({"squeue", "-h"}, 0, 120));
    ASSERT_TRUE(SlurmLists({"/bin/sh", "-c", "scontrol -o show job | grep JobId="}, 0, 60))
        << m_cluster->Command({"scontrol", "-o", "show", "job"});

    ASSERT_TRUE(StartProcessor());
    ASSERT_TRUE(AllHaveOutcomes(files, 120));
    // Let a processor that would hand an analysis over a second time do so.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(SlurmLists({"squeue", "-h"}, 0, 60));
    const auto outcomes = Outcomes(Log());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(outcomes.at(file), std::vector<std::string>{"done"});
        EXPECT_EQ(ResultRows(ResultsOf(file)), 51);
    }
    const std::vector<TSlurmCluster::TLaunch> launches = m_cluster->Launches();
    std::map<std::string, int> runs;
    for (const TSlurmCluster::TLaunch& launch : launches)
        ++runs[launch.job];
    EXPECT_EQ(launches.size(), files.size());
    for (const auto& [job, count] : runs)
        EXPECT_EQ(count, 1) << "job " << job;
    std::string reply;
    ASSERT_TRUE(BatchRequest("STOP", reply));
    EXPECT_TRUE(ProcessorEnds(30));
}

INSTANTIATE_TEST_SUITE_P(AKilledProcessor, SlurmProcessorKilled,
                         ::testing::Values(TKillPoint{"AfterSomeFinished", true},
                                           TKillPoint{"WhileHandingOver", false}),
                         [](const ::testing::TestParamInfo<TKillPoint>& info) {
                             return info.param.name;
                         });

// A node that fails mid-job (its slurmd and everything on it killed): the analyses it held
// fail with Slurm's reason or, where the cluster requeues them, run again elsewhere; none of
// them is reported finished unless it ran again, and the others finish.
struct TNodeLoss {
    const char* name;
    bool bRequeue; // the cluster's JobRequeue
};

void PrintTo(const TNodeLoss& c, std::ostream* os) {
    *os << c.name;
}

class SlurmNodeLoss : public SlurmScale, public ::testing::WithParamInterface<TNodeLoss> {
protected:
    void Configure(TSlurmCluster& cluster) override { cluster.SetJobRequeue(GetParam().bRequeue); }
};

TEST_P(SlurmNodeLoss, ItsAnalysesFailWithTheReasonOrRunAgain) {
    const std::vector<std::string> files = Analyses(12);
    GateInNodesTmp();
    ASSERT_TRUE(StartProcessor());
    ASSERT_NO_FATAL_FAILURE(Submit(files));
    // The twelve fill the twelve CPUs, four a node, each held at its node's gate.
    ASSERT_TRUE(SlurmLists({"squeue", "-h", "-t", "R"}, 12, 60));
    std::set<std::string> lostJobs;
    for (const std::string& line :
         Lines(m_cluster->Command({"squeue", "-h", "-t", "R", "-o", "%A %N"})))
        if (line.substr(line.find(' ') + 1) == m_cluster->Nodes()[2])
            lostJobs.insert(line.substr(0, line.find(' ')));
    ASSERT_EQ(lostJobs.size(), 4u) << m_cluster->Command({"squeue"});
    ASSERT_TRUE(m_cluster->KillNode(2));
    ASSERT_NO_FATAL_FAILURE(OpenGateOn(0));
    ASSERT_NO_FATAL_FAILURE(OpenGateOn(1));
    // The controller finds the node down once it has not answered for a while (some 30 s
    // here, whatever SlurmdTimeout says). A job it requeues then may start again only two
    // minutes later: told to start now, as an administrator would, the test need not wait.
    const auto deadline = TClock::now() + std::chrono::seconds(90);
    while (TClock::now() < deadline && m_cluster->NodeState(2).rfind("down", 0) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(m_cluster->NodeState(2).rfind("down", 0), 0u) << m_cluster->NodeState(2);
    for (const std::string& job : lostJobs)
        m_cluster->Command({"scontrol", "update", "JobId=" + job, "StartTime=now"});
    ASSERT_TRUE(AllHaveOutcomes(files, 90));
    ASSERT_TRUE(SlurmLists({"squeue", "-h"}, 0, 60));

    // A lost job counts as finished only where it ran again on another node.
    size_t rerun = 0;
    for (const TSlurmCluster::TLaunch& launch : m_cluster->Launches())
        rerun += lostJobs.count(launch.job) && launch.node != m_cluster->Nodes()[2];
    size_t done = 0;
    const auto outcomes = Outcomes(Log());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<std::string>& said = outcomes.at(file);
        ASSERT_EQ(said.size(), 1u);
        if (said[0] == "done") {
            ++done;
            EXPECT_EQ(ResultRows(ResultsOf(file)), 51);
        } else {
            // Slurm's reason, not a bare failure.
            EXPECT_NE(said[0].find("NODE_FAIL"), std::string::npos) << said[0];
            EXPECT_EQ(ResultRows(ResultsOf(file)), -1);
        }
    }
    EXPECT_EQ(done, 8 + rerun);
    if (!GetParam().bRequeue) {
        EXPECT_EQ(rerun, 0u);
    }
    TBatchStatus status;
    ASSERT_TRUE(QueryBatchStatus(status));
    EXPECT_EQ(status.nDone, static_cast<int>(8 + rerun));
    EXPECT_EQ(status.nFailed, static_cast<int>(4 - rerun));
}

INSTANTIATE_TEST_SUITE_P(ANodeLostMidJob, SlurmNodeLoss,
                         ::testing::Values(TNodeLoss{"Requeued", true},
                                           TNodeLoss{"NotRequeued", false}),
                         [](const ::testing::TestParamInfo<TNodeLoss>& info) {
                             return info.param.name;
                         });

// Stop with jobs still pending in Slurm: those are cancelled and dropped, never run; the
// running ones finish, then the processor ends. The stop comes as soon as Slurm runs twelve,
// before the processor's next round may have seen them start, as a user's Stop may: a job that
// started since the last round is running, not pending, and must not be cancelled.
TEST_F(SlurmScale, StopCancelsTheJobsStillPending) {
    const std::vector<std::string> files = Analyses(20);
    const std::string gate = m_shared.PathOf("gate");
    m_env["KVSOLV_BATCH_GATE"] = gate;
    ASSERT_TRUE(StartProcessor());
    ASSERT_NO_FATAL_FAILURE(Submit(files));
    ASSERT_TRUE(SlurmLists({"squeue", "-h", "-t", "R"}, 12, 60)) << m_cluster->Command({"squeue"});
    std::set<std::string> running;
    for (const std::string& line :
         Lines(m_cluster->Command({"squeue", "-h", "-t", "R", "-o", "%A"})))
        running.insert(line);
    std::string reply;
    ASSERT_TRUE(BatchRequest("STOP", reply));
    EXPECT_EQ(reply.rfind("OK", 0), 0u) << reply;
    // Nothing pending is left in Slurm, whether it had been handed over or still waited.
    ASSERT_TRUE(SlurmLists({"squeue", "-h", "-t", "PD"}, 0, 30)) << m_cluster->Command({"squeue"});
    std::ofstream(gate) << "open";
    ASSERT_TRUE(ProcessorEnds(90)) << ReadFile(Log());
    EXPECT_EQ(m_cluster->Command({"squeue", "-h"}), "");
    const auto outcomes = Outcomes(Log());
    size_t done = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(outcomes.count(file), 1u);
        ASSERT_EQ(outcomes.at(file).size(), 1u);
        if (outcomes.at(file)[0] == "done") {
            ++done;
            EXPECT_EQ(ResultRows(ResultsOf(file)), 51);
        } else {
            EXPECT_EQ(ResultRows(ResultsOf(file)), -1) << outcomes.at(file)[0];
        }
    }
    EXPECT_EQ(done, 12u);
    // Only the twelve that ran were ever launched.
    std::set<std::string> launched;
    for (const TSlurmCluster::TLaunch& launch : m_cluster->Launches())
        launched.insert(launch.job);
    EXPECT_EQ(launched, running);
}

} // namespace
