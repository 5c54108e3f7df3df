// The Batch menu and Help > About.
#include "shell/EngineBinding.h"
#include "shell/Resources.h"
#include "shell/TSolverWindow.h"

void TSolverWindow::OnAbout() {
    TEngineCommand engine(m_hEngine);
    auto pfnAbout = engine.Bind<SOLDISPLAYABOUTBOX_PROC>(SOLDISPLAYABOUTBOX_NAME);
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    pfnAbout(m_hWnd);
}

void TSolverWindow::OnBatchStatus() {
    TEngineCommand engine(m_hEngine);
    auto pfnBatchStatus = engine.Bind<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    engine.BindTexts();
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    char szCaption[256];
    engine.Text(MSG_BATCH_STATUS_CAPTION, szCaption, sizeof szCaption, 255);
    int nText = MSG_BATCH_NOT_RUNNING;
    if (HWND hBatch = pfnBatchStatus())
        nText = ::SendMessageA(hBatch, WM_BATCH_BUSY, 0, 0) != 0 ? MSG_BATCH_BUSY : MSG_BATCH_IDLE;
    EngineBox(engine, nText, szCaption, MB_ICONINFORMATION | MB_OK);
}

void TSolverWindow::OnBatchStart() {
    TEngineCommand engine(m_hEngine);
    engine.BindTexts();
    auto pfnBatchStatus = engine.Bind<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    auto pfnBatchStart = engine.Bind<BATCHSTART_PROC>(BATCHSTART_NAME);
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    if (pfnBatchStatus() != nullptr) {
        EngineBox(engine, MSG_BATCH_ALREADY_RUNNING, 0, MSG_BATCH_START_CAPTION,
                  MB_ICONINFORMATION | MB_OK);
        return;
    }
    if (pfnBatchStart(m_hWnd) == 0)
        return;
    EngineBox(engine, MSG_BATCH_STARTED, 0, MSG_BATCH_START_CAPTION, MB_ICONINFORMATION | MB_OK);
}

void TSolverWindow::OnBatchStop() {
    TEngineCommand engine(m_hEngine);
    engine.BindTexts();
    auto pfnBatchStatus = engine.Bind<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    char szCaption[256];
    engine.Text(MSG_BATCH_STOP_CAPTION, szCaption, sizeof szCaption, 255);
    HWND hBatch = pfnBatchStatus();
    if (hBatch == nullptr) {
        EngineBox(engine, MSG_BATCH_NOT_RUNNING, szCaption, MB_ICONINFORMATION | MB_OK);
        return;
    }
    const int nText = ::SendMessageA(hBatch, WM_BATCH_BUSY, 0, 0) != 0
                          ? MSG_BATCH_STOP_AFTER_CURRENT
                          : MSG_BATCH_STOPPED;
    ::SendMessageA(hBatch, WM_BATCH_STOP, 0, 0);
    EngineBox(engine, nText, szCaption, MB_ICONINFORMATION | MB_OK);
}

void TSolverWindow::OnBatchAbort() {
    TEngineCommand engine(m_hEngine);
    engine.BindTexts();
    auto pfnBatchStatus = engine.Bind<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    HWND hBatch = pfnBatchStatus();
    if (hBatch == nullptr || ::SendMessageA(hBatch, WM_BATCH_BUSY, 0, 0) == 0)
        return;
    // Dropping the queue cannot be undone: the box defaults to No.
    if (EngineBox(engine, MSG_BATCH_ABORT_QUESTION, 0, MSG_BATCH_ABORT_CAPTION,
                  MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES)
        ::PostMessageA(hBatch, WM_BATCH_ABORT, 0, 0);
}
