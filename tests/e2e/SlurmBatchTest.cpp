// The batch processor's Slurm back end on the test cluster (three nodes where this machine
// allows their namespaces, else one): what each job is named, where it runs and writes, the
// outcome its worker leaves across a restart of the processor, sbatch's refusal, a stop with
// jobs pending, and a node that does not see a folder. The processor is spoken to over its
// channel directly, as kvsolve does.
#include "engine/BatchQueue.h"
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"
#include "tests/support/ChannelRequest.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SlurmBatch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TSlurmCluster::Available())
            GTEST_SKIP() << "a Slurm cluster of its own needs root and slurm-wlm and munge";
        m_cluster = std::make_unique<TSlurmCluster>(TSlurmCluster::NamespacesWork() ? 3 : 0);
        ASSERT_TRUE(m_cluster->Start()) << m_cluster->Log();
        std::cout << "[ cluster  ] " << m_cluster->Kind() << std::endl;
        RecordProperty("cluster", m_cluster->Kind());
        m_scratch.CopyExamples(KV_EXAMPLES_DIR);
        for (const char* folder : {"run", "state", "config"})
            fs::create_directory(PathOf(folder));
        fs::permissions(PathOf("run"), fs::perms::owner_all);
        m_env = {{"XDG_RUNTIME_DIR", PathOf("run")},    {"XDG_STATE_HOME", PathOf("state")},
                 {"XDG_CONFIG_HOME", PathOf("config")}, {"KVSOLV_BATCH_BACKEND", "slurm"},
                 {"KVSOLV_BATCH_GATE", PathOf("gate")}, {"SLURM_CONF", m_cluster->Conf()}};
    }
    void TearDown() override { StopProcessor(); }

    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    std::string Log() const { return ReadFile(PathOf("KVSOLV32.log")); }
    TSlurmCluster& Cluster() { return *m_cluster; }
    // A copy of the dynamics example under that name.
    std::string Example(const std::string& name) const {
        return m_scratch.Put(name, ReadFile(PathOf("dynamics-full.acf")));
    }

    // Starts kvbatch serve with the test's environment and waits until it answers.
    void StartProcessor() {
        m_processor = fork();
        if (m_processor == 0) {
            for (const auto& [name, value] : m_env)
                setenv(name.c_str(), value.c_str(), 1);
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && Request("PING") != "OK"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Request("PING"), "OK");
    }
    void KillProcessor() {
        if (m_processor > 0) {
            kill(m_processor, SIGKILL);
            waitpid(m_processor, nullptr, 0);
        }
        m_processor = -1;
    }
    // Waits for the processor to end by itself; false when it does not within the limit.
    bool ProcessorEnds(int seconds = 60) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (waitpid(m_processor, nullptr, WNOHANG) == m_processor) {
                m_processor = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void StopProcessor() {
        if (m_processor <= 0)
            return;
        Request("ABORT");
        KillProcessor();
    }

    // One request over the processor's channel; its reply line, or empty.
    std::string Request(const std::string& line) const {
        return ChannelRequest(PathOf("run") + "/kvbatch.socket", line);
    }
    // The Slurm job an analysis was handed to, once the log beside it says so; empty after the
    // limit.
    std::string JobOf(const std::string& file, int seconds = 60) {
        const std::string log = (fs::path(file).parent_path() / "KVSOLV32.log").string();
        const std::string handed = file + " handed to Slurm as job ";
        if (!WaitForFile(log, handed, seconds))
            return std::string();
        const std::string text = ReadFile(log);
        const size_t at = text.rfind(handed) + handed.size();
        return text.substr(at, text.find('.', at) - at);
    }
    // Waits until squeue shows the job in that state ("R", "PD"), or is empty for "".
    bool JobIs(const std::string& job, const std::string& state, int seconds = 60) {
        for (int i = 0; i < seconds * 10; ++i) {
            const std::string shown = Cluster().Command({"squeue", "-h", "-j", job, "-o", "%t"});
            if (shown == (state.empty() ? "" : state + "\n"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Whether the text holds what comes before followed by the name of one of the nodes.
    bool NamesANode(const std::string& text, const std::string& before) const {
        for (const std::string& node : m_cluster->Nodes())
            if (text.find(before + node) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<TSlurmCluster> m_cluster;
    TScratchFolder m_scratch{"kvslurm"};
    std::map<std::string, std::string> m_env;
    pid_t m_processor = -1;
};

// A job is named after its control file, runs in the control file's folder, and writes its
// output beside the results: removed once the analysis is done, kept when it failed (or when
// the settings say so), and named in the failure.
TEST_F(SlurmBatch, NamesEachJobAfterItsFileRunsInItsFolderAndKeepsAFailuresOutput) {
    fs::create_directory(PathOf("study"));
    fs::copy_file(PathOf("linear-spring.kvm"), PathOf("study/linear-spring.kvm"));
    const std::string good = m_scratch.Put("study/good.acf", ReadFile(PathOf("dynamics-full.acf")));
    const std::string bad =
        m_scratch.Put("study/bad.acf", "missing.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_EQ(Request("SUBMIT\t" + good).rfind("QUEUED\t", 0), 0u);
    const std::string job = JobOf(good);
    ASSERT_FALSE(job.empty()) << Log() << Cluster().Log();
    ASSERT_TRUE(JobIs(job, "R")) << Cluster().Command({"squeue"});
    // Held at the gate: its name and folder in Slurm, its output file already there.
    EXPECT_EQ(Cluster().Command({"squeue", "-h", "-j", job, "-o", "%j|%Z"}),
              "kv-good.acf|" + PathOf("study") + "\n");
    const std::string output = PathOf("study/good.slurm-" + job + ".out");
    EXPECT_TRUE(WaitForFile(output)) << Log();
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(WaitForFile(PathOf("study/KVSOLV32.log"),
                            good + " done: results in " + PathOf("study/good.csv") + "."))
        << ReadFile(PathOf("study/KVSOLV32.log"));
    EXPECT_FALSE(fs::exists(output));

    ASSERT_EQ(Request("SUBMIT\t" + bad).rfind("QUEUED\t", 0), 0u);
    const std::string failed = bad + " failed: ";
    ASSERT_TRUE(WaitForFile(PathOf("study/KVSOLV32.log"), failed))
        << ReadFile(PathOf("study/KVSOLV32.log"));
    const std::string log = ReadFile(PathOf("study/KVSOLV32.log"));
    const std::string badJob = JobOf(bad);
    const std::string badOutput = PathOf("study/bad.slurm-" + badJob + ".out");
    // The engine's own message, then where it ran and where its output is.
    const std::string line = log.substr(log.find(failed), log.find('\n', log.find(failed)));
    EXPECT_NE(line.find(PathOf("study/missing.kvm")), std::string::npos) << line;
    EXPECT_TRUE(NamesANode(line, "(Slurm job " + badJob + " on ")) << line;
    EXPECT_NE(line.find("its output: " + badOutput + ")"), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(badOutput));
    // The outcomes are removed once told: the state folder keeps the job script only.
    const auto left = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(PathOf("state/kvsolv/slurm")))
            names.push_back(entry.path().filename().string());
        return names;
    };
    for (int i = 0; i < 50 && left().size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(left(), std::vector<std::string>{"kvbatch-job.sh"});
}

// With slurm-keep-output, a finished job's output stays too.
TEST_F(SlurmBatch, KeepsAFinishedJobsOutputWhenTheSettingsSaySo) {
    fs::create_directories(PathOf("config/kvsolv"));
    m_scratch.Put("config/kvsolv/kvbatch.conf", "slurm-keep-output = yes\n");
    std::ofstream(PathOf("gate")) << "open";
    const std::string file = Example("kept.acf");
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_EQ(Request("SUBMIT\t" + file).rfind("QUEUED\t", 0), 0u);
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), file + " done: results in ")) << Log();
    const std::string job = JobOf(file);
    EXPECT_TRUE(fs::exists(PathOf("kept.slurm-" + job + ".out"))) << Log();
}

// A processor killed while its jobs run, started again after they ended: each is told as its
// worker's outcome says, done or failed with the engine's message, and none runs again.
TEST_F(SlurmBatch, AfterARestartJobsThatEndedMeanwhileAreToldTruly) {
    const std::string good = Example("good.acf");
    const std::string bad =
        m_scratch.Put("bad.acf", "missing.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_EQ(Request("SUBMIT\t" + good).rfind("QUEUED\t", 0), 0u);
    ASSERT_EQ(Request("SUBMIT\t" + bad).rfind("QUEUED\t", 0), 0u);
    const std::string goodJob = JobOf(good);
    const std::string badJob = JobOf(bad);
    ASSERT_FALSE(goodJob.empty() || badJob.empty()) << Log() << Cluster().Log();
    KillProcessor();
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(JobIs(goodJob, "")) << Cluster().Command({"squeue"});
    ASSERT_TRUE(JobIs(badJob, "")) << Cluster().Command({"squeue"});
    EXPECT_EQ(Count(Log(), " done: "), 0u) << Log();

    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), good + " done: results in ")) << Log();
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), bad + " failed: ")) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find(good + " followed again as Slurm job " + goodJob + "."), std::string::npos)
        << log;
    EXPECT_NE(log.find(PathOf("missing.kvm")), std::string::npos) << log;
    EXPECT_EQ(Count(log, " handed to Slurm as job "), 2u) << log;
    EXPECT_EQ(ReadFile(PathOf("good.csv")).empty(), false);
    // The outcomes are gone once told; the queue is empty.
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t1\t1\t0\t2");
    for (int i = 0;
         i < 50 && fs::exists(PathOf("state/kvsolv/queue")) &&
         fs::directory_iterator(PathOf("state/kvsolv/queue")) != fs::directory_iterator();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::directory_iterator(PathOf("state/kvsolv/queue")) == fs::directory_iterator());
}

// A job cancelled behind the processor's back (an administrator's scancel) left no outcome: it
// is a failed analysis with Slurm's state and node, never a finished one.
TEST_F(SlurmBatch, AJobCancelledByAnotherIsAFailureWithSlurmsState) {
    const std::string file = Example("cancelled.acf");
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_EQ(Request("SUBMIT\t" + file).rfind("QUEUED\t", 0), 0u);
    const std::string job = JobOf(file);
    ASSERT_TRUE(JobIs(job, "R")) << Cluster().Command({"squeue"});
    Cluster().Command({"scancel", job});
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"),
                            file + " failed: Slurm ended job " + job + " CANCELLED"))
        << Log();
    const std::string log = Log();
    EXPECT_TRUE(NamesANode(log, " on ")) << log;
    EXPECT_EQ(log.find(" done: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(PathOf("cancelled.csv")));
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t0\t1\t0\t0");
}

// Analyses handed over together (here: those a processor takes up from its queue at its start)
// go to Slurm as one job array, a task each; each task writes its own output beside its
// control file, and each analysis is told as its task ended.
TEST_F(SlurmBatch, AnalysesHandedOverTogetherGoAsOneJobArray) {
    std::vector<std::string> files;
    for (const char* name : {"t0.acf", "t1.acf", "t2.acf"})
        files.push_back(Example(name));
    files.push_back(
        m_scratch.Put("t3.acf", "missing.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n"));
    {
        fs::create_directories(PathOf("state/kvsolv"));
        fs::permissions(PathOf("state/kvsolv"), fs::perms::owner_all);
        TBatchQueue queue;
        std::string why;
        ASSERT_EQ(queue.Open(PathOf("state/kvsolv"), why), TQueueOpen::Opened) << why;
        for (const std::string& file : files)
            ASSERT_TRUE(queue.Put(queue.NewJob(file), why)) << why;
    }
    // What a processor killed long ago left of analyses no longer in the queue.
    fs::create_directories(PathOf("state/kvsolv/slurm"));
    m_scratch.Put("state/kvsolv/slurm/9-1.outcome", "kvbatch outcome\n");
    m_scratch.Put("state/kvsolv/slurm/9-2.tasks", "");
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    std::vector<std::string> jobs;
    for (const std::string& file : files)
        jobs.push_back(JobOf(file));
    ASSERT_FALSE(jobs[0].empty()) << Log() << Cluster().Log();
    const std::string array = jobs[0].substr(0, jobs[0].find('_'));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(jobs[i], array + "_" + std::to_string(i)) << Log();
    // Its tasks are followed across a restart of the processor, as single jobs are.
    for (const std::string& job : jobs)
        ASSERT_TRUE(JobIs(job, "R")) << Cluster().Command({"squeue"});
    KillProcessor();
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(JobIs(array, "")) << Cluster().Command({"squeue"});
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(WaitForFile(PathOf("KVSOLV32.log"),
                                files[i] + " followed again as Slurm job " + jobs[i] + "."))
            << Log();
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), files[i] + " done: results in ")) << Log();
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), files[3] + " failed: ")) << Log();
    const std::string log = Log();
    const std::string output = PathOf("t3.slurm-" + jobs[3] + ".out");
    EXPECT_TRUE(NamesANode(log, "(Slurm job " + jobs[3] + " on ")) << log;
    EXPECT_NE(log.find("its output: " + output + ")"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(output));
    EXPECT_NE(ReadFile(output).find(PathOf("missing.kvm")), std::string::npos) << ReadFile(output);
    EXPECT_FALSE(fs::exists(PathOf("t0.slurm-" + jobs[0] + ".out")));
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t3\t1\t0\t4");
    // With nothing in flight, the array's task list, the outcomes and the leftovers are gone.
    const auto left = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(PathOf("state/kvsolv/slurm")))
            names.push_back(entry.path().filename().string());
        return names;
    };
    for (int i = 0; i < 50 && left().size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(left(), std::vector<std::string>{"kvbatch-job.sh"});
}

// A task of an array cancelled by another is that analysis's failure alone; the array's other
// task goes on to its end.
TEST_F(SlurmBatch, ATaskOfAnArrayCancelledByAnotherFailsAlone) {
    const std::vector<std::string> files = {Example("k0.acf"), Example("k1.acf")};
    {
        fs::create_directories(PathOf("state/kvsolv"));
        fs::permissions(PathOf("state/kvsolv"), fs::perms::owner_all);
        TBatchQueue queue;
        std::string why;
        ASSERT_EQ(queue.Open(PathOf("state/kvsolv"), why), TQueueOpen::Opened) << why;
        for (const std::string& file : files)
            ASSERT_TRUE(queue.Put(queue.NewJob(file), why)) << why;
    }
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    const std::string first = JobOf(files[0]);
    const std::string second = JobOf(files[1]);
    ASSERT_EQ(second, first.substr(0, first.find('_')) + "_1") << Log();
    ASSERT_TRUE(JobIs(second, "R")) << Cluster().Command({"squeue"});
    Cluster().Command({"scancel", second});
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"),
                            files[1] + " failed: Slurm ended job " + second + " CANCELLED"))
        << Log();
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), files[0] + " done: results in ")) << Log();
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t1\t1\t0\t2");
}

// A processor killed while sbatch ran kept only the submission's token in its queue: the next
// one finds the job Slurm has by the token it carries, and follows it rather than submit the
// analysis a second time.
TEST_F(SlurmBatch, AJobWhoseSbatchWasNotHeardIsFoundByItsToken) {
    const std::string file = Example("unheard.acf");
    fs::create_directories(PathOf("state/kvsolv/slurm"));
    fs::permissions(PathOf("state/kvsolv"), fs::perms::owner_all);
    {
        TBatchQueue queue;
        std::string why;
        ASSERT_EQ(queue.Open(PathOf("state/kvsolv"), why), TQueueOpen::Opened) << why;
        TBatchJob job = queue.NewJob(file);
        job.handle = ":1-42";
        ASSERT_TRUE(queue.Put(job, why)) << why;
    }
    // What that sbatch had handed to Slurm, held at the gate.
    const std::string submitted = Cluster().Command(
        {"sbatch", "--parsable", "--comment=kvbatch-1-42", "--chdir=" + PathOf(""),
         "--output=/dev/null", "--export=ALL,KVSOLV_BATCH_GATE=" + PathOf("gate"),
         "--wrap=exec " + std::string(KV_BIN_DIR) + "/kvbatch run " + file + " " +
             PathOf("state/kvsolv/slurm/1-42.outcome")});
    const std::string job = submitted.substr(0, submitted.find_first_of(";\n"));
    ASSERT_FALSE(job.empty()) << Cluster().Log();
    ASSERT_TRUE(JobIs(job, "R")) << Cluster().Command({"squeue"});
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), file + " followed again as Slurm job " + job))
        << Log();
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), file + " done: results in ")) << Log();
    EXPECT_EQ(Log().find(" handed to Slurm as job "), std::string::npos) << Log();
}

// sbatch that refuses (a partition the cluster has not) is a failed analysis whose reason is
// sbatch's own text; the processor answers meanwhile and goes on.
TEST_F(SlurmBatch, SbatchsRefusalIsTheFailuresReason) {
    m_env["KVSOLV_SLURM_PARTITION"] = "nosuch";
    const std::string file = Example("refused.acf");
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_EQ(Request("SUBMIT\t" + file).rfind("QUEUED\t", 0), 0u);
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), file + " failed: Slurm did not take it: "))
        << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("Slurm did not take it: sbatch: error: "), std::string::npos) << log;
    EXPECT_NE(log.find("nosuch"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid partition"), std::string::npos) << log;
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t0\t1\t0\t0");
}

// Jobs pending in Slurm are not running: Status counts them as waiting, and Stop cancels them
// there while the running one finishes.
TEST_F(SlurmBatch, StopCancelsTheJobsPendingInSlurm) {
    // One job at a time on one node: the others wait in Slurm.
    m_env["KVSOLV_SLURM_ARGS"] = "--exclusive --nodelist=" + Cluster().Nodes()[0];
    std::vector<std::string> files;
    for (const char* name : {"p1.acf", "p2.acf", "p3.acf"})
        files.push_back(Example(name));
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    for (const std::string& file : files)
        ASSERT_EQ(Request("SUBMIT\t" + file).rfind("QUEUED\t", 0), 0u);
    std::vector<std::string> jobs;
    for (const std::string& file : files)
        jobs.push_back(JobOf(file));
    // The sbatch commands run side by side: any of the three may be the one that runs.
    size_t running = files.size();
    for (int i = 0; i < 600 && running == files.size(); ++i) {
        for (size_t j = 0; j < jobs.size(); ++j)
            if (Cluster().Command({"squeue", "-h", "-j", jobs[j], "-o", "%t"}) == "R\n")
                running = j;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_LT(running, files.size()) << Cluster().Command({"squeue"});
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (j == running)
            continue;
        ASSERT_TRUE(JobIs(jobs[j], "PD")) << Cluster().Command({"squeue"});
    }
    std::string status;
    const std::string expected = "STATUS\t2\t0\t0\t0\t0\t" + files[running];
    for (int i = 0; i < 100 && (status = Request("STATUS")) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(status, expected);

    ASSERT_EQ(Request("STOP"), "OK\t2");
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (j == running)
            continue;
        EXPECT_NE(Log().find(files[j] + " dropped by a stop before it started"), std::string::npos)
            << Log();
        EXPECT_TRUE(JobIs(jobs[j], "")) << Cluster().Command({"squeue"});
        EXPECT_FALSE(fs::exists(fs::path(files[j]).replace_extension(".csv")));
    }
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t0\t0\t1\t0\t" + files[running]);
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(ProcessorEnds()) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find(files[running] + " done: results in "), std::string::npos) << log;
    EXPECT_EQ(Count(log, " done: "), 1u) << log;
}

// A node that does not see a folder: the control file's (the job cannot even start there) or
// the model's (the engine cannot read it) fails with the node and the path named.
TEST_F(SlurmBatch, AFolderANodeDoesNotSeeIsNamedWithTheNode) {
    if (!TSlurmCluster::NamespacesWork())
        GTEST_SKIP() << "on the single-node cluster every folder is seen by the node";
    // Under /tmp but outside the test's home: the nodes' own /tmp does not hold it.
    const std::string hidden = "/tmp/kvhidden-" + std::to_string(getpid());
    fs::create_directories(hidden);
    struct TRemove {
        std::string path;
        ~TRemove() { fs::remove_all(path); }
    } remove{hidden};
    fs::copy_file(PathOf("linear-spring.kvm"), hidden + "/spring.kvm");
    const std::string unseen = hidden + "/unseen.acf";
    std::ofstream(unseen) << ReadFile(PathOf("dynamics-full.acf"));
    const std::string seen =
        m_scratch.Put("seen.acf", hidden + "/spring.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    ASSERT_EQ(Request("SUBMIT\t" + unseen).rfind("QUEUED\t", 0), 0u);
    ASSERT_EQ(Request("SUBMIT\t" + seen).rfind("QUEUED\t", 0), 0u);
    ASSERT_TRUE(WaitForFile(hidden + "/KVSOLV32.log", unseen + " failed: ", 90))
        << ReadFile(hidden + "/KVSOLV32.log");
    ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), seen + " failed: ")) << Log();
    const std::string unseenLog = ReadFile(hidden + "/KVSOLV32.log");
    EXPECT_TRUE(NamesANode(unseenLog, " on ")) << unseenLog;
    EXPECT_NE(unseenLog.find(hidden), std::string::npos) << unseenLog;
    const std::string log = Log();
    EXPECT_NE(log.find(hidden + "/spring.kvm"), std::string::npos) << log;
    EXPECT_TRUE(NamesANode(log, " on ")) << log;
}

// A node of the cluster stands for a second login host sharing the user's state folder: a
// processor started there finds the one running here and says where it runs, rather than
// serve the same queue beside it.
TEST_F(SlurmBatch, ASecondLoginHostIsToldWhereTheProcessorRuns) {
    if (!TSlurmCluster::NamespacesWork())
        GTEST_SKIP() << "on the single-node cluster there is no second host";
    ASSERT_NO_FATAL_FAILURE(StartProcessor());
    fs::create_directory(PathOf("run2"));
    fs::permissions(PathOf("run2"), fs::perms::owner_all);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string said = Cluster().OnNode(
        0, {"/usr/bin/env", "XDG_RUNTIME_DIR=" + PathOf("run2"),
            "XDG_STATE_HOME=" + PathOf("state"), "KVSOLV_BATCH_BACKEND=slurm",
            "SLURM_CONF=" + Cluster().Conf(), std::string(KV_BIN_DIR) + "/kvbatch", "serve"});
    EXPECT_EQ(said, "kvbatch: the batch processor runs on host " + std::string(host) +
                        " (process " + std::to_string(m_processor) + ") and serves the queue in " +
                        PathOf("state") + "/kvsolv\n");
    EXPECT_EQ(Request("PING"), "OK");
}

} // namespace
