// The Slurm back end against stand-in Slurm commands (scripts first on PATH), where the test
// cluster cannot show it: what sbatch is given from the user's settings, and a job lost to a
// cluster that keeps accounting, told from sacct's record. Needs neither root nor Slurm.
#include "tests/e2e/Session.h"
#include "tests/support/ChannelRequest.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class BatchSlurmStub : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"bin", "run", "state", "config", "config/kvsolv", "study"})
            fs::create_directory(PathOf(folder));
        fs::permissions(PathOf("run"), fs::perms::owner_all);
        const std::string calls = PathOf("calls");
        // sbatch numbers its jobs from 70 and keeps its arguments, one a line; squeue knows
        // none of them; the configuration has accounting; sacct tells how each ended.
        Script("sbatch", "n=$(cat " + PathOf("next") +
                             " 2>/dev/null || echo 70)\n"
                             "echo $((n + 1)) > " +
                             PathOf("next") +
                             "\n"
                             "for a in \"$@\"; do echo \"$a\"; done > " +
                             PathOf("sbatch.") +
                             "$n\n"
                             "echo $n\n");
        Script("squeue",
               "echo squeue \"$@\" >> " + calls +
                   "\n"
                   "echo 'slurm_load_jobs error: Invalid job id specified' >&2\nexit 1\n");
        Script("scontrol", "echo scontrol \"$@\" >> " + calls +
                               "\n"
                               "echo 'AccountingStorageType   = accounting_storage/slurmdbd'\n");
        Script("sacct", "echo sacct \"$@\" >> " + calls +
                            "\n"
                            "echo '70|NODE_FAIL|0:0|kvnode2'\n"
                            "echo '71|CANCELLED by 1000|0:15|kvnode3'\n");
    }
    void TearDown() override {
        if (m_processor > 0) {
            kill(m_processor, SIGKILL);
            waitpid(m_processor, nullptr, 0);
        }
    }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    void Script(const std::string& name, const std::string& body) const {
        const std::string path = m_scratch.Put("bin/" + name, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    }
    void StartProcessor(const std::map<std::string, std::string>& more) {
        m_processor = fork();
        if (m_processor == 0) {
            const std::string path = PathOf("bin") + ":" + std::getenv("PATH");
            std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", PathOf("run")},
                                                      {"XDG_STATE_HOME", PathOf("state")},
                                                      {"XDG_CONFIG_HOME", PathOf("config")},
                                                      {"KVSOLV_BATCH_BACKEND", "slurm"},
                                                      {"PATH", path}};
            env.insert(more.begin(), more.end());
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && Request("PING") != "OK"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Request("PING"), "OK");
    }
    std::string Request(const std::string& line) const {
        return ChannelRequest(PathOf("run") + "/kvbatch.socket", line);
    }

    TScratchFolder m_scratch{"kvstub"};
    pid_t m_processor = -1;
};

// The job's name, folder, output, token and the user's settings (the time limit as --time)
// reach sbatch; the worker is given the control file and its outcome file as arguments.
TEST_F(BatchSlurmStub, SbatchIsGivenTheJobsNamesAndTheUsersSettings) {
    m_scratch.Put("config/kvsolv/kvbatch.conf", "time-limit = 90s\n"
                                                "slurm-partition = short\n"
                                                "slurm-memory = 1G\n"
                                                "slurm-arg = --comment2=two words\n");
    const std::string file = m_scratch.Put("study/a%b.acf", "x.kvm\r\n");
    ASSERT_NO_FATAL_FAILURE(StartProcessor({{"KVSOLV_SLURM_ACCOUNT", "lab"}}));
    ASSERT_EQ(Request("SUBMIT\t" + file).rfind("QUEUED\t", 0), 0u);
    ASSERT_TRUE(WaitForFile(PathOf("study/KVSOLV32.log"), " handed to Slurm as job 70."))
        << ReadFile(PathOf("study/KVSOLV32.log"));
    std::vector<std::string> args;
    {
        std::istringstream in(ReadFile(PathOf("sbatch.70")));
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
    }
    ASSERT_EQ(args.size(), 15u) << ReadFile(PathOf("sbatch.70"));
    const std::string study = PathOf("study");
    EXPECT_EQ(args[0], "--parsable");
    EXPECT_EQ(args[1], "--chdir=" + study);
    EXPECT_EQ(args[2], "--export=ALL");
    EXPECT_EQ(args[3], "--job-name=kv-a%b.acf");
    // Slurm's pattern: the control file's '%' doubled, the job's number for %j.
    EXPECT_EQ(args[4], "--output=" + study + "/a%%b.slurm-%j.out");
    EXPECT_EQ(args[5].rfind("--comment=kvbatch-1-", 0), 0u) << args[5];
    EXPECT_EQ(args[6], "--partition=short");
    EXPECT_EQ(args[7], "--account=lab");
    EXPECT_EQ(args[8], "--time=0-00:01:30");
    EXPECT_EQ(args[9], "--mem=1G");
    EXPECT_EQ(args[10], "--comment2=two words");
    EXPECT_EQ(args[11], PathOf("state") + "/kvsolv/slurm/kvbatch-job.sh");
    EXPECT_EQ(args[12], "run");
    EXPECT_EQ(args[13], file);
    EXPECT_EQ(args[14], PathOf("state") + "/kvsolv/slurm/" + args[5].substr(18) + ".outcome");
}

// A job squeue no longer lists that left no outcome is told from sacct's record where the
// cluster keeps accounting: a failed analysis with what its state means, its node and who
// cancelled it.
TEST_F(BatchSlurmStub, AJobLostWithoutAnOutcomeIsToldFromSacct) {
    const std::string first = m_scratch.Put("study/a.acf", "x.kvm\r\n");
    const std::string second = m_scratch.Put("study/b.acf", "x.kvm\r\n");
    ASSERT_NO_FATAL_FAILURE(StartProcessor({}));
    ASSERT_EQ(Request("SUBMIT\t" + first).rfind("QUEUED\t", 0), 0u);
    ASSERT_TRUE(WaitForFile(PathOf("study/KVSOLV32.log"), " handed to Slurm as job 70."));
    ASSERT_EQ(Request("SUBMIT\t" + second).rfind("QUEUED\t", 0), 0u);
    const std::string log = PathOf("study/KVSOLV32.log");
    ASSERT_TRUE(WaitForFile(log, first +
                                     " failed: Slurm ended job 70 NODE_FAIL: its node failed on "
                                     "kvnode2, and its worker left no outcome."))
        << ReadFile(log);
    ASSERT_TRUE(WaitForFile(log, second + " failed: Slurm ended job 71 CANCELLED (by 1000) on "
                                          "kvnode3, exit code 0:15, and its worker left no "
                                          "outcome."))
        << ReadFile(log);
    const std::string calls = ReadFile(PathOf("calls"));
    EXPECT_NE(calls.find("scontrol show config\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("scontrol show config\n"), calls.rfind("scontrol show config\n")) << calls;
    EXPECT_NE(calls.find("sacct -n -P -X -j 70 -o JobID,State,ExitCode,NodeList\n"),
              std::string::npos)
        << calls;
    EXPECT_EQ(Request("STATUS"), "STATUS\t0\t0\t2\t0\t0");
}

} // namespace
