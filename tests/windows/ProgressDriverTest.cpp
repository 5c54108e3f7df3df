// The progress window of an interactive run of kvsolve.exe, driven from outside: a close of the
// frame during the run is held and said in the progress, and Cancel late in a run asks first.
#include "interfaces/WindowsBase.h"
#include "tests/support/ScratchFolder.h"
#include "tests/windows/WindowFinder.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// kvsolve.exe's exit status when an interactive run it started did not finish.
constexpr DWORD kRunNotFinished = 2;

constexpr WPARAM kSimulateExecute = 20801;

// The child control whose text starts with the one given, or null.
HWND Child(HWND parent, const std::string& text) {
    return ChildWhere(parent, [&](HWND child) { return TextOf(child).rfind(text, 0) == 0; });
}

// A dialog with that title; with a button's text, one that holds that button (the engine's
// splash has the engine's caption too).
HWND WaitForDialog(DWORD dwProcess, const std::string& title, int nSeconds = 30,
                   const std::string& button = "") {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            found = FindWindowOf(dwProcess, [&](HWND w) {
                return ClassOf(w) == "#32770" && TextOf(w) == title &&
                       (button.empty() || Child(w, button) != nullptr);
            });
            return found != nullptr;
        },
        nSeconds);
    return found;
}

// A click on the button with that text, once the dialog has made it; false without one.
bool Click(HWND parent, const std::string& text) {
    HWND button = nullptr;
    WaitUntil([&] { return (button = Child(parent, text)) != nullptr; }, 10);
    return button != nullptr && PostMessageA(button, BM_CLICK, 0, 0);
}

class ProgressOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch.CopyExamples(KV_EXAMPLES_DIR);
        // Slow steps, so that the run lasts long enough to be closed and cancelled.
        SetEnvironmentVariableA("KVSOLV_STEP_DELAY_MS", "15");
        m_frame = StartKvsolve(m_scratch.PathOf("dynamics-full.acf"), m_process, 60);
        SetEnvironmentVariableA("KVSOLV_STEP_DELAY_MS", nullptr);
        ASSERT_NE(m_frame, nullptr) << "no frame of kvsolve.exe appeared";
    }
    void TearDown() override {
        if (m_process.hProcess != nullptr) {
            if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(m_process.hProcess, 1);
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
    }

    // Simulate > Execute, interactively; the progress window of the run.
    HWND StartRun() {
        PostMessageA(m_frame, WM_COMMAND, kSimulateExecute, 0);
        HWND choice = WaitForDialog(m_process.dwProcessId, "Run the Analysis");
        EXPECT_NE(choice, nullptr);
        if (choice == nullptr)
            return nullptr;
        EXPECT_TRUE(Click(choice, "Interactively, now"));
        return WaitForDialog(m_process.dwProcessId, "Running dynamics-full.acf");
    }
    DWORD WaitExit(int nSeconds = 60) {
        if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(nSeconds) * 1000) !=
            WAIT_OBJECT_0)
            return 0xFFFFFFFFu;
        DWORD code = 1;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }
    // The titles of the process's visible windows, for a failure's message.
    std::string Windows() const { return WindowTitles(m_process.dwProcessId); }
    std::string Log() const { return TScratchFolder::Bytes(m_scratch.PathOf("KVSOLV32.log")); }

    TScratchFolder m_scratch{"kvwinprogress"};
    PROCESS_INFORMATION m_process{};
    HWND m_frame = nullptr;
};

TEST_F(ProgressOnWindows, ACloseDuringARunIsSaidAndTheProgramClosesWhenItEnds) {
    HWND progress = StartRun();
    ASSERT_NE(progress, nullptr);
    // The title bar's close box of the frame.
    PostMessageA(m_frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            HWND text = Child(progress, "Dynamics: ");
            return text != nullptr &&
                   TextOf(text).find("Kinovo will close when this run ends") != std::string::npos;
        },
        20));
    EXPECT_EQ(WaitExit(), 0u);
    EXPECT_NE(Log().find("dynamics-full.acf finished in "), std::string::npos) << Log();
    EXPECT_NE(Log().find("Results written to "), std::string::npos) << Log();
}

TEST_F(ProgressOnWindows, CancelLateInARunAsksFirstWithNoAsTheDefault) {
    HWND progress = StartRun();
    ASSERT_NE(progress, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(Click(progress, "Cancel"));
    HWND question = WaitForDialog(m_process.dwProcessId, "Cancel the Run", 10);
    ASSERT_NE(question, nullptr);
    // No is the default, and the run goes on after it.
    HWND no = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (no = Child(question, "&No")) != nullptr; }, 10));
    EXPECT_EQ(GetWindowLongA(no, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(Click(question, "&No"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); }, 10));
    EXPECT_TRUE(IsWindow(progress));
    EXPECT_EQ(Log().find(" cancelled at time "), std::string::npos) << Log();
    EXPECT_TRUE(Click(progress, "Cancel"));
    question = WaitForDialog(m_process.dwProcessId, "Cancel the Run", 10);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(Click(question, "&Yes"));
    HWND box = WaitForDialog(m_process.dwProcessId, "Kinovo Solver", 10, "OK");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(Log().find("dynamics-full.acf cancelled at time "), std::string::npos) << Log();
    EXPECT_TRUE(Click(box, "OK"));
    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(), kRunNotFinished) << Windows() << Log();
}

TEST_F(ProgressOnWindows, TheBarFollowsTheRun) {
    HWND progress = StartRun();
    ASSERT_NE(progress, nullptr);
    HWND bar = ChildWhere(progress, [](HWND c) { return ClassOf(c) == "msctls_progress32"; });
    ASSERT_NE(bar, nullptr) << "no progress bar";
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 1000);
    LRESULT nFirst = 0;
    ASSERT_TRUE(WaitUntil([&] { return (nFirst = SendMessageA(bar, PBM_GETPOS, 0, 0)) > 0; }, 20));
    EXPECT_TRUE(WaitUntil([&] { return SendMessageA(bar, PBM_GETPOS, 0, 0) > nFirst; }, 20));
    EXPECT_LT(SendMessageA(bar, PBM_GETPOS, 0, 0), 1000) << "done before the run ended";
    EXPECT_TRUE(Click(progress, "Cancel"));
    // Late in the run, the cancel is asked about first.
    if (HWND question = WaitForDialog(m_process.dwProcessId, "Cancel the Run", 2)) {
        EXPECT_TRUE(Click(question, "&Yes"));
    }
    HWND box = WaitForDialog(m_process.dwProcessId, "Kinovo Solver", 10, "OK");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(Click(box, "OK"));
    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(), kRunNotFinished) << Windows() << Log();
}

TEST_F(ProgressOnWindows, EscEarlyInARunCancelsAtOnce) {
    HWND progress = StartRun();
    ASSERT_NE(progress, nullptr);
    PostMessageA(progress, WM_KEYDOWN, VK_ESCAPE, 1);
    HWND box = WaitForDialog(m_process.dwProcessId, "Kinovo Solver", 10, "OK");
    ASSERT_NE(box, nullptr) << "Esc did not cancel; " << Windows();
    EXPECT_NE(Log().find("dynamics-full.acf cancelled at time "), std::string::npos) << Log();
    EXPECT_TRUE(Click(box, "OK"));
    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(), kRunNotFinished) << Windows() << Log();
}

TEST_F(ProgressOnWindows, CancelEarlyInARunCancelsAtOnce) {
    HWND progress = StartRun();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(Click(progress, "Cancel"));
    HWND box = WaitForDialog(m_process.dwProcessId, "Kinovo Solver", 10, "OK");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(
        FindWindowOf(m_process.dwProcessId, [](HWND w) { return TextOf(w) == "Cancel the Run"; }),
        nullptr);
    EXPECT_TRUE(Click(box, "OK"));
    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(), kRunNotFinished) << Windows() << Log();
}

} // namespace
