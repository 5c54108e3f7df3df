// File > Open, Simulate > Execute and Simulate > Parameters.
#include "controlfile/TControlFile.h"
#include "shell/EngineBinding.h"
#include "shell/Resources.h"
#include "shell/TSolverWindow.h"

#include <cstdio>
#include <cstring>
#include <string>

void TSolverWindow::OnFileOpen() {
    CFileDialog dialog(TRUE, ".acf", nullptr,
                       OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       AfxFindString(IDS_OPEN_FILTER));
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
    auto pfnGetString = EngineEntry<GETSTRING_PROC>(GETSTRING_NAME);
    auto pfnSubmitBatch = EngineEntry<SUBMITBATCH_PROC>(SUBMITBATCH_NAME);
    auto pfnRegister = EngineEntry<REGISTERKV_PROC>(REGISTERKV_NAME);
    auto pfnSubmitAnalysis = EngineEntry<SUBMITANALYSIS_PROC>(SUBMITANALYSIS_NAME);
    auto pfnTerminate = EngineEntry<TERMINATEKV_PROC>(TERMINATEKV_NAME);
    auto pfnGetRunParams = EngineEntry<KVGETRUNPARAMS_PROC>(KVGETRUNPARAMS_NAME);
    auto pfnCanSolverRun = EngineEntry<CANSOLVERRUN_PROC>(CANSOLVERRUN_NAME);
    if (!EngineReady({{GETSTRING_NAME, pfnGetString != nullptr},
                      {SUBMITBATCH_NAME, pfnSubmitBatch != nullptr},
                      {REGISTERKV_NAME, pfnRegister != nullptr},
                      {SUBMITANALYSIS_NAME, pfnSubmitAnalysis != nullptr},
                      {TERMINATEKV_NAME, pfnTerminate != nullptr},
                      {KVGETRUNPARAMS_NAME, pfnGetRunParams != nullptr},
                      {CANSOLVERRUN_NAME, pfnCanSolverRun != nullptr}}))
        return;

    if (m_szFileName[0] == '\0') {
        EngineBox(MSG_NO_FILE, MSG_NO_FILE_EXECUTE, MSG_EXECUTE_CAPTION, MB_ICONSTOP | MB_OK);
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
    if (nInteractive == 0) {
        pfnSubmitBatch(nBatch1, nBatch2, m_szFileName, m_hWnd);
        return;
    }

    m_nRunHandle = pfnRegister(m_hWnd, 0, 0, 0);
    if (m_nRunHandle < 0)
        return;
    m_nRunState = 1;
    if (m_pStatusBar != nullptr)
        m_pStatusBar->Invalidate(TRUE);
    pfnSubmitAnalysis(m_nRunHandle, m_szFileName);
    m_bAnalysisSubmitted = TRUE;
    pfnTerminate(m_nRunHandle);
    m_nRunHandle = -1;
    m_nRunState = 2;
    if (m_pStatusBar != nullptr)
        m_pStatusBar->Invalidate(TRUE);
}

void TSolverWindow::OnParameters() {
    int nRunAfter = 0;
    auto pfnGetString = EngineEntry<GETSTRING_PROC>(GETSTRING_NAME);
    // The edit calls the settings dialog; a missing one is said here, before anything starts.
    const bool bHasDialog = EngineEntry<KVSPECIFYSIM_PROC>(KVSPECIFYSIM_NAME) != nullptr;
    if (!EngineReady({{GETSTRING_NAME, pfnGetString != nullptr}, {KVSPECIFYSIM_NAME, bHasDialog}}))
        return;

    if (m_szFileName[0] == '\0') {
        EngineBox(MSG_NO_FILE, MSG_NO_FILE_PARAMETERS, MSG_PARAMETERS_CAPTION, MB_ICONSTOP | MB_OK);
        return;
    }

    auto* pControlFile = new TControlFile(m_szFileName, m_hEngine);
    pControlFile->EditParameters(m_hWnd, &nRunAfter);
    const int nWriteError = pControlFile->m_nWriteError;
    const std::string reason = pControlFile->WriteErrorText();
    delete pControlFile;

    if (nWriteError != 0) {
        char szText[512];
        std::snprintf(szText, sizeof szText, AfxFindString(IDS_WRITE_FAILED), m_szFileName,
                      reason.c_str());
        ShellBox(szText, MB_ICONSTOP | MB_OK);
    }
    if (nRunAfter != 0)
        OnExecute();
}
