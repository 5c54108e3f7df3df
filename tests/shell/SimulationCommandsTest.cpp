// File > Open, Simulate > Execute and Simulate > Parameters.
#include "tests/shell/ShellTestSupport.h"

#include <sys/stat.h>

namespace {

const std::vector<std::string> kInteractiveRun = {"CANSOLVERRUN", "KVGETRUNPARAMS(1)",
                                                  "REGISTERKV(0,0,0)", "SUBMITANALYSIS(5,",
                                                  "TERMINATEKV(5)"};

// The calls, cut to the length of the expected ones so file names need not be spelled out.
std::vector<std::string> Prefixes(const std::vector<std::string>& calls,
                                  const std::vector<std::string>& expected) {
    std::vector<std::string> cut;
    for (size_t i = 0; i < calls.size(); ++i)
        cut.push_back(i < expected.size() ? calls[i].substr(0, expected[i].size()) : calls[i]);
    return cut;
}

TEST_F(ShellTest, OpenAsksWithTheFilterAndKeepsTheNameOnCancel) {
    ASSERT_TRUE(Start({"old.acf"}));
    m_display.fileAnswers.push_back(std::nullopt);
    Pick(ID_FILE_OPEN_ACF);
    ASSERT_EQ(m_display.fileRequests.size(), 1u);
    const TDisplayFileRequest& request = m_display.fileRequests[0];
    EXPECT_EQ(request.defaultExtension, "acf");
    EXPECT_EQ(request.dwFlags, DWORD(0x1006));
    EXPECT_EQ(request.nFilterIndex, 1);
    EXPECT_EQ(request.initialName, "");
    // The dialog opens in the current file's folder.
    EXPECT_EQ(request.initialFolder, ".");
    ASSERT_EQ(request.filter.size(), 2u);
    EXPECT_EQ(request.filter[0],
              std::make_pair(std::string("Analysis Files (*.ACF)"), std::string("*.ACF")));
    EXPECT_EQ(request.filter[1],
              std::make_pair(std::string("All Files (*.*)"), std::string("*.*")));
    EXPECT_STREQ(Frame()->m_szFileName, "old.acf");

    m_display.fileAnswers.push_back(std::string("/data/new.acf"));
    Pick(ID_FILE_OPEN_ACF);
    EXPECT_STREQ(Frame()->m_szFileName, "/data/new.acf");
    EXPECT_EQ(m_display.paneTexts[0], "<28005>/data/new.acf");
    EXPECT_TRUE(m_fake->calls.empty());
    m_display.fileAnswers.push_back(std::nullopt);
    Pick(ID_FILE_OPEN_ACF);
    EXPECT_EQ(m_display.fileRequests.back().initialFolder, "/data");
}

TEST_F(ShellTest, OpenRefusesAPathTooLongForTheFrame) {
    ASSERT_TRUE(Start({"old.acf"}));
    const std::string path = "/" + std::string(127, 'p');
    m_display.fileAnswers.push_back(path);
    Pick(ID_FILE_OPEN_ACF);
    EXPECT_STREQ(Frame()->m_szFileName, "old.acf");
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_EQ(m_display.boxes[0].caption, "Kinovo");
    EXPECT_NE(m_display.boxes[0].text.find(path), std::string::npos);
}

struct NoFileCase {
    const char* name;
    UINT command;
    std::string box;
};
void PrintTo(const NoFileCase& c, std::ostream* os) {
    *os << c.name;
}

class NoFileChosen : public ShellTest, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(NoFileChosen, ShowsTheEnginesStopBoxAndCallsNothingElse) {
    ASSERT_TRUE(Start());
    m_fake->textsFetched.clear();
    Pick(GetParam().command);
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_EQ(m_display.BoxTexts()[0], GetParam().box);
    EXPECT_EQ(m_display.boxes[0].style, UINT(MB_ICONSTOP | MB_OK));
    EXPECT_EQ(m_display.boxes[0].owner, Frame()->m_hWnd);
    EXPECT_TRUE(m_fake->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFileChosen,
    ::testing::Values(NoFileCase{"Execute", ID_SIMULATE_EXECUTE, "<28009>: <28007><28008>"},
                      NoFileCase{"Parameters", ID_SIMULATE_PARAMETERS, "<28011>: <28007><28010>"}));

TEST_F(ShellTest, ExecuteRunsInteractivelyInItsOrder) {
    const std::string path = Put("a.acf", "T\r\n");
    ASSERT_TRUE(Start({path}));
    int stateDuringRun = -1;
    size_t invalidationsBefore = 0;
    m_fake->onSubmitAnalysis = [&] {
        stateDuringRun = Frame()->m_nRunState;
        invalidationsBefore = m_display.invalidated.size();
    };
    m_display.invalidated.clear();
    Pick(ID_SIMULATE_EXECUTE);
    EXPECT_EQ(Prefixes(m_fake->calls, kInteractiveRun), kInteractiveRun);
    EXPECT_EQ(m_fake->calls[3], "SUBMITANALYSIS(5," + path + ")");
    for (HWND window : m_fake->windows)
        EXPECT_EQ(window, Frame()->m_hWnd);
    EXPECT_EQ(stateDuringRun, 1);
    EXPECT_EQ(Frame()->m_nRunState, 2);
    EXPECT_EQ(Frame()->m_nRunHandle, -1);
    EXPECT_TRUE(Frame()->m_bAnalysisSubmitted);
    // The status bar was invalidated whole, background included, before and after the run.
    EXPECT_EQ(invalidationsBefore, 1u);
    ASSERT_GE(m_display.invalidated.size(), 2u);
    EXPECT_EQ(m_display.invalidated[0], Frame()->m_pStatusBar->m_hWnd);
    EXPECT_TRUE(m_display.invalidatedErase[0]);
    EXPECT_EQ(m_display.invalidated[1], Frame()->m_pStatusBar->m_hWnd);
    EXPECT_EQ(m_display.paneTexts[1], "<28001><28004>");
    EXPECT_TRUE(m_display.boxes.empty());
}

// The run keeps the frame's idle time away; the engine asks the frame to bring its panes up to
// date meanwhile, and the run-state pane then shows the running state's text as the engine
// gives it now.
TEST_F(ShellTest, AFrameAskedDuringTheRunRefreshesItsPanes) {
    const std::string path = Put("a.acf", "T\r\n");
    ASSERT_TRUE(Start({path}));
    std::string paneBefore, paneAfter;
    m_fake->onSubmitAnalysis = [&] {
        paneBefore = m_display.paneTexts[1];
        m_fake->texts[28003] = "running a.acf";
        SendMessageA(Frame()->m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
        paneAfter = m_display.paneTexts[1];
    };
    Pick(ID_SIMULATE_EXECUTE);
    EXPECT_EQ(paneBefore, "<28001><28003>");
    EXPECT_EQ(paneAfter, "<28001>running a.acf");
    EXPECT_EQ(m_display.paneTexts[1], "<28001><28004>");
}

struct GateCase {
    const char* name;
    int32_t canRun;
    int32_t runParams;
    int32_t runHandle;
    std::vector<std::string> calls;
    int runHandleAfter;
};
void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecuteGate : public ShellTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(ExecuteGate, EndsSilentlyWithTheStateAsItWas) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    Pick(ID_SIMULATE_EXECUTE); // a first run: state 2, submitted
    m_fake->Reset();
    m_fake->nCanRun = GetParam().canRun;
    m_fake->nRunParams = GetParam().runParams;
    m_fake->nRunHandle = GetParam().runHandle;
    Pick(ID_SIMULATE_EXECUTE);
    EXPECT_EQ(m_fake->calls, GetParam().calls);
    EXPECT_TRUE(m_display.boxes.empty());
    EXPECT_EQ(Frame()->m_nRunState, 2);
    EXPECT_EQ(Frame()->m_nRunHandle, GetParam().runHandleAfter);
    // Only a refused run choice clears the submission.
    EXPECT_EQ(Frame()->m_bAnalysisSubmitted, GetParam().runParams != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteGate,
    ::testing::Values(GateCase{"CannotRun", 0, 1, 5, {"CANSOLVERRUN"}, -1},
                      GateCase{"RunNothing", 1, 0, 5, {"CANSOLVERRUN", "KVGETRUNPARAMS(1)"}, -1},
                      GateCase{"NoRunHandle",
                               1,
                               1,
                               -3,
                               {"CANSOLVERRUN", "KVGETRUNPARAMS(1)", "REGISTERKV(0,0,0)"},
                               -3}));

TEST_F(ShellTest, ABatchSubmissionLeavesTheRunStateAlone) {
    const std::string path = Put("a.acf", "T\r\n");
    ASSERT_TRUE(Start({path}));
    m_fake->nInteractive = 0;
    Pick(ID_SIMULATE_EXECUTE);
    EXPECT_EQ(m_fake->calls, (std::vector<std::string>{"CANSOLVERRUN", "KVGETRUNPARAMS(1)",
                                                       "SUBMITBATCH(7,9," + path + ")"}));
    EXPECT_EQ(Frame()->m_nRunState, 0);
    EXPECT_FALSE(Frame()->m_bAnalysisSubmitted);
    EXPECT_EQ(m_display.paneTexts[1], "<28001><28002>");
    EXPECT_TRUE(m_display.boxes.empty());
}

TEST_F(ShellTest, TwoRunsGoThroughTheStatesWithAHandleEach) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    std::vector<int> states = {Frame()->m_nRunState};
    m_fake->onSubmitAnalysis = [&] {
        states.push_back(Frame()->m_nRunState);
        ++m_fake->nRunHandle;
    };
    Pick(ID_SIMULATE_EXECUTE);
    states.push_back(Frame()->m_nRunState);
    Pick(ID_SIMULATE_EXECUTE);
    states.push_back(Frame()->m_nRunState);
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 1, 2}));
    EXPECT_EQ(m_fake->Count("REGISTERKV"), 2);
    EXPECT_EQ(m_fake->Count("TERMINATEKV(5)"), 1);
    EXPECT_EQ(m_fake->Count("TERMINATEKV(6)"), 1);
}

// --- Parameters ---

const std::string kNoSettings = "model.kvm\r\nsecond line\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n";

TEST_F(ShellTest, ParametersHandsTheSettingsToTheEngineInItsOrder) {
    const std::string path = Put("a.acf", kNoSettings);
    ASSERT_TRUE(Start({path}));
    TSpecifySimCall seen{};
    std::vector<double> tolerances;
    std::string strings;
    m_fake->specifySim = [&](TSpecifySimCall& call) {
        seen = call;
        tolerances.assign(call.pTolerances, call.pTolerances + 7);
        strings = std::string(call.pszBlank) + "|" + call.pszUnits + "|" + call.pszBlank2;
        EXPECT_EQ(*call.pAnalysisType, 1);
        EXPECT_EQ(*call.pZero, 0.0);
        EXPECT_EQ(*call.pZeroInt, 0);
        EXPECT_EQ(*call.pRunAfter, 0);
        return 0;
    };
    Pick(ID_SIMULATE_PARAMETERS);
    EXPECT_EQ(seen.hOwner, Frame()->m_hWnd);
    EXPECT_EQ(seen.nZero, 0);
    EXPECT_EQ(strings, " |rads| ");
    // ALIMIT, ERROR, TLIMIT, HINIT, HMIN, HMAX, KMAX as constructed: ERROR 0.01 and KMAX 3.
    ASSERT_EQ(tolerances.size(), 7u);
    EXPECT_EQ(tolerances[1], 0.01);
    EXPECT_EQ(tolerances[6], 3.0);
    // An answer of 0 leaves the file byte for byte.
    EXPECT_EQ(Bytes(path), kNoSettings);
    EXPECT_EQ(m_fake->calls, (std::vector<std::string>{"KVSPECIFYSIM"}));
}

TEST_F(ShellTest, ParametersAcceptedRegeneratesTheFile) {
    const std::string path = Put("a.acf", kNoSettings);
    ASSERT_TRUE(Start({path}));
    m_fake->specifySim = [](TSpecifySimCall&) { return 1; };
    Pick(ID_SIMULATE_PARAMETERS);
    // No settings lines: the short form, with the statics kept; the text of line 2 is gone.
    EXPECT_EQ(Bytes(path), "model.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    EXPECT_EQ(m_fake->Count("CANSOLVERRUN"), 0);
}

// The engine receives the seven tolerances as one block through the tenth argument: what it
// writes there lands in ALIMIT, ERROR, TLIMIT, HINIT, HMIN, HMAX and KMAX, in that order.
TEST_F(ShellTest, TheEngineWritesTheToleranceBlockInItsOrder) {
    const std::string path = Put(
        "a.acf", "model.kvm\r\n\r\n\r\n"
                 "EQUILIBRIUM/ ALIMIT=0.1, ERROR=1e-008, MAXIT=25, TLIMIT=20\r\n"
                 "GSTIFF/ ERROR=1e-008, HINIT=0.001, HMAX=0.01, HMIN=1e-010, KMAX=6, MAXIT=10\r\n"
                 "SIMULATE/ STATICS\r\nSIMULATE/ DYNAMICS, END=5, STEPS=50\r\nSTOP\r\n");
    ASSERT_TRUE(Start({path}));
    m_fake->specifySim = [](TSpecifySimCall& call) {
        const double written[7] = {1.25, 0.002, 30.0, 0.004, 5e-9, 0.06, 7.0};
        for (int i = 0; i < 7; ++i)
            call.pTolerances[i] = written[i];
        return 1;
    };
    Pick(ID_SIMULATE_PARAMETERS);
    const std::string text = Bytes(path);
    EXPECT_NE(text.find("EQUILIBRIUM/ ALIMIT=1.25, ERROR=0.002, MAXIT=10, TLIMIT=30\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("GSTIFF/ ERROR=0.002, HINIT=0.004, HMAX=0.06, HMIN=5e-009, KMAX=7, "
                        "MAXIT=10\r\n"),
              std::string::npos)
        << text;
}

TEST_F(ShellTest, ParametersWithARunRequestRunsTheRewrittenFile) {
    const std::string path = Put("a.acf", kNoSettings);
    ASSERT_TRUE(Start({path}));
    m_fake->specifySim = [](TSpecifySimCall& call) {
        *call.pAnalysisType = 2;
        *call.pEnd = 2.5;
        *call.pSteps = 50;
        *call.pRunAfter = 1;
        return 1;
    };
    std::string fileDuringRun;
    m_fake->onSubmitAnalysis = [&] { fileDuringRun = Bytes(path); };
    Pick(ID_SIMULATE_PARAMETERS);
    std::vector<std::string> expected = {"KVSPECIFYSIM"};
    expected.insert(expected.end(), kInteractiveRun.begin(), kInteractiveRun.end());
    EXPECT_EQ(Prefixes(m_fake->calls, expected), expected);
    EXPECT_NE(fileDuringRun.find("SIMULATE/ DYNAMICS, END=2.5, STEPS=50\r\n"), std::string::npos);
    EXPECT_EQ(Frame()->m_nRunState, 2);
}

TEST_F(ShellTest, ARunRequestWithoutAcceptanceRunsTheUnchangedFile) {
    const std::string path = Put("a.acf", kNoSettings);
    ASSERT_TRUE(Start({path}));
    m_fake->specifySim = [](TSpecifySimCall& call) {
        *call.pEnd = 99.0;
        *call.pRunAfter = 1;
        return 0;
    };
    Pick(ID_SIMULATE_PARAMETERS);
    EXPECT_EQ(m_fake->Count("CANSOLVERRUN"), 1);
    EXPECT_EQ(m_fake->Count("SUBMITANALYSIS"), 1);
    EXPECT_EQ(Bytes(path), kNoSettings);
}

TEST_F(ShellTest, AFailedWriteIsToldAndTheRunRequestStillHonoured) {
    const std::string path = Put("a.acf", kNoSettings);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_TRUE(Start({path}));
    m_fake->specifySim = [](TSpecifySimCall& call) {
        *call.pRunAfter = 1;
        return 1;
    };
    Pick(ID_SIMULATE_PARAMETERS);
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_EQ(m_display.boxes[0].caption, "Kinovo");
    EXPECT_EQ(m_display.boxes[0].text, "The control file " + path +
                                           " could not be written: Permission denied. It keeps "
                                           "its previous contents.");
    EXPECT_EQ(Bytes(path), kNoSettings);
    EXPECT_EQ(m_fake->Count("SUBMITANALYSIS"), 1);
}

// A title a rewrite would cut: the dialog is not shown, the user is told why, and the file stays.
TEST_F(ShellTest, AFileARewriteWouldDamageIsToldAndNotEdited) {
    const std::string original =
        std::string(100, 'm') + "\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n";
    const std::string path = Put("a.acf", original);
    ASSERT_TRUE(Start({path}));
    Pick(ID_SIMULATE_PARAMETERS);
    EXPECT_EQ(m_fake->Count("KVSPECIFYSIM"), 0);
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_EQ(m_display.boxes[0].text,
              "The title line of the control file " + path +
                  " is longer than 89 characters, so rewriting the file would cut it. Its "
                  "settings are not edited; the file is left as it is.");
    EXPECT_EQ(Bytes(path), original);
}

} // namespace
