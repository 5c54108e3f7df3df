// The display on the real Windows API (the Windows build): the frame's menu is a real menu,
// its panes the common status control, the file dialog the common open dialog, and the
// engine's splash, About box, settings form and run-mode choice real dialogs. Message boxes
// are MessageBoxA itself, and the system's own message loop drives everything, so the waits of
// the seam have nothing to do here.
#pragma once

#include "platform/display/TDisplay.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class Win32Display : public TDisplay {
public:
    Win32Display();
    ~Win32Display() override;

    void SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) override;
    void SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) override;
    void ShowFrame(HWND, const std::string&, int) override {}
    void DestroyFrame(HWND frame) override;
    void SetPaneText(HWND frame, int nIndex, const std::string& text) override;
    // The frame's title names the file ("model.acf — title"), and an existing file goes to
    // the top of the recent files.
    void SetFrameFile(HWND frame, const std::string& path) override;
    void Invalidate(HWND, bool) override {}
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
    void ProcessPendingEvents() override {}
    void Wake() override {}
    void Beep(UINT uType) override;
    // A modeless dialog with the run's progress and Cancel, and one with its results' summary.
    void BeginProgress(HWND owner, const std::string& title) override;
    bool UpdateProgress(const std::string& text, double fraction) override;
    void EndProgress() override;
    void NoteProgress(const std::string& note) override;
    void ShowResults(HWND owner, const TDisplayResults& results) override;
    // The frame's client area is its message pane: a read-only multi-line edit control between
    // the menu and the status bar, the newest line shown, the oldest dropped past a bound.
    void AppendMessageLine(HWND frame, const std::string& line,
                           const std::string& link = std::string()) override;
    // The message pane's edit control of a frame, or null.
    HWND MessagePane(HWND frame) const;

    // The filter of the common dialog: "description\0patterns\0...\0\0".
    static std::string FilterText(const TDisplayFileRequest& request);
    // The status control's right edges for a frame's client width: fixed panes at their width
    // (plus the control's borders), a stretching pane taking what the others leave.
    static std::vector<int> PaneEdges(const std::vector<TDisplayPane>& panes, int nClientWidth);
    // The labels with a mnemonic each where one is free: the first letter of a label that no
    // label before it took ("&END (end time)"); a label with a marker already keeps it.
    static std::vector<std::string> WithMnemonics(const std::vector<std::string>& labels);
    // A key in the accelerator table's portable names ("Ctrl+O", "F5", "Shift+F1") as the
    // virtual key and FCONTROL/FSHIFT/FALT modifiers; false for a name it does not know.
    struct TKey {
        WORD vk;
        BYTE modifiers;
    };
    static bool ParseKey(const std::string& name, TKey& key);
    // The recent files, newest first (at most kRecentFiles), kept in kvsolve.ini in the user's
    // application data folder (%APPDATA%\Kinovo), and that file's path.
    static constexpr int kRecentFiles = 8;
    static std::string SettingsFile();
    static std::vector<std::string> RecentFiles();
    static void SetRecentFiles(const std::vector<std::string>& files);

    struct TFrame {
        HWND hStatus = nullptr;
        std::vector<TDisplayPane> panes;
        // The usual keys of the frame's commands, the File menu's recent files beneath Open,
        // and the title as the program gave it, before the file was named in it.
        std::vector<std::pair<TKey, UINT>> keys;
        HMENU hRecent = nullptr;
        UINT nOpenCommand = 0;
        std::string file;
        std::wstring title;
        bool bTitle = false;
        HWND hMessages = nullptr; // the message pane
    };

private:
    TFrame& Frame(HWND frame);
    void LayOut(HWND frame);
    // The message pane: made with the frame's status bar, and fitted between the menu and it.
    void EnsureMessagePane(HWND frame);
    void LayOutMessagePane(HWND frame);
    // Its background, when it asks (a read-only edit asks as a static control does), or null.
    static HBRUSH MessagePaneBrush(HWND frame, HWND control, HDC dc);
    static bool IsMessagePane(HWND frame, HWND control);
    static LRESULT CALLBACK FrameSubclass(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR uId, DWORD_PTR dwData);
    // The frame's keys, the recent files and their menu.
    static LRESULT CALLBACK KeyHook(int nCode, WPARAM wParam, LPARAM lParam);
    bool TranslateKey(const MSG& msg);
    bool OnRecentCommand(HWND frame, UINT nId);
    void AddRecent(const std::string& path);
    void RemoveRecent(const std::string& path);
    void ShowRecent(TFrame& frame);

    std::map<HWND, TFrame> m_frames;
    COLORREF m_background = 0;
    COLORREF m_text = 0;
    bool m_bColours = false;
    void* m_pProgress = nullptr; // the progress dialog while a run goes on
    HWND m_hResults = nullptr;   // the results window of the latest run, while it is open
    HHOOK m_hKeyHook = nullptr;
    // The path the next Open takes without its dialog: a recent file picked.
    std::string m_pendingOpen;
};
