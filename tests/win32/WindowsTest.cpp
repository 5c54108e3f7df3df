#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> s_log;

LRESULT CALLBACK LoggingProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    s_log.push_back(std::to_string(message) + "@" +
                    std::to_string(GetWindowLongPtrA(hWnd, GWLP_USERDATA)));
    if (message == WM_CREATE && reinterpret_cast<LPCREATESTRUCT>(lParam)->lpCreateParams != nullptr)
        return -1;
    if (message == WM_USER)
        return static_cast<LRESULT>(wParam) * 2;
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        KvResetWindowing();
        s_log.clear();
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = LoggingProc;
            wc.lpszClassName = "TestWindow";
            ASSERT_NE(RegisterClassA(&wc), 0);
            registered = true;
        }
    }
    void TearDown() override { KvResetWindowing(); }
    HWND Create(HWND parent = nullptr, int tag = 0, void* refuse = nullptr) {
        HWND hwnd = CreateWindowExA(0, "TestWindow", "t", parent ? WS_CHILD : 0, 0, 0, 0, 0, parent,
                                    nullptr, nullptr, refuse);
        if (hwnd != nullptr)
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, tag);
        return hwnd;
    }
};

TEST_F(Windows, ClassesRegisterOnce) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = "TestWindow";
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

TEST_F(Windows, SendCallsAtOnceAndPostWaitsForTheLoop) {
    HWND hwnd = Create(nullptr, 1);
    ASSERT_NE(hwnd, nullptr);
    s_log.clear();
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 21, 0), 42);
    EXPECT_EQ(s_log, std::vector<std::string>{"1024@1"});
    EXPECT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, 0));
    EXPECT_EQ(s_log.size(), 1u);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_USER + 1));
    DispatchMessageA(&msg);
    EXPECT_EQ(s_log.back(), "1025@1");
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Windows, APostFromAnotherThreadWakesTheWait) {
    HWND hwnd = Create();
    std::thread poster([hwnd] { PostMessageA(hwnd, WM_USER + 7, 3, 4); });
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    poster.join();
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.message, UINT(WM_USER + 7));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(msg.lParam, 4);
}

TEST_F(Windows, QuitComesAfterWhatWasPostedBefore) {
    HWND hwnd = Create();
    PostMessageA(hwnd, WM_USER, 0, 0);
    PostQuitMessage(3);
    MSG msg;
    EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Windows, DestroyingTakesTheChildrenAndKillsTheHandles) {
    HWND parent = Create(nullptr, 1);
    HWND child = Create(parent, 2);
    PostMessageA(parent, WM_USER, 0, 0);
    s_log.clear();
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_EQ(s_log, (std::vector<std::string>{"2@1", "2@2", "130@2", "130@1"}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(SendMessageA(parent, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostMessageA(parent, WM_USER, 0, 0));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // its queued message went too
    // A new window never gets a dead handle.
    HWND next = Create();
    EXPECT_NE(next, parent);
    EXPECT_NE(next, child);
}

TEST_F(Windows, AWindowRefusingCreationIsGone) {
    int refuse = 1;
    EXPECT_EQ(Create(nullptr, 0, &refuse), nullptr);
    ASSERT_GE(s_log.size(), 3u);
    EXPECT_EQ(s_log.back(), "130@0");
}

TEST_F(Windows, PaintingComesWhenTheQueueIsEmpty) {
    HWND hwnd = Create(nullptr, 5);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    InvalidateRect(hwnd, nullptr, TRUE);
    PostMessageA(hwnd, WM_USER, 0, 0);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_USER));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_PAINT));
    DispatchMessageA(&msg); // the default answer validates
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // UpdateWindow paints at once, and only an invalid window.
    s_log.clear();
    UpdateWindow(hwnd);
    EXPECT_TRUE(s_log.empty());
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    EXPECT_EQ(s_log, std::vector<std::string>{"15@5"});
}

TEST_F(Windows, TheQuietDisplayAnswersWithTheButtonThatDoesNothing) {
    ASSERT_NE(KvGetDisplay(), nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OKCANCEL), IDCANCEL);
}

// --- Named mutexes ---

class Mutexes : public ::testing::Test {
protected:
    void SetUp() override { m_scratch.UseAsSessionFolder(); }
    TScratchFolder m_scratch{"kvmutex"};
    const std::string m_dir = m_scratch.Path().string();
};

TEST_F(Mutexes, ASecondHolderIsToldAndTheNameFreesWithTheFirst) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "Some App/1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/Some_App_1.lock"));
    HANDLE second = CreateMutexA(nullptr, FALSE, "Some App/1");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    HANDLE other = CreateMutexA(nullptr, FALSE, "Another");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(second);
    CloseHandle(first);
    HANDLE third = CreateMutexA(nullptr, FALSE, "Some App/1");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(third);
    CloseHandle(other);
}

// Folders others can write to, or that are not this user's, are passed over for a private one
// of the user's: a second instance is still told, never let start beside the first.
TEST_F(Mutexes, FoldersOthersCanWriteAreNotTrusted) {
    TScratchFolder temp("kvtemp");
    TScratchFolder home("kvhome");
    const std::string planted = temp.PathOf("kvwin32-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0777), 0); // past the umask: anyone may write there
    ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    const std::string savedTemp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("TMPDIR", temp.Path().c_str(), 1);
    setenv("HOME", home.Path().c_str(), 1);

    HANDLE first = CreateMutexA(nullptr, FALSE, "Untrusted");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE second = CreateMutexA(nullptr, FALSE, "Untrusted");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/Untrusted.lock"));
    EXPECT_FALSE(std::filesystem::exists(planted + "/Untrusted.lock"));
    EXPECT_TRUE(std::filesystem::exists(home.PathOf(".kvwin32/Untrusted.lock")));
    CloseHandle(second);
    CloseHandle(first);

    // The user's own folder in the temporary folder comes before the home.
    ASSERT_EQ(chmod(planted.c_str(), 0700), 0);
    HANDLE own = CreateMutexA(nullptr, FALSE, "Trusted");
    EXPECT_TRUE(std::filesystem::exists(planted + "/Trusted.lock"));
    CloseHandle(own);

    setenv("TMPDIR", savedTemp.c_str(), 1);
    if (savedTemp.empty())
        unsetenv("TMPDIR");
    setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
