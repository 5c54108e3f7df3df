// The desktop display, on Qt 6 Widgets: the frame is a QMainWindow with its menu bar and
// status panes, and boxes and the engine's dialogs are real dialogs. Our message loop drives
// Qt: WaitForEvents waits on Qt's events, ProcessPendingEvents lets Qt handle what is pending,
// and Wake (from any thread) posts an event that ends the wait.
#pragma once

#include "platform/display/TDisplay.h"

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QSplashScreen>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class QAbstractNativeEventFilter;
class QApplication;
class QFormLayout;
class QLabel;
class QLineEdit;
class QObject;
class QWidget;
class QPalette;
class QTextBrowser;

class QtDisplay : public TDisplay {
public:
    // Makes the application object unless one exists already.
    QtDisplay(int& argc, char** argv);
    ~QtDisplay() override;

    void SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) override;
    void SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) override;
    void ShowFrame(HWND frame, const std::string& title, int nCmdShow) override;
    void DestroyFrame(HWND frame) override;
    void SetPaneText(HWND frame, int nIndex, const std::string& text) override;
    // The frame's title names the file ("model.acf — title"), the file pane's tooltip gives
    // its whole path, and an existing file goes to the top of the recent files.
    void SetFrameFile(HWND frame, const std::string& path) override;
    // The frame's client area is its message pane: the lines as given, a link on the file each
    // names (opened by the user's program for it), the last kPaneLines kept.
    void AppendMessageLine(HWND frame, const std::string& line,
                           const std::string& link = std::string()) override;
    static constexpr int kPaneLines = 2000;
    // The frame's message pane, or null: for tests and screenshots.
    QTextBrowser* MessagePane(HWND frame) const;
    void Invalidate(HWND window, bool bErase) override;
    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                       UINT uType) override;
    bool OpenFile(HWND owner, const TDisplayFileRequest& request, std::string& path) override;
    void Splash(HWND owner, const std::string& title, const std::string& text) override;
    void About(HWND owner, const std::string& title, const std::string& text) override;
    bool EditForm(HWND owner, TDisplayForm& form) override;
    int Choose(HWND owner, const std::string& title, const std::string& text,
               const std::vector<std::string>& choices) override;
    void SetDialogColors(COLORREF background, COLORREF text) override;
    void WaitForEvents() override;
    void ProcessPendingEvents() override;
    void Wake() override;
    void Beep(UINT uType) override;
    // The progress of a run: a dialog over the frame with Cancel, while the frame's menu is
    // held back. Cancel (or Esc, or the dialog's close box) cancels at once early in a run and
    // asks first, No the default, once the run has gone on for a few seconds.
    void BeginProgress(HWND owner, const std::string& title) override;
    bool UpdateProgress(const std::string& text, double fraction) override;
    void EndProgress() override;
    void NoteProgress(const std::string& note) override;
    // A window beside the frame with the run's curves (where Qt Charts was built), its summary
    // and the results file; the next run's results replace it.
    void ShowResults(HWND owner, const TDisplayResults& results) override;
    // The window of the latest results, or null: for tests and screenshots.
    QWidget* ResultsWindow() const;

    // The frame's window, or null: for tests and screenshots.
    QMainWindow* FrameWindow(HWND frame) const;
    // The status-bar labels of the frame, in pane order.
    std::vector<QLabel*> PaneLabels(HWND frame) const;
    // The Qt name filters a file request becomes: "*.*" means every file, as on Windows.
    static std::vector<std::string> NameFilters(const TDisplayFileRequest& request);
    // The recent files, newest first, as kept in the user's settings (at most kRecentFiles).
    static QStringList RecentFiles();
    static constexpr int kRecentFiles = 8;
    // Opens the file through the frame's Open command, as a pick in the recent files or a
    // drop does: the command's dialog is not shown and takes this path.
    void OpenThroughCommand(HWND frame, const QString& path);

private:
    struct TFrame;
    TFrame& Frame(HWND frame);
    // The window that owns a box: the frame of the owner (the owner itself or its parent).
    QWidget* OwnerWidget(HWND owner) const;
    void Style(QWidget* dialog) const;
    // The answers of the form's editors, one per field, into the form.
    static void CollectAnswers(TDisplayForm& form, const std::vector<QWidget*>& editors);
    // A number field is checked as it is typed: what no number can begin with is not taken,
    // and a value its check refuses is marked at the field with the reason below it.
    static void CheckAsTyped(const TDisplayFormField& field, QLineEdit* edit, QFormLayout* fields);
    // A cancel asked for in the progress window: taken, or asked about.
    void AskToCancel();
    void ShowProgressText();

    void AddRecent(const QString& path);
    void RemoveRecent(const QString& path);
    void ShowRecent(TFrame& frame);
    void ShowTitle(TFrame& frame);

    std::unique_ptr<QApplication> m_pOwnedApp;
    // The path the next Open takes without its dialog: a recent file picked, a file dropped.
    QString m_pendingOpen;
    std::map<HWND, std::unique_ptr<TFrame>> m_frames;
    std::unique_ptr<QPalette> m_pDialogPalette;
    QObject* m_pWaker;
    // Closes the windows of ours that another program destroyed.
    std::unique_ptr<QAbstractNativeEventFilter> m_pWindowWatch;
    // Each window has one owner: the frame's window when it has a parent, else this display.
    // These only watch them, and are null once a window went with its owner.
    QPointer<QProgressDialog> m_pProgress;
    QPointer<QDialog> m_pResults;
    QPointer<QSplashScreen> m_pSplash;
    QPointer<QMessageBox> m_pCancelQuestion;
    // The run under way: the frame whose menu it holds back, when it began, whether the user
    // has cancelled it, and its progress text with the note below it.
    QPointer<QMainWindow> m_pProgressFrame;
    std::chrono::steady_clock::time_point m_progressStarted;
    bool m_bCancelAsked = false;
    std::string m_progressText;
    std::string m_progressNote;
};
