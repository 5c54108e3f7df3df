// Start-up, the frame, its menu and panes, painting, closing and the engine binding.
#include "tests/shell/ShellTestSupport.h"

#include "shell/EngineBinding.h"

namespace {

TEST_F(ShellTest, StartsWithTheFrameItsColoursAndTheSplashOnce) {
    ASSERT_TRUE(Start());
    ASSERT_NE(Frame(), nullptr);
    EXPECT_EQ(m_display.title, "Kinovo Interactive Solver");
    EXPECT_EQ(m_display.frame, Frame()->m_hWnd);
    EXPECT_EQ(m_display.dialogBackground, RGB(192, 192, 192));
    EXPECT_EQ(m_display.dialogText, RGB(0, 0, 0));
    EXPECT_FALSE(Frame()->m_bAutoMenuEnable);
    EXPECT_TRUE(Frame()->IsKindOf(RUNTIME_CLASS(CFrameWnd)));
    EXPECT_STREQ(Frame()->GetRuntimeClass()->m_lpszClassName, "TSolverWindow");

    // The first paint came with the update in InitInstance, before any message loop.
    EXPECT_EQ(m_startCalls, std::vector<std::string>{"SOLDISPLAYSPLASHDLG"});
    EXPECT_TRUE(Frame()->m_bSplashShown);
    for (int i = 0; i < 3; ++i) {
        Frame()->Invalidate(TRUE);
        Pump();
    }
    EXPECT_EQ(m_fake->Count("SOLDISPLAYSPLASHDLG"), 0);
}

TEST_F(ShellTest, TheMenuIsTheResourcesWithEveryItemEnabled) {
    ASSERT_TRUE(Start());
    struct Item {
        UINT id;
        const char* text;
        const char* prompt;
    };
    const std::vector<std::pair<std::string, std::vector<Item>>> expected = {
        {"&File",
         {{20805, "&Open", "Open a Simulation File"},
          {0, "", ""},
          {57665, "E&xit", "Exit the Interactive Solver"}}},
        {"&Simulate",
         {{20801, "&Execute", "Run the Simulation"},
          {0, "", ""},
          {20806, "&Parameters", "Change Simulation Parameters"}}},
        {"&Batch",
         {{20803, "&Status", "Check the Batch Processor Status"},
          {0, "", ""},
          {20802, "&Start", "Start the Batch Processor"},
          {20807, "S&top", "Stop the Batch Processor"},
          {20808, "&Abort", "Abort the Batch Processor"}}},
        {"&Help", {{24346, "&About...", "About Kinovo"}}},
    };
    ASSERT_EQ(m_display.menu.size(), expected.size());
    for (size_t p = 0; p < expected.size(); ++p) {
        EXPECT_EQ(m_display.menu[p].text, expected[p].first);
        ASSERT_EQ(m_display.menu[p].items.size(), expected[p].second.size());
        for (size_t i = 0; i < expected[p].second.size(); ++i) {
            const TDisplayMenuItem& item = m_display.menu[p].items[i];
            EXPECT_EQ(item.nId, expected[p].second[i].id);
            EXPECT_EQ(item.text, expected[p].second[i].text);
            EXPECT_EQ(item.prompt, expected[p].second[i].prompt);
            EXPECT_EQ(item.bSeparator, expected[p].second[i].id == 0);
            EXPECT_TRUE(item.bEnabled);
        }
    }
    EXPECT_STREQ(AfxFindString(59137), "CAP");
    EXPECT_STREQ(AfxFindString(59140), "OVR");
}

TEST_F(ShellTest, TheStatusBarHasAFilePaneAndAStretchingRunStatePane) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(m_display.panes.size(), 2u);
    EXPECT_EQ(m_display.panes[0].nId, 29001u);
    EXPECT_EQ(m_display.panes[0].nWidth, 420);
    EXPECT_FALSE(m_display.panes[0].bStretch);
    EXPECT_EQ(m_display.panes[1].nId, 29002u);
    EXPECT_TRUE(m_display.panes[1].bStretch);
    // The idle-time update composes the engine's texts.
    EXPECT_EQ(m_display.paneTexts[0], "<28005><28006>");
    EXPECT_EQ(m_display.paneTexts[1], "<28001><28002>");
    for (int32_t n : m_fake->textSizes)
        EXPECT_EQ(n, 128);
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    std::string fileName;
};
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public ShellTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, IsTheFileNameAsItStands) {
    ASSERT_TRUE(Start(GetParam().args));
    EXPECT_STREQ(Frame()->m_szFileName, GetParam().fileName.c_str());
    // The pane text is cut to its 128-byte buffer.
    EXPECT_EQ(m_display.paneTexts[0],
              ("<28005>" + (GetParam().fileName.empty() ? "<28006>" : GetParam().fileName))
                  .substr(0, 127));
    EXPECT_TRUE(m_display.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(CommandLineCase{"Empty", {}, ""},
                      CommandLineCase{"Plain", {"model.acf"}, "model.acf"},
                      CommandLineCase{"Quoted", {"\"my model.acf\""}, "\"my model.acf\""},
                      CommandLineCase{"Words", {"my", "model.acf"}, "my model.acf"},
                      CommandLineCase{"Longest", {std::string(127, 'a')}, std::string(127, 'a')}));

TEST_F(ShellTest, ACommandLineTooLongForTheFrameChoosesNoFileAndSaysSoOnce) {
    const std::string path = "/" + std::string(130, 'p') + ".acf";
    ASSERT_TRUE(Start({path}));
    EXPECT_STREQ(Frame()->m_szFileName, "");
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_NE(m_display.boxes[0].text.find(path), std::string::npos);
    EXPECT_EQ(m_display.boxes[0].owner, Frame()->m_hWnd);
    Pump();
    EXPECT_EQ(m_display.boxes.size(), 1u);
}

TEST_F(ShellTest, ASecondInstanceIsRefused) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "Kinovo Interactive Solver");
    ASSERT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(Start());
    EXPECT_EQ(Frame(), nullptr);
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_EQ(m_display.boxes[0].owner, nullptr);
    EXPECT_EQ(m_display.BoxTexts()[0], "Kinovo: Kinovo Interactive Solver is already active");
    EXPECT_EQ(m_display.boxes[0].style, UINT(MB_ICONSTOP | MB_OK));
    CloseHandle(first);
    // Once the holder is gone, the program starts.
    EXPECT_TRUE(Start());
}

TEST_F(ShellTest, ClosingWithNothingSubmittedDoesNotAskTheEngine) {
    ASSERT_TRUE(Start());
    HWND frame = Frame()->m_hWnd;
    PostMessageA(frame, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(m_fake->Count("ISSOLVERBUSY"), 0);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_TRUE(m_display.frameDestroyed);
    MSG msg;
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0)); // the loop ends
}

TEST_F(ShellTest, ExitClosesTheFrame) {
    ASSERT_TRUE(Start());
    HWND frame = Frame()->m_hWnd;
    Pick(57665);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

TEST_F(ShellTest, ClosingAfterARunWaitsWhileTheFrameKeepsAnswering) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    Pick(ID_SIMULATE_EXECUTE);
    ASSERT_TRUE(Frame()->m_bAnalysisSubmitted);
    HWND frame = Frame()->m_hWnd;
    int polls = 0;
    bool paintedDuringWait = false;
    m_fake->isBusy = [&] {
        ++polls;
        if (polls == 1) {
            // A command, a second close and a repaint arrive during the wait.
            PostMessageA(frame, WM_COMMAND, ID_HELP_ABOUT, 0);
            PostMessageA(frame, WM_CLOSE, 0, 0);
            InvalidateRect(frame, nullptr, TRUE);
        }
        if (polls == 50) {
            MSG msg;
            paintedDuringWait = !PeekMessageA(&msg, frame, WM_PAINT, WM_PAINT, PM_NOREMOVE);
        }
        return polls < 100 ? 1 : 0;
    };
    PostMessageA(frame, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(polls, 100);
    EXPECT_EQ(m_fake->Count("SOLDISPLAYABOUTBOX"), 1);
    EXPECT_TRUE(paintedDuringWait);
    EXPECT_FALSE(IsWindow(frame));
    // The About box came between two polls of the wait.
    auto about = std::find(m_fake->calls.begin(), m_fake->calls.end(), "SOLDISPLAYABOUTBOX");
    ASSERT_NE(about, m_fake->calls.end());
    EXPECT_EQ(*(about - 1), "ISSOLVERBUSY");
    EXPECT_EQ(*(about + 1), "ISSOLVERBUSY");
}

TEST_F(ShellTest, ClosingDoesNotWaitOnceALaterExecuteRanNothing) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    Pick(ID_SIMULATE_EXECUTE);
    ASSERT_TRUE(Frame()->m_bAnalysisSubmitted);
    m_fake->nRunParams = 0;
    Pick(ID_SIMULATE_EXECUTE);
    EXPECT_FALSE(Frame()->m_bAnalysisSubmitted);
    PostMessageA(Frame()->m_hWnd, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(m_fake->Count("ISSOLVERBUSY"), 0);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

TEST_F(ShellTest, TheMessageLoopUpdatesThePanesAndEndsWithTheFrame) {
    const std::string path = Put("a.acf", "T\r\n");
    ASSERT_TRUE(Start({path}));
    m_display.events.push_back([&] { PostMessageA(Frame()->m_hWnd, WM_COMMAND, 20801, 0); });
    m_display.events.push_back([&] {
        // The panes were refreshed at idle time after the run.
        EXPECT_EQ(m_display.paneTexts[1], "<28001><28004>");
        PostMessageA(Frame()->m_hWnd, WM_COMMAND, 57665, 0);
    });
    EXPECT_EQ(theApp.Run(), 0);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_EQ(m_display.paneTexts[0], "<28005>" + path);
    EXPECT_EQ(m_fake->Count("SUBMITANALYSIS"), 1);
}

TEST_F(ShellTest, UnterminatedEngineTextsAreCutToTheirBuffers) {
    m_fake->bFillWithoutTerminator = true;
    ASSERT_TRUE(Start());
    EXPECT_EQ(m_display.paneTexts[0], std::string(127, 'x'));
    EXPECT_EQ(m_display.paneTexts[1], std::string(127, 'x'));
    Pick(ID_SIMULATE_EXECUTE);
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_EQ(m_display.boxes[0].text, std::string(255, 'x'));
    EXPECT_EQ(m_display.boxes[0].caption, std::string(255, 'x'));
}

// --- The engine binding ---

// The folder of this test program, where the shell looks for the engine first.
std::string ProgramFolder() {
    char path[1024];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string text(path, n);
    return text.substr(0, text.rfind('/'));
}

struct VersionCase {
    const char* name;
    DWORD version;
    const char* library;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellEngineName : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ShellEngineName, FollowsThePlatform) {
    EXPECT_STREQ(ShellEngineLibraryName(GetParam().version), GetParam().library);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellEngineName,
                         ::testing::Values(VersionCase{"NT4", 0x05650004u, "KVSOLV32.DLL"},
                                           VersionCase{"NT61", 0x1DB10106u, "KVSOLV32.DLL"},
                                           VersionCase{"Windows95", 0xC3B60004u, "KVSOLV32.DLL"},
                                           VersionCase{"Win32s", 0x80000A03u, "KVES32.DLL"}));

TEST_F(ShellTest, WithoutTheEngineACommandSaysSoAndThePanesUseTheShellsWords) {
    ASSERT_TRUE(Start());
    FreeLibrary(Frame()->m_hEngine);
    Frame()->m_hEngine = nullptr;
    Pump();
    EXPECT_EQ(m_display.paneTexts[0], "File: none chosen");
    EXPECT_EQ(m_display.paneTexts[1], "Analysis: not run");
    for (UINT id : {ID_SIMULATE_EXECUTE, ID_SIMULATE_PARAMETERS, ID_HELP_ABOUT, ID_BATCH_STATUS,
                    ID_BATCH_START, ID_BATCH_STOP, ID_BATCH_ABORT}) {
        m_display.boxes.clear();
        Pick(id);
        ASSERT_EQ(m_display.boxes.size(), 1u) << id;
        EXPECT_EQ(m_display.BoxTexts()[0],
                  "Kinovo: The solver engine library KVSOLV32.DLL (the file KVSOLV32.so) could "
                  "not be loaded from " +
                      ProgramFolder() +
                      " or the system's library path, so this command is not "
                      "available.")
            << id;
    }
    // The frame still closes.
    Pick(57665);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

TEST_F(ShellTest, AMissingEngineAtStartIsToldWithWhereItWasLookedFor) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(TSolverWindow::MissingEngineText(IDS_NO_ENGINE_AT_START),
              "The solver engine library KVSOLV32.DLL (the file KVSOLV32.so) could not be "
              "loaded from " +
                  ProgramFolder() +
                  " or the system's library path. The commands that need it are not available.");
}

TEST_F(ShellTest, AMissingEntryPointIsNamedAndNotCalled) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    FreeLibrary(Frame()->m_hEngine);
    // A library with LOGMESSAGE only stands in for an engine that lacks the rest.
    Frame()->m_hEngine = LoadLibraryA("KVTESTLOG.DLL");
    ASSERT_NE(Frame()->m_hEngine, nullptr);
    const std::vector<std::pair<UINT, const char*>> cases = {
        {ID_SIMULATE_EXECUTE, "GETSTRING"},    {ID_SIMULATE_PARAMETERS, "GETSTRING"},
        {ID_HELP_ABOUT, "SOLDISPLAYABOUTBOX"}, {ID_BATCH_STATUS, "BATCHSTATUS"},
        {ID_BATCH_START, "GETSTRING"},         {ID_BATCH_STOP, "GETSTRING"},
        {ID_BATCH_ABORT, "GETSTRING"}};
    for (const auto& [id, entry] : cases) {
        m_display.boxes.clear();
        Pick(id);
        ASSERT_EQ(m_display.boxes.size(), 1u) << id;
        EXPECT_EQ(m_display.boxes[0].text, std::string("The solver engine library KVSOLV32.DLL "
                                                       "has no entry point ") +
                                               entry + ", so this command is not available.");
    }
    EXPECT_EQ(m_display.paneTexts[0].rfind("File: ", 0), 0u);
}

} // namespace

namespace {

// What a responsive engine does while it works: the messages of the frame are dispatched.
void PumpAsAnEngineWould() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace

TEST_F(ShellTest, ACloseDuringARunWaitsForTheRunThenCloses) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    HWND frame = Frame()->m_hWnd;
    bool bAliveAfterTheClose = false;
    m_fake->onSubmitAnalysis = [&] {
        PostMessageA(frame, WM_CLOSE, 0, 0);
        PostMessageA(frame, WM_COMMAND, ID_SIMULATE_EXECUTE, 0);
        PumpAsAnEngineWould();
        bAliveAfterTheClose = IsWindow(frame) != FALSE;
    };
    int polls = 0;
    m_fake->isBusy = [&] { return ++polls < 3 ? 1 : 0; };
    Pick(ID_SIMULATE_EXECUTE);
    EXPECT_TRUE(bAliveAfterTheClose);
    // The second Execute was refused with a word and ran nothing.
    EXPECT_EQ(m_fake->Count("SUBMITANALYSIS"), 1);
    EXPECT_EQ(m_fake->Count("CANSOLVERRUN"), 1);
    ASSERT_EQ(m_display.boxes.size(), 1u);
    EXPECT_NE(m_display.boxes[0].text.find("still busy"), std::string::npos);
    // The progress says that the close waits for the run.
    EXPECT_EQ(m_display.progressNotes,
              std::vector<std::string>(
                  {"Kinovo will close when this run ends; Cancel ends the run now."}));
    // Once the run has returned, the close comes, with its wait for the engine.
    Pump();
    EXPECT_EQ(polls, 3);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

TEST_F(ShellTest, ACloseDuringTheSettingsFormStillWritesTheAcceptedSettings) {
    const std::string path =
        Put("a.acf", "T\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10\r\nSTOP\r\n");
    ASSERT_TRUE(Start({path}));
    HWND frame = Frame()->m_hWnd;
    m_fake->specifySim = [&](TSpecifySimCall& call) {
        PostMessageA(frame, WM_CLOSE, 0, 0);
        PumpAsAnEngineWould();
        *call.pEnd = 2.5;
        return IsWindow(frame) ? 1 : 0;
    };
    Pick(ID_SIMULATE_PARAMETERS);
    EXPECT_EQ(Bytes(path), "T\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=2.5, STEPS=10\r\nSTOP\r\n");
    // No run is under way: there is no progress to tell.
    EXPECT_TRUE(m_display.progressNotes.empty());
    Pump();
    EXPECT_FALSE(IsWindow(frame));
}
