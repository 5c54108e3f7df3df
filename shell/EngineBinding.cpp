#include "shell/EngineBinding.h"

const char* ShellEngineLibraryName(DWORD dwVersion) {
    return KvIsWin32s(dwVersion) ? KVES32_LIBRARY_NAME : KVSOLV32_LIBRARY_NAME;
}

void TEngineCommand::Text(int nMessage, char* pszText, int nBufferSize, int nSize) const {
    pszText[0] = '\0';
    if (m_pfnGetString != nullptr)
        m_pfnGetString(nMessage, pszText, nSize);
    // An engine that fills the buffer to its end leaves no terminator of its own.
    pszText[nBufferSize - 1] = '\0';
}
