#include "tests/support/RecordingDisplay.h"

#include "platform/win32/Win32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

std::vector<std::string> RecordingDisplay::BoxTexts() const {
    std::vector<std::string> texts;
    for (const Box& box : boxes)
        texts.push_back(box.caption + ": " + box.text);
    return texts;
}

void RecordingDisplay::SetFrameMenu(HWND, const std::vector<TDisplayMenuPopup>& m) {
    menu = m;
    log.push_back("menu");
}

void RecordingDisplay::SetStatusPanes(HWND, const std::vector<TDisplayPane>& p) {
    panes = p;
    log.push_back("panes");
}

void RecordingDisplay::ShowFrame(HWND f, const std::string& t, int show) {
    frame = f;
    title = t;
    nCmdShow = show;
    log.push_back("frame");
}

void RecordingDisplay::DestroyFrame(HWND f) {
    if (f == frame)
        frameDestroyed = true;
    log.push_back("destroy");
}

void RecordingDisplay::SetPaneText(HWND, int nIndex, const std::string& text) {
    paneTexts[nIndex] = text;
    log.push_back("pane " + std::to_string(nIndex) + " " + text);
}

void RecordingDisplay::Invalidate(HWND window, bool bErase) {
    invalidated.push_back(window);
    invalidatedErase.push_back(bErase);
    log.push_back("invalidate");
}

int RecordingDisplay::ShowMessageBox(HWND owner, const std::string& text,
                                     const std::string& caption, UINT uType) {
    boxes.push_back(Box{owner, text, caption, uType});
    log.push_back("box " + caption + ": " + text);
    if (!boxAnswers.empty()) {
        int answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    return (uType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

bool RecordingDisplay::OpenFile(HWND, const TDisplayFileRequest& request, std::string& path) {
    fileRequests.push_back(request);
    log.push_back("open");
    if (fileAnswers.empty())
        return false;
    std::optional<std::string> answer = fileAnswers.front();
    fileAnswers.pop_front();
    if (!answer)
        return false;
    path = *answer;
    return true;
}

void RecordingDisplay::Splash(HWND, const std::string&, const std::string&) {
    ++nSplashes;
    log.push_back("splash");
}

void RecordingDisplay::About(HWND, const std::string&, const std::string&) {
    ++nAbouts;
    log.push_back("about");
}

bool RecordingDisplay::EditForm(HWND, TDisplayForm& form) {
    log.push_back("form");
    if (formAnswers.empty())
        return false;
    auto answer = formAnswers.front();
    formAnswers.pop_front();
    return answer(form);
}

int RecordingDisplay::Choose(HWND, const std::string&, const std::string&,
                             const std::vector<std::string>&) {
    log.push_back("choose");
    if (chooseAnswers.empty())
        return -1;
    int answer = chooseAnswers.front();
    chooseAnswers.pop_front();
    return answer;
}

void RecordingDisplay::SetDialogColors(COLORREF background, COLORREF text) {
    dialogBackground = background;
    dialogText = text;
}

void RecordingDisplay::WaitForEvents() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bWoken) {
            m_bWoken = false;
            return;
        }
    }
    if (!events.empty()) {
        auto event = events.front();
        events.pop_front();
        event();
        return;
    }
    if (!m_bClosePosted && frame != nullptr && IsWindow(frame)) {
        m_bClosePosted = true;
        PostMessageA(frame, WM_CLOSE, 0, 0);
        return;
    }
    // Nothing scripted is left: only another thread can still wake the loop.
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_wake.wait_for(guard, std::chrono::seconds(20), [this] { return m_bWoken; })) {
        std::fprintf(stderr, "RecordingDisplay: the message loop waited 20 s for nothing\n");
        std::abort();
    }
    m_bWoken = false;
}

void RecordingDisplay::Wake() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bWoken = true;
    m_wake.notify_all();
}

void RecordingDisplay::Beep(UINT) {
    ++nBeeps;
    log.push_back("beep");
}

void RecordingDisplay::NoteProgress(const std::string& note) {
    progressNotes.push_back(note);
    log.push_back("progress note: " + note);
}
