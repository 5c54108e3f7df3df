// The process's display: the holder and the quiet display that stands in until the program
// sets its own.
#include "platform/display/TDisplay.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// The display shown when the program has set none.
class QuietDisplay : public TDisplay {
public:
    void SetFrameMenu(HWND, const std::vector<TDisplayMenuPopup>&) override {}
    void SetStatusPanes(HWND, const std::vector<TDisplayPane>&) override {}
    void ShowFrame(HWND, const std::string&, int) override {}
    void DestroyFrame(HWND) override {}
    void SetPaneText(HWND, int, const std::string&) override {}
    void Invalidate(HWND, bool) override {}
    int ShowMessageBox(HWND, const std::string&, const std::string&, UINT uType) override {
        switch (uType & MB_TYPEMASK) {
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
        }
    }
    bool OpenFile(HWND, const TDisplayFileRequest&, std::string&) override { return false; }
    void Splash(HWND, const std::string&, const std::string&) override {}
    void About(HWND, const std::string&, const std::string&) override {}
    bool EditForm(HWND, TDisplayForm&) override { return false; }
    int Choose(HWND, const std::string&, const std::string&,
               const std::vector<std::string>&) override {
        return -1;
    }
    void SetDialogColors(COLORREF, COLORREF) override {}
    void WaitForEvents() override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return m_bWoken; });
        m_bWoken = false;
    }
    void ProcessPendingEvents() override {}
    void Wake() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bWoken = true;
        m_wake.notify_all();
    }
    // Without a screen a beep is the terminal's bell, when standard error is a terminal.
    void Beep(UINT) override {
#if !defined(_WIN32)
        if (isatty(STDERR_FILENO)) {
            ssize_t written = write(STDERR_FILENO, "\a", 1);
            (void)written;
        }
#endif
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bWoken = false;
};

QuietDisplay& Quiet() {
    static QuietDisplay* s_pQuiet = new QuietDisplay();
    return *s_pQuiet;
}

std::atomic<TDisplay*> s_pDisplay{nullptr};

} // namespace

KVDISPLAY_API TDisplay* KvGetDisplay(void) {
    TDisplay* display = s_pDisplay.load();
    return display != nullptr ? display : &Quiet();
}

KVDISPLAY_API void KvSetDisplay(TDisplay* pDisplay) {
    s_pDisplay.store(pDisplay);
}
