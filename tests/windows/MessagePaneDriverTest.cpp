// The frame's message pane of kvsolve.exe, read from outside: a read-only edit control between
// the menu and the status bar that logs a run's start, milestones, outcome and results with
// their times, a failed run's reason, and shows those lines again at the next start.
#include "interfaces/WindowsBase.h"
#include "tests/support/ScratchFolder.h"
#include "tests/windows/WindowFinder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr WPARAM kSimulateExecute = 20801;

HWND Child(HWND parent, const std::string& text) {
    return ChildWhere(parent, [&](HWND child) { return TextOf(child).rfind(text, 0) == 0; });
}

HWND WaitForDialog(DWORD dwProcess, const std::string& title, const std::string& button = "") {
    return WaitForWindow(dwProcess, [&](HWND w) {
        return ClassOf(w) == "#32770" && TextOf(w) == title &&
               (button.empty() || Child(w, button) != nullptr);
    });
}

bool Click(HWND parent, const std::string& text) {
    HWND button = nullptr;
    WaitUntil([&] { return (button = Child(parent, text)) != nullptr; }, 10);
    return button != nullptr && PostMessageA(button, BM_CLICK, 0, 0);
}

// The whole text of a control of another process: WM_GETTEXT is carried across, unlike
// GetWindowText, which gives another process's controls no text.
std::string WholeText(HWND control) {
    const LRESULT n = SendMessageA(control, WM_GETTEXTLENGTH, 0, 0);
    std::vector<char> text(static_cast<size_t>(n) + 1, '\0');
    SendMessageA(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

class MessagePaneOnWindows : public ::testing::Test {
protected:
    void SetUp() override { m_scratch.CopyExamples(KV_EXAMPLES_DIR); }
    void TearDown() override { End(); }

    void Start(const std::string& file) {
        m_frame = StartKvsolve(m_scratch.PathOf(file), m_process);
        ASSERT_NE(m_frame, nullptr) << "no frame of kvsolve.exe appeared";
        WaitUntil([&] { return (m_pane = Pane()) != nullptr; }, 20);
        ASSERT_NE(m_pane, nullptr) << "the frame has no message pane";
    }
    void End() {
        if (m_process.hProcess == nullptr)
            return;
        if (m_frame != nullptr && IsWindow(m_frame))
            PostMessageA(m_frame, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(m_process.hProcess, 30000) != WAIT_OBJECT_0)
            TerminateProcess(m_process.hProcess, 1);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
        m_process = PROCESS_INFORMATION{};
        m_frame = m_pane = nullptr;
    }
    // The frame's read-only multi-line edit control.
    HWND Pane() const {
        return ChildWhere(m_frame, [&](HWND child) {
            const LONG style = GetWindowLongA(child, GWL_STYLE);
            return GetParent(child) == m_frame && ClassOf(child) == "Edit" &&
                   (style & ES_MULTILINE) && (style & ES_READONLY);
        });
    }
    void RunInteractively() {
        PostMessageA(m_frame, WM_COMMAND, kSimulateExecute, 0);
        HWND choice = WaitForDialog(m_process.dwProcessId, "Run the Analysis");
        ASSERT_NE(choice, nullptr);
        EXPECT_TRUE(Click(choice, "Interactively, now"));
    }
    bool PaneHolds(const std::string& text, int nSeconds = 30) const {
        return WaitUntil([&] { return WholeText(m_pane).find(text) != std::string::npos; },
                         nSeconds);
    }

    std::string Log() const { return TScratchFolder::Bytes(m_scratch.PathOf("KVSOLV32.log")); }
    // The titles of the process's visible windows, for a failure's message.
    std::string Windows() const { return WindowTitles(m_process.dwProcessId); }

    TScratchFolder m_scratch{"kvwinpane"};
    PROCESS_INFORMATION m_process{};
    HWND m_frame = nullptr;
    HWND m_pane = nullptr;
};

TEST_F(MessagePaneOnWindows, LogsTheRunFillsTheClientAreaAndComesBackAtTheNextStart) {
    std::ofstream(m_scratch.PathOf("no-model.acf"), std::ios::binary)
        << "missing.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10\r\nSTOP\r\n";
    Start("dynamics-full.acf");
    // Between the menu and the status bar, the whole width of the client area.
    RECT client{}, pane{}, status{};
    GetClientRect(m_frame, &client);
    GetWindowRect(m_pane, &pane);
    HWND bar = ChildWhere(m_frame, [](HWND c) { return ClassOf(c) == "msctls_statusbar32"; });
    ASSERT_NE(bar, nullptr);
    GetWindowRect(bar, &status);
    POINT topLeft{pane.left, pane.top};
    ScreenToClient(m_frame, &topLeft);
    EXPECT_EQ(topLeft.x, 0);
    EXPECT_EQ(topLeft.y, 0);
    EXPECT_EQ(pane.right - pane.left, client.right);
    EXPECT_EQ(pane.bottom, status.top);

    RunInteractively();
    ASSERT_TRUE(PaneHolds("Results written to ")) << WholeText(m_pane) << "\nThe log:\n"
                                                  << Log() << Windows();
    const std::string text = WholeText(m_pane);
    const size_t started = text.find(" of " + m_scratch.PathOf("dynamics-full.acf") + " started.");
    const size_t half = text.find("dynamics-full.acf: 50% done, time 2.5");
    const size_t finished = text.find("dynamics-full.acf finished in ");
    EXPECT_NE(started, std::string::npos) << text;
    EXPECT_NE(half, std::string::npos) << text;
    EXPECT_LT(started, half) << text;
    EXPECT_LT(half, finished) << text;
    // Each line begins with its time.
    for (size_t at = 0; at < text.size();) {
        const std::string line = text.substr(at, text.find("\r\n", at) - at);
        EXPECT_TRUE(line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ') << line;
        const size_t next = text.find("\r\n", at);
        at = next == std::string::npos ? text.size() : next + 2;
    }
    End();

    // The next start shows the last lines again; a failed run's reason is in the pane while
    // its box is open.
    Start("no-model.acf");
    EXPECT_TRUE(PaneHolds("Results written to ", 20)) << WholeText(m_pane);
    RunInteractively();
    HWND box = WaitForDialog(m_process.dwProcessId, "Kinovo Solver", "OK");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(PaneHolds("no-model.acf failed: ", 5)) << WholeText(m_pane);
    EXPECT_NE(WholeText(m_pane).find("missing.kvm"), std::string::npos) << WholeText(m_pane);
    EXPECT_TRUE(Click(box, "OK"));
}

} // namespace
