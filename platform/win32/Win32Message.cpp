// The message queue of the Windows API stand-in: sending, posting, waiting and dispatching,
// and message boxes, which the display answers.
#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Windowing.h"

namespace {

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
} // namespace

KVWIN32_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return CallWindow(hWnd, Msg, wParam, lParam);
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
    return KvGetDisplay()->ShowMessageBox(hWnd, lpText != nullptr ? lpText : "",
                                          lpCaption != nullptr ? lpCaption : "Error", uType);
}
