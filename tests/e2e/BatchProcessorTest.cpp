// The batch processor's parts on their own: the queue on disk as the processor reads and writes
// it, kvbatch serve where its folders cannot be had, and its channel with slow clients.
#include "engine/BatchQueue.h"
#include "engine/BatchRequest.h"
#include "tests/e2e/Session.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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
    // The names of the files in the folder, in order.
    static std::vector<std::string> NamesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TScratchFolder m_scratch{"kvqueue"};
};

// Only "<positive number>.job" files that a processor can have written are analyses; the rest
// are left alone, none is waited on, and none of them keeps a descriptor open.
TEST_F(BatchQueueFolder, ReadsOnlyJobFilesOfPositiveNumbersAndLeavesNothingOpen) {
    fs::create_directory(Queue());
    for (const char* name : {"0.job", "-1.job", "x.job", "1x.job", ".2.job.tmp", "2.jobs"})
        m_scratch.Put(std::string("queue/") + name, "/somewhere/else.acf");
    m_scratch.Put("queue/12.job", "/b.acf\n7731\n");
    m_scratch.Put("queue/3.job", "/a.acf ");
    m_scratch.Put("queue/4.job", "");
    // Not written by a processor: a pipe (not waited on), a folder, a path no file can have.
    ASSERT_EQ(mkfifo((Queue() + "/5.job").c_str(), 0600), 0);
    fs::create_directory(Queue() + "/6.job");
    m_scratch.Put("queue/7.job", std::string("/a\0b.acf\n", 9));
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
    EXPECT_EQ(NamesIn(Queue()), std::vector<std::string>{"1.job"});
}

// A file the queue no longer needs is kept as a spare and made into the next one it writes:
// what that one reads back is its own text alone, never the end of a longer one before it, and
// the queue folder holds only the analyses in it.
TEST_F(BatchQueueFolder, WritesItsNextFilesOverSparesWithNothingLeftOfThem) {
    std::string why;
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        const TBatchJob longer = queue.NewJob("/a/much/longer/path/of/a/control/file.acf");
        ASSERT_TRUE(queue.Put(longer, why)) << why;
        ASSERT_TRUE(
            queue.Keep(TBatchOutcome{longer.nSeq, longer.file, true, "/r.csv", 1, ""}, why));
        ASSERT_TRUE(queue.Remove(longer, why, false)) << why;
        EXPECT_FALSE(fs::exists(Queue() + "/1.job"));
        const TBatchJob shorter = queue.NewJob("/b.acf");
        ASSERT_TRUE(queue.Put(shorter, why)) << why;
        EXPECT_EQ(ReadFile(Queue() + "/2.job"), "/b.acf");
        ASSERT_TRUE(
            queue.Keep(TBatchOutcome{shorter.nSeq, shorter.file, true, "/s.csv", 2, ""}, why));
        ASSERT_TRUE(queue.Remove(shorter, why, false)) << why;
    }
    // The next processor finds both outcomes whole, nothing in the queue, and makes its files
    // from the spares left.
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    EXPECT_TRUE(queue.TakeUp().empty());
    const std::vector<TBatchOutcome> outcomes = queue.TakeUpOutcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].file, "/a/much/longer/path/of/a/control/file.acf");
    EXPECT_EQ(outcomes[0].text, "/r.csv");
    EXPECT_EQ(outcomes[1].file, "/b.acf");
    EXPECT_EQ(outcomes[1].text, "/s.csv");
    TBatchJob next = queue.NewJob("/c.acf");
    next.handle = "7";
    ASSERT_TRUE(queue.Put(next, why)) << why;
    std::vector<TBatchJob> jobs;
    ASSERT_TRUE(ReadQueueFolder(Queue(), jobs, why)) << why;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file, "/c.acf");
    EXPECT_EQ(jobs[0].handle, "7");
    EXPECT_EQ(NamesIn(Queue()), std::vector<std::string>{"3.job"});
}

// An outcome kept by a processor that was killed before its analysis left the queue ends that
// analysis: the next processor tells the outcome and does not run the analysis again, numbers on
// after it, and forgets both once the outcome is reported.
// A group's analyses are in the queue only once it is committed, all of them, and one taken
// out before the commit does not come back with it.
TEST_F(BatchQueueFolder, AGroupIsInTheQueueOnlyOnceCommitted) {
    std::string why;
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    queue.BeginGroup();
    std::vector<TBatchJob> jobs;
    for (const char* file : {"/a.acf", "/b.acf", "/c.acf"}) {
        jobs.push_back(queue.NewJob(file));
        ASSERT_TRUE(queue.Put(jobs.back(), why)) << why;
    }
    jobs[0].handle = "7:token";
    ASSERT_TRUE(queue.Put(jobs[0], why)) << why; // the same analysis again, in the same group
    ASSERT_TRUE(queue.Remove(jobs[1], why)) << why;
    std::vector<TBatchJob> seen;
    ASSERT_TRUE(ReadQueueFolder(Queue(), seen, why)) << why;
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(queue.CommitGroup(why)) << why;
    seen.clear();
    ASSERT_TRUE(ReadQueueFolder(Queue(), seen, why)) << why;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].file, "/a.acf");
    EXPECT_EQ(seen[0].handle, "7:token");
    EXPECT_EQ(seen[1].file, "/c.acf");
    EXPECT_EQ(NamesIn(Queue()), (std::vector<std::string>{"1.job", "3.job"}));
}

// Outcomes written while writes are held stay out of place through commits that leave what is
// held, and go in with the first commit that takes it; the submissions beside them do not wait.
TEST_F(BatchQueueFolder, HeldOutcomesGoInOnlyWithACommitThatTakesThem) {
    std::string why;
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    const TBatchJob ended = queue.NewJob("/a.acf");
    ASSERT_TRUE(queue.Put(ended, why)) << why;
    queue.BeginGroup();
    queue.HoldWrites(true);
    ASSERT_TRUE(queue.Keep(TBatchOutcome{ended.nSeq, ended.file, true, "/a.csv", 1, ""}, why));
    queue.HoldWrites(false);
    const TBatchJob first = queue.NewJob("/b.acf");
    ASSERT_TRUE(queue.Put(first, why)) << why;
    EXPECT_TRUE(queue.HeldPending());
    const std::string outcome = State() + "/outcomes/1.outcome";
    ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
    EXPECT_TRUE(fs::exists(Queue() + "/2.job"));
    EXPECT_FALSE(fs::exists(outcome));
    queue.BeginGroup();
    const TBatchJob second = queue.NewJob("/c.acf");
    ASSERT_TRUE(queue.Put(second, why)) << why;
    ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
    EXPECT_TRUE(fs::exists(Queue() + "/3.job"));
    EXPECT_FALSE(fs::exists(outcome));
    EXPECT_TRUE(queue.HeldPending());
    ASSERT_TRUE(queue.CommitGroup(why, true)) << why;
    EXPECT_FALSE(queue.HeldPending());
    std::vector<TBatchOutcome> outcomes;
    ASSERT_TRUE(ReadOutcomeFolder(State() + "/outcomes", outcomes, why)) << why;
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].text, "/a.csv");
    EXPECT_EQ(NamesIn(State() + "/outcomes"), (std::vector<std::string>{"1.outcome"}));
}

// A submission the intake made durable is acknowledged with its job file held: a processor
// killed before that file is in place leaves it to the next, which files it and numbers on
// after it. A record whose write was cut short is not an analysis, nor any after it.
TEST_F(BatchQueueFolder, TheIntakeKeepsWhatItAcknowledgedForTheNextProcessor) {
    std::string why;
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        queue.BeginGroup();
        for (const char* file : {"/a.acf", "/a path with blanks/b.acf "})
            ASSERT_TRUE(queue.Put(queue.NewJob(file), why, true)) << why;
        ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
        queue.BeginGroup();
        ASSERT_TRUE(queue.Put(queue.NewJob("/c.acf"), why, true)) << why;
        ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
        std::vector<TBatchJob> inPlace;
        ASSERT_TRUE(ReadQueueFolder(Queue(), inPlace, why)) << why;
        EXPECT_TRUE(inPlace.empty()) << "the job files are held, not in place";
    }
    // The third record's path, cut short by a crash as it was written: records follow a
    // header of 1024 bytes, each 32 bytes and its path to a multiple of 8.
    {
        const auto size = [](const std::string& file) { return 32 + (file.size() + 7) / 8 * 8; };
        const std::streamoff third =
            static_cast<std::streamoff>(1024 + size("/a.acf") + size("/a path with blanks/b.acf "));
        std::fstream intake(State() + "/queue.intake",
                            std::ios::in | std::ios::out | std::ios::binary);
        intake.seekp(third + 32);
        intake.put('X');
    }
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        const std::vector<TBatchJob> jobs = queue.TakeUp();
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(jobs[0].nSeq, 1);
        EXPECT_EQ(jobs[0].file, "/a.acf");
        EXPECT_EQ(jobs[1].nSeq, 2);
        EXPECT_EQ(jobs[1].file, "/a path with blanks/b.acf ");
        EXPECT_EQ(queue.NewJob("/d.acf").nSeq, 3);
        EXPECT_EQ(NamesIn(Queue()), (std::vector<std::string>{"1.job", "2.job"}));
    }
    // Filed, they are the queue's; the intake, begun afresh, brings back none that leaves it.
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        for (const TBatchJob& job : queue.TakeUp())
            ASSERT_TRUE(queue.Remove(job, why)) << why;
    }
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    EXPECT_TRUE(queue.TakeUp().empty());
}

// The back end's handle for an analysis the intake acknowledged is what its job file keeps,
// in a group or on its own, whenever what the intake holds is filed afterwards.
TEST_F(BatchQueueFolder, AHandleWrittenAfterTheIntakeIsKept) {
    std::string why;
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    queue.BeginGroup();
    TBatchJob inGroup = queue.NewJob("/a.acf");
    TBatchJob alone = queue.NewJob("/b.acf");
    ASSERT_TRUE(queue.Put(inGroup, why, true)) << why;
    ASSERT_TRUE(queue.Put(alone, why, true)) << why;
    ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
    alone.handle = "8";
    ASSERT_TRUE(queue.Put(alone, why)) << why;
    queue.BeginGroup();
    inGroup.handle = "7";
    ASSERT_TRUE(queue.Put(inGroup, why)) << why;
    ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
    ASSERT_TRUE(queue.FileIntake(why)) << why;
    std::vector<TBatchJob> jobs;
    ASSERT_TRUE(ReadQueueFolder(Queue(), jobs, why)) << why;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].handle, "7");
    EXPECT_EQ(jobs[1].handle, "8");
}

// Whatever leaves the queue for good after the intake acknowledged it stays gone for the next
// processor, each way it can leave: cancelled before its job file was in place, or ended with
// its outcome reported. The analyses beside it come back.
class IntakeLeaving : public BatchQueueFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(IntakeLeaving, WhatLeavesTheQueueDoesNotComeBack) {
    const bool bReported = GetParam();
    std::string why;
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        queue.BeginGroup();
        std::vector<TBatchJob> jobs;
        for (const char* file : {"/before.acf", "/leaving.acf", "/after.acf"}) {
            jobs.push_back(queue.NewJob(file));
            ASSERT_TRUE(queue.Put(jobs.back(), why, true)) << why;
        }
        ASSERT_TRUE(queue.CommitGroup(why, false)) << why;
        const TBatchJob& leaving = jobs[1];
        if (bReported) {
            ASSERT_TRUE(
                queue.Keep(TBatchOutcome{leaving.nSeq, leaving.file, true, "/l.csv", 1, ""}, why));
            ASSERT_TRUE(queue.Remove(leaving, why, false)) << why;
            ASSERT_TRUE(queue.Forget({leaving.nSeq}, why)) << why;
        } else {
            ASSERT_TRUE(queue.Remove(leaving, why)) << why;
        }
    }
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    const std::vector<TBatchJob> jobs = queue.TakeUp();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].file, "/before.acf");
    EXPECT_EQ(jobs[1].file, "/after.acf");
    EXPECT_TRUE(queue.TakeUpOutcomes().empty());
    EXPECT_EQ(NamesIn(Queue()), (std::vector<std::string>{"1.job", "3.job"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, IntakeLeaving, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Reported" : "Cancelled";
                         });

TEST_F(BatchQueueFolder, AnAnalysisWhoseOutcomeWasKeptIsNotRunAgain) {
    std::string why;
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        const TBatchJob ended = queue.NewJob("/a.acf");
        const TBatchJob waiting = queue.NewJob("/b.acf");
        ASSERT_TRUE(queue.Put(ended, why)) << why;
        ASSERT_TRUE(queue.Put(waiting, why)) << why;
        ASSERT_TRUE(queue.Keep(TBatchOutcome{ended.nSeq, ended.file, false, "why\nnot", 1700000000,
                                             "its log line could not be written"},
                               why))
            << why;
    }
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    const std::vector<TBatchJob> jobs = queue.TakeUp();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file, "/b.acf");
    const std::vector<TBatchOutcome> outcomes = queue.TakeUpOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].nSeq, 1);
    EXPECT_EQ(outcomes[0].file, "/a.acf");
    EXPECT_FALSE(outcomes[0].bDone);
    EXPECT_EQ(outcomes[0].text, "why not"); // on one line
    EXPECT_EQ(outcomes[0].nTime, 1700000000);
    EXPECT_EQ(outcomes[0].logNote, "its log line could not be written");
    EXPECT_FALSE(fs::exists(Queue() + "/1.job"));
    EXPECT_EQ(queue.NewJob("/c.acf").nSeq, 3);
    // An outcome whose analysis is still in the queue (it could not be taken out) is forgotten
    // with it.
    ASSERT_TRUE(queue.Put(jobs[0], why)) << why;
    ASSERT_TRUE(queue.Keep(TBatchOutcome{jobs[0].nSeq, jobs[0].file, true, "/b.csv", 1, ""}, why));
    ASSERT_TRUE(queue.Forget({1, jobs[0].nSeq, 99}, why)) << why;
    EXPECT_TRUE(fs::is_empty(Queue()));
    EXPECT_TRUE(fs::is_empty(State() + "/outcomes"));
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

// --- The channel's requests ---

struct RequestCase {
    const char* name;
    std::string received;
    TBatchVerb verb;
    std::string file;
    std::vector<std::string> files = {};
    std::vector<long long> seqs = {};
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchRequestLine : public ::testing::TestWithParam<RequestCase> {};

TEST_P(BatchRequestLine, IsReadAsItsRequestOrNone) {
    const TBatchRequest request = ParseBatchRequest(GetParam().received);
    EXPECT_EQ(request.verb, GetParam().verb);
    EXPECT_EQ(request.file, GetParam().file);
    EXPECT_EQ(request.files, GetParam().files);
    EXPECT_EQ(request.seqs, GetParam().seqs);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Lines, BatchRequestLine,
    ::testing::Values(
        RequestCase{"Ping", "PING\n", TBatchVerb::Ping, ""},
        RequestCase{"PingWithoutLineEnd", "PING", TBatchVerb::Ping, ""},
        RequestCase{"ExtraFieldsIgnored", "STATUS\tmore\n", TBatchVerb::Status, ""},
        RequestCase{"OnlyTheFirstLine", "STOP\nABORT\n", TBatchVerb::Stop, ""},
        RequestCase{"Abort", "ABORT\n", TBatchVerb::Abort, ""},
        RequestCase{"Submit", "SUBMIT\t/a b/c.acf \nPING", TBatchVerb::Submit, "/a b/c.acf "},
        RequestCase{"SubmitWithoutFile", "SUBMIT\n", TBatchVerb::Unknown, ""},
        RequestCase{"SubmitEmptyFile", "SUBMIT\t\n", TBatchVerb::Unknown, ""},
        RequestCase{"SubmitTwoFiles", "SUBMIT\t/a.acf\t/b.acf\n", TBatchVerb::Unknown, ""},
        RequestCase{"SubmitNul", "SUBMIT\t/a.acf\0/b.acf\n"s, TBatchVerb::Unknown, ""},
        RequestCase{"List", "LIST\n", TBatchVerb::List, ""},
        RequestCase{"SubmitMany",
                    "SUBMITMANY\t/a.acf\t/b c.acf \nPING",
                    TBatchVerb::SubmitMany,
                    "",
                    {"/a.acf", "/b c.acf "}},
        RequestCase{"SubmitManyNone", "SUBMITMANY\n", TBatchVerb::SubmitMany, ""},
        // A field no path can be stays in its place, empty: its answer comes in its turn.
        RequestCase{"SubmitManyEmptyAndNul",
                    "SUBMITMANY\t\t/a\0b\t/c.acf"s,
                    TBatchVerb::SubmitMany,
                    "",
                    {"", "", "/c.acf"}},
        RequestCase{"LowerCase", "ping\n", TBatchVerb::Unknown, ""},
        RequestCase{"CarriageReturn", "PING\r\n", TBatchVerb::Unknown, ""},
        RequestCase{"Cancel", "CANCEL\t/a.acf\n", TBatchVerb::Cancel, "/a.acf"},
        RequestCase{"CancelWithoutFile", "CANCEL\n", TBatchVerb::Unknown, ""},
        RequestCase{"CancelTwoFiles", "CANCEL\t/a.acf\t/b.acf\n", TBatchVerb::Unknown, ""},
        RequestCase{"Outcomes", "OUTCOMES\n", TBatchVerb::Outcomes, ""},
        RequestCase{"Clear",
                    "CLEAR\t3\t012\t999999999999999999\n",
                    TBatchVerb::Clear,
                    "",
                    {},
                    {3, 12, 999999999999999999}},
        RequestCase{"ClearNone", "CLEAR\n", TBatchVerb::Unknown, ""},
        RequestCase{"ClearZero", "CLEAR\t1\t0\n", TBatchVerb::Unknown, ""},
        RequestCase{"ClearNegative", "CLEAR\t-1\n", TBatchVerb::Unknown, ""},
        RequestCase{"ClearTooLong", "CLEAR\t1000000000000000000\n", TBatchVerb::Unknown, ""},
        RequestCase{"ClearEmptyField", "CLEAR\t1\t\t2\n", TBatchVerb::Unknown, ""},
        RequestCase{"ClearWord", "CLEAR\t1x\n", TBatchVerb::Unknown, ""},
        RequestCase{"Empty", "", TBatchVerb::Unknown, ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// --- The channel with slow clients ---

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// A connection to the socket, or -1.
int Connect(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits at most the seconds for what the processor sends, up to its line end; the line, or
// "(none)" when nothing whole came, "(closed)" when the processor closed the connection first.
std::string ReadLine(int fd, double seconds) {
    std::string text;
    const TClock::time_point deadline =
        TClock::now() +
        std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - TClock::now(), TClock::duration{}));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1) {
            if (TClock::now() >= deadline)
                break;
            continue;
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return "(closed)";
        text.append(chunk, static_cast<size_t>(n));
        if (const size_t end = text.find('\n'); end != std::string::npos)
            return text.substr(0, end);
    }
    return "(none)";
}

// One request on a connection of its own; the reply line (see ReadLine).
std::string Ask(const std::string& socketPath, const std::string& request, double seconds) {
    const int fd = Connect(socketPath);
    if (fd < 0)
        return "(no connection)";
    const std::string line = request + "\n";
    std::string reply = "(not sent)";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
        reply = ReadLine(fd, seconds);
    close(fd);
    return reply;
}

// An outcome as OUTCOMES tells it.
struct TOutcome {
    long long nSeq = 0;
    std::string state; // DONE or FAILED
    std::string file;
    std::string text;
    std::string logNote;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// What a kvbatch command wrote, and its exit status (-1: it did not end in time).
struct TCommandRun {
    std::string output;
    std::string errors;
    int status = -1;
};

// kvbatch serve with one worker, in folders of a test's own; killed with the test.
class BatchChannel : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch.CopyExamples(KV_EXAMPLES_DIR);
        fs::create_directory(Dir() + "/run");
        fs::permissions(Dir() + "/run", fs::perms::owner_all);
    }
    void TearDown() override { Kill(); }

    // Starts the processor with the variables given, each of its files (and its workers') at
    // most the bytes given (0: no limit), and waits until it answers.
    void Serve(const std::map<std::string, std::string>& env = {}, rlim_t nFileSize = 0) {
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            SetEnvironment();
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (nFileSize > 0) {
                const rlimit limit{nFileSize, nFileSize};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1000 && Ask(Socket(), "PING", 1) != "OK"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the processor at once, as a crash would.
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    // Stops the processor and waits for it to end; its exit status (-1: it did not end).
    int Stop() {
        // OK, and the number of waiting analyses it dropped.
        EXPECT_EQ(Ask(Socket(), "STOP", 5).rfind("OK\t", 0), 0u);
        int status = -1;
        for (int i = 0; i < 1000 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == -1)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Runs kvbatch with the arguments, in the test's folder and environment.
    TCommandRun Kvbatch(const std::vector<std::string>& args) const {
        TCommandRun run;
        int output[2];
        int errors[2];
        if (pipe(output) != 0 || pipe(errors) != 0)
            return run;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(output[1], STDOUT_FILENO);
            dup2(errors[1], STDERR_FILENO);
            SetEnvironment();
            if (chdir(Dir().c_str()) != 0)
                _exit(127);
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(output[1]);
        close(errors[1]);
        for (const auto& [fd, text] :
             {std::pair{output[0], &run.output}, {errors[0], &run.errors}}) {
            char chunk[4096];
            pollfd p{fd, POLLIN, 0};
            for (ssize_t n = 1; n > 0 && poll(&p, 1, 20000) == 1;)
                if ((n = read(fd, chunk, sizeof chunk)) > 0)
                    text->append(chunk, static_cast<size_t>(n));
            close(fd);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) == pid)
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }
    // The outcomes the processor keeps, in order; empty too when it does not answer.
    std::vector<TOutcome> Outcomes() const {
        const std::vector<std::string> fields = Fields(Ask(Socket(), "OUTCOMES", 5));
        std::vector<TOutcome> outcomes;
        if (fields.size() < 2 || fields[0] != "OUTCOMES")
            return outcomes;
        for (size_t i = 2; i + 6 <= fields.size(); i += 6)
            outcomes.push_back(TOutcome{std::stoll(fields[i]), fields[i + 1], fields[i + 3],
                                        fields[i + 4], fields[i + 5]});
        EXPECT_EQ(outcomes.size(), std::stoul(fields[1]));
        return outcomes;
    }
    // Waits until the processor keeps the number of outcomes, at most the seconds; them.
    std::vector<TOutcome> WaitForOutcomes(size_t n, double seconds = 30) const {
        std::vector<TOutcome> outcomes;
        const auto start = TClock::now();
        while ((outcomes = Outcomes()).size() < n && SecondsSince(start) < seconds)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return outcomes;
    }
    std::string Dir() const { return m_scratch.Path().string(); }
    std::string Socket() const { return m_scratch.PathOf("run/kvbatch.socket"); }
    std::string Gate() const { return m_scratch.PathOf("gate"); }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }

    TScratchFolder m_scratch{"kvchannel"};
    pid_t m_pid = -1;

private:
    // The test's own folders, in a child about to run kvbatch.
    void SetEnvironment() const {
        setenv("XDG_RUNTIME_DIR", (Dir() + "/run").c_str(), 1);
        setenv("XDG_STATE_HOME", Dir().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Dir() + "/config").c_str(), 1);
        setenv("HOME", Dir().c_str(), 1);
        setenv("KVSOLV_BATCH_WORKERS", "1", 1);
        // The local back end, without a time limit, whatever the user's own settings.
        unsetenv("KVSOLV_BATCH_BACKEND");
        unsetenv("KVSOLV_BATCH_TIME_LIMIT");
    }
};

// The worker processes running an analysis of the control file.
size_t WorkersOf(const std::string& file) {
    size_t n = 0;
    const std::string wanted = std::string("run") + '\0' + file + '\0';
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string line = ReadFile(entry.path().string() + "/cmdline");
        n += line.find("kvbatch") != std::string::npos && line.find(wanted) != std::string::npos;
    }
    return n;
}

// A client that sends its request a byte every 1.5 s, and one that sends nothing, stall neither
// another client nor the workers: each connection has 2 s for its request line, after which it
// is dropped, and meanwhile the others are served at once.
TEST_F(BatchChannel, ASlowOrIdleClientStallsNoOtherClientNorTheWorkers) {
    Serve({{"KVSOLV_BATCH_GATE", Gate()}});
    const std::string file = PathOf("dynamics-full.acf");
    ASSERT_EQ(Ask(Socket(), "SUBMIT\t" + file, 5).rfind("QUEUED", 0), 0u);
    // The stalling clients, each connected again as soon as it is dropped, until the end.
    std::atomic<bool> bStalling{true};
    std::atomic<double> firstDribblerDropped{-1};
    std::thread dribbler([&] {
        for (bool bFirst = true; bStalling; bFirst = false) {
            const int fd = Connect(Socket());
            const auto start = TClock::now();
            for (const char c : std::string("STATUS")) {
                if (!bStalling || send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                    break;
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 1500) == 1) // a reply or the end of the connection
                    break;
            }
            if (bFirst && ReadLine(fd, 0) == "(closed)")
                firstDribblerDropped = SecondsSince(start);
            close(fd);
        }
    });
    std::thread idler([&] {
        while (bStalling) {
            const int fd = Connect(Socket());
            pollfd p{fd, POLLIN, 0};
            for (int i = 0; i < 50 && bStalling && poll(&p, 1, 100) == 0; ++i) {
            }
            close(fd);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) {
        const auto start = TClock::now();
        EXPECT_EQ(Ask(Socket(), "PING", 5), "OK");
        EXPECT_LT(SecondsSince(start), 1.0);
    }
    auto start = TClock::now();
    const std::string status = Ask(Socket(), "STATUS", 5);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(status.rfind("STATUS\t", 0), 0u) << status;
    EXPECT_NE(status.find(file), std::string::npos) << status; // under way, held at the gate
    // The worker's analysis ends, and the processor tells it, while the clients still stall.
    std::ofstream(Gate()) << "open";
    const std::string log = PathOf("KVSOLV32.log");
    EXPECT_TRUE(WaitForFile(log, file + " done: results in ", 30)) << ReadFile(log);
    EXPECT_TRUE(fs::exists(PathOf("dynamics-full.csv")));
    // The first dribbling client was dropped once its 2 s had passed, well before its request
    // could have been whole.
    for (int i = 0; i < 500 && firstDribblerDropped < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(firstDribblerDropped, 1.9);
    EXPECT_LT(firstDribblerDropped, 3.5);
    bStalling = false;
    dribbler.join();
    idler.join();
    EXPECT_EQ(Stop(), 0);
}

// --- Outcomes, cancelling, time limits ---

// How the disk beside the control files is full.
struct FullDisk {
    const char* name;
    bool bDevice; // a device of its own (a small tmpfs: root only), else a file size limit
};

void PrintTo(const FullDisk& c, std::ostream* os) {
    *os << c.name;
}

class BatchFullDisk : public BatchChannel, public ::testing::WithParamInterface<FullDisk> {
protected:
    static constexpr int kAnalyses = 10;
    static constexpr rlim_t kLimit = 1200;

    void SetUp() override {
        BatchChannel::SetUp();
        fs::create_directory(Folder());
        if (!GetParam().bDevice)
            return;
        // A mount namespace of the test's own, where the device is seen by it and the
        // processor alone and ends with them.
        if (geteuid() != 0)
            GTEST_SKIP() << "a device of its own needs root (the file size limit case stands in)";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
        // Room for the control files and the model, a page each, and one page more: the log
        // of earlier runs takes it, and no results file finds room.
        const long page = sysconf(_SC_PAGESIZE);
        const std::string size = "size=" + std::to_string((kAnalyses + 2) * page) + ",mode=0700";
        ASSERT_EQ(mount("tmpfs", Folder().c_str(), "tmpfs", 0, size.c_str()), 0)
            << std::strerror(errno);
        m_bMounted = true;
        m_nLogRoom = static_cast<size_t>(page);
    }
    void TearDown() override {
        BatchChannel::TearDown();
        if (m_bMounted)
            umount2(Folder().c_str(), MNT_DETACH);
    }
    // The folder of the control files, their results and their log.
    std::string Folder() const { return PathOf("disk"); }
    // Starts the processor, under the file size limit where that is what fills the disk.
    void ServeOnFullDisk() { Serve({}, GetParam().bDevice ? 0 : kLimit); }
    // The system's reason for a write that does not fit.
    std::string Reason() const {
        return GetParam().bDevice ? "No space left on device" : "File too large";
    }

    bool m_bMounted = false;
    size_t m_nLogRoom = kLimit; // the most the log can hold
};

// With the disk beside the control files full (a device, or a file size limit, that the results
// do not fit on and the log nearly fills), no outcome is lost: each is kept until a client has
// reported it, across a restart of the processor; a log line that could not be written is told in
// its outcome, and the log holds whole lines only.
TEST_P(BatchFullDisk, LosesNoOutcomeAndCutsNoLogLine) {
    const std::string text = ReadFile(PathOf("dynamics-full.acf"));
    fs::copy_file(PathOf("linear-spring.kvm"), Folder() + "/linear-spring.kvm");
    std::vector<std::string> files;
    for (int i = 1; i <= kAnalyses; ++i)
        files.push_back(m_scratch.Put("disk/a" + std::to_string(i) + ".acf", text));
    // The log of earlier runs leaves room for the first line the processor writes and one
    // byte more, wherever the paths make the lines end: every later line is cut by the full
    // disk, and must be taken back.
    const std::string first = " Batch analysis of " + files[0] + " submitted.\n";
    const size_t nFirst = std::string("2026-01-01 00:00:00").size() + first.size();
    std::string old;
    const std::string earlier = "2026-01-01 00:00:00 Batch analysis of /old/a.acf done.\n";
    while (old.size() + 2 * earlier.size() < m_nLogRoom - 1 - nFirst)
        old += earlier;
    old +=
        "2026-01-01 00:00:00 " + std::string(m_nLogRoom - 1 - nFirst - old.size() - 21, 'x') + "\n";
    const std::string logPath = m_scratch.Put("disk/KVSOLV32.log", old);
    ServeOnFullDisk();
    for (const std::string& file : files)
        ASSERT_EQ(Ask(Socket(), "SUBMIT\t" + file, 5).rfind("QUEUED", 0), 0u);
    const std::vector<TOutcome> outcomes = WaitForOutcomes(kAnalyses);
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kAnalyses));
    // The first line, whole, and no part of any other.
    const std::string log = ReadFile(logPath);
    EXPECT_EQ(log.size(), m_nLogRoom - 1);
    EXPECT_EQ(log.substr(0, old.size()), old);
    EXPECT_EQ(log.size() >= first.size() ? log.substr(log.size() - first.size()) : log, first);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const TOutcome& outcome = outcomes[i];
        EXPECT_EQ(outcome.file, files[i]);
        EXPECT_EQ(outcome.state, "FAILED");
        EXPECT_NE(outcome.text.find(Reason()), std::string::npos) << outcome.text;
        EXPECT_EQ(outcome.logNote,
                  "its log line could not be written (" + logPath + ": " + Reason() + ")");
    }
    // They outlive the processor.
    Kill();
    ServeOnFullDisk();
    const std::vector<TOutcome> kept = Outcomes();
    ASSERT_EQ(kept.size(), outcomes.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].nSeq, outcomes[i].nSeq);
        EXPECT_EQ(kept[i].text, outcomes[i].text);
        EXPECT_EQ(kept[i].logNote, outcomes[i].logNote);
    }
    // kvbatch outcomes tells each as the log would, with what the log could not take; then the
    // processor forgets them, for good.
    const TCommandRun run = Kvbatch({"outcomes"});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::istringstream told(run.output);
    size_t nTold = 0;
    for (std::string line; std::getline(told, line); ++nTold) {
        ASSERT_LT(nTold, outcomes.size()) << run.output;
        const TOutcome& outcome = outcomes[nTold];
        EXPECT_NE(line.find(" Batch analysis of " + outcome.file + " failed: " + outcome.text),
                  std::string::npos)
            << line;
        EXPECT_EQ(line.find("[its log line could not be written") != std::string::npos,
                  !outcome.logNote.empty())
            << line;
    }
    EXPECT_EQ(nTold, outcomes.size());
    EXPECT_TRUE(Outcomes().empty());
    Kill();
    Serve();
    // None was run again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Outcomes().empty());
}

INSTANTIATE_TEST_SUITE_P(Disks, BatchFullDisk,
                         ::testing::Values(FullDisk{"FileSizeLimit", false},
                                           FullDisk{"FullDevice", true}),
                         [](const ::testing::TestParamInfo<FullDisk>& info) {
                             return info.param.name;
                         });

// kvbatch cancel ends the running analysis of a control file and drops its waiting one: both
// fail, "cancelled", and the rest of the queue goes on.
TEST_F(BatchChannel, CancelEndsOrDropsTheAnalysesOfOneFileAndTheRestGoesOn) {
    Serve({{"KVSOLV_BATCH_GATE", Gate()}});
    const std::string a = PathOf("dynamics-full.acf");
    const std::string b = PathOf("statics-full.acf");
    const std::string c = PathOf("both-full.acf");
    for (const std::string& file : {a, b, a, c})
        ASSERT_EQ(Ask(Socket(), "SUBMIT\t" + file, 5).rfind("QUEUED", 0), 0u);
    EXPECT_EQ(Fields(Ask(Socket(), "STATUS", 5)).back(), a); // held at the gate
    for (int i = 0; i < 500 && WorkersOf(a) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(WorkersOf(a), 1u);
    // Named as the user would, from its folder.
    TCommandRun run = Kvbatch({"cancel", "dynamics-full.acf"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, a + ": 2 analyses cancelled\n");
    EXPECT_EQ(WorkersOf(a), 0u);
    EXPECT_EQ(Fields(Ask(Socket(), "STATUS", 5)).back(), b);
    run = Kvbatch({"cancel", a});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "kvbatch: " + a + ": no analysis of it in the queue\n");
    std::ofstream(Gate()) << "open";
    const std::vector<TOutcome> outcomes = WaitForOutcomes(4);
    ASSERT_EQ(outcomes.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"FAILED", "cancelled"},
        {"DONE", PathOf("statics-full.csv")},
        {"FAILED", "cancelled"},
        {"DONE", PathOf("both-full.csv")}};
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].state, expected[i].first) << i;
        EXPECT_EQ(outcomes[i].text, expected[i].second) << i;
        EXPECT_EQ(outcomes[i].logNote, "");
    }
    EXPECT_FALSE(fs::exists(PathOf("dynamics-full.csv")));
    const std::string log = ReadFile(PathOf("KVSOLV32.log"));
    EXPECT_NE(log.find("Batch analysis of " + a + " failed: cancelled\n"), std::string::npos)
        << log;
    // Cleared by their numbers, as a client does once it has told them.
    EXPECT_EQ(Ask(Socket(), "CLEAR\t1\t3\t99", 5), "OK\t2");
    EXPECT_EQ(Outcomes().size(), 2u);
    EXPECT_EQ(Stop(), 0);
}

// With a time limit, an analysis that would run for ever fails once its time is up, and the
// rest of the queue goes on.
TEST_F(BatchChannel, AnAnalysisPastItsTimeLimitFailsAndTheRestGoesOn) {
    std::string text = ReadFile(PathOf("dynamics-full.acf"));
    text.replace(text.find("END=5"), 5, "END=1e10"); // 10^12 steps
    const std::string endless = m_scratch.Put("endless.acf", text);
    // The limit as the user sets it, in the configuration file.
    fs::create_directories(PathOf("config/kvsolv"));
    m_scratch.Put("config/kvsolv/kvbatch.conf", "# analyses of the study\ntime-limit = 2s\n");
    Serve();
    const auto start = TClock::now();
    ASSERT_EQ(Ask(Socket(), "SUBMIT\t" + endless, 5).rfind("QUEUED", 0), 0u);
    ASSERT_EQ(Ask(Socket(), "SUBMIT\t" + PathOf("dynamics-full.acf"), 5).rfind("QUEUED", 0), 0u);
    const std::vector<TOutcome> outcomes = WaitForOutcomes(2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_GE(SecondsSince(start), 2.0);
    EXPECT_EQ(outcomes[0].state, "FAILED");
    EXPECT_EQ(outcomes[0].text, "time limit of 2 s reached");
    EXPECT_EQ(outcomes[1].state, "DONE");
    EXPECT_EQ(outcomes[1].text, PathOf("dynamics-full.csv"));
    EXPECT_EQ(WorkersOf(endless), 0u);
    EXPECT_NE(ReadFile(PathOf("KVSOLV32.log"))
                  .find("Batch analysis of " + endless + " failed: time limit of 2 s reached\n"),
              std::string::npos);
    EXPECT_EQ(Stop(), 0);
}

} // namespace
