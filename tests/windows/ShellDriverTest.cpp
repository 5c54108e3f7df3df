// kvsolve.exe driven from outside as a person would drive it: its frame found on the screen,
// menu commands sent to it, the engine's dialogs answered through their controls. The files it
// leaves must be those the Linux build leaves after the same steps, byte for byte.
#include "interfaces/WindowsBase.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Commands of kvsolve's menu, as its resources number them.
constexpr WPARAM kSimulateExecute = 20801;
constexpr WPARAM kSimulateParameters = 20806;

std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}
std::string TextOf(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

struct TWindowSearch {
    DWORD dwProcess;
    const std::function<bool(HWND)>* matches;
    HWND found;
};

BOOL CALLBACK MatchTopWindow(HWND window, LPARAM lParam) {
    auto* s = reinterpret_cast<TWindowSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == s->dwProcess && IsWindowVisible(window) && (*s->matches)(window)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

// Waits up to the time given for a top-level window of the process that matches.
HWND WaitForWindow(DWORD dwProcess, const std::function<bool(HWND)>& matches, int nSeconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        TWindowSearch search{dwProcess, &matches, nullptr};
        EnumWindows(MatchTopWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

HWND WaitForDialog(DWORD dwProcess, const std::string& title) {
    return WaitForWindow(dwProcess,
                         [&](HWND w) { return ClassOf(w) == "#32770" && TextOf(w) == title; });
}

struct TChildSearch {
    const std::string* text;
    HWND found;
};

BOOL CALLBACK MatchChild(HWND child, LPARAM lParam) {
    auto* s = reinterpret_cast<TChildSearch*>(lParam);
    if (TextOf(child) == *s->text) {
        s->found = child;
        return FALSE;
    }
    return TRUE;
}

// The child control whose text is the one given, or null.
HWND ChildWithText(HWND parent, const std::string& text) {
    TChildSearch search{&text, nullptr};
    EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A click, as the mouse would give it: the dialog hears of it once the program gets to it.
void Click(HWND button) {
    PostMessageA(button, BM_CLICK, 0, 0);
}

bool WaitUntil(const std::function<bool()>& done, int nSeconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int LineCount(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

TEST(KvsolveOnWindows, AParametersEditThenAnInteractiveRunLeaveTheLinuxBuildsFiles) {
    const char* reference = std::getenv("KV_LINUX_SESSION");
    ASSERT_NE(reference, nullptr) << "KV_LINUX_SESSION names the Linux run's folder";
    TScratchFolder scratch("kvwine");
    scratch.CopyExamples(KV_EXAMPLES_DIR);
    const std::string acf = scratch.PathOf("dynamics-full.acf");
    const std::string csv = scratch.PathOf("dynamics-full.csv");

    // The whole command line after the program's name is the file's name, quotes and all: the
    // scratch folder's path has no blanks, so none are needed.
    std::string command = "kvsolve.exe " + acf;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();

    HWND frame = WaitForWindow(process.dwProcessId, [](HWND w) { return GetMenu(w) != nullptr; });
    ASSERT_NE(frame, nullptr) << "no frame of kvsolve.exe appeared";

    // Simulate > Parameters: END 2.5, the rest kept, OK.
    PostMessageA(frame, WM_COMMAND, kSimulateParameters, 0);
    HWND form = WaitForDialog(process.dwProcessId, "Analysis Settings");
    ASSERT_NE(form, nullptr);
    HWND endLabel = ChildWithText(form, "END (end time)");
    ASSERT_NE(endLabel, nullptr);
    HWND endEdit = GetWindow(endLabel, GW_HWNDNEXT);
    ASSERT_EQ(ClassOf(endEdit), "Edit");
    SendMessageA(endEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("2.5"));
    Click(ChildWithText(form, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(form); }));

    // Simulate > Execute, interactively.
    PostMessageA(frame, WM_COMMAND, kSimulateExecute, 0);
    HWND choice = WaitForDialog(process.dwProcessId, "Run the Analysis");
    ASSERT_NE(choice, nullptr);
    Click(ChildWithText(choice, "Interactively, now"));
    // STEPS=50: a header, the start and fifty outputs.
    ASSERT_TRUE(WaitUntil([&] { return LineCount(TScratchFolder::Bytes(csv)) == 52; }))
        << TScratchFolder::Bytes(csv);

    // File > Exit waits for the engine, then the program ends.
    PostMessageA(frame, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const fs::path linux = reference;
    EXPECT_EQ(TScratchFolder::Bytes(acf),
              TScratchFolder::Bytes((linux / "dynamics-full.acf").string()));
    EXPECT_EQ(TScratchFolder::Bytes(csv),
              TScratchFolder::Bytes((linux / "dynamics-full.csv").string()));
}

} // namespace
