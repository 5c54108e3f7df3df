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
};

// The program's one application object.
extern TSolverApp theApp;
