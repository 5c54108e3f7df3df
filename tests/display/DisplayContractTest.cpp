// What every display promises the layers above it, held against each one that runs here: the
// quiet default, the terminal, the recording display of the tests and, where it was built, the
// desktop window on Qt's offscreen platform.
#include "platform/backends/console/ConsoleDisplay.h"
#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"
#include "tests/support/RecordingDisplay.h"

#if defined(KV_HAVE_QT)
#include "platform/backends/qt/QtDisplay.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// One display as the suite drives it.
class TDisplayUnderTest {
public:
    virtual ~TDisplayUnderTest() = default;
    // The display to set; null keeps the quiet default.
    virtual TDisplay* Display() = 0;
    // The next box or dialog is to be left without an answer, as by a person who closes it.
    virtual void LeaveNextUnanswered() {}
};

class TQuiet : public TDisplayUnderTest {
public:
    TDisplay* Display() override { return nullptr; }
};

// The terminal at the end of its input: nothing is left to answer with.
class TTerminal : public TDisplayUnderTest {
public:
    TTerminal() {
        int fds[2] = {-1, -1};
        if (pipe(fds) == 0) {
            close(fds[1]);
            m_nInput = fds[0];
        }
        m_pOutput = std::tmpfile();
        m_display = std::make_unique<ConsoleDisplay>(m_nInput, m_pOutput);
    }
    ~TTerminal() override {
        m_display.reset();
        if (m_nInput >= 0)
            close(m_nInput);
        if (m_pOutput != nullptr)
            std::fclose(m_pOutput);
    }
    TDisplay* Display() override { return m_display.get(); }

private:
    int m_nInput = -1;
    std::FILE* m_pOutput = nullptr;
    std::unique_ptr<ConsoleDisplay> m_display;
};

// The recording display with nothing queued to answer.
class TRecording : public TDisplayUnderTest {
public:
    TDisplay* Display() override { return &m_display; }

private:
    RecordingDisplay m_display;
};

#if defined(KV_HAVE_QT)
// The desktop window. A person who leaves a box unanswered closes it.
class TDesktop : public TDisplayUnderTest {
public:
    TDisplay* Display() override { return &Shared(); }
    void LeaveNextUnanswered() override {
        auto* closer = new QTimer();
        QObject::connect(closer, &QTimer::timeout, [closer] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                closer->stop();
                closer->deleteLater();
                modal->close();
            }
        });
        closer->start(10);
    }

private:
    // One application for the whole program, as Qt allows.
    static QtDisplay& Shared() {
        static int s_argc = 1;
        static char s_name[] = "test_display";
        static char* s_argv[] = {s_name, nullptr};
        static QtDisplay* s_pDisplay = new QtDisplay(s_argc, s_argv);
        return *s_pDisplay;
    }
};
#endif

struct TImplementation {
    const char* name;
    std::function<std::unique_ptr<TDisplayUnderTest>()> make;
};
void PrintTo(const TImplementation& c, std::ostream* os) {
    *os << c.name;
}

class DisplayContract : public ::testing::TestWithParam<TImplementation> {
protected:
    void SetUp() override {
        m_under = GetParam().make();
        KvResetWindowing();
        KvSetDisplay(m_under->Display());
    }
    void TearDown() override {
        KvResetWindowing();
        KvSetDisplay(nullptr);
        m_under.reset();
    }
    std::unique_ptr<TDisplayUnderTest> m_under;
};

TEST_P(DisplayContract, AnUnansweredYesNoBoxAnswersNo) {
    m_under->LeaveNextUnanswered();
    EXPECT_EQ(
        MessageBoxA(nullptr, "Abort the batch processor?", "Kinovo", MB_ICONQUESTION | MB_YESNO),
        IDNO);
}

TEST_P(DisplayContract, ACancelledFileDialogGivesNoPath) {
    m_under->LeaveNextUnanswered();
    TDisplayFileRequest request{
        "", {{"Analysis Files (*.ACF)", "*.ACF"}}, 1, "acf", "", OFN_FILEMUSTEXIST};
    std::string path = "unchanged";
    EXPECT_FALSE(KvGetDisplay()->OpenFile(nullptr, request, path));
    EXPECT_EQ(path, "unchanged");
}

LRESULT CALLBACK PlainProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

TEST_P(DisplayContract, ACommandPostedFromAnotherThreadReachesTheLoop) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "KvContractWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "KvContractWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::thread poster([window] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessageA(window, WM_COMMAND, 20801, 0);
    });
    // Other messages may come first (the close an ended input asks for, say); the command must
    // come all the same.
    bool bReached = false;
    MSG msg;
    for (int i = 0; i < 1000 && !bReached && GetMessageA(&msg, nullptr, 0, 0) > 0; ++i)
        bReached = msg.hwnd == window && msg.message == WM_COMMAND && msg.wParam == 20801;
    poster.join();
    EXPECT_TRUE(bReached);
    DestroyWindow(window);
    UnregisterClassA("KvContractWindow", nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayContract,
    ::testing::Values(
        TImplementation{"Quiet", [] { return std::unique_ptr<TDisplayUnderTest>(new TQuiet); }},
        TImplementation{"Terminal",
                        [] { return std::unique_ptr<TDisplayUnderTest>(new TTerminal); }},
        TImplementation{"Recording",
                        [] { return std::unique_ptr<TDisplayUnderTest>(new TRecording); }}
#if defined(KV_HAVE_QT)
        ,
        TImplementation{"Desktop", [] { return std::unique_ptr<TDisplayUnderTest>(new TDesktop); }}
#endif
        ),
    [](const ::testing::TestParamInfo<TImplementation>& info) { return info.param.name; });

} // namespace
