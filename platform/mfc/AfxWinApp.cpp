#include "platform/mfc/AfxWin.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName)
    : m_pMainWnd(nullptr), m_nCmdShow(SW_SHOWDEFAULT), m_lpCmdLine(""), m_pszAppName(lpszAppName),
      m_hInstance(AfxGetInstanceHandle()) {
    AfxSetApp(this);
}

CWinApp::~CWinApp() {
    if (AfxGetApp() == this)
        AfxSetApp(nullptr);
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

BOOL CWinApp::OnIdle(LONG lCount) {
    if (lCount == 0) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd))
            frame->OnIdleUpdateCmdUI();
    }
    return FALSE;
}

int CWinApp::Run() {
    MSG msg;
    bool idle = true;
    LONG idleCount = 0;
    for (;;) {
        while (idle && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++))
                idle = false;
        }
        do {
            if (!::GetMessageA(&msg, nullptr, 0, 0))
                return ExitInstance();
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
            idle = true;
            idleCount = 0;
        } while (::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    }
}

void CWinApp::SetDialogBkColor(COLORREF clrCtlBk, COLORREF clrCtlText) {
    KvGetDisplay()->SetDialogColors(clrCtlBk, clrCtlText);
}

void CWinApp::SetCommandLine(int argc, char** argv) {
    m_strCmdLine.clear();
#if defined(_WIN32)
    // As Windows gives it: the text after the program's name (quoted or not) and the blanks
    // that follow it, quotes and blanks of the rest kept.
    (void)argc;
    (void)argv;
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    m_strCmdLine = p;
#else
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            m_strCmdLine += ' ';
        m_strCmdLine += argv[i];
    }
#endif
    m_lpCmdLine = m_strCmdLine.c_str();
}

void CWinApp::OnAppExit() {
    if (m_pMainWnd != nullptr)
        m_pMainWnd->SendMessage(WM_CLOSE);
}

int AfxWinMain(int argc, char** argv, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    app->SetCommandLine(argc, argv);
    app->m_nCmdShow = nCmdShow;
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
