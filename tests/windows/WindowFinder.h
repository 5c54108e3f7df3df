// Finding the windows of a program driven from outside on the screen: its top-level windows,
// their controls, and waits bounded in time for them to appear.
#pragma once

#include "interfaces/WindowsBase.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

inline std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

inline std::string TextOf(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A control's text as a person reads it: without its mnemonic markers ("&&" shows one "&").
inline std::string ShownText(HWND window) {
    const std::string text = TextOf(window);
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// Waits until done() holds, up to the time given; false when it never did.
inline bool WaitUntil(const std::function<bool()>& done, int nSeconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

namespace window_finder {

struct TSearch {
    DWORD dwProcess; // 0: any window, for the search of a parent's controls
    const std::function<bool(HWND)>* matches;
    HWND found;
};

inline BOOL CALLBACK Match(HWND window, LPARAM lParam) {
    auto* s = reinterpret_cast<TSearch*>(lParam);
    if (s->dwProcess != 0) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->dwProcess || !IsWindowVisible(window))
            return TRUE;
    }
    if (!(*s->matches)(window))
        return TRUE;
    s->found = window;
    return FALSE;
}

} // namespace window_finder

// A visible top-level window of the process that matches, or null.
inline HWND FindWindowOf(DWORD dwProcess, const std::function<bool(HWND)>& matches) {
    window_finder::TSearch search{dwProcess, &matches, nullptr};
    EnumWindows(window_finder::Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits up to the time given for a visible top-level window of the process that matches.
inline HWND WaitForWindow(DWORD dwProcess, const std::function<bool(HWND)>& matches,
                          int nSeconds = 30) {
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindWindowOf(dwProcess, matches)) != nullptr; }, nSeconds);
    return found;
}

// The classes and titles of the process's visible windows, for a failure's message.
inline std::string WindowTitles(DWORD dwProcess) {
    std::string titles;
    FindWindowOf(dwProcess, [&](HWND w) {
        titles.append(ClassOf(w)).append(": ").append(TextOf(w)).append("; ");
        return false;
    });
    return titles;
}

// Starts kvsolve.exe (beside the test) on the control file and waits for its frame, the window
// with the menu: the frame, or null when the program did not start (process then left empty)
// or showed no frame within the seconds.
inline HWND StartKvsolve(const std::string& file, PROCESS_INFORMATION& process, int nSeconds = 30) {
    // The whole command line after the program's name is the file's name, quotes and all.
    std::string command = "kvsolve.exe " + file;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        process = PROCESS_INFORMATION{};
        return nullptr;
    }
    return WaitForWindow(
        process.dwProcessId, [](HWND w) { return GetMenu(w) != nullptr; }, nSeconds);
}

// A control of the parent that matches, or null.
inline HWND ChildWhere(HWND parent, const std::function<bool(HWND)>& matches) {
    window_finder::TSearch search{0, &matches, nullptr};
    EnumChildWindows(parent, window_finder::Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
