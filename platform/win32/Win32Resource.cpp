// Resources of the Windows API stand-in: cursors, icons registered by id, system colours.
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"
#include "platform/win32/Win32Windowing.h"

#include <map>
#include <mutex>

struct KvCursor {};
struct KvIcon {
    const char* const* ppszXpm;
};
namespace {
KvCursor s_arrow;
KvIcon s_plainIcon{nullptr};
std::mutex s_iconLock;
std::map<WORD, KvIcon>& Icons() {
    static std::map<WORD, KvIcon>* s_pIcons = new std::map<WORD, KvIcon>();
    return *s_pIcons;
}
} // namespace

KVWIN32_API HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR) {
    return &s_arrow;
}

KVWIN32_API HICON WINAPI LoadIconA(HINSTANCE, LPCSTR lpIconName) {
    std::lock_guard<std::mutex> guard(s_iconLock);
    if (IS_INTRESOURCE(lpIconName)) {
        auto it = Icons().find(LOWORD(reinterpret_cast<uintptr_t>(lpIconName)));
        if (it != Icons().end())
            return &it->second;
    }
    return &s_plainIcon;
}

KVWIN32_API BOOL KvRegisterIconResource(WORD wId, const char* const* ppszXpm) {
    if (ppszXpm == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> guard(s_iconLock);
    Icons()[wId] = KvIcon{ppszXpm};
    return TRUE;
}

KVWIN32_API const char* const* KvIconImage(HICON hIcon) {
    return hIcon != nullptr ? hIcon->ppszXpm : nullptr;
}

KVWIN32_API HICON KvGetClassIcon(HWND hWnd) {
    return WithWindow(hWnd,
                      [](TWindow* window) { return window != nullptr ? window->icon : nullptr; });
}

KVWIN32_API DWORD WINAPI GetSysColor(int nIndex) {
    return nIndex == COLOR_WINDOW ? RGB(255, 255, 255) : RGB(192, 192, 192);
}
