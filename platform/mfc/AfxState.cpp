// The process's state that every part of the layer reads: the application object and the
// program's module handle. It sits below the windows and the application, which both use it.
#include "platform/mfc/AfxWin.h"

namespace {
CWinApp* s_pApp = nullptr;
#if !defined(_WIN32)
// A module handle of our own for the program; the stand-in does not look into it.
struct KvModule {};
KvModule s_programModule;
#endif
} // namespace

CWinApp* AfxGetApp() {
    return s_pApp;
}

void AfxSetApp(CWinApp* pApp) {
    s_pApp = pApp;
}

HINSTANCE AfxGetInstanceHandle() {
#if defined(_WIN32)
    // The program's own module: its compiled resources (icon 1) are found through it.
    return GetModuleHandleA(nullptr);
#else
    return reinterpret_cast<HINSTANCE>(&s_programModule);
#endif
}
