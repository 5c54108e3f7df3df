// Windows and window classes of the Windows API stand-in: creation and destruction, showing
// and painting, the window's own data and the default procedure.
#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"
#include "platform/win32/Win32Windowing.h"

#include <algorithm>
#include <vector>

KVWIN32_API ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr ||
        *lpWndClass->lpszClassName == '\0' || lpWndClass->lpfnWndProc == nullptr)
        return 0;
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    auto [it, inserted] = w.classes.emplace(lpWndClass->lpszClassName, *lpWndClass);
    if (!inserted)
        return 0;
    it->second.lpszClassName = it->first.c_str();
    return static_cast<ATOM>(w.classes.size());
}

KVWIN32_API BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
    if (lpClassName == nullptr)
        return FALSE;
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    for (auto& [key, window] : w.windows)
        if (window->className == lpClassName)
            return FALSE;
    return w.classes.erase(lpClassName) > 0 ? TRUE : FALSE;
}

KVWIN32_API HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                        DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                        HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                        LPVOID lpParam) {
    if (lpClassName == nullptr)
        return nullptr;
    TWindowing& w = Windowing();
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        auto cls = w.classes.find(lpClassName);
        if (cls == w.classes.end())
            return nullptr;
        if (hWndParent != nullptr && w.windows.find(Key(hWndParent)) == w.windows.end())
            return nullptr;
        hwnd = reinterpret_cast<HWND>(w.nextHandle);
        w.nextHandle += 0x10;
        auto window = std::make_unique<TWindow>();
        *window = TWindow{hwnd,
                          hWndParent,
                          cls->second.lpfnWndProc,
                          lpWindowName != nullptr ? lpWindowName : "",
                          cls->first,
                          cls->second.hIcon,
                          0,
                          false,
                          false,
                          false};
        w.windows.emplace(Key(hwnd), std::move(window));
    }
    CREATESTRUCTA cs{lpParam,
                     hInstance,
                     hMenu,
                     hWndParent,
                     nHeight,
                     nWidth,
                     Y,
                     X,
                     static_cast<LONG>(dwStyle),
                     lpWindowName,
                     lpClassName,
                     dwExStyle};
    LPARAM param = reinterpret_cast<LPARAM>(&cs);
    if (CallWindow(hwnd, WM_NCCREATE, 0, param) == 0 ||
        CallWindow(hwnd, WM_CREATE, 0, param) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

KVWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd) {
    bool shownFrame = false;
    bool ok = WithWindow(hWnd, [&](TWindow* window) {
        if (window == nullptr || window->destroying)
            return false;
        window->destroying = true;
        shownFrame = window->shown && window->parent == nullptr;
        return true;
    });
    if (!ok)
        return FALSE;
    if (shownFrame)
        KvGetDisplay()->DestroyFrame(hWnd);
    CallWindow(hWnd, WM_DESTROY, 0, 0);

    std::vector<HWND> children;
    {
        TWindowing& w = Windowing();
        std::lock_guard<std::mutex> guard(w.lock);
        for (auto& [key, window] : w.windows)
            if (window->parent == hWnd)
                children.push_back(window->hwnd);
    }
    for (HWND child : children)
        DestroyWindow(child);

    CallWindow(hWnd, WM_NCDESTROY, 0, 0);
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    w.windows.erase(Key(hWnd));
    w.queue.erase(std::remove_if(w.queue.begin(), w.queue.end(),
                                 [hWnd](const MSG& m) { return m.hwnd == hWnd; }),
                  w.queue.end());
    return TRUE;
}

KVWIN32_API BOOL WINAPI IsWindow(HWND hWnd) {
    return WithWindow(hWnd, [](TWindow* window) { return window != nullptr; }) ? TRUE : FALSE;
}

KVWIN32_API HWND WINAPI GetParent(HWND hWnd) {
    return WithWindow(hWnd,
                      [](TWindow* window) { return window != nullptr ? window->parent : nullptr; });
}

KVWIN32_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    std::string title;
    bool topLevel = false;
    bool wasShown = WithWindow(hWnd, [&](TWindow* window) {
        if (window == nullptr)
            return false;
        bool before = window->shown;
        topLevel = window->parent == nullptr;
        title = window->title;
        window->shown = nCmdShow != SW_HIDE;
        window->invalid = window->invalid || window->shown;
        return before;
    });
    if (topLevel && IsWindow(hWnd))
        KvGetDisplay()->ShowFrame(hWnd, title, nCmdShow);
    return wasShown ? TRUE : FALSE;
}

KVWIN32_API BOOL WINAPI UpdateWindow(HWND hWnd) {
    bool invalid = WithWindow(hWnd, [](TWindow* w) { return w != nullptr && w->invalid; });
    if (invalid)
        CallWindow(hWnd, WM_PAINT, 0, 0);
    return IsWindow(hWnd);
}

KVWIN32_API BOOL WINAPI InvalidateRect(HWND hWnd, LPCRECT /*lpRect*/, BOOL bErase) {
    bool ok = WithWindow(hWnd, [](TWindow* window) {
        if (window == nullptr)
            return false;
        window->invalid = true;
        return true;
    });
    if (!ok)
        return FALSE;
    KvGetDisplay()->Invalidate(hWnd, bErase != FALSE);
    // A waiting GetMessageA must notice that there is painting to do.
    KvGetDisplay()->Wake();
    return TRUE;
}

KVWIN32_API BOOL WINAPI ValidateRect(HWND hWnd, LPCRECT /*lpRect*/) {
    return WithWindow(hWnd, [](TWindow* window) {
        if (window == nullptr)
            return FALSE;
        window->invalid = false;
        return TRUE;
    });
}

#if !defined(__i386__)
KVWIN32_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return WithWindow(hWnd, [&](TWindow* window) -> LONG_PTR {
        if (window == nullptr || nIndex != GWLP_USERDATA)
            return 0;
        LONG_PTR old = window->userData;
        window->userData = dwNewLong;
        return old;
    });
}

KVWIN32_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    return WithWindow(hWnd, [&](TWindow* window) -> LONG_PTR {
        return window != nullptr && nIndex == GWLP_USERDATA ? window->userData : 0;
    });
}
#endif

KVWIN32_API LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    return WithWindow(hWnd, [&](TWindow* window) -> LONG {
        if (window == nullptr || nIndex != GWLP_USERDATA)
            return 0;
        LONG old = static_cast<LONG>(window->userData);
        window->userData = dwNewLong;
        return old;
    });
}

KVWIN32_API LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    return WithWindow(hWnd, [&](TWindow* window) -> LONG {
        return window != nullptr && nIndex == GWLP_USERDATA ? static_cast<LONG>(window->userData)
                                                            : 0;
    });
}

KVWIN32_API LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_PAINT:
        ValidateRect(hWnd, nullptr);
        return 0;
    default:
        return 0;
    }
}

KVWIN32_API void KvResetWindowing(void) {
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    w.windows.clear();
    w.queue.clear();
    w.quit = false;
    w.quitCode = 0;
}
