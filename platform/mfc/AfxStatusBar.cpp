#include "platform/mfc/AfxWin.h"

namespace {

// A pane's command UI: Enable shows or hides its text, SetText sets it.
class CStatusCmdUI : public CCmdUI {
public:
    void Enable(BOOL bOn) override {
        CCmdUI::Enable(bOn);
        auto* bar = static_cast<CStatusBar*>(m_pOther);
        UINT nID = 0, nStyle = 0;
        int cx = 0;
        bar->GetPaneInfo(static_cast<int>(m_nIndex), nID, nStyle, cx);
        nStyle = bOn ? (nStyle & ~SBPS_DISABLED) : (nStyle | SBPS_DISABLED);
        bar->SetPaneInfo(static_cast<int>(m_nIndex), nID, nStyle, cx);
    }
    void SetText(LPCSTR lpszText) override {
        static_cast<CStatusBar*>(m_pOther)->SetPaneText(static_cast<int>(m_nIndex),
                                                        lpszText != nullptr ? lpszText : "");
    }
};

} // namespace

IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

CStatusBar::CStatusBar() = default;

CStatusBar::~CStatusBar() = default;

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
    if (pParentWnd == nullptr || pParentWnd->m_hWnd == nullptr)
        return FALSE;
    if (!CreateEx(0, AfxRegisterWndClass(0), "", dwStyle, 0, 0, 0, 0, pParentWnd->m_hWnd,
                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(nID))))
        return FALSE;
    AttachToFrame(pParentWnd);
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
    CStatusCmdUI state;
    state.m_pOther = this;
    for (int i = 0; i < GetCount(); ++i) {
        state.m_nIndex = static_cast<UINT>(i);
        state.m_nID = m_panes[i].nID;
        // The message pane (ID_SEPARATOR) shows prompts, not command state.
        if (state.m_nID != ID_SEPARATOR)
            state.DoUpdate(pTarget, bDisableIfNoHndler);
    }
}

void CStatusBar::ShowPanes() {
    std::vector<TDisplayPane> panes;
    for (const TPane& pane : m_panes)
        panes.push_back(TDisplayPane{pane.nID, pane.cxText, (pane.nStyle & SBPS_STRETCH) != 0});
    KvGetDisplay()->SetStatusPanes(FrameHandle(), panes);
}
