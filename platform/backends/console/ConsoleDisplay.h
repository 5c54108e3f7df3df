// The terminal display: the frame as text on standard output, picks and answers read from
// standard input. It works from a pipe as well as from a terminal, and the end of input closes
// the frame (WM_CLOSE), so the close-time wait still runs.
#pragma once

#include "platform/display/TDisplay.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

class ConsoleDisplay : public TDisplay {
public:
    // Reads from the descriptor and writes to the stream; neither is owned.
    explicit ConsoleDisplay(int nInput = 0, std::FILE* pOutput = stdout);
    ~ConsoleDisplay() override;

    void SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) override;
    void SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) override;
    void ShowFrame(HWND frame, const std::string& title, int nCmdShow) override;
    void DestroyFrame(HWND frame) override;
    void SetPaneText(HWND frame, int nIndex, const std::string& text) override;
    // A repaint of the frame or its status bar prints the panes when they have changed.
    void Invalidate(HWND, bool) override { PrintStatusIfChanged(); }
    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                       UINT uType) override;
    bool OpenFile(HWND owner, const TDisplayFileRequest& request, std::string& path) override;
    void Splash(HWND owner, const std::string& title, const std::string& text) override;
    void About(HWND owner, const std::string& title, const std::string& text) override;
    bool EditForm(HWND owner, TDisplayForm& form) override;
    int Choose(HWND owner, const std::string& title, const std::string& text,
               const std::vector<std::string>& choices) override;
    void SetDialogColors(COLORREF, COLORREF) override {}
    void WaitForEvents() override;
    void ProcessPendingEvents() override;
    void Wake() override;
    void Beep(UINT uType) override;
    // The progress of a run on one line, written over in a terminal; Ctrl-C cancels the run.
    void BeginProgress(HWND owner, const std::string& title) override;
    bool UpdateProgress(const std::string& text, double fraction) override;
    void EndProgress() override;
    // The summary of a run's results and where they are.
    void ShowResults(HWND owner, const TDisplayResults& results) override;

    // A menu item's text without its mnemonic markers ("E&xit" -> "Exit", "&&" -> "&").
    static std::string WithoutMnemonics(const std::string& text);

private:
    struct TItem {
        UINT nId;
        std::string label; // "Popup > Item"
    };

    // Reads what input is there (waiting when asked) into the buffer; false at its end.
    bool FillBuffer(bool bWait);
    // The next whole line, waiting for it; false at the end of input (a last partial line
    // still counts as a line).
    bool ReadLine(std::string& line);
    // A whole line from the buffer, or at the end of input what is left of the last one.
    bool PopLine(std::string& line);
    // A whole line already buffered or readable without waiting.
    bool TakeLineNow(std::string& line);
    // Asks with the prompt until the answer is one of the accepted ones; false at the end of
    // input.
    bool Ask(const std::string& prompt, std::string& answer);
    // Asks each field of the form, then OK or Cancel (bAccepted); false at the end of input.
    bool AskForm(TDisplayForm& form, bool& bAccepted);
    void HandlePick(const std::string& line);
    // After a Ctrl-C: the frame is asked to close, once.
    void CloseOnInterrupt();
    // Asks the frame to close, saying why, unless a close was asked for already.
    void CloseOnce(const char* pszWhy);
    void EndOfInput();
    void PrintMenu();
    void PrintStatusIfChanged();
    void Print(const std::string& text);

    int m_nInput;
    std::FILE* m_pOutput;
    std::string m_buffer;
    bool m_bEof = false;
    bool m_bPrompted = false;
    bool m_bClosePosted = false;
    int m_wakePipe[2] = {-1, -1};
    bool m_bProgress = false;
    bool m_bProgressShown = false;
    std::string m_progressTitle;
    struct sigaction m_previousInterrupt {};

    HWND m_hFrame = nullptr;
    std::string m_title;
    std::vector<TItem> m_items;
    std::vector<std::string> m_panes;
    std::string m_shownStatus;
};
