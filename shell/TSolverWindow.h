// The main frame of kvsolve: title, menu, a two-pane status bar, the binding to the solver
// engine library, and the state the menu commands share.
#pragma once

#include "platform/mfc/AfxWin.h"
#include "shell/EngineBinding.h"

#include <string>

class TSolverWindow : public CFrameWnd {
    DECLARE_DYNCREATE(TSolverWindow)
public:
    // Loads the engine library chosen by the platform's version word; a failure leaves
    // m_hEngine null and is reported by the first command that needs the engine.
    TSolverWindow();
    // Frees the engine library.
    ~TSolverWindow() override;

    // Registers the frame's class: double clicks, the arrow cursor, the window background and
    // icon 1.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // Runs one command at a time: a command picked while another is in progress is refused
    // with a word, as a modal dialog would refuse it, and a close is held until it is done.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;

    // The values of m_nRunState; the run-state pane shows message 28002 + the state.
    static constexpr int kRunStateNone = 0;      // no interactive run yet
    static constexpr int kRunStateSubmitted = 1; // an interactive run is under way
    static constexpr int kRunStateFinished = 2;  // the latest interactive run has returned

    CStatusBar* m_pStatusBar;
    char m_szFileName[128]; // the current control file; empty: none chosen
    int m_nRunState;        // one of the kRunState values
    int m_nRunHandle;       // REGISTERKV's handle during an interactive run, then -1
    BOOL m_bSplashShown;
    BOOL m_bAnalysisSubmitted; // closing then waits for the engine
    HMODULE m_hEngine;

    // TRUE once a close has begun.
    BOOL IsClosing() const;

    // The commands of menu 20800.
    void OnFileOpen();
    void OnExecute();
    void OnParameters();
    void OnAbout();
    void OnBatchStatus();
    void OnBatchStart();
    void OnBatchStop();
    void OnBatchAbort();
    void OnUpdateFilePane(CCmdUI* pCmdUI);
    void OnUpdateRunStatePane(CCmdUI* pCmdUI);

    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnClose();
    void OnPaint();

protected:
    DECLARE_MESSAGE_MAP()

private:
    // TRUE once a close has begun; a second close during its wait is ignored.
    BOOL m_bClosing;
    // Commands under way: an engine that keeps the window alive during its call dispatches
    // messages, and a command or a close then arrives inside the one in progress.
    int m_nCommandDepth;
    // TRUE when a close arrived during a command; it is carried out once the command is done.
    BOOL m_bCloseHeld;

    // Shows the shell's one box for a command the engine cannot serve: it names the library
    // when it is not loaded, otherwise the command's first missing entry.
    void ReportUnavailableEngine(const TEngineCommand& engine);

public:
    // The text of a missing engine library (IDS_NO_ENGINE, IDS_NO_ENGINE_AT_START): the library
    // (and, where the platform layer maps it, the file it looked for) and the program's folder.
    static std::string MissingEngineText(UINT nFormat);

private:
    // A box of the engine's texts: text (followed directly by the second text, if any) and
    // caption, each fetched with size 255.
    int EngineBox(const TEngineCommand& engine, int nText, int nMoreText, int nCaption, UINT nType);
    // A box of the engine's text under a caption fetched before.
    int EngineBox(const TEngineCommand& engine, int nText, const char* pszCaption, UINT nType);
    // One of the shell's own boxes.
    int ShellBox(const char* pszText, UINT nType);
    // Simulate > Execute, once the run is asked for interactively: registers the run, shows it
    // submitted, runs it to its end and shows it ended.
    void RunInteractively(REGISTERKV_PROC pfnRegister, SUBMITANALYSIS_PROC pfnSubmitAnalysis,
                          TERMINATEKV_PROC pfnTerminate);
    void ShowRunState(int nRunState);
};
