// What a run leaves behind and what it shows while it runs, on the real binaries: the run-state
// pane, the log beside the control file, the results of an earlier run kept through a cancel or
// a failure, and the refusal of input no real control file or model holds.
#include "tests/e2e/Session.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RunRecord : public ::testing::Test {
protected:
    void SetUp() override { m_scratch.CopyExamples(KV_EXAMPLES_DIR); }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    void Put(const std::string& name, const std::string& text) const { m_scratch.Put(name, text); }

    TScratchFolder m_scratch{"kvrun"};
    const fs::path& m_dir = m_scratch.Path();
};

// What a program of the build wrote to its standard output and error, and its exit status
// (-1 when it did not end within the time limit, and was killed).
struct TProgramRun {
    int nStatus = -1;
    std::string output;
};
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int seconds = 30) {
    TProgramRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        const std::string path = std::string(KV_BIN_DIR) + "/" + program;
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) {
            char chunk[4096];
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n > 0) {
                run.output.append(chunk, static_cast<size_t>(n));
                continue;
            }
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
    }
    close(out[0]);
    return run;
}

// The lines of the text.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(RunRecord, TheTerminalPaneShowsTheRunningStateBeforeTheRunEnds) {
    Session kvsolve(m_dir.string(), {PathOf("statics-full.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("| Analysis: running ]\n", 20)) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("| Analysis: statics-full.acf finished: results in "))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
}

TEST_F(RunRecord, EveryLineOfARunGoesToTheLogBesideItsControlFile) {
    // Started from another folder, with the control file named by its path.
    fs::create_directory(m_dir / "elsewhere");
    Session kvsolve((m_dir / "elsewhere").string(), {PathOf("dynamics-full.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor(" finished: results in ")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "KVSOLV32.log"))
        << ReadFile((m_dir / "elsewhere" / "KVSOLV32.log").string());
    const std::vector<std::string> lines = LinesOf(ReadFile(PathOf("KVSOLV32.log")));
    const std::string run = "Interactive analysis of " + PathOf("dynamics-full.acf");
    ASSERT_EQ(lines.size(), 3u) << ReadFile(PathOf("KVSOLV32.log"));
    EXPECT_NE(lines[0].find(run + " started."), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(run + " finished in "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Results written to " + PathOf("dynamics-full.csv")), std::string::npos)
        << lines[2];
}

TEST_F(RunRecord, AFailedBatchAnalysisKeepsTheEarlierResultsAndSaysSo) {
    Put("bad.kvm", "MASS 1\nDAMPING x\n");
    Put("bad.acf", "bad.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    Put("bad.csv", "an earlier run's results\r\n");
    const TProgramRun run = RunProgram("kvbatch", {"run", PathOf("bad.acf")});
    EXPECT_EQ(run.nStatus, 1) << run.output;
    EXPECT_NE(run.output.find(", line 2: DAMPING needs one number. The results of the run of "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" are kept in bad.csv."), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(PathOf("bad.csv")), "an earlier run's results\r\n");
}

} // namespace
