// The real kvsolve on a virtual screen with a window manager, driven from outside as a person
// drives it: every way of closing its windows ends the program cleanly, or leaves it with a
// window, never without one.
#include "tests/desktop/Desktop.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

// kvsolve's exit status when an interactive run it started did not finish.
constexpr int kRunNotFinished = 2;

// The frame's title names the file first: "dynamics-full.acf — Kinovo Interactive Solver".
const char kFrame[] = "Kinovo Interactive Solver$";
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
    // File > Exit by its keys. On a busy machine the menu may open only after its letter was
    // typed, which then went to the frame: the keys are given again while the frame stays (a
    // second Exit during a close's wait is ignored, and behind a box the keys reach nothing).
    void Exit(const std::string& frame) {
        for (int i = 0; i < 3; ++i) {
            m_desktop.Keys(frame, {"alt+f", "x"});
            if (m_desktop.WaitGone(kFrame, 5))
                return;
            m_desktop.Keys(frame, {"Escape"}); // a menu left open
        }
    }
    // Opens the file with steps slowed down and runs it interactively; the frame and the run's
    // progress window, either empty when it did not appear.
    std::pair<std::string, std::string> StartSlowRun(const char* pszStepDelayMs) {
        const std::string frame = Open({{"KVSOLV_STEP_DELAY_MS", pszStepDelayMs}});
        if (frame.empty())
            return {};
        ExecuteInteractively(frame);
        const std::string progress = m_desktop.WaitWindow(kProgress);
        EXPECT_FALSE(progress.empty()) << m_desktop.Log();
        return {frame, progress};
    }
    // The engine's box says the run was cancelled; once it is answered, File > Exit ends the
    // program with the status of a run that did not finish.
    void AnswerTheCancelAndExit(const std::string& frame) {
        const std::string box = m_desktop.WaitWindow("^Kinovo Solver$", 10);
        ASSERT_FALSE(box.empty()) << m_desktop.Log();
        EXPECT_TRUE(m_desktop.WaitGone("^Cancel the Run$", 5)) << "a question is still open";
        EXPECT_NE(Log().find("dynamics-full.acf cancelled at time "), std::string::npos) << Log();
        m_desktop.Keys(box, {"Return"});
        Exit(frame);
        EXPECT_EQ(m_desktop.WaitSolver(30), kRunNotFinished) << m_desktop.Log();
    }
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

namespace {

// --- A close during a run ---

enum class THeldClose { CloseBox, AltF4, Destroyed };
struct HeldCase {
    const char* name;
    THeldClose how;
};
void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopHeldClose : public Desktop, public ::testing::WithParamInterface<HeldCase> {};

// The run lasts about ten seconds, long enough to be closed during it on a busy machine.
TEST_P(DesktopHeldClose, TheRunGoesOnAndTheProgramClosesWhenItEnds) {
    const auto [frame, progress] = StartSlowRun("20");
    ASSERT_FALSE(progress.empty());
    switch (GetParam().how) {
    case THeldClose::CloseBox:
        m_desktop.CloseByManager(frame);
        break;
    case THeldClose::AltF4:
        m_desktop.Keys(frame, {"alt+F4"});
        break;
    case THeldClose::Destroyed:
        m_desktop.Tool({"xdotool", "windowclose", frame});
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    m_desktop.Screenshot(std::string("desktop-held-close-") + GetParam().name);
    // The run was not cancelled: its progress is still shown, and it ends by itself with the
    // results written, then the program closes.
    EXPECT_FALSE(m_desktop.WaitWindow(kProgress, 1).empty());
    EXPECT_EQ(m_desktop.WaitSolver(60), 0) << m_desktop.Log();
    EXPECT_NE(Log().find("dynamics-full.acf finished in "), std::string::npos) << Log();
    EXPECT_NE(Log().find("Results written to "), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopHeldClose,
                         ::testing::Values(HeldCase{"CloseBox", THeldClose::CloseBox},
                                           HeldCase{"AltF4", THeldClose::AltF4},
                                           HeldCase{"Destroyed", THeldClose::Destroyed}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Cancel in the progress window ---

// Early in a run, Esc and a progress window destroyed from outside cancel at once.
enum class TEarlyCancel { Escape, Destroyed };
struct EarlyCase {
    const char* name;
    TEarlyCancel how;
};
void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopEarlyCancel : public Desktop, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(DesktopEarlyCancel, CancelsAtOnce) {
    const auto [frame, progress] = StartSlowRun("8");
    ASSERT_FALSE(progress.empty());
    if (GetParam().how == TEarlyCancel::Escape)
        m_desktop.Keys(progress, {"Escape"});
    else
        m_desktop.Tool({"xdotool", "windowclose", progress});
    ASSERT_NO_FATAL_FAILURE(AnswerTheCancelAndExit(frame));
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopEarlyCancel,
                         ::testing::Values(EarlyCase{"Escape", TEarlyCancel::Escape},
                                           EarlyCase{"ProgressWindowDestroyed",
                                                     TEarlyCancel::Destroyed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, CancelLateInARunAsksFirstWithNoAsTheDefault) {
    const auto [frame, progress] = StartSlowRun("15");
    ASSERT_FALSE(progress.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // Esc asks; Enter takes the default, No, and the run goes on.
    m_desktop.Keys(progress, {"Escape"});
    std::string question = m_desktop.WaitWindow("^Cancel the Run$", 10);
    ASSERT_FALSE(question.empty()) << m_desktop.Log();
    m_desktop.Screenshot("desktop-cancel-question");
    m_desktop.Keys(question, {"Return"});
    EXPECT_TRUE(m_desktop.WaitGone("^Cancel the Run$", 10));
    EXPECT_FALSE(m_desktop.WaitWindow(kProgress, 1).empty());
    EXPECT_EQ(Log().find(" cancelled at time "), std::string::npos) << Log();
    // The progress window's close box asks the same; Yes cancels.
    m_desktop.CloseByManager(progress);
    question = m_desktop.WaitWindow("^Cancel the Run$", 10);
    ASSERT_FALSE(question.empty()) << m_desktop.Log();
    m_desktop.Keys(question, {"alt+y"});
    ASSERT_NO_FATAL_FAILURE(AnswerTheCancelAndExit(frame));
}

} // namespace

namespace {

// --- Every dialog closed from outside ---

enum class TDialogClose { Manager, Destroyed };
struct DialogCase {
    std::string name;
    std::vector<std::string> keys; // from the frame, to open the dialog
    const char* title;
    TDialogClose how;
};
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopDialogClose : public Desktop, public ::testing::WithParamInterface<DialogCase> {};

// A close box of the frame behind a modal dialog does nothing, as on Windows, where the frame
// is disabled meanwhile; the dialog's own close box (or its window destroyed by another
// program) ends it as Cancel does. Either way the program goes on with its frame and exits
// cleanly after.
TEST_P(DesktopDialogClose, EndsTheDialogAndTheProgramGoesOn) {
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    m_desktop.Keys(frame, GetParam().keys);
    const std::string dialog = m_desktop.WaitWindow(GetParam().title);
    ASSERT_FALSE(dialog.empty()) << m_desktop.Log();
    m_desktop.CloseByManager(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(m_desktop.WaitWindow(GetParam().title, 0).empty());
    EXPECT_FALSE(m_desktop.WaitWindow(kFrame, 0).empty());
    if (GetParam().how == TDialogClose::Manager)
        m_desktop.CloseByManager(dialog);
    else
        m_desktop.Tool({"xdotool", "windowclose", dialog});
    EXPECT_TRUE(m_desktop.WaitGone(GetParam().title, 10)) << m_desktop.Log();
    EXPECT_FALSE(m_desktop.WaitWindow(kFrame, 0).empty());
    Exit(frame);
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
}

std::vector<DialogCase> DialogCases() {
    const std::vector<DialogCase> dialogs = {
        {"About", {"alt+h", "a"}, "^About Kinovo$", TDialogClose::Manager},
        {"SettingsForm",
         {"alt+s", "p"},
         "^Analysis Settings — [^ ]+\\.acf$",
         TDialogClose::Manager},
        {"FileDialog", {"alt+f", "o"}, "^Open$", TDialogClose::Manager},
        {"RunModeBox", {"alt+s", "e"}, "^Run the Analysis$", TDialogClose::Manager},
        {"MessageBox", {"alt+b", "Return"}, "^Batch Status$", TDialogClose::Manager}};
    std::vector<DialogCase> cases;
    for (const DialogCase& dialog : dialogs) {
        cases.push_back(dialog);
        DialogCase destroyed = dialog;
        destroyed.name += "Destroyed";
        destroyed.how = TDialogClose::Destroyed;
        cases.push_back(destroyed);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DesktopDialogClose, ::testing::ValuesIn(DialogCases()),
                         [](const auto& info) { return info.param.name; });

// --- The frame's window destroyed by another program ---

TEST_F(Desktop, AFrameWindowDestroyedFromOutsideClosesTheProgram) {
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    m_desktop.Tool({"xdotool", "windowclose", frame});
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
}

TEST_F(Desktop, AFrameWindowDestroyedDuringABoxClosesOnceTheBoxIsAnswered) {
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    m_desktop.Keys(frame, {"alt+h", "a"});
    const std::string about = m_desktop.WaitWindow("^About Kinovo$");
    ASSERT_FALSE(about.empty()) << m_desktop.Log();
    m_desktop.Tool({"xdotool", "windowclose", frame});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The close waits for the box's command.
    EXPECT_EQ(m_desktop.WaitSolver(0), -1);
    EXPECT_FALSE(m_desktop.WaitWindow("^About Kinovo$", 0).empty());
    m_desktop.Keys(about, {"Return"});
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
}

// --- A process that is gone leaves no lock behind ---

struct KillCase {
    const char* name;
    int nSignal;
};
void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopKilled : public Desktop, public ::testing::WithParamInterface<KillCase> {};

TEST_P(DesktopKilled, TheNextStartIsNotRefused) {
    ASSERT_FALSE(Open().empty());
    m_desktop.Signal(GetParam().nSignal);
    EXPECT_EQ(m_desktop.WaitSolver(30), 128 + GetParam().nSignal) << m_desktop.Log();
    EXPECT_TRUE(m_desktop.WaitGone(kFrame, 10));
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    // No "already active" box: the new instance runs on with its frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(m_desktop.WaitGone("^Kinovo$", 0)) << m_desktop.Log();
    Exit(frame);
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopKilled,
                         ::testing::Values(KillCase{"Kill", SIGKILL}, KillCase{"Term", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// --- The results window, as a person reads it ---

// The window's place and size on the screen, from xdotool.
struct TGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
TGeometry GeometryOf(const TDesktop& desktop, const std::string& window) {
    TGeometry g;
    std::istringstream shell(desktop.Tool({"xdotool", "getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(shell, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X")
            g.x = value;
        else if (name == "Y")
            g.y = value;
        else if (name == "WIDTH")
            g.width = value;
        else if (name == "HEIGHT")
            g.height = value;
    }
    return g;
}

// How many pixels of each curve's colour the picture has: displacement, velocity, force.
std::array<int, 3> CurvePixels(const QImage& image) {
    std::array<int, 3> n{0, 0, 0};
    const QColor colours[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(214, 39, 40)};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < 3; ++c)
                n[c] += image.pixelColor(x, y) == colours[c];
    return n;
}

// Runs, zooms into the plot with a rubber band, saves the picture from the keyboard, and back
// at the whole view saves it again: both are pictures of the plot, and they differ.
TEST_F(Desktop, TheResultsZoomAndSaveAPictureOfThePlot) {
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    ExecuteInteractively(frame);
    const std::string results = m_desktop.WaitWindow(kResults);
    ASSERT_FALSE(results.empty()) << m_desktop.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto save = [&](const std::string& name) {
        m_desktop.Keys(results, {"ctrl+s"});
        const std::string dialog = m_desktop.WaitWindow("^Save Picture$", 10);
        EXPECT_FALSE(dialog.empty()) << m_desktop.Log();
        if (dialog.empty())
            return QImage();
        // The name field has the focus, with a name proposed: it is typed over.
        m_desktop.Keys(dialog, {"ctrl+a"});
        m_desktop.Tool({"xdotool", "type", "--delay", "20", m_desktop.PathOf(name)});
        m_desktop.Keys(dialog, {"Return"});
        EXPECT_TRUE(m_desktop.WaitGone("^Save Picture$", 10));
        for (int i = 0; i < 100 && !std::filesystem::exists(m_desktop.PathOf(name)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return QImage(QString::fromStdString(m_desktop.PathOf(name)));
    };
    const TGeometry g = GeometryOf(m_desktop, results);
    ASSERT_GT(g.width, 400);
    // A rubber band over the middle of the plot.
    const int x0 = g.x + g.width * 3 / 10, y0 = g.y + g.height / 5;
    const int x1 = g.x + g.width / 2, y1 = g.y + g.height * 2 / 5;
    m_desktop.Tool(
        {"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    m_desktop.Tool(
        {"xdotool", "mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)});
    m_desktop.Tool(
        {"xdotool", "mousemove", std::to_string(x1), std::to_string(y1), "mouseup", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_desktop.Screenshot("desktop-results-zoomed");
    const QImage zoomed = save("zoomed.png");
    ASSERT_FALSE(zoomed.isNull()) << m_desktop.Log();
    // Home shows the whole run again.
    m_desktop.Keys(results, {"Home"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage whole = save("whole.png");
    ASSERT_FALSE(whole.isNull()) << m_desktop.Log();
    m_desktop.Screenshot("desktop-results-whole");

    EXPECT_EQ(zoomed.size(), whole.size());
    EXPECT_GT(whole.width(), 500);
    EXPECT_GT(whole.height(), 300);
    // Pictures of the plot: every curve is in the whole view, drawn in its colour.
    for (int n : CurvePixels(whole))
        EXPECT_GT(n, 100);
    EXPECT_NE(zoomed, whole) << "the zoom changed nothing";
    const auto zoomedPixels = CurvePixels(zoomed);
    EXPECT_GT(zoomedPixels[0] + zoomedPixels[1] + zoomedPixels[2], 300);
    Exit(frame);
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
}

} // namespace

namespace {

// --- The usual keys, and a frame that comes back as it was left ---

struct KeyCase {
    const char* name;
    const char* key;
    const char* title; // of the dialog the key opens
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopKeys : public Desktop, public ::testing::WithParamInterface<KeyCase> {};

// Each key opens its command's dialog, Esc closes it, and Ctrl+Q ends the program.
TEST_P(DesktopKeys, OpenTheirCommandAndEscClosesIt) {
    const std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    m_desktop.Keys(frame, {GetParam().key});
    const std::string dialog = m_desktop.WaitWindow(GetParam().title, 10);
    ASSERT_FALSE(dialog.empty()) << m_desktop.Log();
    m_desktop.Keys(dialog, {"Escape"});
    EXPECT_TRUE(m_desktop.WaitGone(GetParam().title, 10)) << m_desktop.Log();
    m_desktop.Keys(frame, {"ctrl+q"});
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
    EXPECT_EQ(Log().find(" started."), std::string::npos) << "Esc ran nothing: " << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DesktopKeys,
    ::testing::Values(KeyCase{"CtrlO", "ctrl+o", "^Open$"}, KeyCase{"F1", "F1", "^About Kinovo$"},
                      KeyCase{"F5", "F5", "^Run the Analysis$"},
                      KeyCase{"F6", "F6", "^Analysis Settings — [^ ]+\\.acf$"},
                      KeyCase{"CtrlE", "ctrl+e", "^Analysis Settings — [^ ]+\\.acf$"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, TheFrameComesBackAtItsSizeAndPlace) {
    std::string frame = Open();
    ASSERT_FALSE(frame.empty());
    m_desktop.Tool({"xdotool", "windowsize", "--sync", frame, "820", "540"});
    m_desktop.Tool({"xdotool", "windowmove", "--sync", frame, "130", "90"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TGeometry left = GeometryOf(m_desktop, frame);
    EXPECT_EQ(left.width, 820);
    EXPECT_EQ(left.height, 540);
    Exit(frame);
    ASSERT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();

    frame = Open();
    ASSERT_FALSE(frame.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TGeometry back = GeometryOf(m_desktop, frame);
    EXPECT_EQ(back.width, left.width);
    EXPECT_EQ(back.height, left.height);
    EXPECT_NEAR(back.x, left.x, 2);
    EXPECT_NEAR(back.y, left.y, 2);
    // The settings went to the test's own configuration folder.
    EXPECT_TRUE(std::filesystem::exists(m_desktop.PathOf("config/kinovo/kvsolve.ini")));
    Exit(frame);
    EXPECT_EQ(m_desktop.WaitSolver(30), 0) << m_desktop.Log();
}

} // namespace
