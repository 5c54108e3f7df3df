// The Batch menu and Help > About.
#include "shell/EngineBinding.h"
#include "shell/Resources.h"
#include "shell/TSolverWindow.h"

void TSolverWindow::OnAbout() {
    auto pfnAbout = EngineEntry<SOLDISPLAYABOUTBOX_PROC>(SOLDISPLAYABOUTBOX_NAME);
    if (!EngineReady({{SOLDISPLAYABOUTBOX_NAME, pfnAbout != nullptr}}))
        return;
    pfnAbout(m_hWnd);
}

void TSolverWindow::OnBatchStatus() {
    auto pfnBatchStatus = EngineEntry<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    auto pfnGetString = EngineEntry<GETSTRING_PROC>(GETSTRING_NAME);
    if (!EngineReady({{BATCHSTATUS_NAME, pfnBatchStatus != nullptr},
                      {GETSTRING_NAME, pfnGetString != nullptr}}))
        return;
    int nText = MSG_BATCH_NOT_RUNNING;
    if (HWND hBatch = pfnBatchStatus())
        nText = SendMessageA(hBatch, WM_BATCH_BUSY, 0, 0) != 0 ? MSG_BATCH_BUSY : MSG_BATCH_IDLE;
    EngineBox(nText, 0, MSG_BATCH_STATUS_CAPTION, MB_ICONINFORMATION | MB_OK);
}

void TSolverWindow::OnBatchStart() {
    auto pfnGetString = EngineEntry<GETSTRING_PROC>(GETSTRING_NAME);
    auto pfnBatchStatus = EngineEntry<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    auto pfnBatchStart = EngineEntry<BATCHSTART_PROC>(BATCHSTART_NAME);
    if (!EngineReady({{GETSTRING_NAME, pfnGetString != nullptr},
                      {BATCHSTATUS_NAME, pfnBatchStatus != nullptr},
                      {BATCHSTART_NAME, pfnBatchStart != nullptr}}))
        return;
    if (pfnBatchStatus() != nullptr) {
        EngineBox(MSG_BATCH_ALREADY_RUNNING, 0, MSG_BATCH_START_CAPTION,
                  MB_ICONINFORMATION | MB_OK);
        return;
    }
    if (pfnBatchStart(m_hWnd) == 0)
        return;
    EngineBox(MSG_BATCH_STARTED, 0, MSG_BATCH_START_CAPTION, MB_ICONINFORMATION | MB_OK);
}

void TSolverWindow::OnBatchStop() {
    auto pfnGetString = EngineEntry<GETSTRING_PROC>(GETSTRING_NAME);
    auto pfnBatchStatus = EngineEntry<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    if (!EngineReady({{GETSTRING_NAME, pfnGetString != nullptr},
                      {BATCHSTATUS_NAME, pfnBatchStatus != nullptr}}))
        return;
    HWND hBatch = pfnBatchStatus();
    if (hBatch == nullptr) {
        EngineBox(MSG_BATCH_NOT_RUNNING, 0, MSG_BATCH_STOP_CAPTION, MB_ICONINFORMATION | MB_OK);
        return;
    }
    const int nText = SendMessageA(hBatch, WM_BATCH_BUSY, 0, 0) != 0 ? MSG_BATCH_STOP_AFTER_CURRENT
                                                                     : MSG_BATCH_STOPPED;
    SendMessageA(hBatch, WM_BATCH_STOP, 0, 0);
    EngineBox(nText, 0, MSG_BATCH_STOP_CAPTION, MB_ICONINFORMATION | MB_OK);
}

void TSolverWindow::OnBatchAbort() {
    auto pfnGetString = EngineEntry<GETSTRING_PROC>(GETSTRING_NAME);
    auto pfnBatchStatus = EngineEntry<BATCHSTATUS_PROC>(BATCHSTATUS_NAME);
    if (!EngineReady({{GETSTRING_NAME, pfnGetString != nullptr},
                      {BATCHSTATUS_NAME, pfnBatchStatus != nullptr}}))
        return;
    HWND hBatch = pfnBatchStatus();
    if (hBatch == nullptr)
        return;
    if (SendMessageA(hBatch, WM_BATCH_BUSY, 0, 0) == 0)
        return;
    if (EngineBox(MSG_BATCH_ABORT_QUESTION, 0, MSG_BATCH_ABORT_CAPTION,
                  MB_ICONQUESTION | MB_YESNO) == IDYES)
        PostMessageA(hBatch, WM_BATCH_ABORT, 0, 0);
}
