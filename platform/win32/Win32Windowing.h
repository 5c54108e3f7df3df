// The windowing state of the Windows API stand-in, shared by its windows, its message queue
// and its resources. Internal to the stand-in.
//
// One user-interface thread owns the windows. Only PostMessageA (and the wake of the display it
// does) may be called from other threads; the registry and the queue are locked for that.
#pragma once

#include "platform/win32/Win32.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

// The one windowing state of the process.
TWindowing& Windowing();

inline uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

// Calls f with the live window of the handle, or null, under the windowing lock.
template <class F> auto WithWindow(HWND hwnd, F f) -> decltype(f(static_cast<TWindow*>(nullptr))) {
    TWindowing& w = Windowing();
    std::lock_guard<std::mutex> guard(w.lock);
    auto it = w.windows.find(Key(hwnd));
    return f(it == w.windows.end() ? nullptr : it->second.get());
}

// Calls the procedure of a live window with the message, as SendMessageA does; 0 for a window
// that is gone.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
