// The application object of kvsolve: refuses a second instance, creates and shows the frame.
#pragma once

#include "platform/mfc/AfxWin.h"

class TSolverApp : public CWinApp {
public:
    TSolverApp();
    ~TSolverApp() override;

    // TRUE once the frame is shown; FALSE ends the program (another instance is running, or
    // the frame could not be created).
    BOOL InitInstance() override;
    // The program's exit status: 0 when it started and every interactive run it started
    // finished, kRunNotFinished when one failed or was cancelled, kNotStarted when it refused to
    // start. A script that drives kvsolve learns the outcome from it.
    int ExitInstance() override;

    // Called once an interactive run has returned, with the engine's word on it (nonzero:
    // finished).
    void NoteRunOutcome(int nFinished);

    static constexpr int kNotStarted = 1;
    static constexpr int kRunNotFinished = 2;

private:
    int m_nExitCode = 0;
};

// The program's one application object.
extern TSolverApp theApp;
