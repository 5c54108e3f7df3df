// The windowing state of the Windows API stand-in, which the windows, the message queue and the
// resources share, and the one way a window's procedure is called.
#include "platform/win32/Win32Windowing.h"

namespace {

// Made when the library is loaded, before any module that uses it, so it outlives them: a
// module's unload (the engine's, say) may still destroy its windows and unregister its classes.
// Freed with the library.
TWindowing s_windowing;

} // namespace

TWindowing& Windowing() {
    return s_windowing;
}

LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC proc = WithWindow(
        hwnd, [](TWindow* window) { return window != nullptr ? window->proc : nullptr; });
    return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}
