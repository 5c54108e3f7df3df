// A display for tests: records every box, pane text, repaint and dialog, and answers from
// queues that the test fills. Once its scripted events run out, WaitForEvents closes the frame
// (as the end of input would), so a message loop under test always ends.
#pragma once

#include "platform/display/TDisplay.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RecordingDisplay : public TDisplay {
public:
    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        UINT style;
    };

    // What happened, in order: "frame", "menu", "panes", "pane 0 <text>", "invalidate",
    // "box <caption>: <text>", "open", "splash", "about", "form", "choose", "beep", "destroy".
    std::vector<std::string> log;
    std::vector<std::string> progressNotes; // what NoteProgress was told, in order
    std::vector<Box> boxes;
    std::vector<HWND> invalidated;      // windows, in order
    std::vector<bool> invalidatedErase; // with their erase flags
    std::vector<TDisplayMenuPopup> menu;
    std::vector<TDisplayPane> panes;
    std::map<int, std::string> paneTexts;
    std::vector<TDisplayFileRequest> fileRequests;
    std::string title;
    HWND frame = nullptr;
    int nCmdShow = -1;
    int nSplashes = 0;
    int nAbouts = 0;
    int nBeeps = 0;
    COLORREF dialogBackground = 0;
    COLORREF dialogText = 0;
    bool frameDestroyed = false;

    // Answers, taken in order. Without one, a box answers OK (No for Yes/No), a file dialog
    // and a form are cancelled, and a choice is cancelled.
    std::deque<int> boxAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<std::function<bool(TDisplayForm&)>> formAnswers;
    std::deque<int> chooseAnswers;
    // Screen events: WaitForEvents runs the next one (a test posts a menu pick in it, say).
    std::deque<std::function<void()>> events;

    // The boxes' captions and texts, "caption: text", in order.
    std::vector<std::string> BoxTexts() const;

    void SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) override;
    void SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) override;
    void ShowFrame(HWND frame, const std::string& title, int nCmdShow) override;
    void DestroyFrame(HWND frame) override;
    void SetPaneText(HWND frame, int nIndex, const std::string& text) override;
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
    void ProcessPendingEvents() override {}
    void NoteProgress(const std::string& note) override;
    void Wake() override;
    void Beep(UINT uType) override;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bWoken = false;
    bool m_bClosePosted = false;
};
