// Windows, messages, message boxes and named mutexes of the Windows API stand-in.
//
// One user-interface thread owns the windows. Only PostMessageA (and the wake of the display it
// does) may be called from other threads; the registry and the queue are locked for that.
#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TWindow {
    HWND hwnd;
    HWND parent;
    WNDPROC proc;
    std::string title;
    std::string className;
    HICON icon;
    LONG_PTR userData;
    bool invalid;
    bool shown;
    bool destroying;
};

struct TWindowing {
    std::mutex lock;
    std::map<uintptr_t, std::unique_ptr<TWindow>> windows; // by handle, in creation order
    std::map<std::string, WNDCLASSA> classes;
    std::deque<MSG> queue;
    bool quit = false;
    int quitCode = 0;
    // Handles count up and are never reused, so a dead handle stays dead.
    uintptr_t nextHandle = 0x10000;
};

TWindowing& Windowing() {
    static TWindowing* s_pWindowing = new TWindowing();
    return *s_pWindowing;
}

uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

template <class F> auto WithWindow(HWND hwnd, F f) -> decltype(f(static_cast<TWindow*>(nullptr))) {
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    auto it = w.windows.find(Key(hwnd));
    return f(it == w.windows.end() ? nullptr : it->second.get());
}

// The procedure of a live window, or null.
WNDPROC ProcOf(HWND hwnd) {
    return WithWindow(hwnd,
                      [](TWindow* window) { return window != nullptr ? window->proc : nullptr; });
}

bool Matches(const MSG& msg, HWND hwnd, UINT minMsg, UINT maxMsg) {
    if (hwnd != nullptr && msg.hwnd != hwnd)
        return false;
    if (minMsg == 0 && maxMsg == 0)
        return true;
    return msg.message >= minMsg && msg.message <= maxMsg;
}

// Takes the next message for the filter: a posted one, then WM_QUIT, then WM_PAINT for the
// first window that needs painting. Returns false when there is none.
bool TakeMessage(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove) {
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    for (auto it = w.queue.begin(); it != w.queue.end(); ++it) {
        if (Matches(*it, hwnd, minMsg, maxMsg)) {
            *out = *it;
            if (remove)
                w.queue.erase(it);
            return true;
        }
    }
    if (w.quit && hwnd == nullptr) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(w.quitCode), 0, 0, {0, 0}};
        if (remove)
            w.quit = false;
        return true;
    }
    for (auto& [key, window] : w.windows) {
        if (window->invalid && !window->destroying && (hwnd == nullptr || window->hwnd == hwnd)) {
            MSG paint{window->hwnd, WM_PAINT, 0, 0, 0, {0, 0}};
            if (Matches(paint, hwnd, minMsg, maxMsg)) {
                *out = paint;
                return true;
            }
        }
    }
    return false;
}

thread_local DWORD t_dwLastError = 0;

} // namespace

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
    if (SendMessageA(hwnd, WM_NCCREATE, 0, param) == 0 ||
        SendMessageA(hwnd, WM_CREATE, 0, param) == -1) {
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
    SendMessageA(hWnd, WM_DESTROY, 0, 0);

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

    SendMessageA(hWnd, WM_NCDESTROY, 0, 0);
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
        SendMessageA(hWnd, WM_PAINT, 0, 0);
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

KVWIN32_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = ProcOf(hWnd);
    return proc != nullptr ? proc(hWnd, Msg, wParam, lParam) : 0;
}

KVWIN32_API BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    {
        TWindowing& w = Windowing();
        std::lock_guard<std::mutex> guard(w.lock);
        if (hWnd != nullptr && w.windows.find(Key(hWnd)) == w.windows.end())
            return FALSE;
        w.queue.push_back(MSG{hWnd, Msg, wParam, lParam, 0, {0, 0}});
    }
    KvGetDisplay()->Wake();
    return TRUE;
}

KVWIN32_API BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                                    UINT wMsgFilterMax) {
    if (lpMsg == nullptr)
        return -1;
    for (;;) {
        KvGetDisplay()->ProcessPendingEvents();
        if (TakeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true))
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        KvGetDisplay()->WaitForEvents();
    }
}

KVWIN32_API BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                     UINT wRemoveMsg) {
    if (lpMsg == nullptr)
        return FALSE;
    KvGetDisplay()->ProcessPendingEvents();
    return TakeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

KVWIN32_API BOOL WINAPI TranslateMessage(const MSG*) {
    return FALSE;
}

KVWIN32_API LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr)
        return 0;
    return SendMessageA(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

KVWIN32_API void WINAPI PostQuitMessage(int nExitCode) {
    {
        TWindowing& w = Windowing();
        std::lock_guard<std::mutex> guard(w.lock);
        w.quit = true;
        w.quitCode = nExitCode;
    }
    KvGetDisplay()->Wake();
}

KVWIN32_API int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    return KvGetDisplay()->MessageBox(hWnd, lpText != nullptr ? lpText : "",
                                      lpCaption != nullptr ? lpCaption : "Error", uType);
}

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

// --- Named mutexes ---

namespace {

struct TMutex {
    int fd;
};

// A folder only this user can write to, for the locks of the user's session.
std::string LockFolder() {
    const uid_t uid = getuid();
    auto usable = [uid](const std::string& dir) {
        struct stat st;
        return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        if (usable(runtime))
            return runtime;
    }
    std::string dir = "/tmp/kvwin32-" + std::to_string(uid);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return usable(dir) ? dir : std::string();
}

// The lock file's name: the mutex name with everything but letters and digits made '_'.
std::string LockFileName(const char* name) {
    std::string file;
    for (const char* p = name; *p != '\0' && file.size() < 200; ++p)
        file += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return file + ".lock";
}

} // namespace

KVWIN32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName) {
    t_dwLastError = ERROR_SUCCESS;
    if (lpName == nullptr)
        return new TMutex{-1};
    std::string folder = LockFolder();
    if (folder.empty()) {
        t_dwLastError = EACCES;
        return nullptr;
    }
    std::string path = folder + "/" + LockFileName(lpName);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        t_dwLastError = static_cast<DWORD>(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held by a running process: the kernel drops the lock when its holder exits.
        t_dwLastError = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : static_cast<DWORD>(errno);
    }
    return new TMutex{fd};
}

KVWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto* mutex = static_cast<TMutex*>(hObject);
    if (mutex == nullptr)
        return FALSE;
    if (mutex->fd >= 0)
        close(mutex->fd);
    delete mutex;
    return TRUE;
}

KVWIN32_API DWORD WINAPI GetLastError(void) {
    return t_dwLastError;
}
KVWIN32_API void WINAPI SetLastError(DWORD dwErrCode) {
    t_dwLastError = dwErrCode;
}

KVWIN32_API void KvResetWindowing(void) {
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    w.windows.clear();
    w.queue.clear();
    w.quit = false;
    w.quitCode = 0;
}
