// The desktop window as a person sees it, in process on Qt's offscreen platform, against the
// stand-in engine and a scratch copy of the examples.
#include "platform/backends/qt/QtDisplay.h"
#include "platform/backends/DisplayChoice.h"
#include "platform/backends/console/ConsoleDisplay.h"
#include "platform/backends/qt/QtResults.h"
#include "platform/win32/Win32Hooks.h"
#include "shell/TSolverApp.h"
#include "shell/TSolverWindow.h"
#include "tests/support/ScratchFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSplashScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

QtDisplay& TheDisplay() {
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    static QtDisplay* s_pDisplay = new QtDisplay(argc, argv);
    return *s_pDisplay;
}

std::string ArtifactPath(const std::string& name) {
    fs::create_directories(KV_ARTIFACTS_DIR);
    return (fs::path(KV_ARTIFACTS_DIR) / name).string();
}

class QtShell : public ::testing::Test {
protected:
    using Step = std::function<bool()>;

    void SetUp() override {
        m_scratch.UseAsSessionFolder();
        m_scratch.CopyExamples(KV_EXAMPLES_DIR);
        // A file may be named relative to its folder, as a user in that folder names it.
        m_previousFolder = fs::current_path();
        fs::current_path(m_dir);
        KvResetWindowing();
        KvSetDisplay(&TheDisplay());
    }
    void TearDown() override {
        if (theApp.m_pMainWnd != nullptr)
            theApp.m_pMainWnd->DestroyWindow();
        KvSetDisplay(nullptr);
        fs::current_path(m_previousFolder);
    }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    TSolverWindow* Frame() const { return static_cast<TSolverWindow*>(theApp.m_pMainWnd); }
    QMainWindow* Window() const {
        return Frame() != nullptr ? TheDisplay().FrameWindow(Frame()->m_hWnd) : nullptr;
    }

    // Runs the program from start-up to exit; a timer does each step in turn, and a step
    // returns true once it is done. The program's own message loop drives Qt throughout.
    // With bEndsItself the last step never completes: the program ends on its own.
    void Run(std::vector<std::string> args, std::vector<Step> steps, bool bEndsItself = false) {
        std::vector<char*> argv = {const_cast<char*>("kvsolve")};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        theApp.SetCommandLine(static_cast<int>(argv.size()), argv.data());
        theApp.m_nCmdShow = SW_SHOWNORMAL;
        ASSERT_TRUE(theApp.InitInstance());
        size_t next = 0;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (next < steps.size() && steps[next]())
                ++next;
        });
        timer.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the script timed out at step " << next << " with "
                          << (QApplication::activeModalWidget() != nullptr
                                  ? QApplication::activeModalWidget()->metaObject()->className()
                                  : "no dialog")
                          << " open";
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                ADD_FAILURE() << "the box says: " << box->text().toStdString();
            next = steps.size();
            while (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            if (Frame() != nullptr)
                PostMessageA(Frame()->m_hWnd, WM_COMMAND, 57665, 0);
        });
        guard.start(60000);
        theApp.Run();
        EXPECT_EQ(next + (bEndsItself ? 1 : 0), steps.size());
    }

    QAction* Action(const QString& popup, const QString& item) const {
        for (QAction* menu : Window()->menuBar()->actions())
            if (menu->text() == popup)
                for (QAction* action : menu->menu()->actions())
                    if (action->text() == item)
                        return action;
        return nullptr;
    }
    Step Pick(const QString& popup, const QString& item) {
        return [=, this] {
            QAction* action = Action(popup, item);
            EXPECT_NE(action, nullptr) << popup.toStdString() << " > " << item.toStdString();
            if (action != nullptr)
                action->trigger();
            return true;
        };
    }
    Step Exit() { return Pick("&File", "E&xit"); }
    // Waits for a modal message box, checks it, and presses the button with that text.
    Step Box(const QString& title, const QString& text, QMessageBox::Icon icon,
             const QString& button) {
        return [=, this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return false;
            EXPECT_EQ(box->windowTitle(), title);
            EXPECT_EQ(box->text(), text);
            EXPECT_EQ(box->icon(), icon);
            EXPECT_EQ(box->parentWidget(), Window());
            for (QAbstractButton* b : box->buttons())
                if (b->text().remove('&') == button) {
                    Later(b);
                    return true;
                }
            ADD_FAILURE() << "no button " << button.toStdString();
            box->close();
            return true;
        };
    }
    static Step WaitUntil(std::function<bool()> condition) { return condition; }
    // Answers the engine's run-mode question: run interactively.
    static Step ChooseInteractively() {
        return [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return false;
            EXPECT_EQ(box->windowTitle(), "Run the Analysis");
            // The choices carry mnemonics of their own: "&Interactively, now".
            for (QAbstractButton* b : box->buttons())
                if (b->text() == "&Interactively, now")
                    Later(b);
            return true;
        };
    }
    // Clicks once the step has returned: a click may open a dialog of its own, whose wait
    // must not run inside the step.
    static void Later(QAbstractButton* button) {
        QTimer::singleShot(0, button, [button] { button->click(); });
    }

    TScratchFolder m_scratch{"kvqt"};
    const fs::path& m_dir = m_scratch.Path();
    fs::path m_previousFolder;
};

TEST_F(QtShell, TheFrameHasItsTitleIconMenusAndPanes) {
    // Named as a user names it in the file's own folder, as the screenshot shows it.
    Run({"dynamics-full.acf"},
        {WaitUntil([&] { return Window() != nullptr && Window()->isVisible(); }),
         [&] {
             QMainWindow* w = Window();
             // The title names the file, and the file pane's tooltip gives its whole path.
             EXPECT_EQ(w->windowTitle(),
                       QString::fromUtf8("dynamics-full.acf \u2014 Kinovo Interactive Solver"));
             EXPECT_EQ(w->windowFilePath().toStdString(), PathOf("dynamics-full.acf"));
             const QPixmap icon = w->windowIcon().pixmap(32, 32);
             EXPECT_FALSE(icon.isNull());
             EXPECT_EQ(icon.size(), QSize(32, 32));
             EXPECT_EQ(w->centralWidget()->palette().color(QPalette::Window), QColor(Qt::white));

             const std::vector<std::pair<QString, QStringList>> menus = {
                 {"&File", {"&Open", "", "E&xit"}},
                 {"&Simulate", {"&Execute", "", "&Parameters"}},
                 {"&Batch", {"&Status", "", "&Start", "S&top", "&Abort"}},
                 {"&Help", {"&About..."}}};
             QList<QAction*> bar = w->menuBar()->actions();
             EXPECT_EQ(bar.size(), 4);
             for (int p = 0; p < std::min<int>(bar.size(), 4); ++p) {
                 EXPECT_EQ(bar[p]->text(), menus[p].first);
                 // The menus hold the resource's items as they are; the display adds only the
                 // recent files, after Open.
                 QList<QAction*> items = bar[p]->menu()->actions();
                 for (int i = 0; i < items.size(); ++i)
                     if (items[i]->menu() != nullptr &&
                         items[i]->menu()->objectName() == "RecentFiles") {
                         EXPECT_EQ(p, 0);
                         EXPECT_EQ(i, 1);
                         EXPECT_EQ(items[i]->text(), "Open &Recent");
                         items.removeAt(i);
                         break;
                     }
                 EXPECT_EQ(items.size(), menus[p].second.size());
                 for (int i = 0; i < std::min(items.size(), menus[p].second.size()); ++i) {
                     EXPECT_EQ(items[i]->isSeparator(), menus[p].second[i].isEmpty());
                     if (!items[i]->isSeparator()) {
                         EXPECT_EQ(items[i]->text(), menus[p].second[i]);
                     }
                     EXPECT_TRUE(items[i]->isEnabled());
                 }
             }
             // The usual keys, shown by Qt beside the items whose texts stay the resource's.
             const std::vector<std::pair<QAction*, QList<QKeySequence>>> keys = {
                 {Action("&File", "&Open"), {QKeySequence("Ctrl+O")}},
                 {Action("&File", "E&xit"), {QKeySequence("Ctrl+Q")}},
                 {Action("&Simulate", "&Execute"), {QKeySequence("F5")}},
                 {Action("&Simulate", "&Parameters"), {QKeySequence("F6"), QKeySequence("Ctrl+E")}},
                 {Action("&Help", "&About..."), {QKeySequence("F1")}},
                 {Action("&Batch", "&Status"), {}}};
             for (const auto& [action, sequences] : keys) {
                 EXPECT_NE(action, nullptr);
                 if (action != nullptr) {
                     EXPECT_EQ(action->shortcuts(), sequences) << action->text().toStdString();
                 }
             }
             EXPECT_EQ(TheDisplay().PaneLabels(Frame()->m_hWnd)[0]->toolTip().toStdString(),
                       PathOf("dynamics-full.acf"));
             return true;
         },
         WaitUntil([&] {
             // The panes follow the idle-time update.
             std::vector<QLabel*> panes = TheDisplay().PaneLabels(Frame()->m_hWnd);
             return panes.size() == 2 && panes[1]->text() == "Analysis: not run yet";
         }),
         [&] {
             std::vector<QLabel*> panes = TheDisplay().PaneLabels(Frame()->m_hWnd);
             EXPECT_EQ(panes[0]->text().toStdString(), "File: dynamics-full.acf");
             EXPECT_EQ(panes[0]->width(), 420);
             EXPECT_GT(panes[1]->width(), 100);
             EXPECT_GE(panes[1]->x(), panes[0]->x() + panes[0]->width());
             EXPECT_TRUE(Window()->statusBar()->currentMessage().isEmpty());
             Window()->grab().save(QString::fromStdString(ArtifactPath("kvsolve-frame.png")));
             return true;
         },
         [&] {
             // Alt+F opens File, as its mnemonic says.
             Window()->activateWindow();
             QApplication::setActiveWindow(Window());
             QTest::keyClick(Window(), Qt::Key_F, Qt::AltModifier);
             return true;
         },
         WaitUntil([&] {
             QMenu* file = Window()->menuBar()->actions()[0]->menu();
             if (!file->isVisible())
                 return false;
             file->close();
             return true;
         }),
         // A pick posts its command: About shows the engine's box.
         Pick("&Help", "&About..."),
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             EXPECT_EQ(box->windowTitle(), "About Kinovo");
             Later(box->button(QMessageBox::Ok));
             return true;
         },
         Exit()});
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

TEST_F(QtShell, ExecuteWithNoFileShowsTheEnginesStopBox) {
    Run({}, {Pick("&Simulate", "&Execute"),
             Box("Execute", "No control file is chosen. Choose one with File > Open, then run it.",
                 QMessageBox::Critical, "OK"),
             Exit()});
}

TEST_F(QtShell, AnInteractiveRunFromTheMenuWritesTheResults) {
    Run({PathOf("statics-full.acf")},
        {Pick("&Simulate", "&Execute"), ChooseInteractively(), WaitUntil([&] {
             return TheDisplay().PaneLabels(Frame()->m_hWnd)[1]->text() ==
                    "Analysis: statics-full.acf finished: results in statics-full.csv";
         }),
         Exit()});
    EXPECT_TRUE(fs::exists(PathOf("statics-full.csv")));
}

TEST_F(QtShell, AFinishedRunShowsItsResultsWindow) {
    Run({"dynamics-full.acf"},
        {Pick("&Simulate", "&Execute"), ChooseInteractively(), WaitUntil([&] {
             QWidget* results = TheDisplay().ResultsWindow();
             if (results == nullptr || !results->isVisible())
                 return false;
             EXPECT_EQ(results->windowTitle(), "Results of dynamics-full.acf");
             EXPECT_NE(results->findChild<QWidget*>("ResultsChart"), nullptr);
             auto* summary = results->findChild<QLabel*>("ResultsSummary");
             EXPECT_NE(summary, nullptr);
             if (summary != nullptr) {
                 EXPECT_TRUE(summary->text().startsWith("Dynamics: 51 outputs from time 0 to 5"))
                     << summary->text().toStdString();
             }
             auto* path = results->findChild<QLabel*>("ResultsPath");
             EXPECT_NE(path, nullptr);
             if (path != nullptr) {
                 EXPECT_EQ(path->text().toStdString(), "Results: dynamics-full.csv");
             }
             results->grab().save(QString::fromStdString(ArtifactPath("results-window.png")));
             return true;
         }),
         Exit()});
}

TEST_F(QtShell, AStaticsRunShowsItsEquilibriumOnTheSpringsFit) {
    // Both analyses: the motion against time, and the equilibrium the motion starts from.
    Run({"both-short.acf"},
        {Pick("&Simulate", "&Execute"), ChooseInteractively(), WaitUntil([&] {
             auto* results = dynamic_cast<TQtResultsWindow*>(TheDisplay().ResultsWindow());
             if (results == nullptr || !results->isVisible())
                 return false;
             EXPECT_NE(results->MotionChart(), nullptr);
             TResultsChart* spring = results->SpringChart();
             EXPECT_NE(spring, nullptr);
             if (spring == nullptr)
                 return true;
             // The linear spring of stiffness 50 under a push of 10: at rest at 0.2.
             QXYSeries* fit = spring->Series(0);
             QXYSeries* table = spring->Series(1);
             QXYSeries* equilibrium = spring->Series(2);
             EXPECT_EQ(table->count(), 7);
             EXPECT_GT(fit->count(), 100);
             EXPECT_EQ(equilibrium->count(), 1);
             if (equilibrium->count() == 1) {
                 EXPECT_NEAR(equilibrium->at(0).x(), 0.2, 1e-6);
                 EXPECT_NEAR(equilibrium->at(0).y(), 10.0, 1e-5);
             }
             if (auto* tabs = results->findChild<QTabWidget*>("ResultsTabs")) {
                 tabs->setCurrentWidget(spring);
                 QApplication::processEvents();
             }
             EXPECT_EQ(results->CurrentChart(), spring);
             results->grab().save(QString::fromStdString(ArtifactPath("results-spring.png")));
             // The fit passes through every row of the table.
             for (int i = 0; i < table->count(); ++i) {
                 const QPointF row = table->at(i);
                 EXPECT_NE(spring->ReadoutAt(row.x()).indexOf(QString::number(row.y(), 'g', 5)), -1)
                     << spring->ReadoutAt(row.x()).toStdString();
             }
             return true;
         }),
         Exit()});
}

TEST_F(QtShell, ARunShowsItsProgressAndCancelEndsIt) {
    setenv("KVSOLV_STEP_DELAY_MS", "20", 1);
    Run({PathOf("dynamics-full.acf")},
        {Pick("&Simulate", "&Execute"), ChooseInteractively(), WaitUntil([&] {
             QProgressDialog* progress = nullptr;
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (w->objectName() == "RunProgress" && w->isVisible())
                     progress = qobject_cast<QProgressDialog*>(w);
             if (progress == nullptr || !progress->labelText().startsWith("Dynamics: time "))
                 return false;
             EXPECT_EQ(progress->windowTitle(), "Running dynamics-full.acf");
             EXPECT_TRUE(progress->labelText().contains(" of END 5, "))
                 << progress->labelText().toStdString();
             // The run-state pane names the run under way meanwhile.
             EXPECT_EQ(TheDisplay().PaneLabels(Frame()->m_hWnd)[1]->text(),
                       "Analysis: running dynamics-full.acf");
             progress->grab().save(QString::fromStdString(ArtifactPath("progress-window.png")));
             Later(progress->findChild<QPushButton*>());
             return true;
         }),
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             EXPECT_TRUE(box->text().contains(" was cancelled at time "))
                 << box->text().toStdString();
             EXPECT_TRUE(box->text().endsWith("No results were written."))
                 << box->text().toStdString();
             Later(box->button(QMessageBox::Ok));
             return true;
         },
         WaitUntil([&] {
             return TheDisplay().PaneLabels(Frame()->m_hWnd)[1]->text() ==
                    "Analysis: dynamics-full.acf cancelled";
         }),
         Exit()});
    unsetenv("KVSOLV_STEP_DELAY_MS");
    EXPECT_FALSE(fs::exists(PathOf("dynamics-full.csv")));
}

TEST_F(QtShell, TheMessagePaneLogsTheRunsWithTheirReasonsAndKeepsThemAcrossARestart) {
    // A file whose model is missing: its run fails, and the pane says why.
    std::ofstream(PathOf("no-model.acf"), std::ios::binary)
        << "missing.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10\r\nSTOP\r\n";
    const auto paneText = [&] {
        QTextBrowser* pane = TheDisplay().MessagePane(Frame()->m_hWnd);
        return pane != nullptr ? pane->toPlainText() : QString();
    };
    // A line of the pane begins with its time.
    const QRegularExpression timed("^\\d\\d:\\d\\d:\\d\\d ");
    setenv("KVSOLV_STEP_DELAY_MS", "1", 1);
    Run({"dynamics-full.acf"},
        {Pick("&Simulate", "&Execute"), ChooseInteractively(),
         WaitUntil([&] { return paneText().contains("Results written to dynamics-full.csv."); }),
         [&] {
             const QStringList lines = paneText().split('\n');
             for (const QString& line : lines)
                 EXPECT_TRUE(timed.match(line).hasMatch()) << line.toStdString();
             const QString all = lines.join('\n');
             // Start, the milestones, the outcome and where the results went, in this order.
             const qsizetype started =
                 all.indexOf("Interactive analysis of dynamics-full.acf started.");
             const qsizetype half = all.indexOf("dynamics-full.acf: 50% done, time 2.5");
             const qsizetype finished =
                 all.indexOf("Interactive analysis of dynamics-full.acf finished in ");
             const qsizetype written = all.indexOf("Results written to dynamics-full.csv.");
             EXPECT_GE(started, 0) << all.toStdString();
             EXPECT_GT(half, started) << all.toStdString();
             EXPECT_GT(finished, half) << all.toStdString();
             EXPECT_GT(written, finished) << all.toStdString();
             // The results file is a link to the file itself.
             QTextBrowser* pane = TheDisplay().MessagePane(Frame()->m_hWnd);
             const QString url =
                 QUrl::fromLocalFile(QString::fromStdString(PathOf("dynamics-full.csv")))
                     .toString(QUrl::FullyEncoded);
             EXPECT_TRUE(pane->toHtml().contains("href=\"" + url + "\""))
                 << pane->toHtml().toStdString();
             EXPECT_TRUE(pane->isReadOnly());
             Window()->grab().save(QString::fromStdString(ArtifactPath("message-pane.png")));
             return true;
         },
         Exit()});
    unsetenv("KVSOLV_STEP_DELAY_MS");

    // The next start shows those lines again, from the log; a failed run's reason is read in
    // the pane while its box is still open.
    Run({"no-model.acf"},
        {WaitUntil([&] {
             return Window() != nullptr &&
                    paneText().contains("Results written to dynamics-full.csv.");
         }),
         Pick("&Simulate", "&Execute"), ChooseInteractively(),
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             EXPECT_TRUE(paneText().contains("Interactive analysis of no-model.acf failed: "))
                 << paneText().toStdString();
             EXPECT_TRUE(paneText().contains("missing.kvm")) << paneText().toStdString();
             Later(box->button(QMessageBox::Ok));
             return true;
         },
         Exit()});
}

TEST_F(QtShell, TheMessagePaneFollowsABatchSubmissionToItsOutcome) {
    const auto paneText = [&] {
        QTextBrowser* pane = TheDisplay().MessagePane(Frame()->m_hWnd);
        return pane != nullptr ? pane->toPlainText() : QString();
    };
    // Any box: its OK pressed.
    const auto ok = [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->button(QMessageBox::Ok) == nullptr)
            return false;
        Later(box->button(QMessageBox::Ok));
        return true;
    };
    const QString file = QString::fromStdString(PathOf("statics-full.acf"));
    Run({PathOf("statics-full.acf")},
        {Pick("&Batch", "&Start"), ok, Pick("&Simulate", "&Execute"),
         [] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr || box->windowTitle() != "Run the Analysis")
                 return false;
             for (QAbstractButton* b : box->buttons())
                 if (b->text() == "&Through the batch processor")
                     Later(b);
             return true;
         },
         ok,
         // The processor, a process of its own, writes the outcome; the pane follows it.
         WaitUntil([&] { return paneText().contains("Batch analysis of " + file + " done: "); }),
         [&] {
             const QString all = paneText();
             EXPECT_GE(all.indexOf("Batch analysis of " + file + " submitted"), 0)
                 << all.toStdString();
             EXPECT_LT(all.indexOf("Batch analysis of " + file + " submitted"),
                       all.indexOf("Batch analysis of " + file + " done: "))
                 << all.toStdString();
             const QString url =
                 QUrl::fromLocalFile(QString::fromStdString(PathOf("statics-full.csv")))
                     .toString(QUrl::FullyEncoded);
             QTextBrowser* pane = TheDisplay().MessagePane(Frame()->m_hWnd);
             EXPECT_TRUE(pane->toHtml().contains("href=\"" + url + "\""))
                 << pane->toHtml().toStdString();
             return true;
         },
         Pick("&Batch", "S&top"), ok, Exit()});
}

TEST_F(QtShell, TheSettingsFormRefusesABadValueAndWritesTheGoodOne) {
    Run({PathOf("dynamics-full.acf")},
        {Pick("&Simulate", "&Parameters"),
         [&] {
             auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
             if (form == nullptr || form->objectName() != "SettingsForm")
                 return false;
             // The title names the file being edited.
             EXPECT_EQ(form->windowTitle(),
                       QString::fromUtf8("Analysis Settings \u2014 dynamics-full.acf"));
             EXPECT_EQ(form->palette().color(QPalette::Window), QColor(192, 192, 192));
             EXPECT_EQ(form->palette().color(QPalette::WindowText), QColor(Qt::black));
             form->grab().save(QString::fromStdString(ArtifactPath("settings-form.png")));
             auto* end = form->findChild<QLineEdit*>("END (end time)");
             EXPECT_NE(end, nullptr);
             EXPECT_EQ(end->text(), "5");
             end->setText("abc");
             Later(form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
             return true;
         },
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             EXPECT_EQ(box->text(), "END (end time): 'abc' is not a number.");
             EXPECT_EQ(box->icon(), QMessageBox::Warning);
             Later(box->button(QMessageBox::Ok));
             return true;
         },
         [&] {
             auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
             if (form == nullptr || form->objectName() != "SettingsForm")
                 return false;
             form->findChild<QLineEdit*>("END (end time)")->setText("2");
             EXPECT_FALSE(form->findChild<QCheckBox*>("Run the analysis after OK")->isChecked());
             Later(form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
             return true;
         },
         Exit()});
    std::ifstream in(PathOf("dynamics-full.acf"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SIMULATE/ DYNAMICS, END=2, STEPS=50\r\n"), std::string::npos) << text;
}

TEST_F(QtShell, TheSettingsFormSaysWhatEachFieldIsAndMarksARefusedValueAsTyped) {
    Run({PathOf("dynamics-full.acf")},
        {Pick("&Simulate", "&Parameters"),
         [&] {
             auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
             if (form == nullptr || form->objectName() != "SettingsForm")
                 return false;
             auto* error = form->findChild<QLineEdit*>("ERROR");
             auto* hmin = form->findChild<QLineEdit*>("HMIN");
             auto* steps = form->findChild<QLineEdit*>("STEPS (output steps)");
             EXPECT_NE(error, nullptr);
             EXPECT_NE(hmin, nullptr);
             EXPECT_NE(steps, nullptr);
             if (error == nullptr || hmin == nullptr || steps == nullptr) {
                 form->reject();
                 return true;
             }
             // Each field says what it is, with its unit where it has one.
             EXPECT_TRUE(error->toolTip().startsWith(
                 QString::fromUtf8("ERROR \u2014 local error tolerance of the integrator")))
                 << error->toolTip().toStdString();
             EXPECT_TRUE(hmin->toolTip().contains("smallest step, in model time"))
                 << hmin->toolTip().toStdString();
             for (QLineEdit* edit : form->findChildren<QLineEdit*>())
                 EXPECT_FALSE(edit->toolTip().isEmpty()) << edit->objectName().toStdString();
             // What no number begins with is not taken as it is typed, in the "C" locale
             // whatever the user's: a comma is no decimal point.
             hmin->clear();
             QTest::keyClicks(hmin, "1x,5");
             EXPECT_EQ(hmin->text(), "15");
             steps->clear();
             QTest::keyClicks(steps, "2.5");
             EXPECT_EQ(steps->text(), "25");
             // A value the engine refuses is marked at its field with the reason, and the
             // mark goes once the value is good.
             auto* reason = form->findChild<QLabel*>("HMIN refused");
             EXPECT_NE(reason, nullptr);
             if (reason != nullptr) {
                 EXPECT_TRUE(reason->isHidden());
                 hmin->clear();
                 QTest::keyClicks(hmin, "-1e-3");
                 EXPECT_FALSE(reason->isHidden());
                 EXPECT_TRUE(reason->text().startsWith("'-1e-3' is "))
                     << reason->text().toStdString();
                 EXPECT_FALSE(hmin->styleSheet().isEmpty());
                 QApplication::processEvents();
                 form->grab().save(
                     QString::fromStdString(ArtifactPath("settings-form-refused.png")));
                 hmin->setText("1e-10");
                 EXPECT_TRUE(reason->isHidden());
                 EXPECT_TRUE(hmin->styleSheet().isEmpty());
             }
             form->reject();
             return true;
         },
         Exit()});
}

TEST_F(QtShell, BatchStartAndStatusShowTheirBoxes) {
    Run({}, {Pick("&Batch", "&Start"),
             Box("Batch Start", "The batch processor has started.", QMessageBox::Information, "OK"),
             Pick("&Batch", "&Status"),
             Box("Batch Status", "The batch processor is running and idle.",
                 QMessageBox::Information, "OK"),
             Exit()});
}

TEST_F(QtShell, TheOpenDialogMatchesTheFilterInAnyCaseAndNeedsAnExistingFile) {
    const fs::path folder = m_dir / "pick";
    fs::create_directories(folder);
    for (const char* name : {"model.acf", "OTHER.ACF", "notes.txt"})
        std::ofstream(folder / name) << "T\r\n";
    QStringList shown;
    Run({},
        {Pick("&File", "&Open"),
         [&] {
             auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
             if (dialog == nullptr)
                 return false;
             EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
             EXPECT_EQ(dialog->defaultSuffix(), "acf");
             EXPECT_EQ(dialog->nameFilters(),
                       QStringList({"Analysis Files (*.ACF)", "All Files (*)"}));
             dialog->setDirectory(QString::fromStdString(folder.string()));
             return true;
         },
         [&] {
             // The folder's contents arrive from a background thread.
             auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
             auto* view = dialog->findChild<QListView*>("listView");
             if (view == nullptr || view->model()->rowCount(view->rootIndex()) < 2)
                 return false;
             for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                 shown << view->model()->index(row, 0, view->rootIndex()).data().toString();
             // As a person does it: a name typed, then Open. A missing file is refused.
             dialog->findChild<QLineEdit*>("fileNameEdit")->setText("missing.acf");
             QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
             return true;
         },
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             EXPECT_NE(box->text().indexOf("missing.acf"), -1);
             Later(box->buttons().first());
             return true;
         },
         [&] {
             auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
             if (dialog == nullptr)
                 return false;
             dialog->findChild<QLineEdit*>("fileNameEdit")->setText("model.acf");
             QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
             return true;
         },
         WaitUntil([&] {
             return QApplication::activeModalWidget() == nullptr &&
                    Frame()->m_szFileName == (folder / "model.acf").string();
         }),
         Exit()});
    shown.sort();
    EXPECT_EQ(shown, QStringList({"OTHER.ACF", "model.acf"}));
}

// --- The window and its files ---

// A file dropped on the frame, or picked among the recent files, is opened as File > Open opens
// it; the list keeps the last ones, newest first, and drops a file that is gone.
TEST_F(QtShell, DroppedAndRecentFilesOpenAndTheListKeepsTheLastEight) {
    auto drop = [&](const std::string& path) {
        return [=, this] {
            auto* data = new QMimeData();
            data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
            const QPoint at = Window()->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(Window(), &enter);
            EXPECT_EQ(enter.isAccepted(), path.size() > 4 && path.substr(path.size() - 4) != ".txt")
                << path;
            QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(Window(), &event);
            delete data;
            return true;
        };
    };
    auto opened = [&](const std::string& path) {
        return WaitUntil([=, this] { return Frame()->m_szFileName == path; });
    };
    auto pickRecent = [&](int n) {
        return [=, this] {
            QMenu* recent = Window()->findChild<QMenu*>("RecentFiles");
            EXPECT_NE(recent, nullptr);
            const QString prefix = QString("&%1 ").arg(n);
            for (QAction* action : recent->actions())
                if (action->text().startsWith(prefix)) {
                    action->trigger();
                    return true;
                }
            ADD_FAILURE() << "no recent file " << n;
            return true;
        };
    };
    // The list as an earlier test of this process may have left it: empty.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "kinovo", "kvsolve")
        .remove("recent/files");
    std::ofstream(PathOf("notes.txt")) << "x";
    std::vector<std::string> copies;
    for (int i = 1; i <= 9; ++i) {
        copies.push_back(PathOf("copy" + std::to_string(i) + ".ACF"));
        fs::copy_file(PathOf("statics-full.acf"), copies.back());
    }
    std::vector<Step> steps = {
        opened("statics-full.acf"),
        [&] {
            EXPECT_EQ(QtDisplay::RecentFiles(),
                      QStringList({QString::fromStdString(PathOf("statics-full.acf"))}));
            return true;
        },
        // A text file is refused at the door; a control file (in any letter case) opens.
        drop(PathOf("notes.txt")), drop(PathOf("dynamics-full.acf")),
        opened(PathOf("dynamics-full.acf")), WaitUntil([&] {
            return Window()->windowTitle() ==
                   QString::fromUtf8("dynamics-full.acf \u2014 Kinovo Interactive Solver");
        }),
        // No dialog: the recent file is taken as it is.
        pickRecent(2), opened(PathOf("statics-full.acf")),
        [&] {
            EXPECT_EQ(QtDisplay::RecentFiles(),
                      QStringList({QString::fromStdString(PathOf("statics-full.acf")),
                                   QString::fromStdString(PathOf("dynamics-full.acf"))}));
            return true;
        }};
    for (const std::string& copy : copies) {
        steps.push_back(drop(copy));
        steps.push_back(opened(copy));
        steps.push_back(WaitUntil([&, copy] {
            return !QtDisplay::RecentFiles().isEmpty() &&
                   QtDisplay::RecentFiles().first().toStdString() == copy;
        }));
    }
    steps.push_back([&] {
        const QStringList recent = QtDisplay::RecentFiles();
        EXPECT_EQ(recent.size(), 8);
        EXPECT_EQ(recent.last().toStdString(), copies[1]) << "the oldest went first";
        QMenu* menu = Window()->findChild<QMenu*>("RecentFiles");
        EXPECT_EQ(menu->actions().first()->text(), "&1 copy9.ACF");
        // As a person sees them: the keys beside the items, the recent files beneath Open.
        QMenu* file = Window()->menuBar()->actions()[0]->menu();
        file->popup(Window()->mapToGlobal(QPoint(0, 0)));
        menu->popup(Window()->mapToGlobal(QPoint(file->width(), 0)));
        QApplication::processEvents();
        file->grab().save(QString::fromStdString(ArtifactPath("file-menu.png")));
        menu->grab().save(QString::fromStdString(ArtifactPath("recent-files.png")));
        menu->close();
        file->close();
        EXPECT_EQ(menu->actions().first()->toolTip().toStdString(), copies[8]);
        // A file that went away is said so and leaves the list; the current one stays.
        fs::remove(copies[7]);
        return true;
    });
    steps.push_back(pickRecent(2));
    steps.push_back(Box("Open",
                        QString::fromStdString(copies[7]) + "\nThe file is no longer there.",
                        QMessageBox::Warning, "OK"));
    steps.push_back([&] {
        EXPECT_EQ(Frame()->m_szFileName, copies[8]);
        EXPECT_FALSE(QtDisplay::RecentFiles().contains(QString::fromStdString(copies[7])));
        return true;
    });
    steps.push_back(Exit());
    Run({"statics-full.acf"}, steps);
}

// Open starts in the folder it last took a file from and keeps its size; the frame comes back
// at its size; the usual keys reach the commands, and Esc ends a dialog.
TEST_F(QtShell, TheKeysWorkAndTheWindowsComeBackAsTheyWereLeft) {
    const fs::path folder = m_dir / "models";
    fs::create_directories(folder);
    fs::copy_file(PathOf("dynamics-full.acf"), folder / "a-rather-long-name-of-a-model-file.acf");
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [=, this] {
            Window()->activateWindow();
            QApplication::setActiveWindow(Window());
            QTest::keyClick(Window(), k, modifiers);
            return true;
        };
    };
    auto dialogOf = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    Run({},
        {WaitUntil([&] { return Window() != nullptr && Window()->isVisible(); }),
         [&] {
             Window()->resize(700, 450);
             return true;
         },
         key(Qt::Key_O, Qt::ControlModifier),
         [&] {
             QFileDialog* dialog = dialogOf();
             if (dialog == nullptr)
                 return false;
             EXPECT_EQ(dialog->viewMode(), QFileDialog::Detail);
             dialog->setDirectory(QString::fromStdString(folder.string()));
             dialog->resize(900, 560);
             return true;
         },
         [&] {
             QFileDialog* dialog = dialogOf();
             auto* tree = dialog->findChild<QTreeView*>("treeView");
             if (tree == nullptr || tree->model()->rowCount(tree->rootIndex()) < 1)
                 return false;
             // The columns are whole: none narrower than its title and entries ask for,
             // the name's wide enough for the long name.
             QApplication::processEvents();
             QHeaderView* header = tree->header();
             for (int c = 0; c < header->count(); ++c) {
                 if (header->isSectionHidden(c))
                     continue;
                 EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
             }
             const QFontMetrics metrics(tree->font());
             EXPECT_GE(header->sectionSize(0),
                       metrics.horizontalAdvance("a-rather-long-name-of-a-model-file.acf"));
             dialog->grab().save(QString::fromStdString(ArtifactPath("open-dialog.png")));
             dialog->findChild<QLineEdit*>("fileNameEdit")
                 ->setText("a-rather-long-name-of-a-model-file.acf");
             QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
             return true;
         },
         WaitUntil([&] { return Frame()->m_szFileName[0] != '\0'; }),
         // F1: About; Esc ends it.
         key(Qt::Key_F1),
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             EXPECT_EQ(box->windowTitle(), "About Kinovo");
             QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
             return true;
         },
         // F6: the settings form; Esc ends it.
         WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }), key(Qt::Key_F6),
         [&] {
             auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
             if (form == nullptr || form->objectName() != "SettingsForm")
                 return false;
             QTimer::singleShot(0, form, [form] { QTest::keyClick(form, Qt::Key_Escape); });
             return true;
         },
         // F5: the run's choice, whose choices have mnemonics; Esc is its Cancel.
         WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }), key(Qt::Key_F5),
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (box == nullptr)
                 return false;
             QStringList texts;
             for (QAbstractButton* b : box->buttons())
                 texts << b->text();
             texts.sort();
             EXPECT_EQ(texts, QStringList({"&Interactively, now", "&Through the batch processor",
                                           QApplication::translate("QPlatformTheme", "Cancel")}));
             QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
             return true;
         },
         WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }),
         [&, quit = key(Qt::Key_Q, Qt::ControlModifier), bDone = false]() mutable {
             // Ctrl+Q exits; the program ends on its own.
             if (!bDone)
                 quit();
             bDone = true;
             return false;
         }},
        true);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_FALSE(fs::exists(PathOf("dynamics-full.csv"))) << "Esc ran nothing";

    // The next start: the frame at its size, Open in the folder it last took a file from and
    // at the size it was left.
    Run({}, {WaitUntil([&] { return Window() != nullptr && Window()->isVisible(); }),
             [&] {
                 EXPECT_EQ(Window()->size(), QSize(700, 450));
                 return true;
             },
             Pick("&File", "&Open"),
             [&] {
                 QFileDialog* dialog = dialogOf();
                 if (dialog == nullptr)
                     return false;
                 EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), folder);
                 EXPECT_EQ(dialog->size(), QSize(900, 560));
                 dialog->reject();
                 return true;
             },
             Exit()});
}

TEST_F(QtShell, ClosingWaitsForABusyEngineAndKeepsPainting) {
    setenv("KVSOLV_WRITE_DELAY_MS", "1500", 1);
    int paintsDuringWait = 0;
    int ticksDuringWait = 0;
    struct PaintCounter : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                onPaint();
            return false;
        }
    } counter;
    counter.onPaint = [&] {
        if (Frame() != nullptr && Frame()->IsClosing())
            ++paintsDuringWait;
    };
    Run({PathOf("statics-full.acf")},
        {Pick("&Simulate", "&Execute"), ChooseInteractively(),
         [&] {
             if (!Frame()->m_bAnalysisSubmitted)
                 return false;
             Window()->centralWidget()->installEventFilter(&counter);
             QTimer::singleShot(0, Window(), [this] { Window()->close(); }); // the close box
             return true;
         },
         [&] {
             // Inside the close-time wait: the window still paints, and a second close is
             // ignored.
             if (Frame() != nullptr && Frame()->IsClosing()) {
                 ++ticksDuringWait;
                 Window()->centralWidget()->update();
                 Window()->close();
             }
             return false;
         }},
        true);
    unsetenv("KVSOLV_WRITE_DELAY_MS");
    EXPECT_GT(ticksDuringWait, 5);
    EXPECT_GT(paintsDuringWait, 0);
    EXPECT_TRUE(fs::exists(PathOf("statics-full.csv")));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

// --- Who owns the windows ---

// Every window the display makes has one owner: the frame's window takes the results, the
// progress and the boxes with it, and the display deletes only what is left.
TEST(QtWindows, TheFrameTakesItsWindowsWithItAndTheDisplayLeavesThemAlone) {
    TheDisplay(); // the one application object of the process
    KvResetWindowing();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "KvOwnerTest";
    RegisterClassA(&wc);
    HWND frame =
        CreateWindowExA(0, "KvOwnerTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    int argc = 1;
    char name[] = "test_qt";
    char* argv[] = {name, nullptr};
    {
        QtDisplay display(argc, argv);
        display.ShowFrame(frame, "Frame", SW_SHOWNORMAL);
        TDisplayResults results;
        results.title = "Results";
        results.summary = "1 rows written.";
        display.ShowResults(frame, results);
        QPointer<QWidget> shown = display.ResultsWindow();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown->parentWidget(), display.FrameWindow(frame));
        display.BeginProgress(frame, "Running");
        display.DestroyFrame(frame);
        EXPECT_TRUE(shown.isNull());
        EXPECT_EQ(display.ResultsWindow(), nullptr);
        display.EndProgress();
    } // the display goes: nothing is deleted twice
    DestroyWindow(frame);
    UnregisterClassA("KvOwnerTest", nullptr);
}

// --- The choice of display ---

struct ChoiceCase {
    const char* name;
    const char* choice;  // KVSOLVE_DISPLAY, or null
    const char* display; // DISPLAY, or null
    const char* wayland; // WAYLAND_DISPLAY, or null
    bool desktop;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DisplayChoice, FollowsTheDesktopAndTheOverride) {
    TheDisplay(); // the one application object of the process
    auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    set("KVSOLVE_DISPLAY", GetParam().choice);
    set("DISPLAY", GetParam().display);
    set("WAYLAND_DISPLAY", GetParam().wayland);
    int argc = 1;
    char name[] = "kvsolve";
    char* argv[] = {name, nullptr};
    std::unique_ptr<TDisplay> display = CreateProcessDisplay(argc, argv);
    EXPECT_EQ(dynamic_cast<QtDisplay*>(display.get()) != nullptr, GetParam().desktop);
    EXPECT_EQ(dynamic_cast<ConsoleDisplay*>(display.get()) != nullptr, !GetParam().desktop);
    unsetenv("KVSOLVE_DISPLAY");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayChoice,
    ::testing::Values(ChoiceCase{"NoDesktop", nullptr, nullptr, nullptr, false},
                      ChoiceCase{"X11", nullptr, ":0", nullptr, true},
                      ChoiceCase{"Wayland", nullptr, nullptr, "wayland-0", true},
                      ChoiceCase{"ForcedConsole", "console", ":0", nullptr, false},
                      ChoiceCase{"ForcedQt", "qt", nullptr, nullptr, true}));

} // namespace
