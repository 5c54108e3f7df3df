// The batch processor's parts on their own: the queue on disk as the processor reads and writes
// it, and kvbatch serve where its folders cannot be had.
#include "engine/BatchQueue.h"
#include "tests/e2e/Session.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The descriptors this process has open.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class BatchQueueFolder : public ::testing::Test {
protected:
    std::string State() const { return m_scratch.Path().string(); }
    std::string Queue() const { return State() + "/queue"; }
    TScratchFolder m_scratch{"kvqueue"};
};

// Only "<positive number>.job" files are analyses; the rest are left alone, and none of them
// keeps a descriptor open.
TEST_F(BatchQueueFolder, ReadsOnlyJobFilesOfPositiveNumbersAndLeavesNothingOpen) {
    fs::create_directory(Queue());
    for (const char* name : {"0.job", "-1.job", "x.job", "1x.job", ".2.job.tmp", "2.jobs"})
        m_scratch.Put(std::string("queue/") + name, "/somewhere/else.acf");
    m_scratch.Put("queue/12.job", "/b.acf\n7731\n");
    m_scratch.Put("queue/3.job", "/a.acf ");
    m_scratch.Put("queue/4.job", "");
    const size_t before = OpenDescriptors();
    std::vector<TBatchJob> jobs;
    std::string why;
    ASSERT_TRUE(ReadQueueFolder(Queue(), jobs, why)) << why;
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].nSeq, 3);
    EXPECT_EQ(jobs[0].file, "/a.acf "); // a path's blanks stay
    EXPECT_EQ(jobs[0].handle, "");
    EXPECT_EQ(jobs[1].nSeq, 12);
    EXPECT_EQ(jobs[1].file, "/b.acf");
    EXPECT_EQ(jobs[1].handle, "7731");
}

// What one queue puts is what the next one takes up, numbering on after it; what it removes is
// gone, and no temporary file is left.
TEST_F(BatchQueueFolder, KeepsWhatItPutsAcrossProcessorsAndForgetsWhatItRemoves) {
    std::string why;
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        EXPECT_TRUE(queue.TakeUp().empty());
        TBatchJob first = queue.NewJob("/a.acf");
        const TBatchJob second = queue.NewJob("/b.acf");
        ASSERT_TRUE(queue.Put(first, why)) << why;
        ASSERT_TRUE(queue.Put(second, why)) << why;
        first.handle = "42";
        ASSERT_TRUE(queue.Put(first, why)) << why;
        // A second processor finds the queue taken while this one holds it.
        TBatchQueue other;
        EXPECT_EQ(other.Open(State(), why), TQueueOpen::Taken);
        ASSERT_TRUE(queue.Remove(second, why)) << why;
    }
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    const std::vector<TBatchJob> jobs = queue.TakeUp();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file, "/a.acf");
    EXPECT_EQ(jobs[0].handle, "42");
    EXPECT_EQ(queue.NewJob("/c.acf").nSeq, 2); // after the last one left
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Queue()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"1.job"});
}

// A queue folder that cannot be made is told with the system's reason, not taken for a queue
// another processor holds.
TEST_F(BatchQueueFolder, SaysWhyItsFolderCannotBeMade) {
    const std::string file = m_scratch.Put("state", "a file, not a folder");
    TBatchQueue queue;
    std::string why;
    EXPECT_EQ(queue.Open(file, why), TQueueOpen::Failed);
    EXPECT_EQ(why, file + "/queue: Not a directory");
}

// --- kvbatch serve where its folders cannot be had ---

// What kvbatch serve wrote on standard error, and its exit status (-1: it did not end in time).
struct TServeRun {
    std::string errors;
    int status = -1;
};

TServeRun ServeWith(const std::map<std::string, std::string>& env) {
    TServeRun run;
    int errors[2];
    if (pipe(errors) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        close(errors[1]);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
        execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errors[1]);
    char chunk[4096];
    pollfd p{errors[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
        const ssize_t n = read(errors[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        run.errors.append(chunk, static_cast<size_t>(n));
    }
    close(errors[0]);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

struct UnusableFolder {
    const char* name;
    bool bRuntime;    // the runtime folder (else the state folder) is under a regular file
    const char* said; // what serve says, after "kvbatch: " (FILE: the file; UID: the user's id)
};

void PrintTo(const UnusableFolder& c, std::ostream* os) {
    *os << c.name;
}

class BatchServeUnusable : public ::testing::TestWithParam<UnusableFolder> {
protected:
    // The environment of the case: every folder the processor may fall back on is under a
    // regular file when the case says so (the tests may run as root, whom no permission stops).
    std::map<std::string, std::string> Env() const {
        const std::string dir = m_scratch.Path().string();
        const std::string file = m_scratch.Put("file", "a file, not a folder");
        fs::create_directory(dir + "/run");
        fs::permissions(dir + "/run", fs::perms::owner_all);
        const bool bRuntime = GetParam().bRuntime;
        return {{"XDG_RUNTIME_DIR", bRuntime ? file + "/run" : dir + "/run"},
                {"TMPDIR", bRuntime ? file : dir},
                {"HOME", file},
                {"XDG_STATE_HOME", bRuntime ? dir : file + "/state"}};
    }
    std::string File() const { return m_scratch.PathOf("file"); }
    TScratchFolder m_scratch{"kvserve"};
};

TEST_P(BatchServeUnusable, SaysWhyAndExitsNonZero) {
    const TServeRun run = ServeWith(Env());
    EXPECT_EQ(run.status, 1) << run.errors;
    std::string said = GetParam().said;
    for (size_t at = said.find("FILE"); at != std::string::npos; at = said.find("FILE"))
        said.replace(at, 4, File());
    if (const size_t at = said.find("UID"); at != std::string::npos)
        said.replace(at, 3, std::to_string(getuid()));
    EXPECT_EQ(run.errors, "kvbatch: " + said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BatchServeUnusable,
    ::testing::Values(
        UnusableFolder{"State", false,
                       "no state folder of the user's own for its queue (FILE/state/kvsolv: "
                       "Not a directory)"},
        UnusableFolder{"Runtime", true,
                       "no private runtime folder for its socket (FILE/run: Not a directory; "
                       "FILE/kvsolv-UID: Not a directory; FILE is not a folder)"}),
    [](const ::testing::TestParamInfo<UnusableFolder>& info) { return info.param.name; });

// Batch > Start shows in the engine's box why the processor could not start.
TEST(BatchStart, ShowsWhyTheProcessorCannotStart) {
    TScratchFolder scratch{"kvstart"};
    const std::string file = scratch.Put("file", "a file, not a folder");
    Session kvsolve(scratch.Path().string(), {}, {{"XDG_STATE_HOME", file + "/state"}});
    kvsolve.Send("6\n5\n");
    EXPECT_TRUE(kvsolve.WaitFor("The batch processor could not be started: no state folder of "
                                "the user's own for its queue (" +
                                file + "/state/kvsolv: Not a directory)."))
        << kvsolve.Output();
    EXPECT_TRUE(kvsolve.WaitFor("The batch processor is not running.")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// A processor that finds the record of one on another host of the cluster, refreshed lately,
// says where that one runs and does not serve the same queue; a record left long ago by one
// that was killed does not stop it.
TEST(BatchServeElsewhere, SaysWhereTheProcessorRunsUnlessItsRecordIsStale) {
    TScratchFolder scratch{"kvhost"};
    const std::string dir = scratch.Path().string();
    for (const char* folder : {"run", "state", "state/kvsolv"})
        fs::create_directory(dir + "/" + folder);
    fs::permissions(dir + "/run", fs::perms::owner_all);
    fs::permissions(dir + "/state/kvsolv", fs::perms::owner_all);
    const std::string record = scratch.Put("state/kvsolv/kvbatch.host", "login-a\n4242\n");
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", dir + "/run"},
                                                    {"XDG_STATE_HOME", dir + "/state"}};
    const TServeRun refused = ServeWith(env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, "kvbatch: the batch processor runs on host login-a (process 4242) "
                              "and serves the queue in " +
                                  dir + "/state/kvsolv\n");

    // A minute old: the processor that wrote it is gone. This one serves, and says so in the
    // record until it stops.
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(60);
    fs::last_write_time(record, old);
    std::map<std::string, std::string> serving = env;
    serving["KVSOLV_BATCH_GATE"] = dir + "/gate";
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : serving)
            setenv(name.c_str(), value.c_str(), 1);
        const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
        execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string mine = std::string(host) + "\n" + std::to_string(pid) + "\n";
    EXPECT_TRUE(WaitForFile(record, mine, 10)) << ReadFile(record);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A kvsolve on a second login host, where no processor answers, names the one that serves the
// shared queue from the first rather than say none runs.
TEST(BatchSubmitElsewhere, NamesTheHostWhereTheProcessorRuns) {
    TScratchFolder scratch{"kvelsewhere"};
    scratch.CopyExamples(KV_EXAMPLES_DIR);
    fs::create_directories(scratch.PathOf("state/kvsolv"));
    fs::permissions(scratch.PathOf("state/kvsolv"), fs::perms::owner_all);
    scratch.Put("state/kvsolv/kvbatch.host", "login-a\n4242\n");
    Session kvsolve(scratch.Path().string(), {scratch.PathOf("dynamics-full.acf")},
                    {{"XDG_STATE_HOME", scratch.PathOf("state")}});
    kvsolve.Send("3\n2\n");
    EXPECT_TRUE(kvsolve.WaitFor("The batch processor runs on host login-a (process 4242), not on "
                                "this host: submit the analysis there."))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

} // namespace
