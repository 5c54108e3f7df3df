#include "shell/TSolverApp.h"

#include "shell/Resources.h"
#include "shell/TSolverWindow.h"

#include <cstring>
#include <string>

TSolverApp theApp;

namespace {
// The name a running instance holds for as long as it runs.
const char s_szInstanceName[] = "Kinovo Interactive Solver";
HANDLE s_hInstanceMutex = nullptr;
} // namespace

TSolverApp::TSolverApp() : CWinApp(nullptr) {}

TSolverApp::~TSolverApp() {
    if (s_hInstanceMutex != nullptr)
        CloseHandle(s_hInstanceMutex);
    s_hInstanceMutex = nullptr;
}

BOOL TSolverApp::InitInstance() {
    RegisterSolverResources();

    if (s_hInstanceMutex != nullptr)
        CloseHandle(s_hInstanceMutex);
    s_hInstanceMutex = CreateMutexA(nullptr, FALSE, s_szInstanceName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ::MessageBoxA(nullptr, AfxFindString(IDS_ALREADY_ACTIVE),
                      AfxFindString(IDS_ALREADY_ACTIVE_CAPTION), MB_ICONSTOP | MB_OK);
        CloseHandle(s_hInstanceMutex);
        s_hInstanceMutex = nullptr;
        m_nExitCode = kNotStarted;
        return FALSE;
    }

    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));

    auto* pFrame = new TSolverWindow;
    if (!pFrame->Create(nullptr, AfxFindString(IDS_APP_TITLE), WS_OVERLAPPEDWINDOW,
                        CFrameWnd::rectDefault, nullptr, MAKEINTRESOURCE(IDR_MAINFRAME), 0,
                        nullptr)) {
        m_nExitCode = kNotStarted;
        return FALSE;
    }

    // The whole command line is the file name, as it stands. A name the frame cannot hold is
    // not cut: the frame opens with no file chosen and says so once it is up.
    const char* pszCmdLine = m_lpCmdLine != nullptr ? m_lpCmdLine : "";
#if defined(_WIN32)
    // A file association passes the name in one pair of quotes, and no Windows file name holds
    // a quote: a line that is one quoted name is the name inside the pair.
    std::string unquoted;
    if (const size_t n = std::strlen(pszCmdLine);
        n >= 2 && pszCmdLine[0] == '"' && pszCmdLine[n - 1] == '"' &&
        std::strchr(pszCmdLine + 1, '"') == pszCmdLine + n - 1) {
        unquoted.assign(pszCmdLine + 1, n - 2);
        pszCmdLine = unquoted.c_str();
    }
#endif
    const bool bTooLong = std::strlen(pszCmdLine) >= sizeof pFrame->m_szFileName;
    if (!bTooLong)
        std::strcpy(pFrame->m_szFileName, pszCmdLine);

    m_pMainWnd = pFrame;
    pFrame->ShowWindow(m_nCmdShow);
    pFrame->UpdateWindow();

    // Said once at start as well as by each command that needs it.
    if (pFrame->m_hEngine == nullptr)
        pFrame->MessageBox(TSolverWindow::MissingEngineText(IDS_NO_ENGINE_AT_START).c_str(),
                           AfxFindString(IDS_SHELL_CAPTION), MB_ICONSTOP | MB_OK);
    if (bTooLong) {
        char szText[512];
        std::snprintf(szText, sizeof szText, AfxFindString(IDS_ARG_PATH_TOO_LONG),
                      static_cast<int>(sizeof pFrame->m_szFileName - 1), pszCmdLine);
        pFrame->MessageBox(szText, AfxFindString(IDS_SHELL_CAPTION), MB_ICONSTOP | MB_OK);
    }
    return TRUE;
}

int TSolverApp::ExitInstance() {
    CWinApp::ExitInstance();
    return m_nExitCode;
}

void TSolverApp::NoteRunOutcome(int nFinished) {
    if (nFinished == 0)
        m_nExitCode = kRunNotFinished;
}
