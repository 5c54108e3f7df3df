// File > Open, Simulate > Execute and Simulate > Parameters.
#include "controlfile/TControlFile.h"
#include "platform/files/WholeFile.h"
#include "shell/EngineBinding.h"
#include "shell/Resources.h"
#include "shell/TSolverApp.h"
#include "shell/TSolverWindow.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

void TSolverWindow::OnFileOpen() {
    CFileDialog dialog(TRUE, ".acf", nullptr,
                       OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       AfxFindString(IDS_OPEN_FILTER));
    // The dialog opens where the current file is.
    if (m_szFileName[0] != '\0')
        dialog.m_request.initialFolder = FolderOf(m_szFileName);
    if (dialog.DoModal() != IDOK)
        return;
    const std::string path = dialog.GetPathName();
    if (path.size() >= sizeof m_szFileName) {
        // Cutting the path would name another file; the old name stays.
        char szText[512];
        std::snprintf(szText, sizeof szText, AfxFindString(IDS_PATH_TOO_LONG),
                      static_cast<int>(sizeof m_szFileName - 1), path.c_str());
        ShellBox(szText, MB_ICONSTOP | MB_OK);
        return;
    }
    std::memcpy(m_szFileName, path.c_str(), path.size() + 1);
}

void TSolverWindow::OnExecute() {
    TEngineCommand engine(m_hEngine);
    engine.BindTexts();
    auto pfnSubmitBatch = engine.Bind<SUBMITBATCH_PROC>(SUBMITBATCH_NAME);
    auto pfnRegister = engine.Bind<REGISTERKV_PROC>(REGISTERKV_NAME);
    auto pfnSubmitAnalysis = engine.Bind<SUBMITANALYSIS_PROC>(SUBMITANALYSIS_NAME);
    auto pfnTerminate = engine.Bind<TERMINATEKV_PROC>(TERMINATEKV_NAME);
    auto pfnGetRunParams = engine.Bind<KVGETRUNPARAMS_PROC>(KVGETRUNPARAMS_NAME);
    auto pfnCanSolverRun = engine.Bind<CANSOLVERRUN_PROC>(CANSOLVERRUN_NAME);
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    if (m_szFileName[0] == '\0') {
        EngineBox(engine, MSG_NO_FILE, MSG_NO_FILE_EXECUTE, MSG_EXECUTE_CAPTION,
                  MB_ICONSTOP | MB_OK);
        return;
    }
    if (pfnCanSolverRun(m_hWnd) == 0)
        return;

    int32_t nInteractive = 1;
    int32_t nBatch1 = 0;
    int32_t nBatch2 = 0;
    if (pfnGetRunParams(m_hWnd, &nInteractive, &nBatch1, &nBatch2) == 0) {
        m_bAnalysisSubmitted = FALSE;
        return;
    }
    if (nInteractive == 0)
        pfnSubmitBatch(nBatch1, nBatch2, m_szFileName, m_hWnd);
    else
        RunInteractively(pfnRegister, pfnSubmitAnalysis, pfnTerminate);
}

void TSolverWindow::RunInteractively(REGISTERKV_PROC pfnRegister,
                                     SUBMITANALYSIS_PROC pfnSubmitAnalysis,
                                     TERMINATEKV_PROC pfnTerminate) {
    m_nRunHandle = pfnRegister(m_hWnd, 0, 0, 0);
    if (m_nRunHandle < 0)
        return;
    ShowRunState(kRunStateSubmitted);
    // The engine's word on the run decides nothing here; it is kept for the exit status.
    theApp.NoteRunOutcome(pfnSubmitAnalysis(m_nRunHandle, m_szFileName));
    m_bAnalysisSubmitted = TRUE;
    pfnTerminate(m_nRunHandle);
    m_nRunHandle = -1;
    ShowRunState(kRunStateFinished);
}

void TSolverWindow::ShowRunState(int nRunState) {
    m_nRunState = nRunState;
    // The run itself keeps the message loop away: the panes are brought up to date and the
    // status bar repainted now, so that every display shows the state before the run begins.
    OnIdleUpdateCmdUI();
    if (m_pStatusBar != nullptr) {
        m_pStatusBar->Invalidate(TRUE);
        m_pStatusBar->UpdateWindow();
    }
}

void TSolverWindow::OnParameters() {
    TEngineCommand engine(m_hEngine);
    engine.BindTexts();
    // The edit calls the settings dialog itself; a missing one is said here, before anything
    // starts.
    engine.Bind<KVSPECIFYSIM_PROC>(KVSPECIFYSIM_NAME);
    if (!engine.Complete()) {
        ReportUnavailableEngine(engine);
        return;
    }
    if (m_szFileName[0] == '\0') {
        EngineBox(engine, MSG_NO_FILE, MSG_NO_FILE_PARAMETERS, MSG_PARAMETERS_CAPTION,
                  MB_ICONSTOP | MB_OK);
        return;
    }

    int nRunAfter = 0;

    auto pControlFile = std::make_unique<TControlFile>(m_szFileName, m_hEngine);
    pControlFile->EditParameters(m_hWnd, &nRunAfter);
    const int nWriteError = pControlFile->m_nWriteError;
    const bool bDamaged = pControlFile->m_bWriteDamaged != 0;
    const std::string reason = pControlFile->WriteErrorText();
    const int nRefusal = pControlFile->m_nRefusal;
    const std::string outOfRange =
        pControlFile->m_pszOutOfRange != nullptr ? pControlFile->m_pszOutOfRange : "";
    const std::string readReason = pControlFile->ReadErrorText();
    // Its work is done: it is gone before any box is shown or a run begins.
    pControlFile.reset();

    if (nRefusal != TControlFile::kNotRefused) {
        char szText[512];
        if (nRefusal == TControlFile::kUnreadable)
            std::snprintf(szText, sizeof szText, AfxFindString(IDS_READ_FAILED), m_szFileName,
                          readReason.c_str());
        else if (nRefusal == TControlFile::kValueOutOfRange)
            std::snprintf(szText, sizeof szText, AfxFindString(IDS_VALUE_OUT_OF_RANGE),
                          m_szFileName, outOfRange.c_str(), INT_MAX);
        else
            std::snprintf(szText, sizeof szText, AfxFindString(IDS_TITLE_TOO_LONG), m_szFileName,
                          TControlFile::kReadLineChars);
        ShellBox(szText, MB_ICONSTOP | MB_OK);
        return;
    }
    if (nWriteError != 0) {
        char szText[512];
        std::snprintf(szText, sizeof szText,
                      AfxFindString(bDamaged ? IDS_WRITE_DAMAGED : IDS_WRITE_FAILED), m_szFileName,
                      reason.c_str());
        ShellBox(szText, MB_ICONSTOP | MB_OK);
    }
    if (nRunAfter != 0)
        OnExecute();
}
