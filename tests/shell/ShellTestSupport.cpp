#include "tests/shell/ShellTestSupport.h"

#include "platform/win32/Win32Hooks.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void ShellTest::SetUp() {
    // Each test has its own session folder, so no other test holds the instance lock.
    m_scratch.UseAsSessionFolder();
    KvResetWindowing();
    KvSetDisplay(&m_display);
    m_hEngine = LoadLibraryA("KVSOLV32.DLL");
    ASSERT_NE(m_hEngine, nullptr);
    auto control = ProcCast<FakeEngineControlProc>(GetProcAddress(m_hEngine, "FakeEngineControl"));
    ASSERT_NE(control, nullptr);
    m_fake = control();
    m_fake->Reset();
}

void ShellTest::TearDown() {
    if (theApp.m_pMainWnd != nullptr)
        theApp.m_pMainWnd->DestroyWindow();
    KvResetWindowing();
    KvSetDisplay(nullptr);
    if (m_hEngine != nullptr)
        FreeLibrary(m_hEngine);
}

BOOL ShellTest::Start(std::vector<std::string> args) {
    std::vector<char*> argv = {const_cast<char*>("kvsolve")};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    theApp.SetCommandLine(static_cast<int>(argv.size()), argv.data());
    theApp.m_nCmdShow = SW_SHOWNORMAL;
    BOOL ok = theApp.InitInstance();
    Pump();
    // What start-up called is kept apart, so a test sees its own command's calls alone.
    m_startCalls = m_fake->calls;
    m_fake->calls.clear();
    m_fake->windows.clear();
    return ok;
}

void ShellTest::Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Left for the test's own message loop to see.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    theApp.OnIdle(0);
}

void ShellTest::Pick(UINT nID) {
    ASSERT_NE(Frame(), nullptr);
    PostMessageA(Frame()->m_hWnd, WM_COMMAND, nID, 0);
    Pump();
}
