// kvbatch's commands for scripts against a processor of the test's own: submit answers each
// file in order, status lists the queue, wait ends with the batch and says whether it failed.
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What a kvbatch command wrote and its exit status (-1: it did not end in time).
struct TCommandRun {
    std::string output;
    std::string errors;
    int status = -1;
};

class BatchCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch.CopyExamples(KV_EXAMPLES_DIR);
        m_env = {{"XDG_RUNTIME_DIR", Dir()},
                 {"XDG_STATE_HOME", Dir()},
                 {"KVSOLV_BATCH_GATE", PathOf("gate")},
                 {"KVSOLV_BATCH_WORKERS", "2"}};
    }
    void TearDown() override {
        // No processor outlives its test; its workers end with it.
        if (m_processor > 0) {
            kill(m_processor, SIGKILL);
            waitpid(m_processor, nullptr, 0);
        }
    }
    std::string Dir() const { return m_scratch.Path().string(); }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    // A copy of the example analysis under the name.
    std::string Variant(const std::string& name) const {
        return m_scratch.Put(name, ReadFile(PathOf("dynamics-full.acf")));
    }
    void OpenGate() const { m_scratch.Put("gate", "open"); }

    // kvbatch serve, until it answers.
    void Serve() {
        m_processor = fork();
        if (m_processor == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            for (const auto& [name, value] : m_env)
                setenv(name.c_str(), value.c_str(), 1);
            const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && Kvbatch({"status"}).status != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Kvbatch({"status"}).status, 0);
    }

    // Runs kvbatch with the arguments in the test's folder and environment.
    TCommandRun Kvbatch(const std::vector<std::string>& args, int nSeconds = 60) const {
        TCommandRun run;
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return run;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (chdir(Dir().c_str()) != 0)
                _exit(126);
            for (const auto& [name, value] : m_env)
                setenv(name.c_str(), value.c_str(), 1);
            std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
            std::vector<std::string> copies = args;
            std::vector<char*> argv = {program.data()};
            for (std::string& arg : copies)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* texts[2] = {&run.output, &run.errors};
        int nOpen = 2;
        while (nOpen > 0 && std::chrono::steady_clock::now() < deadline) {
            if (poll(fds, 2, 100) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char chunk[65536];
                const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    texts[i]->append(chunk, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --nOpen;
                }
            }
        }
        for (const pollfd& p : fds)
            if (p.fd >= 0)
                close(p.fd);
        int status = 0;
        if (nOpen > 0)
            kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        if (nOpen == 0)
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

    TScratchFolder m_scratch{"kvcommands"};
    std::map<std::string, std::string> m_env;
    pid_t m_processor = -1;
};

// Every file gets its answer, in order, from one request: how many are ahead of it (a free
// worker takes it at once), that it waits behind an analysis of the same file, or why it was
// not queued. Status lists the queue in that order; wait ends when the batch has.
TEST_F(BatchCommands, SubmitAnswersEachFileStatusListsTheQueueAndWaitEndsWithIt) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    Variant("a1.acf");
    Variant("a2.acf");
    Variant("a3.acf");
    fs::create_directory(PathOf("folder.acf"));
    const TCommandRun run = Kvbatch(
        {"submit", "a1.acf", "a2.acf", "a3.acf", PathOf("a1.acf"), "missing.acf", "folder.acf"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_EQ(run.output, "a1.acf: queued; it starts at once.\n"
                          "a2.acf: queued; it starts at once.\n"
                          "a3.acf: queued, after 1 analysis ahead of it.\n" +
                              PathOf("a1.acf") +
                              ": queued, after 2 analyses ahead of it. It waits behind another "
                              "analysis of the same control file.\n"
                              "missing.acf: not queued: No such file or directory.\n"
                              "folder.acf: not queued: not a file.\n");

    const TCommandRun status = Kvbatch({"status"});
    EXPECT_EQ(status.status, 0) << status.errors;
    EXPECT_EQ(status.output, "running\t" + PathOf("a1.acf") + "\nrunning\t" + PathOf("a2.acf") +
                                 "\nwaiting\t" + PathOf("a3.acf") + "\nwaiting\t" +
                                 PathOf("a1.acf") +
                                 "\n2 running, 2 waiting, 0 finished, 0 failed.\n");
    const TCommandRun json = Kvbatch({"status", "--json"});
    EXPECT_EQ(json.status, 0) << json.errors;
    EXPECT_EQ(json.output.rfind("{\"stopping\": false, \"running\": 2, \"waiting\": 2, "
                                "\"finished\": 0, \"failed\": 0, \"dropped\": 0, \"analyses\": [\n",
                                0),
              0u)
        << json.output;
    EXPECT_NE(json.output.find("{\"id\": 3, \"state\": \"waiting\", \"file\": \"" +
                               PathOf("a3.acf") + "\"}"),
              std::string::npos)
        << json.output;

    OpenGate();
    const TCommandRun wait = Kvbatch({"wait"});
    EXPECT_EQ(wait.status, 0) << wait.output << wait.errors;
    EXPECT_EQ(wait.output, "0 running, 0 waiting, 4 finished, 0 failed.\n");
    for (const char* name : {"a1.csv", "a2.csv", "a3.csv"})
        EXPECT_TRUE(fs::exists(PathOf(name))) << name;
    // What ended stays listed, with its results, until the next batch begins.
    EXPECT_EQ(Kvbatch({"status"})
                  .output.find("finished\t" + PathOf("a1.acf") + "\tresults in " +
                               PathOf("a1.csv") + "\n"),
              0u);
}

// A failed analysis makes wait end non-zero, told with its reason; the batch's counts are its
// own, not those of an earlier batch.
TEST_F(BatchCommands, WaitEndsNonZeroWhenAnAnalysisOfTheBatchFailed) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    OpenGate();
    Variant("good.acf");
    m_scratch.Put("bad.acf", "missing.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10\r\n"
                             "STOP\r\n");
    ASSERT_EQ(Kvbatch({"submit", "good.acf", "bad.acf"}).status, 0);
    const TCommandRun failed = Kvbatch({"wait"});
    EXPECT_EQ(failed.status, 1) << failed.output << failed.errors;
    EXPECT_EQ(failed.output.rfind("failed\t" + PathOf("bad.acf") + "\t" + PathOf("missing.kvm") +
                                      ": the model file cannot be read",
                                  0),
              0u)
        << failed.output;
    EXPECT_NE(failed.output.find("\n0 running, 0 waiting, 1 finished, 1 failed.\n"),
              std::string::npos)
        << failed.output;
    // The next batch begins with the queue empty: the failure is the last one's.
    ASSERT_EQ(Kvbatch({"submit", "good.acf"}).status, 0);
    const TCommandRun next = Kvbatch({"wait"});
    EXPECT_EQ(next.status, 0) << next.output << next.errors;
    EXPECT_EQ(next.output, "0 running, 0 waiting, 1 finished, 0 failed.\n");
}

// An abort drops the batch: wait tells each analysis dropped and ends non-zero. A stop ends the
// processor once what ran is done, before wait could see the queue empty: wait says so.
TEST_F(BatchCommands, WaitTellsAnAbortedBatchAndAProcessorThatEnded) {
    m_env["KVSOLV_BATCH_WORKERS"] = "1";
    ASSERT_NO_FATAL_FAILURE(Serve());
    Variant("a1.acf");
    Variant("a2.acf");
    ASSERT_EQ(Kvbatch({"submit", "a1.acf", "a2.acf"}).status, 0);
    {
        Session kvsolve(Dir(), {}, m_env);
        kvsolve.Send("8\ny\n");
        ASSERT_TRUE(WaitForFile(PathOf("KVSOLV32.log"), "a2.acf aborted before it began."));
        kvsolve.CloseInput();
        EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
    }
    const TCommandRun aborted = Kvbatch({"wait"});
    EXPECT_EQ(aborted.status, 1) << aborted.errors;
    EXPECT_EQ(aborted.output, "dropped\t" + PathOf("a1.acf") + "\taborted\ndropped\t" +
                                  PathOf("a2.acf") +
                                  "\taborted before it began\n0 running, 0 waiting, 0 "
                                  "finished, 0 failed, 2 dropped.\n");

    ASSERT_EQ(Kvbatch({"submit", "a1.acf"}).status, 0);
    TCommandRun ended;
    std::thread waiting([&] { ended = Kvbatch({"wait"}); });
    Session kvsolve(Dir(), {}, m_env);
    kvsolve.Send("7\n");
    ASSERT_TRUE(kvsolve.WaitFor("will stop once the current analysis is done. No analysis "
                                "waited."))
        << kvsolve.Output();
    OpenGate();
    waiting.join();
    EXPECT_EQ(ended.status, 2) << ended.output << ended.errors;
    EXPECT_EQ(ended.errors, "kvbatch: the batch processor ended before its queue was empty "
                            "(see KVSOLV32.log beside the control files)\n");
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
}

// A study deep in its folders, submitted by kvbatch (kvsolve takes no path of more than 127
// characters): where not even one path fits beside the counts, kvsolve's Status names the
// files alone.
TEST_F(BatchCommands, StatusNamesTheFilesAloneWhereNoPathFits) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string deep = "a-study-kept-deep-" + std::string(180, 'x');
    fs::create_directory(PathOf(deep));
    fs::copy_file(PathOf("linear-spring.kvm"), PathOf(deep + "/linear-spring.kvm"));
    ASSERT_EQ(Kvbatch({"submit", Variant(deep + "/v1.acf"), Variant(deep + "/v2.acf")}).status, 0);
    Session kvsolve(Dir(), {}, m_env);
    kvsolve.Send("5\n");
    EXPECT_TRUE(kvsolve.WaitFor("The batch processor: 2 running, 0 waiting, 0 finished, 0 "
                                "failed. Running: v1.acf and v2.acf.\n"))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// A study of five hundred variants: each answered in order, the ahead counts truthful, and
// status lists them all; names the JSON must escape come out as JSON strings.
TEST_F(BatchCommands, AStudyOfFiveHundredIsAnsweredFileByFile) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    std::vector<std::string> args = {"submit"};
    for (int i = 1; i <= 500; ++i) {
        // Appended in steps: GCC 12 warns falsely of an overlap for "v" + std::to_string(i).
        std::string name = "v";
        name += std::to_string(i);
        args.push_back(Variant(name += ".acf"));
    }
    const std::string odd = Variant("a \"quoted\" \xff name.acf");
    args.push_back(odd);
    const TCommandRun run = Kvbatch(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    std::string expected;
    for (int i = 1; i <= 501; ++i) {
        const std::string& file = args[static_cast<size_t>(i)];
        expected += file + (i <= 2   ? ": queued; it starts at once.\n"
                            : i == 3 ? ": queued, after 1 analysis ahead of it.\n"
                                     : ": queued, after " + std::to_string(i - 2) +
                                           " analyses ahead of it.\n");
    }
    EXPECT_EQ(run.output, expected);
    const TCommandRun status = Kvbatch({"status"});
    EXPECT_NE(status.output.find("waiting\t" + args[500] + "\nwaiting\t" + odd +
                                 "\n"
                                 "2 running, 499 waiting, 0 finished, 0 failed.\n"),
              std::string::npos);
    const TCommandRun json = Kvbatch({"status", "--json"});
    EXPECT_NE(
        json.output.find("\"file\": \"" + Dir() + "/a \\\"quoted\\\" \\ufffd name.acf\"}\n]}"),
        std::string::npos)
        << json.output.substr(json.output.size() > 300 ? json.output.size() - 300 : 0);
    OpenGate();
    const TCommandRun wait = Kvbatch({"wait"}, 120);
    EXPECT_EQ(wait.status, 0) << wait.output << wait.errors;
    EXPECT_EQ(wait.output, "0 running, 0 waiting, 501 finished, 0 failed.\n");
}

// Through the Slurm back end as well, on a cluster of the test's own: a study submitted at once
// runs there, and wait ends with it, failed for the analysis that failed.
TEST_F(BatchCommands, ThroughSlurmAStudyRunsAndWaitTellsItsFailure) {
    if (!TSlurmCluster::Available())
        GTEST_SKIP() << "a Slurm cluster of its own needs root and slurm-wlm and munge";
    TSlurmCluster cluster(TSlurmCluster::NamespacesWork() ? 3 : 0);
    ASSERT_TRUE(cluster.Start()) << cluster.Log();
    std::cout << "[ cluster  ] " << cluster.Kind() << std::endl;
    RecordProperty("cluster", cluster.Kind());
    m_env["KVSOLV_BATCH_BACKEND"] = "slurm";
    m_env["SLURM_CONF"] = cluster.Conf();
    OpenGate();
    ASSERT_NO_FATAL_FAILURE(Serve());
    std::vector<std::string> args = {"submit"};
    for (int i = 1; i <= 12; ++i) {
        std::string name = "v";
        name += std::to_string(i);
        args.push_back(Variant(name += ".acf"));
    }
    args.push_back(m_scratch.Put("bad.acf", "missing.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, "
                                            "END=1, STEPS=10\r\nSTOP\r\n"));
    const TCommandRun run = Kvbatch(args);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const TCommandRun wait = Kvbatch({"wait"}, 180);
    EXPECT_EQ(wait.status, 1) << wait.output << wait.errors << cluster.Log();
    EXPECT_EQ(wait.output.rfind("failed\t" + args.back() + "\t", 0), 0u) << wait.output;
    EXPECT_NE(wait.output.find("\n0 running, 0 waiting, 12 finished, 1 failed.\n"),
              std::string::npos)
        << wait.output;
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(fs::exists(PathOf("v" + std::to_string(i) + ".csv"))) << i;
}

// Without a processor each command says so and ends with status 2; a command it does not know
// shows the usage.
TEST_F(BatchCommands, WithoutAProcessorEachCommandSaysSo) {
    Variant("a1.acf");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"submit", "a1.acf"}, {"status"}, {"status", "--json"}, {"wait"}}) {
        const TCommandRun run = Kvbatch(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.output, "") << args[0];
        EXPECT_EQ(run.errors, "kvbatch: the batch processor is not running (Batch > Start in "
                              "kvsolve, or kvbatch serve, starts it)\n")
            << args[0];
    }
    const TCommandRun usage = Kvbatch({"status", "--yaml"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.errors.rfind("usage: kvbatch serve", 0), 0u) << usage.errors;
}

} // namespace
