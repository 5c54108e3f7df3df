// The real kvsolve on a virtual screen with a window manager, driven from outside as a person
// drives it: every way of closing its windows ends the program cleanly, or leaves it with a
// window, never without one.
#include "tests/desktop/Desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

const char kFrame[] = "^Kinovo Interactive Solver$";
const char kProgress[] = "^Running dynamics-full.acf$";
const char kResults[] = "^Results of dynamics-full.acf$";

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_desktop.Ready()) << m_desktop.Log();
        m_desktop.Folder().CopyExamples(KV_EXAMPLES_DIR);
    }

    // Starts kvsolve on the file and waits for its frame, past the splash.
    std::string Open(const std::map<std::string, std::string>& env = {}) {
        m_desktop.StartSolver({"dynamics-full.acf"}, env);
        const std::string frame = m_desktop.WaitWindow(kFrame);
        EXPECT_FALSE(frame.empty()) << m_desktop.Log();
        return frame;
    }
    // Simulate > Execute from the keyboard, and the run-mode box answered with its default:
    // interactively.
    void ExecuteInteractively(const std::string& frame) {
        m_desktop.Keys(frame, {"alt+s", "e"});
        const std::string box = m_desktop.WaitWindow("^Run the Analysis$");
        ASSERT_FALSE(box.empty()) << m_desktop.Log();
        m_desktop.Keys(box, {"Return"});
    }
    void Exit(const std::string& frame) { m_desktop.Keys(frame, {"alt+f", "x"}); }
    std::string Log() const { return TScratchFolder::Bytes(m_desktop.PathOf("KVSOLV32.log")); }

    TDesktop m_desktop;
};

// --- The frame closed after a run ---

enum class TClose { CloseBox, AltF4, FileExit };
struct ExitCase {
    const char* name;
    TClose how;
    bool bCloseResultsFirst;
};
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopExit : public Desktop, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DesktopExit, AfterARunTheProgramEndsCleanly) {
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    ExecuteInteractively(frame);
    const std::string results = m_desktop.WaitWindow(kResults);
    ASSERT_FALSE(results.empty()) << m_desktop.Log();
    if (GetParam().bCloseResultsFirst) {
        m_desktop.CloseByManager(results);
        ASSERT_TRUE(m_desktop.WaitGone(kResults)) << m_desktop.Log();
    }
    switch (GetParam().how) {
    case TClose::CloseBox:
        m_desktop.CloseByManager(frame);
        break;
    case TClose::AltF4:
        m_desktop.Keys(frame, {"alt+F4"});
        break;
    case TClose::FileExit:
        Exit(frame);
        break;
    }
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
    EXPECT_NE(Log().find("Results written to "), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopExit,
                         ::testing::Values(ExitCase{"CloseBox", TClose::CloseBox, true},
                                           ExitCase{"AltF4", TClose::AltF4, true},
                                           ExitCase{"FileExit", TClose::FileExit, true},
                                           ExitCase{"ResultsLeftOpen", TClose::CloseBox, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
