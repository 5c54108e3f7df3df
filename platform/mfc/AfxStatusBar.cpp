#include "platform/mfc/AfxWin.h"

IMPLEMENT_DYNAMIC(CStatusBar, CWnd)

CStatusBar::CStatusBar() : m_pFrame(nullptr) {}

CStatusBar::~CStatusBar() {
    if (m_pFrame != nullptr)
        m_pFrame->RemoveControlBar(this);
}

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
    if (pParentWnd == nullptr || pParentWnd->m_hWnd == nullptr)
        return FALSE;
    if (!CreateEx(0, AfxRegisterWndClass(0), "", dwStyle, 0, 0, 0, 0, pParentWnd->m_hWnd,
                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(nID))))
        return FALSE;
    m_pFrame = dynamic_cast<CFrameWnd*>(pParentWnd);
    if (m_pFrame != nullptr)
        m_pFrame->AddControlBar(this);
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
    if (lpIDArray == nullptr || nIDCount < 0)
        return FALSE;
    m_panes.clear();
    for (int i = 0; i < nIDCount; ++i) {
        LPCSTR text = lpIDArray[i] != ID_SEPARATOR ? AfxFindString(lpIDArray[i]) : nullptr;
        m_panes.push_back(TPane{lpIDArray[i], SBPS_NORMAL, 0, text != nullptr ? text : ""});
    }
    ShowPanes();
    return TRUE;
}

void CStatusBar::SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth) {
    if (nIndex < 0 || nIndex >= GetCount())
        return;
    TPane& pane = m_panes[nIndex];
    const bool layout = pane.nID != nID || pane.cxText != cxWidth ||
                        (pane.nStyle & SBPS_STRETCH) != (nStyle & SBPS_STRETCH);
    const bool disabledChanged = (pane.nStyle & SBPS_DISABLED) != (nStyle & SBPS_DISABLED);
    pane.nID = nID;
    pane.nStyle = nStyle;
    pane.cxText = cxWidth;
    if (layout)
        ShowPanes();
    // A disabled pane shows no text.
    if (disabledChanged)
        KvGetDisplay()->SetPaneText(FrameHandle(), nIndex,
                                    (nStyle & SBPS_DISABLED) ? std::string() : pane.text);
}

void CStatusBar::GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const {
    if (nIndex < 0 || nIndex >= GetCount())
        return;
    nID = m_panes[nIndex].nID;
    nStyle = m_panes[nIndex].nStyle;
    cxWidth = m_panes[nIndex].cxText;
}

BOOL CStatusBar::SetPaneText(int nIndex, LPCSTR lpszNewText, BOOL) {
    if (nIndex < 0 || nIndex >= GetCount())
        return FALSE;
    std::string text = lpszNewText != nullptr ? lpszNewText : "";
    TPane& pane = m_panes[nIndex];
    if (pane.text == text)
        return TRUE;
    pane.text = text;
    if (!(pane.nStyle & SBPS_DISABLED))
        KvGetDisplay()->SetPaneText(FrameHandle(), nIndex, text);
    return TRUE;
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) {
    CCmdUI state;
    state.m_pOther = this;
    for (int i = 0; i < GetCount(); ++i) {
        state.m_nIndex = static_cast<UINT>(i);
        state.m_nID = m_panes[i].nID;
        // The message pane (ID_SEPARATOR) shows prompts, not command state.
        if (state.m_nID != ID_SEPARATOR)
            state.DoUpdate(pTarget, bDisableIfNoHndler);
    }
}

HWND CStatusBar::FrameHandle() const {
    return m_pFrame != nullptr ? m_pFrame->m_hWnd : nullptr;
}

void CStatusBar::ShowPanes() {
    std::vector<TDisplayPane> panes;
    for (const TPane& pane : m_panes)
        panes.push_back(TDisplayPane{pane.nID, pane.cxText, (pane.nStyle & SBPS_STRETCH) != 0});
    KvGetDisplay()->SetStatusPanes(FrameHandle(), panes);
}
