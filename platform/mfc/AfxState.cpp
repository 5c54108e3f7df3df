// The process's state that every part of the layer reads: the application object and the
// program's module handle. It sits below the windows and the application, which both use it.
#include "platform/mfc/AfxWin.h"

// A module handle of our own for the program; the stand-in does not look into it.
struct KvModule {};

namespace {
CWinApp* s_pApp = nullptr;
KvModule s_programModule;
} // namespace

CWinApp* AfxGetApp() {
    return s_pApp;
}

void AfxSetApp(CWinApp* pApp) {
    s_pApp = pApp;
}

HINSTANCE AfxGetInstanceHandle() {
    return reinterpret_cast<HINSTANCE>(&s_programModule);
}
