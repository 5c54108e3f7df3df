#include "platform/mfc/AfxWin.h"

CFileDialog::CFileDialog(BOOL, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : m_pParentWnd(pParentWnd) {
    m_request.nFilterIndex = 1;
    m_request.dwFlags = dwFlags;
    // The extension is given without its dot, as the dialog appends it.
    std::string ext = lpszDefExt != nullptr ? lpszDefExt : "";
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    m_request.defaultExtension = ext;
    m_request.initialName = lpszFileName != nullptr ? lpszFileName : "";
    // "description|patterns|description|patterns||"
    std::string filter = lpszFilter != nullptr ? lpszFilter : "";
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos)
            bar = filter.size();
        if (bar == start)
            break;
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        m_request.filter.emplace_back(parts[i], parts[i + 1]);
}

int CFileDialog::DoModal() {
    CWnd* owner = m_pParentWnd != nullptr  ? m_pParentWnd
                  : AfxGetApp() != nullptr ? AfxGetApp()->m_pMainWnd
                                           : nullptr;
    std::string path;
    if (!KvGetDisplay()->OpenFile(owner != nullptr ? owner->m_hWnd : nullptr, m_request, path))
        return IDCANCEL;
    m_strPathName = path;
    return IDOK;
}
