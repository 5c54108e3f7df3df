#include "platform/mfc/AfxWin.h"

#include <map>

// --- Runtime classes ---

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass)
        if (p == pBaseClass)
            return TRUE;
    return FALSE;
}

// --- Command targets ---

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT nMessage, UINT nCode, UINT nID) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e)
            if (e->nMessage == nMessage && e->nCode == nCode && e->nID == nID)
                return e;
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (entry == nullptr)
        return FALSE;
    AFX_HANDLER_ARGS args{
        WM_COMMAND, nID, 0,
        nCode == static_cast<int>(CN_UPDATE_COMMAND_UI) ? static_cast<CCmdUI*>(pExtra) : nullptr,
        0};
    entry->pfn(this, args);
    return TRUE;
}

BOOL CCmdTarget::HasCommandHandler(UINT nID) {
    return FindEntry(WM_COMMAND, CN_COMMAND, nID) != nullptr ? TRUE : FALSE;
}

// --- Command UI ---

CCmdUI::CCmdUI() : m_nID(0), m_nIndex(0), m_pOther(nullptr), m_bEnableChanged(FALSE) {}

// The item's own kind (a pane, say) shows the state; the base only notes that it was set.
void CCmdUI::Enable(BOOL) {
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetText(LPCSTR) {}

BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
    m_bEnableChanged = FALSE;
    BOOL handled = pTarget->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this);
    if (!handled && bDisableIfNoHndler && !m_bEnableChanged)
        Enable(pTarget->HasCommandHandler(m_nID));
    return handled;
}

// --- Windows ---

namespace {

std::map<HWND, CWnd*>& HandleMap() {
    static std::map<HWND, CWnd*>* s_pMap = new std::map<HWND, CWnd*>();
    return *s_pMap;
}

// The object whose window is being created, until its first message attaches it.
thread_local CWnd* t_pWndInit = nullptr;
// The message the innermost window procedure of this thread is handling.
thread_local MSG t_currentMsg = {};

} // namespace

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() : m_hWnd(nullptr) {}

CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
        HWND hWnd = m_hWnd;
        Detach();
        ::DestroyWindow(hWnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    auto it = HandleMap().find(hWnd);
    return it != HandleMap().end() ? it->second : nullptr;
}

void CWnd::Attach(HWND hWnd) {
    m_hWnd = hWnd;
    HandleMap()[hWnd] = this;
}

void CWnd::Detach() {
    if (m_hWnd != nullptr)
        HandleMap().erase(m_hWnd);
    m_hWnd = nullptr;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass == nullptr)
        cs.lpszClass = AfxRegisterWndClass(0);
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    LPVOID lpParam) {
    CREATESTRUCT cs{
        lpParam, AfxGetInstanceHandle(),     nIDorHMenu,     hWndParent,    nHeight,  nWidth, y,
        x,       static_cast<LONG>(dwStyle), lpszWindowName, lpszClassName, dwExStyle};
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }
    t_pWndInit = this;
    HWND hWnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName,
                                  static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                                  cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    const bool bNeverAttached = t_pWndInit == this;
    t_pWndInit = nullptr;
    if (hWnd == nullptr) {
        // A window that was made and destroyed again had its WM_NCDESTROY; one that never
        // came to be gets the same last call, so a frame still deletes itself.
        if (bNeverAttached)
            PostNcDestroy();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd != nullptr ? ::DestroyWindow(m_hWnd) : FALSE;
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    if (lpszCaption == nullptr)
        lpszCaption = AfxGetApp() != nullptr && AfxGetApp()->m_pszAppName != nullptr
                          ? AfxGetApp()->m_pszAppName
                          : "";
    return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}
BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}
void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    return DefWindowProc(t_currentMsg.message, t_currentMsg.wParam, t_currentMsg.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = FromHandlePermanent(hWnd);
    if (pWnd == nullptr && t_pWndInit != nullptr) {
        pWnd = t_pWndInit;
        t_pWndInit = nullptr;
        pWnd->Attach(hWnd);
    }
    if (pWnd == nullptr)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    return pWnd->WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCDESTROY) {
        OnNcDestroy();
        return 0;
    }
    // Handlers may nest (a wait that pumps messages) and may delete the window object (a
    // frame closing), so the message being handled is kept per thread, not in the object.
    MSG saved = t_currentMsg;
    t_currentMsg = MSG{m_hWnd, message, wParam, lParam, 0, {0, 0}};
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    t_currentMsg = saved;
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        *pResult = 0;
        return OnCommand(wParam, lParam);
    }
    const AFX_MSGMAP_ENTRY* entry = FindEntry(message, 0, 0);
    if (entry == nullptr)
        return FALSE;
    AFX_HANDLER_ARGS args{message, wParam, lParam, nullptr, 0};
    entry->pfn(this, args);
    *pResult = args.lResult;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(LOWORD(wParam), CN_COMMAND, nullptr);
}

int CWnd::OnCreate(LPCREATESTRUCT) {
    return static_cast<int>(Default());
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnPaint() {
    Default();
}

void CWnd::OnNcDestroy() {
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == this) {
        ::PostQuitMessage(0);
        app->m_pMainWnd = nullptr;
    }
    Detach();
    PostNcDestroy();
}

void CWnd::PostNcDestroy() {}

// --- Frames ---

const RECT CFrameWnd::rectDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_IDLEUPDATECMDUI()
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() : m_bAutoMenuEnable(TRUE), m_nIDMenu(0) {}

CFrameWnd::~CFrameWnd() {
    // A bar the program deletes later must not reach back into a frame that is gone.
    for (CControlBar* bar : m_controlBars)
        bar->m_pDockSite = nullptr;
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass == nullptr)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, IDC_ARROW));
    return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, LPCSTR lpszMenuName, DWORD dwExStyle, CCreateContext*) {
    m_nIDMenu = lpszMenuName != nullptr && IS_INTRESOURCE(lpszMenuName)
                    ? static_cast<UINT>(reinterpret_cast<uintptr_t>(lpszMenuName))
                    : 0;
    const bool useDefault = rect.left == CW_USEDEFAULT;
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle,
                    useDefault ? CW_USEDEFAULT : rect.left, useDefault ? CW_USEDEFAULT : rect.top,
                    useDefault ? CW_USEDEFAULT : rect.right - rect.left,
                    useDefault ? CW_USEDEFAULT : rect.bottom - rect.top,
                    pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr, nullptr);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT) {
    // The menu resource reaches the display with each item's prompt and enabled state.
    if (const std::vector<AFX_MENU_POPUP>* menu = AfxFindMenu(m_nIDMenu)) {
        std::vector<TDisplayMenuPopup> popups;
        for (const AFX_MENU_POPUP& popup : *menu) {
            TDisplayMenuPopup shown{popup.lpszText, {}};
            for (const AFX_MENU_ITEM& item : popup.items) {
                const bool separator = item.lpszText == nullptr;
                LPCSTR prompt = separator ? nullptr : AfxFindString(item.nID);
                bool enabled = !m_bAutoMenuEnable || HasCommandHandler(item.nID) ||
                               (AfxGetApp() != nullptr && AfxGetApp()->HasCommandHandler(item.nID));
                shown.items.push_back(TDisplayMenuItem{
                    separator ? 0u : item.nID, separator ? "" : item.lpszText,
                    prompt != nullptr ? prompt : "", separator, separator || enabled,
                    separator ? std::vector<std::string>()
                              : AfxFindAccelerators(m_nIDMenu, item.nID)});
            }
            popups.push_back(shown);
        }
        KvGetDisplay()->SetFrameMenu(m_hWnd, popups);
    }
    return 0;
}

void CFrameWnd::OnClose() {
    DestroyWindow();
}

void CFrameWnd::PostNcDestroy() {
    delete this;
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID, nCode, pExtra);
}

void CFrameWnd::OnIdleUpdateCmdUI() {
    for (CControlBar* bar : m_controlBars)
        bar->OnUpdateCmdUI(this, m_bAutoMenuEnable);
}

void CFrameWnd::AddControlBar(CControlBar* pBar) {
    m_controlBars.push_back(pBar);
}

void CFrameWnd::RemoveControlBar(CControlBar* pBar) {
    std::erase(m_controlBars, pBar);
}

// --- Control bars ---

IMPLEMENT_DYNAMIC(CControlBar, CWnd)

CControlBar::CControlBar() : m_pDockSite(nullptr) {}

CControlBar::~CControlBar() {
    if (m_pDockSite != nullptr)
        m_pDockSite->RemoveControlBar(this);
}

void CControlBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {}

void CControlBar::AttachToFrame(CWnd* pParentWnd) {
    m_pDockSite = dynamic_cast<CFrameWnd*>(pParentWnd);
    if (m_pDockSite != nullptr)
        m_pDockSite->AddControlBar(this);
}

HWND CControlBar::FrameHandle() const {
    return m_pDockSite != nullptr ? m_pDockSite->m_hWnd : nullptr;
}

// --- Window classes ---

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    static std::map<std::string, std::string>* s_pNames = new std::map<std::string, std::string>();
    char name[128];
    std::snprintf(name, sizeof name, "Afx:%x:%p:%p:%p", nClassStyle, static_cast<void*>(hCursor),
                  static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    auto it = s_pNames->find(name);
    if (it != s_pNames->end())
        return it->second.c_str();
    it = s_pNames->emplace(name, name).first;
    WNDCLASSA wc{
        nClassStyle, &CWnd::AfxWndProc, 0, 0, AfxGetInstanceHandle(), hIcon, hCursor, hbrBackground,
        nullptr,     it->second.c_str()};
    ::RegisterClassA(&wc);
    return it->second.c_str();
}

// --- Resources ---

namespace {
struct TResources {
    std::map<UINT, std::vector<AFX_MENU_POPUP>> menus;
    std::map<UINT, std::string> strings;
    std::map<UINT, std::vector<std::pair<UINT, std::string>>> accelerators;
};
TResources& Resources() {
    static TResources* s_pResources = new TResources();
    return *s_pResources;
}
} // namespace

void AfxRegisterMenu(UINT nID, const std::vector<AFX_MENU_POPUP>& popups) {
    Resources().menus[nID] = popups;
}

void AfxRegisterAccelerators(UINT nID, const std::vector<std::pair<UINT, LPCSTR>>& keys) {
    auto& table = Resources().accelerators[nID];
    table.clear();
    for (const auto& [nCommand, pszKey] : keys)
        table.emplace_back(nCommand, pszKey != nullptr ? pszKey : "");
}

std::vector<std::string> AfxFindAccelerators(UINT nTable, UINT nCommand) {
    std::vector<std::string> keys;
    auto it = Resources().accelerators.find(nTable);
    if (it != Resources().accelerators.end())
        for (const auto& [nId, key] : it->second)
            if (nId == nCommand)
                keys.push_back(key);
    return keys;
}

void AfxRegisterString(UINT nID, LPCSTR lpszText) {
    Resources().strings[nID] = lpszText != nullptr ? lpszText : "";
}

const std::vector<AFX_MENU_POPUP>* AfxFindMenu(UINT nID) {
    auto it = Resources().menus.find(nID);
    return it != Resources().menus.end() ? &it->second : nullptr;
}

LPCSTR AfxFindString(UINT nID) {
    auto it = Resources().strings.find(nID);
    return it != Resources().strings.end() ? it->second.c_str() : nullptr;
}
