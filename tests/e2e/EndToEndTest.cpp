// The program's main job on the real binaries: open a control file, edit its settings, run
// its analysis interactively or through the batch processor, and find the results.
#include "tests/e2e/Session.h"
#include "tests/e2e/SlurmCluster.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch copy of the examples for each test.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { m_scratch.CopyExamples(KV_EXAMPLES_DIR); }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    void Put(const std::string& name, const std::string& text) const { m_scratch.Put(name, text); }
    // Runs kvsolve with the arguments and the input until an interactive run has ended, then
    // ends the input and waits for the program to close.
    void RunUntilTheRunHasEnded(const std::vector<std::string>& args, const std::string& input) {
        Session kvsolve(m_dir.string(), args);
        kvsolve.Send(input);
        ASSERT_TRUE(kvsolve.WaitFor(" finished: results in ")) << kvsolve.Output();
        const std::string acf = fs::path(args.empty() ? "" : args[0]).filename().string();
        EXPECT_NE(kvsolve.Output().find("Analysis: " + acf + " finished: results in " +
                                        fs::path(acf).replace_extension(".csv").string()),
                  std::string::npos)
            << kvsolve.Output();
        kvsolve.CloseInput();
        EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
    }

    // The temporary files of replaces left in the folder: none, once a run has ended.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().find(".kvtmp.") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    TScratchFolder m_scratch{"kve2e"};
    const fs::path& m_dir = m_scratch.Path();
};

struct Row {
    std::string analysis;
    double t, x, v, a, f;
};

std::vector<Row> ReadResults(const std::string& path) {
    std::vector<Row> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        Row r;
        fields >> r.analysis >> r.t >> r.x >> r.v >> r.a >> r.f;
        rows.push_back(r);
    }
    return rows;
}

// The local time a file was last written, as HH:MM.
std::string ClockTimeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "(no file)";
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

// The linear example: m x'' + c x' + k x = F from rest at 0.
double LinearExample(double t) {
    const double m = 2.0, c = 0.8, k = 50.0, F = 10.0;
    const double w0 = std::sqrt(k / m), zeta = c / (2.0 * std::sqrt(k * m));
    const double wd = w0 * std::sqrt(1.0 - zeta * zeta), xs = F / k;
    const double A = -xs, B = (zeta * w0 * A) / wd;
    return xs + std::exp(-zeta * w0 * t) * (A * std::cos(wd * t) + B * std::sin(wd * t));
}

TEST_F(EndToEnd, AnInteractiveRunWritesResultsThatMatchTheAnalyticAnswer) {
    ASSERT_NO_FATAL_FAILURE(RunUntilTheRunHasEnded({PathOf("dynamics-full.acf")}, "3\n1\n"));

    const std::string header = ReadFile(PathOf("dynamics-full.csv")).substr(0, 63);
    EXPECT_EQ(header, "analysis,time,displacement,velocity,acceleration,spring_force\r\n");
    std::vector<Row> rows = ReadResults(PathOf("dynamics-full.csv"));
    ASSERT_EQ(rows.size(), 51u); // STEPS=50 outputs after the start
    EXPECT_EQ(rows.back().t, 5.0);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(rows[i].t, 0.1 * i, 1e-12);
        EXPECT_NEAR(rows[i].x, LinearExample(rows[i].t), 1e-6) << rows[i].t;
        EXPECT_NEAR(rows[i].f, 50.0 * rows[i].x, 1e-7);
    }
}

TEST_F(EndToEnd, StaticsThenDynamicsStartsFromTheEquilibrium) {
    ASSERT_NO_FATAL_FAILURE(RunUntilTheRunHasEnded({PathOf("both-short.acf")}, "3\n1\n"));
    std::vector<Row> rows = ReadResults(PathOf("both-short.csv"));
    ASSERT_EQ(rows.size(), 22u); // the equilibrium, then STEPS=20 outputs after the start
    EXPECT_EQ(rows[0].analysis, "statics");
    for (const Row& r : rows)
        EXPECT_NEAR(r.x, 0.2, 1e-6);
}

TEST_F(EndToEnd, StaticsFindsTheEquilibrium) {
    ASSERT_NO_FATAL_FAILURE(RunUntilTheRunHasEnded({PathOf("statics-full.acf")}, "3\n1\n"));
    std::vector<Row> rows = ReadResults(PathOf("statics-full.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].analysis, "statics");
    EXPECT_NEAR(rows[0].x, 0.2, 1e-8);
}

TEST_F(EndToEnd, OpenThenParametersWithANewEndRewritesTheFileAndTheRunUsesIt) {
    Session kvsolve(m_dir.string(), {});
    // File > Open; Parameters: keep the type, END typed badly three ways, then 2; keep the rest, no
    // run after OK, OK; then Execute interactively.
    kvsolve.Send("1\ndynamics-full\n4\n\nabc\n-1\n1e999\n2\n" + std::string(9, '\n') +
                 "n\no\n3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("'abc' is not a number")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("'-1' is negative; it must be 0 or more")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("'1e999' is too large a number")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor(" finished: results in ")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
    const std::string acf = ReadFile(PathOf("dynamics-full.acf"));
    EXPECT_NE(acf.find("SIMULATE/ DYNAMICS, END=2, STEPS=50\r\n"), std::string::npos) << acf;
    std::vector<Row> rows = ReadResults(PathOf("dynamics-full.csv"));
    ASSERT_EQ(rows.size(), 51u);
    EXPECT_NEAR(rows.back().t, 2.0, 1e-12);
}

TEST_F(EndToEnd, TheSettingsFormRefusesWhatTheRunWouldRefuse) {
    Session kvsolve(m_dir.string(), {PathOf("dynamics-short.acf")});
    // END 0 for dynamics: refused as a whole on OK; the form again, END 2, OK.
    const std::string keepTheRest(9, '\n');
    kvsolve.Send("4\n\n0\n" + keepTheRest + "n\no\n\n2\n" + keepTheRest + "n\no\n");
    ASSERT_TRUE(kvsolve.WaitFor("Dynamics needs an END above 0")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
    EXPECT_EQ(ReadFile(PathOf("dynamics-short.acf")),
              "stiffening-spring.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=2, STEPS=40\r\nSTOP\r\n");
}

TEST_F(EndToEnd, TheSettingsFormSaysWhenTheFileHoldsNoAnalysis) {
    Put("plain.acf", "linear-spring.kvm\r\n");
    Session kvsolve(m_dir.string(), {PathOf("plain.acf")});
    kvsolve.Send("4\n" + std::string(11, '\n') + "n\nc\n");
    ASSERT_TRUE(kvsolve.WaitFor("holds no analysis this engine recognises. OK rewrites it"))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
    EXPECT_EQ(ReadFile(PathOf("plain.acf")), "linear-spring.kvm\r\n");
}

TEST_F(EndToEnd, ParametersWithARunRequestRunsAtOnce) {
    // Everything kept, "run after OK" ticked, OK, then interactively.
    ASSERT_NO_FATAL_FAILURE(RunUntilTheRunHasEnded({PathOf("dynamics-short.acf")},
                                                   "4\n" + std::string(11, '\n') + "y\no\n1\n"));
    EXPECT_EQ(ReadFile(PathOf("dynamics-short.acf")),
              "stiffening-spring.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=4, STEPS=40\r\nSTOP\r\n");
    std::vector<Row> rows = ReadResults(PathOf("dynamics-short.csv"));
    ASSERT_EQ(rows.size(), 41u);
    EXPECT_NEAR(rows[0].x, 0.5, 1e-12);
}

TEST_F(EndToEnd, ParametersCancelledLeavesTheFileByteForByte) {
    const std::string before = ReadFile(PathOf("both-full.acf"));
    Session kvsolve(m_dir.string(), {PathOf("both-full.acf")});
    kvsolve.Send("4\n3\n9\n" + std::string(10, '\n') + "c\n");
    ASSERT_TRUE(kvsolve.WaitFor("answer o or c")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
    EXPECT_EQ(ReadFile(PathOf("both-full.acf")), before);
    EXPECT_FALSE(fs::exists(PathOf("both-full.csv")));
}

struct RefusedModel {
    const char* name;
    std::string model;
    std::string message;
};
void PrintTo(const RefusedModel& c, std::ostream* os) {
    *os << c.name;
}

class EndToEndRefused : public EndToEnd, public ::testing::WithParamInterface<RefusedModel> {};

TEST_P(EndToEndRefused, GetsTheEnginesBoxAndNoResults) {
    if (!GetParam().model.empty())
        Put("bad.kvm", GetParam().model);
    Put("bad.acf", "bad.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    Session kvsolve(m_dir.string(), {PathOf("bad.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("---- Kinovo Solver (stop) ----")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor(PathOf("bad.kvm") + GetParam().message)) << kvsolve.Output();
    // The run-state pane tells a failed run from a finished one.
    ASSERT_TRUE(kvsolve.WaitFor("Analysis: bad.acf failed: see the message")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), kRunNotFinished);
    EXPECT_FALSE(fs::exists(PathOf("bad.csv")));
    EXPECT_NE(ReadFile(PathOf("KVSOLV32.log"))
                  .find("Interactive analysis of " + PathOf("bad.acf") + " failed: "),
              std::string::npos);
}

// Settings the integration cannot follow end the run promptly with the reason and the time,
// instead of spinning or reporting NaN results as a success.
struct Unintegrable {
    const char* name;
    const char* settings;
    const char* message;
    const char* model = nullptr; // a model of its own instead of the linear example
};
void PrintTo(const Unintegrable& c, std::ostream* os) {
    *os << c.name;
}

class EndToEndUnintegrable : public EndToEnd, public ::testing::WithParamInterface<Unintegrable> {};

TEST_P(EndToEndUnintegrable, EndsTheRunWithItsReason) {
    if (GetParam().model != nullptr)
        Put("odd.kvm", GetParam().model);
    Put("odd.acf", std::string(GetParam().model != nullptr ? "odd.kvm" : "linear-spring.kvm") +
                       "\r\n\r\n\r\n" + GetParam().settings + "\r\nSTOP\r\n");
    Session kvsolve(m_dir.string(), {PathOf("odd.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor(PathOf("odd.acf") + GetParam().message)) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("Analysis: odd.acf failed: see the message")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), kRunNotFinished);
    EXPECT_FALSE(fs::exists(PathOf("odd.csv")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndUnintegrable,
    ::testing::Values(
        Unintegrable{"StepsThatNoLongerMoveTheTime",
                     "GSTIFF/ ERROR=1e-300, HINIT=0.001, HMAX=0.01, HMIN=1e-300, KMAX=6, "
                     "MAXIT=10\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10",
                     ": dynamics stopped at time "},
        Unintegrable{"AnEndTheStepsCannotReach",
                     "GSTIFF/ ERROR=0.001, HINIT=0.001, HMAX=1, HMIN=1e-006, KMAX=6, "
                     "MAXIT=10\r\nSIMULATE/ DYNAMICS, END=1e300, STEPS=10",
                     ": dynamics cannot reach END=1e+300: steps of at most 1 no longer move the "
                     "time there."},
        Unintegrable{"AnInfiniteEnd",
                     "GSTIFF/ ERROR=0.001, HINIT=0.001, HMAX=1, HMIN=1e-006, KMAX=6, "
                     "MAXIT=10\r\nSIMULATE/ DYNAMICS, END=1e999, STEPS=10",
                     ", line 5: END '1e999' is too large a number."},
        Unintegrable{"AMotionThatIsNoLongerFinite",
                     "GSTIFF/ ERROR=0.001, HINIT=0.001, HMAX=0.01, HMIN=1e-006, KMAX=6, "
                     "MAXIT=10\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10",
                     ": dynamics stopped at time 0: the motion is no longer finite even with "
                     "steps of HMIN=1e-06.",
                     "MASS 1e-300\nFORCE 1e10\nSPRING\n0 0\n1 1\n2 2\n3 3\nEND\n"}));

// A script that pipes picks into kvsolve learns from its exit status whether every run it
// asked for finished, also when a later run finished.
TEST_F(EndToEnd, TheExitStatusSaysWhetherEveryRunFinished) {
    Put("bad.acf", "missing.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    Session kvsolve(m_dir.string(), {PathOf("bad.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("Analysis: bad.acf failed: see the message")) << kvsolve.Output();
    kvsolve.Send("1\n" + PathOf("statics-full.acf") + "\n3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("Analysis: statics-full.acf finished: results in "))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), kRunNotFinished) << kvsolve.Output();
}

TEST_F(EndToEnd, TheLogAndThePaneTellHowTheRunEnded) {
    ASSERT_NO_FATAL_FAILURE(RunUntilTheRunHasEnded({PathOf("statics-full.acf")}, "3\n1\n"));
    std::istringstream log(ReadFile(PathOf("KVSOLV32.log")));
    std::string line;
    bool bFinished = false;
    while (std::getline(log, line)) {
        // Each line starts with the local date and time.
        ASSERT_GE(line.size(), 20u) << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-' &&
                    line[10] == ' ' && line[13] == ':' && line[19] == ' ')
            << line;
        const std::string finished =
            "Interactive analysis of " + PathOf("statics-full.acf") + " finished in ";
        bFinished = bFinished || line.compare(20, finished.size(), finished) == 0;
    }
    EXPECT_TRUE(bFinished) << ReadFile(PathOf("KVSOLV32.log"));
}

const std::string kTable = "SPRING\n0 0\n1 1\n2 2\n3 3\nEND\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndRefused,
    ::testing::Values(
        RefusedModel{"Missing", "", ": the model file cannot be read (No such file or directory)."},
        RefusedModel{"BadNumber", "MASS 1\nDAMPING x\n" + kTable,
                     ", line 2: DAMPING needs one number."},
        RefusedModel{"UnknownKeyword", "MASS 1\nSPRINGS 3\n" + kTable,
                     ", line 2: unknown keyword 'SPRINGS'."},
        RefusedModel{"NoMass", kTable, ", line 6: the model gives no MASS."},
        RefusedModel{"ShortTable", "MASS 1\nSPRING\n0 0\n1 1\nEND\n",
                     ", line 2: the SPRING table needs at least 4 rows."},
        RefusedModel{"UnorderedTableNamesTheRow", "MASS 1\nSPRING\n0 0\n1 1\n1 2\n3 3\nEND\n",
                     ", line 5: the SPRING displacements must increase from row to row; 1 does "
                     "not come after 1."}));

TEST_F(EndToEnd, ClosingWhileResultsAreStillBeingWrittenWaitsForThem) {
    Session kvsolve(m_dir.string(), {PathOf("statics-full.acf")},
                    {{"KVSOLV_WRITE_DELAY_MS", "1500"}});
    kvsolve.Send("3\n1\n");
    kvsolve.CloseInput();
    // The frame is destroyed only after the wait, so the results are there by then.
    ASSERT_TRUE(kvsolve.WaitFor("Kinovo Interactive Solver closed ==")) << kvsolve.Output();
    EXPECT_TRUE(fs::exists(PathOf("statics-full.csv")));
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// A desktop that cannot be had is told in one line, and the terminal takes over.
struct UnreachableDesktop {
    const char* name;
    std::map<std::string, std::string> env;
    const char* why;
};
void PrintTo(const UnreachableDesktop& c, std::ostream* os) {
    *os << c.name;
}
class EndToEndFallback : public EndToEnd,
                         public ::testing::WithParamInterface<UnreachableDesktop> {};

TEST_P(EndToEndFallback, RunsOnTheTerminal) {
    std::map<std::string, std::string> env = GetParam().env;
    env["KVSOLVE_DISPLAY"] = env.count("KVSOLVE_DISPLAY") ? env["KVSOLVE_DISPLAY"] : "";
    Session kvsolve(m_dir.string(), {}, env);
    ASSERT_TRUE(kvsolve.WaitFor(std::string("No desktop window: ") + GetParam().why +
                                ". kvsolve runs on the terminal."))
        << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("Pick (1-")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndFallback,
    ::testing::Values(UnreachableDesktop{"NoXServer",
                                         {{"DISPLAY", ":4321"}, {"WAYLAND_DISPLAY", ""}},
                                         "no X server answers at DISPLAY :4321"},
                      UnreachableDesktop{
                          "NoPlatformPlugin",
                          {{"KVSOLVE_DISPLAY", "qt"}, {"QT_QPA_PLATFORM", "nosuch"}},
                          "the desktop toolkit has no 'nosuch' platform plugin installed"}),
    [](const ::testing::TestParamInfo<UnreachableDesktop>& info) { return info.param.name; });

TEST_F(EndToEnd, AFinishedRunSummarisesItsResults) {
    Session kvsolve(m_dir.string(), {PathOf("dynamics-full.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("---- Results of dynamics-full.acf ----")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("Dynamics: 51 outputs from time 0 to 5; at the end displacement "))
        << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("51 rows written.\nResults: " + PathOf("dynamics-full.csv")))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

TEST_F(EndToEnd, CtrlCDuringARunCancelsItAndKeepsTheEarlierResults) {
    Put("dynamics-full.csv", "an earlier run's results\r\n");
    const std::string kept = "the results of the run of " +
                             ClockTimeOf(PathOf("dynamics-full.csv")) +
                             " are kept in dynamics-full.csv";
    Session kvsolve(m_dir.string(), {PathOf("dynamics-full.acf")},
                    {{"KVSOLV_STEP_DELAY_MS", "20"}});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("Running dynamics-full.acf (Ctrl-C cancels the run)"))
        << kvsolve.Output();
    kvsolve.Interrupt();
    ASSERT_TRUE(kvsolve.WaitFor("(Ctrl-C: cancelling the run)")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("was cancelled at time ")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor(". T" + kept.substr(1) + ".")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("Analysis: dynamics-full.acf cancelled: " + kept))
        << kvsolve.Output();
    // The program goes on; the end of input closes it as usual.
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), kRunNotFinished);
    EXPECT_EQ(ReadFile(PathOf("dynamics-full.csv")), "an earlier run's results\r\n");
    EXPECT_FALSE(fs::exists(PathOf("dynamics-full.partial.csv")));
    // Nor is anything of the rows it wrote as it went left beside them.
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(EndToEnd, ARunThatStopsPartWayKeepsItsRowsUnderAPartialName) {
    Put("creep.kvm", "MASS 1\nDAMPING 10\nFORCE 10\nSPRING\n-1 -1\n0 0\n1 1\n2 2\n3 3\n"
                     "4 400000\n5 800000\nEND\n");
    Put("creep.acf", "creep.kvm\r\n\r\n\r\nGSTIFF/ ERROR=1e-8, HINIT=0.001, HMAX=0.01, "
                     "HMIN=0.001, KMAX=6, MAXIT=10\r\nSIMULATE/ DYNAMICS, END=5, STEPS=500\r\n"
                     "STOP\r\n");
    Put("creep.csv", "an earlier run's results\r\n");
    Session kvsolve(m_dir.string(), {PathOf("creep.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("The analysis stopped part-way.\n" + PathOf("creep.acf") +
                                ": dynamics stopped at time "))
        << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("The rows computed before it stopped are in " +
                                PathOf("creep.partial.csv") + ".\nThe results of the run of " +
                                ClockTimeOf(PathOf("creep.csv")) + " are kept in creep.csv."))
        << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("Analysis: creep.acf failed: see the message; the results of "))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), kRunNotFinished);
    // The earlier results stay as they were, the rows so far kept apart.
    EXPECT_EQ(ReadFile(PathOf("creep.csv")), "an earlier run's results\r\n");
    EXPECT_GT(ReadResults(PathOf("creep.partial.csv")).size(), 1u);
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(EndToEnd, CtrlCClosesAsExitDoesWithItsWait) {
    Session kvsolve(m_dir.string(), {PathOf("statics-full.acf")},
                    {{"KVSOLV_WRITE_DELAY_MS", "1500"}});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor(" finished: results in ")) << kvsolve.Output();
    kvsolve.Interrupt();
    ASSERT_TRUE(kvsolve.WaitFor("(Ctrl-C: closing as File > Exit does")) << kvsolve.Output();
    // The close waited for the results, and the program ended as it does after Exit.
    ASSERT_TRUE(kvsolve.WaitFor("Kinovo Interactive Solver closed ==")) << kvsolve.Output();
    EXPECT_TRUE(fs::exists(PathOf("statics-full.csv")));
    EXPECT_EQ(kvsolve.Wait(), 0);
}

TEST_F(EndToEnd, TheBatchProcessorStartsRunsStopsAndAborts) {
    const std::string gate = PathOf("gate");
    const std::string log = PathOf("KVSOLV32.log");
    Session kvsolve(m_dir.string(), {PathOf("dynamics-full.acf")}, {{"KVSOLV_BATCH_GATE", gate}});
    // Start, status (idle), a batch submission held at the gate, status (busy), abort: yes.
    kvsolve.Send("6\n5\n3\n2\n5\n8\ny\n");
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor has started.")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor is running and idle.")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("was handed to the batch processor; it starts at once."))
        << kvsolve.Output();
    // Status counts the analyses and names the one under way.
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor: 1 running, 0 waiting, 0 finished, 0 "
                                "failed. Running: " +
                                PathOf("dynamics-full.acf") + "."))
        << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("---- Batch Abort (question) ----")) << kvsolve.Output();
    // It was under way in a worker, held at the gate: the worker ends at once.
    ASSERT_TRUE(WaitForFile(log, "dynamics-full.acf aborted.")) << ReadFile(log);
    EXPECT_FALSE(fs::exists(PathOf("dynamics-full.csv")));

    // Another submission, a stop while it is held, then the gate opens.
    kvsolve.Send("3\n2\n7\n");
    ASSERT_TRUE(kvsolve.WaitFor("will stop once the current analysis is done. No analysis "
                                "waited."))
        << kvsolve.Output();
    std::ofstream(gate) << "open";
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped."));
    EXPECT_EQ(ReadResults(PathOf("dynamics-full.csv")).size(), 51u);
    kvsolve.Send("5\n");
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor is not running.")) << kvsolve.Output();
    // A batch run leaves the run state as it was.
    EXPECT_EQ(kvsolve.Output().find(" finished: results in "), std::string::npos);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// --- The batch processor as a queue of its own ---

// The processes whose command line holds the text (arguments joined by spaces).
std::vector<pid_t> ProcessesWith(const std::string& text) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line = ReadFile(entry.path().string() + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

class BatchQueue : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        m_env = {{"KVSOLV_BATCH_GATE", PathOf("gate")}, {"KVSOLV_BATCH_WORKERS", "2"}};
        const std::string text = ReadFile(PathOf("dynamics-full.acf"));
        for (int i = 1; i <= 10; ++i)
            Put(File(i), text);
    }
    void TearDown() override {
        // No processor outlives its test.
        if (const pid_t pid = Processor(); pid > 0)
            kill(pid, SIGKILL);
    }
    // The processor of this test's session, as its lock file names it, or 0.
    pid_t Processor() const {
        const std::string text = ReadFile(PathOf("kvbatch.lock"));
        if (text.empty())
            return 0;
        const pid_t pid = static_cast<pid_t>(std::stoi(text));
        std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        const bool bOurs =
            ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("kvbatch") !=
                std::string::npos &&
            environment.find("XDG_RUNTIME_DIR=" + m_dir.string() + "\n") != std::string::npos;
        return bOurs ? pid : 0;
    }
    static std::string File(int i) {
        // Appended in steps: GCC 12 warns falsely of an overlap for "a" + std::to_string(i).
        std::string name = "a";
        name += std::to_string(i);
        return name += ".acf";
    }
    // Runs kvsolve on the file with the input, until it has said the text, then closes it.
    void Run(const std::string& file, const std::string& input, const std::string& text) {
        Session kvsolve(m_dir.string(), {PathOf(file)}, m_env);
        kvsolve.Send(input);
        ASSERT_TRUE(kvsolve.WaitFor(text)) << kvsolve.Output();
        kvsolve.CloseInput();
        ASSERT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
    }
    std::map<std::string, std::string> m_env;
};

// Ten analyses, two at a time, each in a worker of its own; kvsolve exits and starts again
// while they run, and finds the processor again.
TEST_F(BatchQueue, RunsTenAnalysesTwoAtATimeAcrossRestartsOfTheShell) {
    ASSERT_NO_FATAL_FAILURE(
        Run(File(1), "6\n3\n2\n", "was handed to the batch processor; it starts at once."));
    // The second has a worker of its own at once; each later one waits for a worker to be free
    // after those before it.
    for (int i = 2; i <= 10; ++i)
        ASSERT_NO_FATAL_FAILURE(
            Run(File(i), "3\n2\n",
                i == 2   ? "was handed to the batch processor; it starts at once."
                : i == 3 ? ", after 1 analysis ahead of it."
                         : ", after " + std::to_string(i - 2) + " analyses ahead of it."));
    // Both workers hold their analyses at the gate; eight wait.
    ASSERT_NO_FATAL_FAILURE(Run(File(1), "5\n",
                                "The batch processor: 2 running, 8 waiting, 0 finished, 0 "
                                "failed. Running: " +
                                    PathOf(File(1)) + " and " + PathOf(File(2)) + "."));
    // Each worker is a process of its own (once it has started the worker program).
    size_t workers = 0;
    for (int i = 0; i < 500 && workers < 2; ++i) {
        workers = ProcessesWith("kvbatch run " + m_dir.string()).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(workers, 2u);
    // An interactive run does not wait for the batch.
    ASSERT_NO_FATAL_FAILURE(Run("dynamics-full.acf", "3\n1\n", " finished: results in "));
    std::ofstream(PathOf("gate")) << "open";
    const std::string log = PathOf("KVSOLV32.log");
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(WaitForFile(log, PathOf(File(i)) + " done: results in ")) << ReadFile(log);
        const std::vector<Row> rows = ReadResults(PathOf("a" + std::to_string(i) + ".csv"));
        ASSERT_EQ(rows.size(), 51u);
        EXPECT_NEAR(rows.back().x, LinearExample(rows.back().t), 1e-4);
    }
    ASSERT_NO_FATAL_FAILURE(Run(File(1), "5\n7\n", "The batch processor is running and idle."));
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
}

// A worker that is killed is a failed analysis and the queue goes on; a processor that is
// killed loses nothing: the next one takes up what waited and what ran.
TEST_F(BatchQueue, AKilledWorkerFailsItsAnalysisAndAKilledProcessorLosesNothing) {
    m_env["KVSOLV_BATCH_WORKERS"] = "1";
    const std::string log = PathOf("KVSOLV32.log");
    Session kvsolve(m_dir.string(), {PathOf(File(1))}, m_env);
    kvsolve.Send("6\n3\n2\n1\n" + PathOf(File(2)) + "\n3\n2\n1\n" + PathOf(File(3)) + "\n3\n2\n");
    ASSERT_TRUE(kvsolve.WaitFor(", after 2 analyses ahead of it.")) << kvsolve.Output();
    std::vector<pid_t> worker;
    for (int i = 0; i < 500 && worker.empty(); ++i) {
        worker = ProcessesWith("kvbatch run " + PathOf(File(1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(worker.size(), 1u);
    kill(worker[0], SIGKILL);
    ASSERT_TRUE(WaitForFile(log, PathOf(File(1)) + " failed: its worker ended with signal 9"))
        << ReadFile(log);

    // The next analysis is under way when the processor is killed; its worker ends with it.
    for (int i = 0; i < 500 && ProcessesWith("kvbatch run " + PathOf(File(2))).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t processor = Processor();
    ASSERT_GT(processor, 0);
    kill(processor, SIGKILL);
    kvsolve.Send("5\n");
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor is not running.")) << kvsolve.Output();
    kvsolve.Send("6\n");
    // Start says what it took up: the analysis under way and the one waiting.
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor has started. It took up again 2 analyses "
                                "that an earlier processor left."))
        << kvsolve.Output();
    ASSERT_TRUE(WaitForFile(log, PathOf(File(3)) + " taken up again by a new processor."))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(PathOf(File(2)) + " taken up again by a new processor."),
              std::string::npos);
    std::ofstream(PathOf("gate")) << "open";
    ASSERT_TRUE(WaitForFile(log, PathOf(File(3)) + " done: results in ")) << ReadFile(log);
    ASSERT_TRUE(WaitForFile(log, PathOf(File(2)) + " done: results in ")) << ReadFile(log);
    EXPECT_FALSE(fs::exists(PathOf("a1.csv")));
    kvsolve.Send("7\n");
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// A submission with no processor says so and queues nothing: none ever started (no socket), and
// one killed (its socket left behind); the next processor finds no analysis to take up.
TEST_F(BatchQueue, ASubmissionWithoutAProcessorSaysItIsNotRunning) {
    const std::string notRunning = "The batch processor is not running. Start it with Batch > "
                                   "Start, then submit the analysis again.";
    Session kvsolve(m_dir.string(), {PathOf(File(1))}, m_env);
    kvsolve.Send("3\n2\n");
    ASSERT_TRUE(kvsolve.WaitFor(notRunning)) << kvsolve.Output();
    kvsolve.Send("6\n");
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor has started.")) << kvsolve.Output();
    const pid_t processor = Processor();
    ASSERT_GT(processor, 0);
    kill(processor, SIGKILL);
    for (int i = 0; i < 500 && kill(processor, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(PathOf("kvbatch.socket")));
    kvsolve.Send("3\n2\n");
    ASSERT_TRUE(kvsolve.WaitFor(notRunning)) << kvsolve.Output();
    kvsolve.Send("6\n");
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor has started.")) << kvsolve.Output();
    EXPECT_EQ(kvsolve.Output().find("took up again"), std::string::npos) << kvsolve.Output();
    kvsolve.Send("7\n");
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// Status with eight analyses of long names under way fits a message text's 255 characters:
// the counts first, then as many names as fit, in order, the rest counted; Stop tells how
// many waiting analyses it dropped.
TEST_F(BatchQueue, StatusFitsItsTextCountsFirstAndStopSaysWhatItDropped) {
    m_env["KVSOLV_BATCH_WORKERS"] = "8";
    const std::string text = ReadFile(PathOf(File(1)));
    const std::string stem = "a-variant-with-a-long-name-";
    std::vector<std::string> paths;
    for (int i = 1; i <= 10; ++i) {
        Put(stem + std::to_string(i) + ".acf", text);
        paths.push_back(PathOf(stem + std::to_string(i) + ".acf"));
    }
    Session kvsolve(m_dir.string(), {paths[0]}, m_env);
    std::string input = "6\n3\n2\n";
    for (size_t i = 1; i < paths.size(); ++i)
        input += "1\n" + paths[i] + "\n3\n2\n";
    kvsolve.Send(input);
    // Eight start at once; the ninth and tenth wait for a worker.
    ASSERT_TRUE(kvsolve.WaitFor(", after 1 analysis ahead of it.")) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor(", after 2 analyses ahead of it.")) << kvsolve.Output();
    kvsolve.Send("5\n");
    const std::string counts = "The batch processor: 8 running, 2 waiting, 0 finished, 0 failed. "
                               "Running: " +
                               paths[0];
    ASSERT_TRUE(kvsolve.WaitFor(counts)) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("\n")) << kvsolve.Output();
    const std::string& output = kvsolve.Output();
    const size_t at = output.rfind(counts);
    const std::string status = output.substr(at, output.find('\n', at) - at);
    EXPECT_LE(status.size(), 255u) << status;
    size_t nShown = 0;
    for (size_t from = status.find(stem); from != std::string::npos;
         from = status.find(stem, from + 1))
        ++nShown;
    ASSERT_GE(nShown, 1u);
    ASSERT_LT(nShown, 8u) << status;
    std::string names = paths[0];
    for (size_t i = 1; i < nShown; ++i)
        names += ", " + paths[i];
    EXPECT_EQ(status, counts.substr(0, counts.size() - paths[0].size()) + names + " and " +
                          std::to_string(8 - nShown) + " more.");

    kvsolve.Send("7\n");
    ASSERT_TRUE(kvsolve.WaitFor("will stop once the current analysis is done. It dropped the 2 "
                                "analyses that waited."))
        << kvsolve.Output();
    std::ofstream(PathOf("gate")) << "open";
    const std::string log = PathOf("KVSOLV32.log");
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(paths[9] + " dropped by a stop."), std::string::npos);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// Three submissions of one control file run one after the other: a second analysis of a file
// that waits or runs waits behind it, told by path, whatever name the submission used.
TEST_F(BatchQueue, RunsOneControlFileAtMostOnceAtATime) {
    const std::string log = PathOf("KVSOLV32.log");
    Session kvsolve(m_dir.string(), {PathOf(File(1))}, m_env);
    // The third submission names the file another way.
    kvsolve.Send("6\n3\n2\n3\n2\n1\n" + m_dir.string() + "/./" + File(1) + "\n3\n2\n");
    ASSERT_TRUE(kvsolve.WaitFor("; it starts at once.")) << kvsolve.Output();
    const std::string behind = " The same control file is already waiting or running: this "
                               "analysis waits until that one is done";
    ASSERT_TRUE(kvsolve.WaitFor(", after 1 analysis ahead of it." + behind)) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor(", after 2 analyses ahead of it." + behind)) << kvsolve.Output();
    // Two workers are free, but one analysis of the file runs.
    size_t workers = 0;
    for (int i = 0; i < 500 && workers == 0; ++i) {
        workers = ProcessesWith("kvbatch run ").size();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ProcessesWith("kvbatch run " + m_dir.string()).size(), 1u);
    std::ofstream(PathOf("gate")) << "open";
    auto doneCount = [&] {
        const std::string text = ReadFile(log);
        size_t n = 0;
        for (size_t at = text.find(" done: results in "); at != std::string::npos;
             at = text.find(" done: results in ", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 3000 && doneCount() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(doneCount(), 3u) << ReadFile(log);
    EXPECT_EQ(ReadResults(PathOf("a1.csv")).size(), 51u);
    kvsolve.Send("7\n");
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// What a killed processor left is taken up by the next with its paths as they were, blanks at
// their ends included.
TEST_F(BatchQueue, TakesUpPathsAsTheyWere) {
    const std::string odd = "a1.acf ";
    Put(odd, ReadFile(PathOf(File(1))));
    const std::string log = PathOf("KVSOLV32.log");
    // Named on the command line, where nothing trims it.
    Session kvsolve(m_dir.string(), {PathOf(odd)}, m_env);
    kvsolve.Send("6\n3\n2\n");
    ASSERT_TRUE(kvsolve.WaitFor("; it starts at once.")) << kvsolve.Output();
    const pid_t processor = Processor();
    ASSERT_GT(processor, 0);
    kill(processor, SIGKILL);
    kvsolve.Send("5\n");
    ASSERT_TRUE(kvsolve.WaitFor("The batch processor is not running.")) << kvsolve.Output();
    std::ofstream(PathOf("gate")) << "open";
    kvsolve.Send("6\n");
    ASSERT_TRUE(WaitForFile(log, PathOf(odd) + " done: results in ")) << ReadFile(log);
    EXPECT_EQ(ReadResults(PathOf("a1.csv")).size(), 51u);
    kvsolve.Send("7\n");
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// The same processor hands each analysis to a Slurm cluster of the test's own, of three
// nodes in namespaces of their own where this machine allows them, else of a single node:
// sbatch runs them, squeue and scontrol follow them, scancel aborts them.
TEST_F(BatchQueue, RunsABatchThroughSlurmAndAbortsWithScancel) {
    if (!TSlurmCluster::Available())
        GTEST_SKIP() << "a Slurm cluster of its own needs root and slurm-wlm and munge";
    TSlurmCluster cluster(TSlurmCluster::NamespacesWork() ? 3 : 0);
    ASSERT_TRUE(cluster.Start()) << cluster.Log();
    std::cout << "[ cluster  ] " << cluster.Kind() << std::endl;
    RecordProperty("cluster", cluster.Kind());
    m_env["KVSOLV_BATCH_BACKEND"] = "slurm";
    m_env["SLURM_CONF"] = cluster.Conf();
    const std::string log = PathOf("KVSOLV32.log");
    Session kvsolve(m_dir.string(), {PathOf(File(1))}, m_env);
    std::string input = "6\n3\n2\n";
    for (int i = 2; i <= 4; ++i)
        input += "1\n" + PathOf(File(i)) + "\n3\n2\n";
    kvsolve.Send(input);
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(WaitForFile(log, PathOf(File(i)) + " handed to Slurm as job "))
            << ReadFile(log) << cluster.Log();
    std::ofstream(PathOf("gate")) << "open";
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(WaitForFile(log, PathOf(File(i)) + " done: results in ", 120))
            << ReadFile(log) << cluster.Log();
        EXPECT_EQ(ReadResults(PathOf("a" + std::to_string(i) + ".csv")).size(), 51u);
    }

    // Held at a closed gate on the cluster, then aborted: scancel ends the job.
    fs::remove(PathOf("gate"));
    kvsolve.Send("1\n" + PathOf(File(5)) + "\n3\n2\n");
    ASSERT_TRUE(WaitForFile(log, PathOf(File(5)) + " handed to Slurm as job ")) << ReadFile(log);
    for (int i = 0; i < 300 && cluster.Command({"squeue", "-h", "-o", "%T"}).find("RUNNING") != 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kvsolve.Send("8\ny\n");
    ASSERT_TRUE(WaitForFile(log, PathOf(File(5)) + " aborted.")) << ReadFile(log);
    for (int i = 0; i < 300 && !cluster.Command({"squeue", "-h"}).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cluster.Command({"squeue", "-h"}), "");
    EXPECT_FALSE(fs::exists(PathOf("a5.csv")));
    kvsolve.Send("7\n");
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

// Through Slurm too, a second analysis of a control file waits in the processor until the
// first has ended: it is not handed to Slurm beside it.
TEST_F(BatchQueue, ThroughSlurmOneControlFileRunsAtMostOnceAtATime) {
    if (!TSlurmCluster::Available())
        GTEST_SKIP() << "a Slurm cluster of its own needs root and slurm-wlm and munge";
    TSlurmCluster cluster(TSlurmCluster::NamespacesWork() ? 3 : 0);
    ASSERT_TRUE(cluster.Start()) << cluster.Log();
    std::cout << "[ cluster  ] " << cluster.Kind() << std::endl;
    m_env["KVSOLV_BATCH_BACKEND"] = "slurm";
    m_env["SLURM_CONF"] = cluster.Conf();
    const std::string log = PathOf("KVSOLV32.log");
    Session kvsolve(m_dir.string(), {PathOf(File(1))}, m_env);
    kvsolve.Send("6\n3\n2\n3\n2\n");
    ASSERT_TRUE(kvsolve.WaitFor("The same control file is already waiting or running"))
        << kvsolve.Output();
    const std::string handed = PathOf(File(1)) + " handed to Slurm as job ";
    ASSERT_TRUE(WaitForFile(log, handed)) << ReadFile(log) << cluster.Log();
    auto count = [&](const std::string& what) {
        const std::string text = ReadFile(log);
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Held at the gate on the cluster: one job, the other analysis still waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(count(handed), 1u) << ReadFile(log);
    EXPECT_EQ(cluster.Command({"squeue", "-h", "-o", "%i"}).find('\n'),
              cluster.Command({"squeue", "-h", "-o", "%i"}).size() - 1)
        << cluster.Command({"squeue"});
    std::ofstream(PathOf("gate")) << "open";
    const std::string done = PathOf(File(1)) + " done: results in ";
    for (int i = 0; i < 1200 && count(done) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(count(done), 2u) << ReadFile(log) << cluster.Log();
    // The second was handed over only after the first was done.
    const std::string text = ReadFile(log);
    EXPECT_LT(text.find(done), text.find(handed, text.find(handed) + 1)) << text;
    kvsolve.Send("7\n");
    ASSERT_TRUE(WaitForFile(log, "Batch processor stopped.")) << ReadFile(log);
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0);
}

TEST_F(EndToEnd, ASecondInstanceIsRefused) {
    Session first(m_dir.string(), {});
    ASSERT_TRUE(first.WaitFor("Pick (1-9"));
    Session second(m_dir.string(), {});
    EXPECT_EQ(second.Wait(), kNotStarted);
    EXPECT_NE(second.Output().find("Kinovo Interactive Solver is already active"),
              std::string::npos);
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
}

} // namespace
