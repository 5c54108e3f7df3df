// What every display promises the layers above it, held against each one that runs here: the
// quiet default, the terminal, the recording display of the tests, the desktop window on Qt's
// offscreen platform where it was built, and in the Windows build the real API's display. A
// person answers the boxes and dialogs as each display lets one: the terminal through its
// input, the desktop window through its widgets, the Windows dialogs through messages to their
// controls. A new display is held to the same cases by a person of its own here.
#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "tests/support/ScratchFolder.h"

#if defined(_WIN32)
#include "platform/backends/win32/Win32Display.h"
#include "tests/windows/WindowFinder.h"
#else
#include "platform/backends/console/ConsoleDisplay.h"
#include "platform/win32/Win32Hooks.h"
#include "tests/support/RecordingDisplay.h"

#include <unistd.h>
#endif

#if defined(KV_HAVE_QT)
#include "platform/backends/qt/QtDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How a person ends a box or dialog.
enum class TPress { Ok, Cancel, Yes, No, Enter, Escape, CloseBox };

// One thing a person does, in turn, as the boxes and dialogs come.
struct TStep {
    enum Kind { Box, Form, File, CloseFrame };
    Kind kind;
    TPress press = TPress::Ok; // a box's answer, or how a form is ended
    // A form: what is typed, by the field's label (a choice by its name, a check "y" or "n");
    // the fields not named keep what they show.
    std::map<std::string, std::string> values = {};
    std::string name = std::string(); // a file dialog: the name typed; empty: Cancel
};

TStep Press(TPress press) {
    return TStep{TStep::Box, press};
}
TStep Fill(std::map<std::string, std::string> values, TPress end = TPress::Ok) {
    return TStep{TStep::Form, end, std::move(values)};
}
TStep Name(const std::string& name) {
    return TStep{TStep::File, TPress::Ok, {}, name};
}
TStep CloseTheFrame() {
    return TStep{TStep::CloseFrame};
}

// What the person saw.
struct TSeen {
    // Each showing of a form: its fields by label, with what they showed.
    std::vector<std::map<std::string, std::string>> forms;
    // The reasons a display gave for a value or a name it refused.
    std::vector<std::string> refusals;
    // The names the file dialog listed, where it lists any.
    std::vector<std::string> listed;
};

// One display as the suite drives it.
class TDisplayUnderTest {
public:
    virtual ~TDisplayUnderTest() = default;
    // The display to set; null keeps the quiet default.
    virtual TDisplay* Display() = 0;
    // The next box or dialog is to be left without an answer, as by a person who closes it.
    virtual void LeaveNextUnanswered() {}

    // Whether a person answers this display (the quiet and recording displays answer
    // themselves).
    virtual bool Answered() const { return false; }
    // The steps to take, in turn, as the boxes and dialogs come.
    void Then(const TStep& step) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps.push_back(step);
    }
    TSeen Seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    // The texts the frame's status panes show.
    virtual std::vector<std::string> PaneTexts(HWND frame) {
        (void)frame;
        return {};
    }
    // Whether the file dialog lists the folder's files (the terminal only takes a name).
    virtual bool ListsFiles() const { return true; }
    // Whether closing the frame also ends a box that is open (the terminal's end of input).
    virtual bool CloseEndsTheBox() const { return false; }

protected:
    std::mutex m_lock;
    std::deque<TStep> m_steps;
    TSeen m_seen;
};

class TQuiet : public TDisplayUnderTest {
public:
    TDisplay* Display() override { return nullptr; }
};

#if !defined(_WIN32)
// The terminal, with a person at it who reads each prompt and types the answer: its output is
// read as it is written, and the answers go to its input.
class TTerminal : public TDisplayUnderTest {
public:
    explicit TTerminal(bool bAnswered = true) : m_bAnswered(bAnswered) {
        int fds[2] = {-1, -1};
        if (pipe(fds) == 0) {
            m_nInput = fds[0];
            m_nTyping = fds[1];
        }
        // Without a person the input is at its end: nothing is left to answer with.
        if (!m_bAnswered)
            EndInput();
        cookie_io_functions_t io{nullptr, &TTerminal::Written, nullptr, nullptr};
        m_pOutput = fopencookie(this, "w", io);
        setvbuf(m_pOutput, nullptr, _IOFBF, 1 << 16);
        m_display = std::make_unique<ConsoleDisplay>(m_nInput, m_pOutput);
    }
    ~TTerminal() override {
        m_display.reset();
        EndInput();
        if (m_nInput >= 0)
            close(m_nInput);
        if (m_pOutput != nullptr)
            std::fclose(m_pOutput);
    }
    TDisplay* Display() override { return m_display.get(); }
    bool Answered() const override { return m_bAnswered; }
    bool ListsFiles() const override { return false; }
    bool CloseEndsTheBox() const override { return true; }
    // The panes as the terminal last printed them: "[ a | b ]".
    std::vector<std::string> PaneTexts(HWND frame) override {
        m_display->Invalidate(frame, false);
        const size_t open = m_screen.rfind("\n[ ");
        const size_t end = open == std::string::npos ? open : m_screen.find(" ]\n", open);
        if (end == std::string::npos)
            return {};
        const std::string status = m_screen.substr(open + 3, end - open - 3);
        std::vector<std::string> texts;
        for (size_t start = 0;;) {
            const size_t bar = status.find(" | ", start);
            texts.push_back(status.substr(start, bar - start));
            if (bar == std::string::npos)
                return texts;
            start = bar + 3;
        }
    }

private:
    static ssize_t Written(void* cookie, const char* text, size_t size) {
        static_cast<TTerminal*>(cookie)->Read(std::string(text, size));
        return static_cast<ssize_t>(size);
    }
    void Type(const std::string& line) {
        if (m_nTyping < 0)
            return;
        const std::string typed = line + "\n";
        ssize_t written = write(m_nTyping, typed.data(), typed.size());
        (void)written;
    }
    // Ctrl-D: what a person at a terminal has to close with.
    void EndInput() {
        if (m_nTyping >= 0)
            close(m_nTyping);
        m_nTyping = -1;
    }
    // Ends the prompt as the press says.
    void Answer(TPress press) {
        switch (press) {
        case TPress::Ok:
            return Type("o");
        case TPress::Cancel:
            return Type("c");
        case TPress::Yes:
            return Type("y");
        case TPress::No:
            return Type("n");
        case TPress::Enter:
            return Type("");
        case TPress::Escape:
        case TPress::CloseBox:
            return EndInput();
        }
    }
    void Read(const std::string& text) {
        m_screen += text;
        std::lock_guard<std::mutex> guard(m_lock);
        for (const char* refusal : {"Type it again.", "The form again", "There is no file"})
            if (size_t at = text.find(refusal); at != std::string::npos) {
                const size_t start = text.rfind('\n', at);
                m_seen.refusals.push_back(text.substr(
                    start == std::string::npos ? 0 : start + 1,
                    text.find('\n', at) - (start == std::string::npos ? 0 : start + 1)));
            }
        if (text.size() < 2 || text.compare(text.size() - 2, 2, ": ") != 0)
            return;
        const std::string prompt =
            text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        if (prompt.rfind("Pick (", 0) == 0)
            return; // the frame's menu: the program's loop, not a dialog
        if (prompt.rfind("[OK] [Cancel] answer o or c [o]", 0) == 0) {
            // The end of a form.
            m_bInForm = false;
            if (m_steps.empty() || m_steps.front().kind != TStep::Form)
                return EndInput();
            const TPress end = m_steps.front().press;
            m_steps.pop_front();
            return Answer(end == TPress::Enter ? TPress::Ok : end);
        }
        if (prompt.find("answer y or n") != std::string::npos ||
            prompt.find("answer o or c") != std::string::npos) {
            if (m_steps.empty())
                return EndInput();
            const TStep step = m_steps.front();
            m_steps.pop_front();
            if (step.kind == TStep::CloseFrame)
                return EndInput();
            return Answer(step.press);
        }
        if (prompt.rfind("File name ", 0) == 0) {
            if (m_steps.empty() || m_steps.front().kind != TStep::File)
                return EndInput();
            const std::string name = m_steps.front().name;
            m_steps.pop_front();
            return Type(name);
        }
        // A field of a form: "Label [value]: " or "Label (y/n) [y]: ".
        const size_t open = prompt.rfind(" [");
        if (open == std::string::npos || m_steps.empty() || m_steps.front().kind != TStep::Form)
            return EndInput();
        std::string label = prompt.substr(0, open);
        if (label.size() > 6 && label.compare(label.size() - 6, 6, " (y/n)") == 0)
            label.resize(label.size() - 6);
        const std::string value = prompt.substr(open + 2, prompt.size() - open - 5);
        if (!m_bInForm || m_answered.count(label) != 0) {
            // A new showing; a field asked again was refused, and the next step answers it.
            if (m_bInForm)
                m_steps.pop_front();
            m_bInForm = true;
            m_answered.clear();
            m_seen.forms.emplace_back();
        }
        m_seen.forms.back()[label] = value;
        m_answered[label] = true;
        if (m_steps.empty())
            return EndInput();
        const auto& values = m_steps.front().values;
        auto typed = values.find(label);
        Type(typed != values.end() ? typed->second : "");
    }

    bool m_bAnswered;
    int m_nInput = -1;
    int m_nTyping = -1;
    std::FILE* m_pOutput = nullptr;
    std::string m_screen;
    bool m_bInForm = false;
    std::map<std::string, bool> m_answered;
    std::unique_ptr<ConsoleDisplay> m_display;
};

// The recording display with nothing queued to answer.
class TRecording : public TDisplayUnderTest {
public:
    TDisplay* Display() override { return &m_display; }

private:
    RecordingDisplay m_display;
};
#endif

#if defined(KV_HAVE_QT)
// The desktop window, with a person who finds the dialog that waits and works its widgets.
class TDesktop : public TDisplayUnderTest {
public:
    TDesktop() {
        Shared(); // the application, before the first timer
        QObject::connect(&m_look, &QTimer::timeout, [this] { Look(); });
        m_look.start(10);
    }
    TDisplay* Display() override { return &Shared(); }
    bool Answered() const override { return true; }
    // A person who leaves a box unanswered closes it.
    void LeaveNextUnanswered() override { Then(Press(TPress::CloseBox)); }
    std::vector<std::string> PaneTexts(HWND frame) override {
        std::vector<std::string> texts;
        for (QLabel* label : Shared().PaneLabels(frame))
            texts.push_back(label->text().toStdString());
        return texts;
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
    // Done once the look that found it has returned: a click may open a dialog of its own,
    // whose wait must not run inside the look.
    void Later(QWidget* widget, std::function<void()> act) {
        m_bActing = true;
        QTimer::singleShot(0, widget, [this, act] {
            m_bActing = false;
            act();
        });
    }
    static void Key(QWidget* widget, Qt::Key key) {
        QWidget* focus = widget->focusWidget();
        QTest::keyClick(focus != nullptr ? focus : widget, key);
    }
    // Ends a box or dialog as the press says.
    void End(QDialog* dialog, TPress press, QAbstractButton* ok, QAbstractButton* cancel) {
        switch (press) {
        case TPress::Enter:
            return Later(dialog, [dialog] { Key(dialog, Qt::Key_Return); });
        case TPress::Escape:
            return Later(dialog, [dialog] { Key(dialog, Qt::Key_Escape); });
        case TPress::CloseBox:
            return Later(dialog, [dialog] { dialog->close(); });
        case TPress::Cancel:
        case TPress::No:
            return Later(dialog, [cancel] { cancel->click(); });
        case TPress::Ok:
        case TPress::Yes:
            return Later(dialog, [ok] { ok->click(); });
        }
    }
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bActing || modal == nullptr || m_steps.empty())
            return;
        const TStep step = m_steps.front();
        if (step.kind == TStep::CloseFrame) {
            // The frame's close box, while the dialog waits.
            m_steps.pop_front();
            for (QWidget* window : QApplication::topLevelWidgets())
                if (qobject_cast<QMainWindow*>(window) != nullptr && window->isVisible())
                    Later(window, [window] { window->close(); });
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QWidget* under = box->parentWidget();
            if (under != nullptr && (under->objectName() == "SettingsForm" ||
                                     qobject_cast<QFileDialog*>(under) != nullptr)) {
                // A refusal: read, and taken with OK.
                m_seen.refusals.push_back(box->text().toStdString());
                return End(box, TPress::Ok, box->buttons().first(), nullptr);
            }
            if (step.kind != TStep::Box)
                return;
            m_steps.pop_front();
            const bool yesNo = box->button(QMessageBox::Yes) != nullptr;
            QAbstractButton* ok = box->button(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
            QAbstractButton* cancel = box->button(yesNo ? QMessageBox::No : QMessageBox::Cancel);
            return End(box, step.press, ok, cancel != nullptr ? cancel : ok);
        }
        if (step.kind == TStep::Box) {
            // Another dialog closed as a box is.
            m_steps.pop_front();
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (dialog != nullptr)
                End(dialog, step.press, nullptr, nullptr);
            return;
        }
        if (modal->objectName() == "SettingsForm" && step.kind == TStep::Form) {
            auto* form = static_cast<QDialog*>(modal);
            m_steps.pop_front();
            std::map<std::string, std::string> shown;
            for (QWidget* field : form->findChildren<QWidget*>()) {
                const std::string label = field->objectName().toStdString();
                if (label.empty())
                    continue;
                auto typed = step.values.find(label);
                if (auto* edit = qobject_cast<QLineEdit*>(field)) {
                    shown[label] = edit->text().toStdString();
                    if (typed != step.values.end())
                        edit->setText(QString::fromStdString(typed->second));
                } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
                    shown[label] = combo->currentText().toStdString();
                    if (typed != step.values.end())
                        combo->setCurrentIndex(
                            combo->findText(QString::fromStdString(typed->second)));
                } else if (auto* check = qobject_cast<QCheckBox*>(field)) {
                    shown[label] = check->isChecked() ? "y" : "n";
                    if (typed != step.values.end())
                        check->setChecked(typed->second == "y");
                }
            }
            m_seen.forms.push_back(shown);
            auto* buttons = form->findChild<QDialogButtonBox*>();
            return End(form, step.press, buttons->button(QDialogButtonBox::Ok),
                       buttons->button(QDialogButtonBox::Cancel));
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && step.kind == TStep::File) {
            // The folder's contents arrive from a background thread.
            auto* view = dialog->findChild<QListView*>("listView");
            const int rows = view != nullptr ? view->model()->rowCount(view->rootIndex()) : 0;
            if (rows == 0 && ++m_nListingLooks < 200)
                return;
            m_steps.pop_front();
            m_nListingLooks = 0;
            if (m_seen.listed.empty())
                for (int row = 0; row < rows; ++row)
                    m_seen.listed.push_back(view->model()
                                                ->index(row, 0, view->rootIndex())
                                                .data()
                                                .toString()
                                                .toStdString());
            if (step.name.empty())
                return Later(dialog, [dialog] { dialog->reject(); });
            dialog->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(step.name));
            return Later(dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        }
    }

    QTimer m_look;
    bool m_bActing = false;
    int m_nListingLooks = 0;
};
#endif

#if defined(_WIN32)
// The real API's display, with a person on another thread who finds the dialog that waits
// among the process's windows and sends its controls what a mouse and keyboard would.
class TWindows : public TDisplayUnderTest {
public:
    TWindows() : m_person([this] { Work(); }) {}
    ~TWindows() override {
        m_bDone = true;
        m_person.join();
    }
    TDisplay* Display() override { return &m_display; }
    bool Answered() const override { return true; }
    void LeaveNextUnanswered() override { Then(Press(TPress::CloseBox)); }
    std::vector<std::string> PaneTexts(HWND frame) override {
        std::vector<std::string> texts;
        HWND status = FindWindowExA(frame, nullptr, STATUSCLASSNAMEA, nullptr);
        if (status == nullptr)
            return texts;
        const int parts = static_cast<int>(SendMessageA(status, SB_GETPARTS, 0, 0));
        for (int i = 0; i < parts; ++i) {
            std::string text(LOWORD(SendMessageA(status, SB_GETTEXTLENGTHA, i, 0)) + 1, '\0');
            SendMessageA(status, SB_GETTEXTA, i, reinterpret_cast<LPARAM>(text.data()));
            texts.push_back(text.c_str());
        }
        return texts;
    }

private:
    static std::vector<HWND> Children(HWND dialog) {
        std::vector<HWND> children;
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT))
            children.push_back(child);
        return children;
    }
    static HWND Descendant(HWND dialog, const std::string& className) {
        return ChildWhere(dialog, [&](HWND w) { return ClassOf(w) == className; });
    }
    static void Click(HWND dialog, int nId) {
        if (HWND button = GetDlgItem(dialog, nId))
            PostMessageA(button, BM_CLICK, 0, 0);
        else
            PostMessageA(dialog, WM_COMMAND, nId, 0);
    }
    static void Key(HWND dialog, WPARAM key) {
        HWND focus = nullptr;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info))
            focus = info.hwndFocus;
        HWND target = focus != nullptr && IsChild(dialog, focus) ? focus : dialog;
        PostMessageA(target, WM_KEYDOWN, key, 0);
        PostMessageA(target, WM_KEYUP, key, 0xC0000000);
    }
    static void End(HWND dialog, TPress press) {
        switch (press) {
        case TPress::Ok:
            return Click(dialog, IDOK);
        case TPress::Cancel:
            return Click(dialog, IDCANCEL);
        case TPress::Yes:
            return Click(dialog, IDYES);
        case TPress::No:
            return Click(dialog, IDNO);
        case TPress::Enter:
            return Key(dialog, VK_RETURN);
        case TPress::Escape:
            return Key(dialog, VK_ESCAPE);
        case TPress::CloseBox:
            PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            return;
        }
    }
    static std::string Texts(HWND dialog) {
        std::string texts;
        for (HWND child : Children(dialog))
            if (ClassOf(child) == "Static" && !TextOf(child).empty())
                texts += (texts.empty() ? "" : "\n") + TextOf(child);
        return texts;
    }
    // The dialog that waits for the person: one of ours that takes input.
    static HWND Waiting() {
        return FindWindowOf(GetCurrentProcessId(),
                            [](HWND w) { return ClassOf(w) == "#32770" && IsWindowEnabled(w); });
    }
    void Work() {
        HWND last = nullptr;
        while (!m_bDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            HWND dialog = Waiting();
            // A dialog acted on is left to go; one shown again (a form after its refusal) is
            // taken as new once it has been away.
            if (dialog == nullptr || dialog == last) {
                if (dialog == nullptr)
                    last = nullptr;
                continue;
            }
            if (Act(dialog)) {
                last = dialog;
                m_nIdleLooks = 0;
            } else if (++m_nIdleLooks == 300) {
                // Ten seconds at a dialog no step is for: said, and closed, so that the test
                // fails instead of waiting for ever.
                Describe(dialog);
                PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
                m_nIdleLooks = 0;
            }
        }
    }
    // What the person sees, for a step that never finds its dialog.
    static void Describe(HWND dialog) {
        std::fprintf(stderr, "waiting at %s '%s'; its controls:\n", ClassOf(dialog).c_str(),
                     TextOf(dialog).c_str());
        ChildWhere(dialog, [](HWND w) {
            std::fprintf(stderr, "  %s id %d '%s' parent %s\n", ClassOf(w).c_str(), GetDlgCtrlID(w),
                         TextOf(w).c_str(), ClassOf(GetParent(w)).c_str());
            return false;
        });
    }
    // Acts on the dialog; false while it is not ready.
    bool Act(HWND dialog) {
        std::lock_guard<std::mutex> guard(m_lock);
        HWND owner = GetWindow(dialog, GW_OWNER);
        if (owner != nullptr && ClassOf(owner) == "#32770") {
            // A refusal over a form or the file dialog: read, and taken with OK.
            m_seen.refusals.push_back(Texts(dialog));
            Click(dialog, IDOK);
            return true;
        }
        if (m_steps.empty())
            return false;
        const TStep step = m_steps.front();
        if (step.kind == TStep::CloseFrame) {
            m_steps.pop_front();
            // The frame is disabled under the box, and its close box with it: the close comes
            // as a tool or the task list sends it.
            if (owner != nullptr)
                PostMessageA(owner, WM_CLOSE, 0, 0);
            return false; // the box is still to be answered
        }
        HWND list = Descendant(dialog, "SysListView32");
        if (list != nullptr) {
            if (step.kind == TStep::Box) {
                m_steps.pop_front();
                End(dialog, step.press);
                return true;
            }
            if (step.kind != TStep::File)
                return false;
            const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
            if (count == 0 && ++m_nListingLooks < 60)
                return false;
            m_nListingLooks = 0;
            m_steps.pop_front();
            if (m_seen.listed.empty())
                for (int i = 0; i < count; ++i) {
                    char name[MAX_PATH] = {};
                    LVITEMA item{};
                    item.iSubItem = 0;
                    item.pszText = name;
                    item.cchTextMax = MAX_PATH;
                    SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
                    m_seen.listed.push_back(name);
                }
            if (step.name.empty()) {
                Click(dialog, IDCANCEL);
                return true;
            }
            // The name field: a combo box with its edit (cmb13), or an edit (edt1).
            HWND field = GetDlgItem(dialog, 0x47c);
            if (field == nullptr)
                field = GetDlgItem(dialog, 0x480);
            if (field == nullptr)
                field = Descendant(dialog, "Edit");
            SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.name.c_str()));
            Click(dialog, IDOK);
            return true;
        }
        const std::vector<HWND> children = Children(dialog);
        const bool bForm = std::any_of(children.begin(), children.end(), [](HWND w) {
            return ClassOf(w) == "Edit" || ClassOf(w) == "ComboBox" ||
                   (ClassOf(w) == "Button" &&
                    (GetWindowLongA(w, GWL_STYLE) & 0x0F) == BS_AUTOCHECKBOX);
        });
        if (bForm) {
            if (step.kind == TStep::Box) {
                m_steps.pop_front();
                End(dialog, step.press);
                return true;
            }
            if (step.kind != TStep::Form)
                return false;
            m_steps.pop_front();
            std::map<std::string, std::string> shown;
            std::string label;
            for (HWND child : children) {
                const std::string kind = ClassOf(child);
                if (kind == "Static") {
                    label = ShownText(child);
                    continue;
                }
                std::string name = label;
                if (kind == "Button") {
                    if ((GetWindowLongA(child, GWL_STYLE) & 0x0F) != BS_AUTOCHECKBOX)
                        continue;
                    name = ShownText(child);
                }
                auto typed = step.values.find(name);
                if (kind == "Edit") {
                    shown[name] = TextOf(child);
                    if (typed != step.values.end())
                        SendMessageA(child, WM_SETTEXT, 0,
                                     reinterpret_cast<LPARAM>(typed->second.c_str()));
                } else if (kind == "ComboBox") {
                    const LRESULT at = SendMessageA(child, CB_GETCURSEL, 0, 0);
                    char text[256] = {};
                    if (at >= 0)
                        SendMessageA(child, CB_GETLBTEXT, at, reinterpret_cast<LPARAM>(text));
                    shown[name] = text;
                    if (typed != step.values.end())
                        SendMessageA(child, CB_SETCURSEL,
                                     SendMessageA(child, CB_FINDSTRINGEXACT, -1,
                                                  reinterpret_cast<LPARAM>(typed->second.c_str())),
                                     0);
                } else if (kind == "Button") {
                    shown[name] = SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "y" : "n";
                    if (typed != step.values.end())
                        SendMessageA(child, BM_SETCHECK,
                                     typed->second == "y" ? BST_CHECKED : BST_UNCHECKED, 0);
                }
            }
            m_seen.forms.push_back(shown);
            End(dialog, step.press);
            return true;
        }
        if (step.kind != TStep::Box)
            return false;
        m_steps.pop_front();
        End(dialog, step.press);
        return true;
    }

    Win32Display m_display;
    std::atomic<bool> m_bDone{false};
    int m_nListingLooks = 0;
    int m_nIdleLooks = 0;
    std::thread m_person;
};
#endif

struct TImplementation {
    const char* name;
    std::function<std::unique_ptr<TDisplayUnderTest>()> make;
};
void PrintTo(const TImplementation& c, std::ostream* os) {
    *os << c.name;
}

template <class T> TImplementation Implementation(const char* name) {
    return TImplementation{name, [] { return std::unique_ptr<TDisplayUnderTest>(new T); }};
}

void ResetWindowing() {
#if !defined(_WIN32)
    KvResetWindowing();
#endif
}

class DisplayContract : public ::testing::TestWithParam<TImplementation> {
protected:
    void SetUp() override {
        m_under = GetParam().make();
        ResetWindowing();
        KvSetDisplay(m_under->Display());
    }
    void TearDown() override {
        ResetWindowing();
        KvSetDisplay(nullptr);
        m_under.reset();
    }
    std::unique_ptr<TDisplayUnderTest> m_under;
};

TEST_P(DisplayContract, AnUnansweredYesNoBoxAnswersNo) {
    m_under->LeaveNextUnanswered();
    EXPECT_EQ(KvGetDisplay()->ShowMessageBox(nullptr, "Abort the batch processor?", "Kinovo",
                                             MB_ICONQUESTION | MB_YESNO),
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

// The module that registers the test's window classes.
HINSTANCE Instance() {
#if defined(_WIN32)
    return GetModuleHandleA(nullptr);
#else
    return nullptr;
#endif
}

LRESULT CALLBACK PlainProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

TEST_P(DisplayContract, ACommandPostedFromAnotherThreadReachesTheLoop) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = Instance();
    wc.lpszClassName = "KvContractWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "KvContractWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  Instance(), nullptr);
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
    UnregisterClassA("KvContractWindow", Instance());
}

// --- What a person does with each display ---

// The displays a person answers, each with a frame window of its own: the program's frame
// counts the closes it is asked for and leaves the deciding to the test.
class AnsweredDisplay : public DisplayContract {
protected:
    void SetUp() override {
        DisplayContract::SetUp();
        ASSERT_TRUE(m_under->Answered());
        s_nCloses = 0;
        WNDCLASSA wc{};
        wc.lpfnWndProc = FrameProc;
        wc.hInstance = Instance();
        wc.lpszClassName = "KvContractFrame";
        RegisterClassA(&wc);
        m_frame =
            CreateWindowExA(0, "KvContractFrame", "Contract", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 480, 320, nullptr, nullptr, Instance(), nullptr);
        ASSERT_NE(m_frame, nullptr);
        ShowWindow(m_frame, SW_SHOWNORMAL);
    }
    void TearDown() override {
        if (m_frame != nullptr) {
            KvGetDisplay()->DestroyFrame(m_frame);
            DestroyWindow(m_frame);
        }
        UnregisterClassA("KvContractFrame", Instance());
        DisplayContract::TearDown();
    }
    static LRESULT CALLBACK FrameProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_CLOSE) {
            ++s_nCloses;
            return 0;
        }
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
    // The program's loop waits once, then handles what the frame has been sent or posted.
    void Pump() {
        PostMessageA(m_frame, WM_NULL, 0, 0);
        KvGetDisplay()->WaitForEvents();
        MSG msg;
        for (int i = 0; i < 50; ++i) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            KvGetDisplay()->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static TDisplayForm Form() {
        TDisplayForm form;
        form.title = "Analysis Settings";
        form.note = "The run's end and kind.";
        TDisplayFormField end{TDisplayFormField::Text, "END", "5", {}, 0, false, {}};
        end.validate = [](const std::string& text) {
            return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos
                       ? std::string()
                       : std::string("not a number");
        };
        form.fields.push_back(end);
        form.fields.push_back(TDisplayFormField{
            TDisplayFormField::Choice, "Type", "", {"Statics", "Dynamics"}, 0, false, {}});
        form.fields.push_back(
            TDisplayFormField{TDisplayFormField::Check, "Run after OK", "", {}, 0, false, {}});
        return form;
    }

    // A new person at a new display of the kind.
    void Renew() {
        KvSetDisplay(nullptr);
        m_under = nullptr;
        m_under = GetParam().make();
        KvSetDisplay(m_under->Display());
    }

    static int s_nCloses;
    HWND m_frame = nullptr;
};
int AnsweredDisplay::s_nCloses = 0;

// --- Boxes ---

struct BoxCase {
    const char* name;
    UINT type;
    TPress press;
    int answer;
};

// Every button of every kind of box, the default one, and what a close or Escape gives: the
// button that does nothing.
const BoxCase kBoxCases[] = {
    {"OkBoxOk", MB_OK | MB_ICONINFORMATION, TPress::Ok, IDOK},
    {"OkBoxEnter", MB_OK | MB_ICONSTOP, TPress::Enter, IDOK},
    {"OkBoxEscape", MB_OK, TPress::Escape, IDOK},
    {"OkBoxClosed", MB_OK | MB_ICONEXCLAMATION, TPress::CloseBox, IDOK},
    {"OkCancelOk", MB_OKCANCEL, TPress::Ok, IDOK},
    {"OkCancelCancel", MB_OKCANCEL, TPress::Cancel, IDCANCEL},
    {"OkCancelEnterTakesTheSecondAsDefault", MB_OKCANCEL | MB_DEFBUTTON2, TPress::Enter, IDCANCEL},
    {"OkCancelEscape", MB_OKCANCEL, TPress::Escape, IDCANCEL},
    {"OkCancelClosed", MB_OKCANCEL, TPress::CloseBox, IDCANCEL},
    {"YesNoYes", MB_YESNO | MB_ICONQUESTION, TPress::Yes, IDYES},
    {"YesNoNo", MB_YESNO | MB_ICONQUESTION, TPress::No, IDNO},
    {"YesNoEnterTakesTheSecondAsDefault", MB_YESNO | MB_DEFBUTTON2, TPress::Enter, IDNO},
    {"YesNoEscape", MB_YESNO, TPress::Escape, IDNO},
    {"YesNoClosed", MB_YESNO, TPress::CloseBox, IDNO},
};

TEST_P(AnsweredDisplay, EveryBoxAnswersWithThePressedButton) {
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        m_under->Then(Press(c.press));
        EXPECT_EQ(KvGetDisplay()->ShowMessageBox(m_frame, "Go on?", "Kinovo", c.type), c.answer);
        // A person of its own for each box: one that asked nothing leaves its step behind, and
        // the terminal's close has ended its input.
        Renew();
    }
}

// --- The form ---

TEST_P(AnsweredDisplay, TheFormShowsItsFieldsAndGivesWhatWasTyped) {
    m_under->Then(Fill({{"END", "2.5"}, {"Type", "Dynamics"}, {"Run after OK", "y"}}));
    TDisplayForm form = Form();
    EXPECT_TRUE(KvGetDisplay()->EditForm(m_frame, form));
    EXPECT_EQ(form.fields[0].value, "2.5");
    EXPECT_EQ(form.fields[1].nChoice, 1);
    EXPECT_TRUE(form.fields[2].bChecked);
    const TSeen seen = m_under->Seen();
    ASSERT_EQ(seen.forms.size(), 1u);
    EXPECT_EQ(seen.forms[0], (std::map<std::string, std::string>{
                                 {"END", "5"}, {"Type", "Statics"}, {"Run after OK", "n"}}));
    EXPECT_TRUE(seen.refusals.empty());
}

TEST_P(AnsweredDisplay, TheFormKeepsWhatIsNotTyped) {
    m_under->Then(Fill({}));
    TDisplayForm form = Form();
    EXPECT_TRUE(KvGetDisplay()->EditForm(m_frame, form));
    EXPECT_EQ(form.fields[0].value, "5");
    EXPECT_EQ(form.fields[1].nChoice, 0);
    EXPECT_FALSE(form.fields[2].bChecked);
}

TEST_P(AnsweredDisplay, ACancelledOrClosedFormGivesNothing) {
    for (TPress end : {TPress::Cancel, TPress::Escape, TPress::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(end));
        m_under->Then(Fill({{"END", "7"}, {"Run after OK", "y"}}, end));
        TDisplayForm form = Form();
        EXPECT_FALSE(KvGetDisplay()->EditForm(m_frame, form));
        EXPECT_EQ(form.fields[0].value, "5");
        EXPECT_FALSE(form.fields[2].bChecked);
        Renew();
    }
}

TEST_P(AnsweredDisplay, ARefusedValueIsNamedAndAskedAgain) {
    m_under->Then(Fill({{"END", "abc"}, {"Type", "Dynamics"}}));
    m_under->Then(Fill({{"END", "3"}, {"Type", "Dynamics"}}));
    TDisplayForm form = Form();
    EXPECT_TRUE(KvGetDisplay()->EditForm(m_frame, form));
    EXPECT_EQ(form.fields[0].value, "3");
    EXPECT_EQ(form.fields[1].nChoice, 1);
    const TSeen seen = m_under->Seen();
    ASSERT_EQ(seen.refusals.size(), 1u);
    EXPECT_NE(seen.refusals[0].find("END"), std::string::npos) << seen.refusals[0];
    EXPECT_NE(seen.refusals[0].find("not a number"), std::string::npos) << seen.refusals[0];
    ASSERT_EQ(seen.forms.size(), 2u);
}

TEST_P(AnsweredDisplay, AFormRefusedAsAWholeComesBackWithWhatWasTyped) {
    m_under->Then(Fill({{"END", "0"}}));
    m_under->Then(Fill({{"END", "4"}}));
    TDisplayForm form = Form();
    int nChecks = 0;
    form.validate = [&nChecks](const TDisplayForm& answers) {
        ++nChecks;
        return answers.fields[0].value == "0" ? std::string("END must be above 0.") : std::string();
    };
    EXPECT_TRUE(KvGetDisplay()->EditForm(m_frame, form));
    EXPECT_EQ(form.fields[0].value, "4");
    EXPECT_EQ(nChecks, 2);
    const TSeen seen = m_under->Seen();
    ASSERT_EQ(seen.refusals.size(), 1u);
    EXPECT_NE(seen.refusals[0].find("END must be above 0."), std::string::npos) << seen.refusals[0];
    ASSERT_EQ(seen.forms.size(), 2u);
    EXPECT_EQ(seen.forms[1].at("END"), "0");
}

// --- The file dialog ---

class AnsweredFileDialog : public AnsweredDisplay {
protected:
    void SetUp() override {
        AnsweredDisplay::SetUp();
        for (const char* name : {"model.acf", "OTHER.ACF", "notes.txt"})
            std::ofstream(m_scratch.Path() / name) << "T\r\n";
        m_request.filter = {{"Analysis Files (*.ACF)", "*.ACF"}, {"All Files (*.*)", "*.*"}};
        m_request.nFilterIndex = 1;
        m_request.defaultExtension = "acf";
        m_request.dwFlags = OFN_FILEMUSTEXIST;
        m_request.initialFolder = m_scratch.Path().string();
    }
    static bool Same(const std::string& path, const fs::path& expected) {
        std::error_code ec;
        return fs::equivalent(path, expected, ec);
    }

    TScratchFolder m_scratch{"kvcontract"};
    TDisplayFileRequest m_request{};
};

TEST_P(AnsweredFileDialog, ListsWhatTheFilterMatchesInAnyLetterCase) {
    if (!m_under->ListsFiles())
        GTEST_SKIP() << "this display takes a typed name and lists no files";
    m_under->Then(Name("model.acf"));
    std::string path;
    EXPECT_TRUE(KvGetDisplay()->OpenFile(m_frame, m_request, path));
    std::vector<std::string> listed = m_under->Seen().listed;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"OTHER.ACF", "model.acf"}));
}

TEST_P(AnsweredFileDialog, AddsTheDefaultExtensionToANameWithoutOne) {
    m_under->Then(Name("model"));
    std::string path;
    EXPECT_TRUE(KvGetDisplay()->OpenFile(m_frame, m_request, path));
    EXPECT_TRUE(Same(path, m_scratch.Path() / "model.acf")) << path;
    EXPECT_TRUE(m_under->Seen().refusals.empty()) << m_under->Seen().refusals.front();
}

TEST_P(AnsweredFileDialog, RefusesAMissingFileAndAsksAgain) {
    m_under->Then(Name("missing.acf"));
    m_under->Then(Name("model.acf"));
    std::string path;
    EXPECT_TRUE(KvGetDisplay()->OpenFile(m_frame, m_request, path));
    EXPECT_TRUE(Same(path, m_scratch.Path() / "model.acf")) << path;
    const TSeen seen = m_under->Seen();
    ASSERT_EQ(seen.refusals.size(), 1u);
    EXPECT_NE(seen.refusals[0].find("missing"), std::string::npos) << seen.refusals[0];
}

TEST_P(AnsweredFileDialog, CancelGivesNoPath) {
    m_under->Then(Name(""));
    std::string path = "unchanged";
    EXPECT_FALSE(KvGetDisplay()->OpenFile(m_frame, m_request, path));
    EXPECT_EQ(path, "unchanged");
}

// --- The panes ---

TEST_P(AnsweredDisplay, ThePanesShowTheirTexts) {
    TDisplay* display = KvGetDisplay();
    display->SetStatusPanes(m_frame, {{1, 200, false}, {2, 0, true}});
    display->SetPaneText(m_frame, 0, "File: model.acf");
    display->SetPaneText(m_frame, 1, "Analysis: not run yet");
    // One past the last pane is no pane: nothing shows it, and nothing breaks.
    display->SetPaneText(m_frame, 2, "nowhere");
    display->Invalidate(m_frame, false);
    EXPECT_EQ(m_under->PaneTexts(m_frame),
              (std::vector<std::string>{"File: model.acf", "Analysis: not run yet"}));
    display->SetPaneText(m_frame, 1, "Analysis: running");
    display->Invalidate(m_frame, false);
    EXPECT_EQ(m_under->PaneTexts(m_frame),
              (std::vector<std::string>{"File: model.acf", "Analysis: running"}));
}

// --- A close during a modal loop ---

// The frame is closed while a box over it waits: the close reaches the frame once, as a
// request the program decides on, and the box still gives its answer.
TEST_P(AnsweredDisplay, ACloseDuringABoxReachesTheFrameOnceAndTheBoxStillAnswers) {
    KvGetDisplay()->SetStatusPanes(m_frame, {{1, 0, true}});
    m_under->Then(CloseTheFrame());
    m_under->Then(Press(TPress::Yes));
    const int answer =
        KvGetDisplay()->ShowMessageBox(m_frame, "Go on?", "Kinovo", MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(answer, m_under->CloseEndsTheBox() ? IDNO : IDYES);
    Pump();
    EXPECT_EQ(s_nCloses, 1);
    EXPECT_TRUE(IsWindow(m_frame));
}

// A close posted from another thread while a box waits is neither lost nor taken as the box's
// answer.
TEST_P(AnsweredDisplay, ACloseFromAnotherThreadDuringABoxIsKeptForTheFrame) {
    m_under->Then(Press(TPress::Ok));
    std::thread closer([this] { PostMessageA(m_frame, WM_CLOSE, 0, 0); });
    closer.join();
    EXPECT_EQ(KvGetDisplay()->ShowMessageBox(m_frame, "Go on?", "Kinovo", MB_OKCANCEL), IDOK);
    Pump();
    EXPECT_EQ(s_nCloses, 1);
    EXPECT_TRUE(IsWindow(m_frame));
}

std::vector<TImplementation> Every() {
    std::vector<TImplementation> all = {Implementation<TQuiet>("Quiet")};
#if !defined(_WIN32)
    all.push_back(TImplementation{
        "Terminal", [] { return std::unique_ptr<TDisplayUnderTest>(new TTerminal(false)); }});
    all.push_back(Implementation<TRecording>("Recording"));
#endif
#if defined(KV_HAVE_QT)
    all.push_back(Implementation<TDesktop>("Desktop"));
#endif
#if defined(_WIN32)
    all.push_back(Implementation<TWindows>("Windows"));
#endif
    return all;
}

std::vector<TImplementation> Answered() {
    std::vector<TImplementation> answered = {
#if !defined(_WIN32)
        Implementation<TTerminal>("Terminal"),
#endif
#if defined(KV_HAVE_QT)
        Implementation<TDesktop>("Desktop"),
#endif
#if defined(_WIN32)
        Implementation<TWindows>("Windows"),
#endif
    };
    return answered;
}

auto Named = [](const ::testing::TestParamInfo<TImplementation>& info) { return info.param.name; };

INSTANTIATE_TEST_SUITE_P(Displays, DisplayContract, ::testing::ValuesIn(Every()), Named);
INSTANTIATE_TEST_SUITE_P(Displays, AnsweredDisplay, ::testing::ValuesIn(Answered()), Named);
INSTANTIATE_TEST_SUITE_P(Displays, AnsweredFileDialog, ::testing::ValuesIn(Answered()), Named);

} // namespace
