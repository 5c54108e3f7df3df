// What a run leaves behind and what it shows while it runs, on the real binaries: the run-state
// pane, the log beside the control file, the results of an earlier run kept through a cancel or
// a failure, and the refusal of input no real control file or model holds.
#include "tests/e2e/Session.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The sanitizers reserve far more address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What a program of the build wrote to its standard output and error, and its exit status
// (-1 when it did not end within the time limit, and was killed).
struct TProgramRun {
    int nStatus = -1;
    std::string output;
};
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int seconds = 30, rlim_t nMemoryLimit = RLIM_INFINITY) {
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
        // A program that would take without bound is stopped by the system, not the machine.
        const rlimit limit{nMemoryLimit, nMemoryLimit};
        if (nMemoryLimit != RLIM_INFINITY && !kSanitized)
            setrlimit(RLIMIT_AS, &limit);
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

// Input that no control file or model is: refused at once with a message naming it, never read
// without bound (a device never ends) or waited for (a pipe no one writes to).
struct BadInput {
    const char* name;
    // Makes the input in the folder; returns the control file to run.
    std::function<std::string(const fs::path&)> make;
    std::string message; // after the file's name
};
void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

std::string Put(const fs::path& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
}

// A control file of a statics run of the model.
std::string RunsModel(const fs::path& dir, const std::string& model) {
    return Put(dir, "bad.acf", model + "\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
}

// A file of the size that holds nothing (it takes no room on the disk).
std::string Sized(const fs::path& dir, const std::string& name, long long nBytes) {
    Put(dir, name, "");
    fs::resize_file(dir / name, static_cast<std::uintmax_t>(nBytes));
    return (dir / name).string();
}

const char kNotRegular[] = "is refused: it is not a regular file (a device, a pipe or a folder).";

class RunRecordBadInput : public RunRecord, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RunRecordBadInput, IsRefusedAtOnceByTheBatchWorker) {
    const std::string acf = GetParam().make(m_dir);
    const auto started = std::chrono::steady_clock::now();
    const TProgramRun run = RunProgram("kvbatch", {"run", acf}, 20, rlim_t{1} << 30);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.nStatus, 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunRecordBadInput,
    ::testing::Values(
        BadInput{"AModelThatIsADevice",
                 [](const fs::path& dir) { return RunsModel(dir, "/dev/zero"); },
                 std::string("/dev/zero: the model file ") + kNotRegular},
        BadInput{"AModelThatIsAPipe",
                 [](const fs::path& dir) {
                     mkfifo((dir / "fifo.kvm").c_str(), 0600);
                     return RunsModel(dir, "fifo.kvm");
                 },
                 std::string("fifo.kvm: the model file ") + kNotRegular},
        BadInput{"AModelThatIsAFolder",
                 [](const fs::path& dir) {
                     fs::create_directory(dir / "folder.kvm");
                     return RunsModel(dir, "folder.kvm");
                 },
                 std::string("folder.kvm: the model file ") + kNotRegular},
        BadInput{"AModelFarLargerThanAnyModel",
                 [](const fs::path& dir) {
                     Sized(dir, "large.kvm", (256LL << 20) + 1);
                     return RunsModel(dir, "large.kvm");
                 },
                 "large.kvm: the model file is refused: it is larger than the 256 MiB a reader "
                 "takes."},
        BadInput{"AControlFileThatIsADevice",
                 [](const fs::path&) { return std::string("/dev/zero"); },
                 std::string("/dev/zero: the control file ") + kNotRegular},
        BadInput{"AControlFileThatIsAPipe",
                 [](const fs::path& dir) {
                     mkfifo((dir / "fifo.acf").c_str(), 0600);
                     return (dir / "fifo.acf").string();
                 },
                 std::string("fifo.acf: the control file ") + kNotRegular},
        BadInput{"AControlFileFarLargerThanAnyControlFile",
                 [](const fs::path& dir) { return Sized(dir, "large.acf", (4LL << 20) + 1); },
                 "large.acf: the control file is refused: it is larger than the 4 MiB a reader "
                 "takes."}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

// Settings the form would refuse are refused by the run with the form's reasons, never replaced
// by the engine's defaults.
struct RefusedSettings {
    const char* name;
    const char* settings;
    const char* message; // after the control file's name
};
void PrintTo(const RefusedSettings& c, std::ostream* os) {
    *os << c.name;
}
class RunRecordRefusedSettings : public RunRecord,
                                 public ::testing::WithParamInterface<RefusedSettings> {};

TEST_P(RunRecordRefusedSettings, AreRefusedWithTheFormsReason) {
    Put("odd.acf", std::string("linear-spring.kvm\r\n\r\n\r\n") + GetParam().settings +
                       "\r\nSIMULATE/ STATICS\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10\r\nSTOP\r\n");
    const TProgramRun run = RunProgram("kvbatch", {"run", PathOf("odd.acf")});
    EXPECT_EQ(run.nStatus, 1) << run.output;
    EXPECT_EQ(run.output, PathOf("odd.acf") + GetParam().message);
    EXPECT_FALSE(fs::exists(PathOf("odd.csv")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunRecordRefusedSettings,
    ::testing::Values(
        RefusedSettings{"AnErrorThatIsNoNumber",
                        "EQUILIBRIUM/ ALIMIT=0.1, ERROR=nan, MAXIT=25, TLIMIT=20",
                        ", line 4: ERROR 'nan' is not a number."},
        RefusedSettings{"ANegativeMaxit",
                        "GSTIFF/ ERROR=1e-008, HINIT=0.001, HMAX=0.01, HMIN=1e-010, KMAX=6, "
                        "MAXIT=-1",
                        ", line 4: MAXIT '-1' is negative; it must be 0 or more."},
        RefusedSettings{"HminAboveHmax",
                        "GSTIFF/ ERROR=1e-008, HINIT=0.001, HMAX=0.01, HMIN=0.1, KMAX=6, MAXIT=10",
                        ", line 4: HMIN (0.1) is above HMAX (0.01): the smallest step must not "
                        "be larger than the largest."},
        RefusedSettings{"ABadValueOnAContinuationLine",
                        "GSTIFF/ ERROR=1e-008, HINIT=0.001\r\n, HMAX=abc",
                        ", line 5: HMAX 'abc' is not a number."},
        RefusedSettings{"StepsBeyondAWholeNumber",
                        "GSTIFF/ ERROR=1e-008\r\nSIMULATE/ DYNAMICS, END=1, STEPS=99999999999",
                        ", line 5: STEPS '99999999999' is too large a number."}),
    [](const ::testing::TestParamInfo<RefusedSettings>& info) { return info.param.name; });

// A spring table of a million rows is a real model, and is read.
TEST_F(RunRecord, AModelOfAMillionRowsIsRead) {
    std::string model = "MASS 2\nFORCE 10\nSPRING\n";
    model.reserve(60u << 20);
    char row[96];
    for (int i = 0; i < 1000000; ++i) {
        const double x = -1.0 + 2.0 * i / 999999.0;
        std::snprintf(row, sizeof row, "%.17g %.17g\n", x, 50.0 * x);
        model += row;
    }
    model += "END\n";
    Put("million.kvm", model);
    Put("million.acf", "million.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    const TProgramRun run = RunProgram("kvbatch", {"run", PathOf("million.acf")}, 240);
    EXPECT_EQ(run.nStatus, 0) << run.output;
    EXPECT_NE(ReadFile(PathOf("million.csv")).find("statics,0,0.2"), std::string::npos)
        << ReadFile(PathOf("million.csv"));
}

// The shell's reader and the engine's refuse a control file that is a device, each saying so.
TEST_F(RunRecord, ParametersAndExecuteRefuseAControlFileThatIsADevice) {
    Session kvsolve(m_dir.string(), {"/dev/zero"});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor(std::string("/dev/zero: the control file ") + kNotRegular, 20))
        << kvsolve.Output();
    kvsolve.Send("4\n");
    ASSERT_TRUE(kvsolve.WaitFor("The control file /dev/zero could not be read: it is not a "
                                "regular file (a device, a pipe or a folder).",
                                20))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(20), kRunNotFinished) << kvsolve.Output();
}

} // namespace
