// The subset of MFC that kvsolve uses, on the Windows API stand-in: runtime classes, command
// targets with message maps, windows, frames, the status bar, command-UI updates, the file
// dialog, the application object and its message loop, and registered resources.
//
// Names and behaviour follow MFC where the shell can see them. Message maps are tables of
// small functions, one per entry, each calling its handler with the handler's own signature.
#pragma once

#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"

#include <string>
#include <vector>

class CObject;
class CCmdTarget;
class CCmdUI;
class CWnd;
class CFrameWnd;
class CControlBar;
class CStatusBar;
class CWinApp;
struct CCreateContext;

// --- Runtime classes ---

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    // A new object of the class, or null when it is not dynamically creatable.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                                                                \
public:                                                                                            \
    static const CRuntimeClass class##class_name;                                                  \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name)                                                              \
    DECLARE_DYNAMIC(class_name)                                                                    \
    static CObject* CreateObject();

#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                                \
    const CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class_name), pfnNew,  \
                                                         RUNTIME_CLASS(base_class_name)};          \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                     \
        return RUNTIME_CLASS(class_name);                                                          \
    }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                           \
    CObject* class_name::CreateObject() {                                                          \
        return new class_name;                                                                     \
    }                                                                                              \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)

class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    BOOL IsKindOf(const CRuntimeClass* pClass) const;

protected:
    CObject() = default;
};

// --- Message maps ---

// What one entry's function receives, and where it leaves the message's answer.
struct AFX_HANDLER_ARGS {
    UINT nMessage;
    WPARAM wParam;
    LPARAM lParam;
    CCmdUI* pCmdUI;
    LRESULT lResult;
};

typedef void (*AFX_PMSG_THUNK)(CCmdTarget* pTarget, AFX_HANDLER_ARGS& args);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;      // WM_COMMAND for commands and command-UI updates
    UINT nCode;         // CN_COMMAND or CN_UPDATE_COMMAND_UI
    UINT nID;           // the command or control id
    AFX_PMSG_THUNK pfn; // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI ((UINT)(-1))

// Handler signatures: each entry accepts only a member of the right shape.
template <class C> constexpr auto AfxSigCommand(void (C::*pfn)()) {
    return pfn;
}
template <class C> constexpr auto AfxSigUpdate(void (C::*pfn)(CCmdUI*)) {
    return pfn;
}
template <class C> constexpr auto AfxSigCreate(int (C::*pfn)(LPCREATESTRUCT)) {
    return pfn;
}
template <class C> constexpr auto AfxSigVoid(void (C::*pfn)()) {
    return pfn;
}

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        typedef theClass ThisClass [[maybe_unused]];                                               \
        typedef baseClass TheBaseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, nullptr }                                                                           \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};  \
    return &messageMap;                                                                            \
    }

#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), [](CCmdTarget* t, AFX_HANDLER_ARGS&) {                    \
         (static_cast<ThisClass*>(t)->*AfxSigCommand(&ThisClass::memberFxn))();                    \
     }},

#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                        \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), [](CCmdTarget* t, AFX_HANDLER_ARGS& a) {        \
         (static_cast<ThisClass*>(t)->*AfxSigUpdate(&ThisClass::memberFxn))(a.pCmdUI);             \
     }},

#define ON_WM_CREATE()                                                                             \
    {WM_CREATE, 0, 0, [](CCmdTarget* t, AFX_HANDLER_ARGS& a) {                                     \
         a.lResult = (static_cast<ThisClass*>(t)->*AfxSigCreate(&ThisClass::OnCreate))(            \
             reinterpret_cast<LPCREATESTRUCT>(a.lParam));                                          \
     }},

#define ON_WM_CLOSE()                                                                              \
    {WM_CLOSE, 0, 0, [](CCmdTarget* t, AFX_HANDLER_ARGS&) {                                        \
         (static_cast<ThisClass*>(t)->*AfxSigVoid(&ThisClass::OnClose))();                         \
     }},

#define ON_WM_PAINT()                                                                              \
    {WM_PAINT, 0, 0, [](CCmdTarget* t, AFX_HANDLER_ARGS&) {                                        \
         (static_cast<ThisClass*>(t)->*AfxSigVoid(&ThisClass::OnPaint))();                         \
     }},

// Sent to a frame, by a loop of messages other than the program's own (a modal wait), to bring
// its control bars' command UI up to date while the frame's idle time cannot come.
#define WM_IDLEUPDATECMDUI 0x0363

#define ON_WM_IDLEUPDATECMDUI()                                                                    \
    {WM_IDLEUPDATECMDUI, 0, 0, [](CCmdTarget* t, AFX_HANDLER_ARGS&) {                              \
         (static_cast<ThisClass*>(t)->*AfxSigVoid(&ThisClass::OnIdleUpdateCmdUI))();               \
     }},

// --- Command targets ---

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Routes a command (CN_COMMAND) or a command-UI update (CN_UPDATE_COMMAND_UI, pExtra is the
    // CCmdUI) to the handler of the message map. Returns TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra);
    // TRUE when the message map has a handler for the command.
    BOOL HasCommandHandler(UINT nID);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The first entry of the map chain for the message, code and id, or null.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT nMessage, UINT nCode, UINT nID) const;
};

// The state of one command-UI item during an update; the kind of item (a status-bar pane, say)
// derives its own, which shows what Enable and SetText set.
class CCmdUI {
public:
    UINT m_nID;
    UINT m_nIndex;
    CWnd* m_pOther; // the window that shows the item
    BOOL m_bEnableChanged;

    CCmdUI();
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetText(LPCSTR lpszText);
    // Asks the target's handler to update the item; without a handler the item is disabled
    // when bDisableIfNoHndler is set.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);
};

// --- Windows ---

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    HWND m_hWnd;

    CWnd();
    ~CWnd() override;

    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                  int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                  LPVOID lpParam = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual BOOL DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandlePermanent(HWND hWnd);

    // A box owned by this window; returns the button pressed.
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);
    void Invalidate(BOOL bErase = TRUE);
    BOOL ShowWindow(int nCmdShow);
    void UpdateWindow();
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The default answer to the message being handled.
    LRESULT Default();

    // The procedure of every window this layer creates.
    static LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called once the window is gone; frames delete themselves here.
    virtual void PostNcDestroy();

    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnClose();
    void OnPaint();

    DECLARE_MESSAGE_MAP()

private:
    void OnNcDestroy();
    void Attach(HWND hWnd);
    void Detach();
};

struct CCreateContext {};

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    // Lets the system choose the position and size.
    static const RECT rectDefault;
    // TRUE: menu items without a handler are greyed. FALSE: every item stays enabled.
    BOOL m_bAutoMenuEnable;

    CFrameWnd();
    ~CFrameWnd() override;

    // Creates the frame window with the menu resource named by lpszMenuName
    // (MAKEINTRESOURCE). Returns FALSE when the window cannot be created.
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName,
                        DWORD dwStyle = WS_OVERLAPPEDWINDOW, const RECT& rect = rectDefault,
                        CWnd* pParentWnd = nullptr, LPCSTR lpszMenuName = nullptr,
                        DWORD dwExStyle = 0, CCreateContext* pContext = nullptr);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;

    // The idle-time update of the control bars' command UI.
    void OnIdleUpdateCmdUI();
    void AddControlBar(CControlBar* pBar);
    void RemoveControlBar(CControlBar* pBar);

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnClose();
    void PostNcDestroy() override;

    DECLARE_MESSAGE_MAP()

private:
    UINT m_nIDMenu;
    std::vector<CControlBar*> m_controlBars;
};

// Status-bar pane styles.
#define SBPS_NORMAL 0x0000
#define SBPS_NOBORDERS 0x0100
#define SBPS_POPOUT 0x0200
#define SBPS_DISABLED 0x04000000
#define SBPS_STRETCH 0x08000000

// Control-bar styles and ids.
#define CBRS_BOTTOM 0x00002000L
#define AFX_IDW_STATUS_BAR 0xE801
#define ID_SEPARATOR 0
#define ID_APP_EXIT 0xE141

// A bar along the frame's edge that shows command state, updated at idle time: the frame knows
// its bars through this base alone.
class CControlBar : public CWnd {
    DECLARE_DYNAMIC(CControlBar)
public:
    ~CControlBar() override;

    // Asks the target to update the bar's items; a bar without items has nothing to update.
    virtual void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler);

protected:
    CControlBar();
    // Joins the frame's bars when the parent is a frame.
    void AttachToFrame(CWnd* pParentWnd);
    HWND FrameHandle() const;

private:
    CFrameWnd* m_pDockSite; // cleared by the frame when it goes first
    friend class CFrameWnd;
};

class CStatusBar : public CControlBar {
    DECLARE_DYNAMIC(CStatusBar)
public:
    CStatusBar();
    ~CStatusBar() override;

    BOOL Create(CWnd* pParentWnd, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                UINT nID = AFX_IDW_STATUS_BAR);
    // One pane per id; a pane's text is the string of its id, empty for ID_SEPARATOR.
    BOOL SetIndicators(const UINT* lpIDArray, int nIDCount);
    void SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth);
    void GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const;
    BOOL SetPaneText(int nIndex, LPCSTR lpszNewText, BOOL bUpdate = TRUE);
    int GetCount() const { return static_cast<int>(m_panes.size()); }

    // Asks the target to update each pane whose id is not ID_SEPARATOR.
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) override;

private:
    struct TPane {
        UINT nID;
        UINT nStyle;
        int cxText;
        std::string text;
    };
    void ShowPanes();

    std::vector<TPane> m_panes;
};

// The open-file dialog, shown through the display.
class CFileDialog {
public:
    // lpszFilter is "description|patterns|...||". The default extension has no dot.
    CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;
    // IDOK with the path chosen, or IDCANCEL.
    virtual int DoModal();
    std::string GetPathName() const { return m_strPathName; }

    TDisplayFileRequest m_request;

private:
    CWnd* m_pParentWnd;
    std::string m_strPathName;
};

// --- The application ---

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    CWnd* m_pMainWnd;
    int m_nCmdShow;
    // The text after the program name: on Windows as the system gives it, elsewhere the
    // arguments joined with single blanks.
    LPCSTR m_lpCmdLine;
    LPCSTR m_pszAppName;
    HINSTANCE m_hInstance;

    virtual BOOL InitInstance();
    // The message loop with idle-time command-UI updates; returns the exit code.
    virtual int Run();
    virtual BOOL OnIdle(LONG lCount);
    virtual int ExitInstance();
    void SetDialogBkColor(COLORREF clrCtlBk = RGB(192, 192, 192),
                          COLORREF clrCtlText = RGB(0, 0, 0));
    // Sets m_lpCmdLine from the program's arguments (on Windows from GetCommandLineA).
    void SetCommandLine(int argc, char** argv);

protected:
    // Application exit (57665): WM_CLOSE to the main window.
    void OnAppExit();

    DECLARE_MESSAGE_MAP()

private:
    std::string m_strCmdLine;
};

CWinApp* AfxGetApp();
// Makes the object the process's application: its constructor does, and its destructor clears it.
void AfxSetApp(CWinApp* pApp);
HINSTANCE AfxGetInstanceHandle();
// Runs the application object: the command line, InitInstance, then the message loop.
int AfxWinMain(int argc, char** argv, int nCmdShow = SW_SHOWDEFAULT);

// Registers a window class for this layer's windows; returns its name, valid for the process.
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr,
                           HBRUSH hbrBackground = nullptr, HICON hIcon = nullptr);

// --- Resources, registered by the program as a compiled resource script would hold them ---

struct AFX_MENU_ITEM {
    UINT nID; // 0 with a null text: a separator
    LPCSTR lpszText;
};

struct AFX_MENU_POPUP {
    LPCSTR lpszText;
    std::vector<AFX_MENU_ITEM> items;
};

void AfxRegisterMenu(UINT nID, const std::vector<AFX_MENU_POPUP>& popups);
void AfxRegisterString(UINT nID, LPCSTR lpszText);
// An accelerator table: the keys of each command, in the display's portable names ("Ctrl+O").
void AfxRegisterAccelerators(UINT nID, const std::vector<std::pair<UINT, LPCSTR>>& keys);
// The keys of the command in the table, in the order registered; none when there are none.
std::vector<std::string> AfxFindAccelerators(UINT nTable, UINT nCommand);
// The registered menu, or null.
const std::vector<AFX_MENU_POPUP>* AfxFindMenu(UINT nID);
// The registered string, or null.
LPCSTR AfxFindString(UINT nID);
