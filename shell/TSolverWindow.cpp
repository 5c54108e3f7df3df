#include "shell/TSolverWindow.h"

#include "platform/files/WholeFile.h"
#include "shell/EngineBinding.h"
#include "shell/Resources.h"
#if !defined(_WIN32)
#include "platform/win32/Win32Hooks.h"
#endif

#include <cstdio>
#include <cstring>
#include <string>

IMPLEMENT_DYNCREATE(TSolverWindow, CFrameWnd)

BEGIN_MESSAGE_MAP(TSolverWindow, CFrameWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_COMMAND(ID_FILE_OPEN_ACF, OnFileOpen)
ON_COMMAND(ID_SIMULATE_EXECUTE, OnExecute)
ON_COMMAND(ID_SIMULATE_PARAMETERS, OnParameters)
ON_COMMAND(ID_HELP_ABOUT, OnAbout)
ON_COMMAND(ID_BATCH_STATUS, OnBatchStatus)
ON_COMMAND(ID_BATCH_START, OnBatchStart)
ON_COMMAND(ID_BATCH_STOP, OnBatchStop)
ON_COMMAND(ID_BATCH_ABORT, OnBatchAbort)
ON_UPDATE_COMMAND_UI(ID_INDICATOR_FILE, OnUpdateFilePane)
ON_UPDATE_COMMAND_UI(ID_INDICATOR_RUNSTATE, OnUpdateRunStatePane)
ON_WM_PAINT()
END_MESSAGE_MAP()

TSolverWindow::TSolverWindow()
    : m_pStatusBar(nullptr), m_szFileName{}, m_nRunState(kRunStateNone), m_nRunHandle(-1),
      m_bSplashShown(FALSE), m_bAnalysisSubmitted(FALSE), m_hEngine(nullptr), m_bClosing(FALSE),
      m_nCommandDepth(0), m_bCloseHeld(FALSE) {
    m_bAutoMenuEnable = FALSE;
    m_hEngine = LoadLibraryA(ShellEngineLibraryName(GetVersion()));
}

TSolverWindow::~TSolverWindow() {
    // Closing deletes the status bar; a frame destroyed any other way must not leak it.
    delete m_pStatusBar;
    m_pStatusBar = nullptr;
    if (m_hEngine != nullptr)
        FreeLibrary(m_hEngine);
    m_hEngine = nullptr;
}

BOOL TSolverWindow::PreCreateWindow(CREATESTRUCT& cs) {
    cs.lpszClass =
        AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW),
                            reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1)),
                            LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCE(IDI_MAINFRAME)));
    return TRUE;
}

int TSolverWindow::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    CFrameWnd::OnCreate(lpCreateStruct);
    m_pStatusBar = new CStatusBar;
    if (!m_pStatusBar->Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR))
        return 0;
    static const UINT s_indicators[] = {ID_SEPARATOR, ID_SEPARATOR};
    if (!m_pStatusBar->SetIndicators(s_indicators, 2))
        return 0;
    m_pStatusBar->SetPaneInfo(0, ID_INDICATOR_FILE, SBPS_NORMAL, FILE_PANE_WIDTH);
    m_pStatusBar->SetPaneInfo(1, ID_INDICATOR_RUNSTATE, SBPS_STRETCH, 0);
    return 0;
}

void TSolverWindow::OnPaint() {
    Default();
    if (!m_bSplashShown) {
        m_bSplashShown = TRUE;
        // Painting is no command: without the engine's splash the frame simply has none.
        TEngineCommand engine(m_hEngine);
        if (auto pfnSplash = engine.Bind<SOLDISPLAYSPLASHDLG_PROC>(SOLDISPLAYSPLASHDLG_NAME))
            pfnSplash(m_hWnd);
    }
}

BOOL TSolverWindow::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    if (nCode != CN_COMMAND)
        return CFrameWnd::OnCmdMsg(nID, nCode, pExtra);
    // Exit stays open: it asks for a close, which waits for the command in progress.
    if (m_nCommandDepth > 0 && nID != ID_APP_EXIT) {
        ShellBox(AfxFindString(IDS_COMMAND_IN_PROGRESS), MB_ICONINFORMATION | MB_OK);
        return TRUE;
    }
    ++m_nCommandDepth;
    const BOOL bHandled = CFrameWnd::OnCmdMsg(nID, nCode, pExtra);
    --m_nCommandDepth;
    if (m_nCommandDepth == 0 && m_bCloseHeld) {
        // The frame must outlive the command that is returning: the close comes next.
        m_bCloseHeld = FALSE;
        ::PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    }
    return bHandled;
}

BOOL TSolverWindow::IsClosing() const {
    return m_bClosing;
}

void TSolverWindow::OnClose() {
    if (m_nCommandDepth > 0) {
        // The engine library must not be freed under the engine's own code.
        m_bCloseHeld = TRUE;
        // The run goes on to its end; the user sees that the close is not lost.
        if (m_nRunState == kRunStateSubmitted)
            KvGetDisplay()->NoteProgress(AfxFindString(IDS_CLOSE_AFTER_RUN));
        return;
    }
    if (m_bClosing)
        return;
    m_bClosing = TRUE;
    TEngineCommand engine(m_hEngine);
    auto pfnIsSolverBusy = engine.Bind<ISSOLVERBUSY_PROC>(ISSOLVERBUSY_NAME);
    if (m_bAnalysisSubmitted) {
        if (pfnIsSolverBusy == nullptr) {
            // The close is never refused; without the entry there is nothing to wait on.
            ReportUnavailableEngine(engine);
        } else {
            MSG msg;
            while (pfnIsSolverBusy() != 0) {
                if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
        }
    }
    if (m_pStatusBar != nullptr) {
        delete m_pStatusBar;
        m_pStatusBar = nullptr;
    }
    CFrameWnd::OnClose();
}

// Appends text to the terminated buffer, cut to fit it.
static void AppendBounded(char* pszBuffer, size_t nBufferSize, const char* pszText) {
    size_t nUsed = std::strlen(pszBuffer);
    while (*pszText != '\0' && nUsed + 1 < nBufferSize)
        pszBuffer[nUsed++] = *pszText++;
    pszBuffer[nUsed] = '\0';
}

// Composes label + value into a pane text of 128 bytes, cut to fit.
static void ComposePane(char (&szText)[128], const char* pszLabel, const char* pszValue) {
    szText[0] = '\0';
    AppendBounded(szText, sizeof szText, pszLabel);
    AppendBounded(szText, sizeof szText, pszValue);
}

void TSolverWindow::OnUpdateFilePane(CCmdUI* pCmdUI) {
    pCmdUI->Enable(TRUE);
    KvGetDisplay()->SetFrameFile(m_hWnd, m_szFileName);
    char szText[128];
    TEngineCommand engine(m_hEngine);
    if (engine.BindTexts() == nullptr) {
        ComposePane(szText, AfxFindString(IDS_PANE_FILE),
                    m_szFileName[0] != '\0' ? m_szFileName : AfxFindString(IDS_PANE_NO_FILE));
    } else {
        char szLabel[128];
        char szNone[128];
        engine.Text(MSG_FILE_LABEL, szLabel, sizeof szLabel, 128);
        if (m_szFileName[0] == '\0')
            engine.Text(MSG_FILE_NONE, szNone, sizeof szNone, 128);
        ComposePane(szText, szLabel, m_szFileName[0] != '\0' ? m_szFileName : szNone);
    }
    pCmdUI->SetText(szText);
}

void TSolverWindow::OnUpdateRunStatePane(CCmdUI* pCmdUI) {
    pCmdUI->Enable(TRUE);
    char szText[128];
    TEngineCommand engine(m_hEngine);
    if (engine.BindTexts() == nullptr) {
        ComposePane(szText, AfxFindString(IDS_PANE_RUNSTATE),
                    AfxFindString(IDS_PANE_RUNSTATE_0 + static_cast<UINT>(m_nRunState)));
    } else {
        char szLabel[128];
        char szState[128];
        engine.Text(MSG_RUNSTATE_LABEL, szLabel, sizeof szLabel, 128);
        engine.Text(MSG_RUNSTATE_NONE + m_nRunState, szState, sizeof szState, 128);
        ComposePane(szText, szLabel, szState);
    }
    pCmdUI->SetText(szText);
}

std::string TSolverWindow::MissingEngineText(UINT nFormat) {
    std::string library = ShellEngineLibraryName(GetVersion());
#if !defined(_WIN32)
    // The platform layer looks for the module under a file name of this system's.
    char szFile[256];
    KvModuleFileOf(library.c_str(), szFile, sizeof szFile);
    library += std::string(" (the file ") + szFile + ")";
#endif
    char szProgram[1024];
    const DWORD n = GetModuleFileNameA(nullptr, szProgram, sizeof szProgram);
    const std::string folder = n > 0 ? FolderOf(szProgram) : std::string(".");
    const char* pszFormat = AfxFindString(nFormat);
    if (pszFormat == nullptr)
        return std::string();
    char szText[2048];
    std::snprintf(szText, sizeof szText, pszFormat, library.c_str(), folder.c_str());
    return szText;
}

void TSolverWindow::ReportUnavailableEngine(const TEngineCommand& engine) {
    const char* pszLibrary = ShellEngineLibraryName(GetVersion());
    char szText[512];
    if (!engine.HasEngine()) {
        ShellBox(MissingEngineText(IDS_NO_ENGINE).c_str(), MB_ICONSTOP | MB_OK);
        return;
    }
    std::snprintf(szText, sizeof szText, AfxFindString(IDS_NO_ENTRY), pszLibrary,
                  engine.MissingEntry());
    ShellBox(szText, MB_ICONSTOP | MB_OK);
}

int TSolverWindow::EngineBox(const TEngineCommand& engine, int nText, int nMoreText, int nCaption,
                             UINT nType) {
    char szText[256];
    char szCaption[256];
    engine.Text(nText, szText, sizeof szText, 255);
    if (nMoreText != 0) {
        char szMore[256];
        engine.Text(nMoreText, szMore, sizeof szMore, 255);
        AppendBounded(szText, sizeof szText, szMore);
    }
    engine.Text(nCaption, szCaption, sizeof szCaption, 255);
    return MessageBox(szText, szCaption, nType);
}

int TSolverWindow::EngineBox(const TEngineCommand& engine, int nText, const char* pszCaption,
                             UINT nType) {
    char szText[256];
    engine.Text(nText, szText, sizeof szText, 255);
    return MessageBox(szText, pszCaption, nType);
}

int TSolverWindow::ShellBox(const char* pszText, UINT nType) {
    return MessageBox(pszText, AfxFindString(IDS_SHELL_CAPTION), nType);
}
