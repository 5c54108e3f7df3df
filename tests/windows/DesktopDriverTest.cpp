// kvsolve.exe's frame as a Windows program of its kind, driven from outside on a virtual screen:
// its title names the file, its keys give their commands, the recent files are kept in the
// user's application data folder and opened from File, and a run's results show in one window
// at a time, with a plot that is saved as a picture.
#include "interfaces/WindowsBase.h"
#include "tests/support/ScratchFolder.h"
#include "tests/windows/WindowFinder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr WPARAM kSimulateExecute = 20801;
// The commands of File > Open Recent: the first file's, the next one's, ...
constexpr WPARAM kFirstRecentFile = 0x7F00;

// The child control whose text is the one given, or null.
HWND Child(HWND parent, const std::string& text) {
    return ChildWhere(parent, [&](HWND child) { return TextOf(child) == text; });
}

HWND WaitForDialog(DWORD dwProcess, const std::string& title, int nSeconds = 30) {
    return WaitForWindow(
        dwProcess, [&](HWND w) { return ClassOf(w) == "#32770" && TextOf(w) == title; }, nSeconds);
}

bool Click(HWND parent, const std::string& text) {
    HWND button = nullptr;
    WaitUntil([&] { return (button = Child(parent, text)) != nullptr; }, 10);
    return button != nullptr && PostMessageA(button, BM_CLICK, 0, 0);
}

// A key pressed on the window, as the keyboard gives it.
void Key(HWND window, WPARAM vk) {
    PostMessageA(window, WM_KEYDOWN, vk, 1);
    PostMessageA(window, WM_KEYUP, vk, 1 | (1u << 30) | (1u << 31));
}

std::wstring WideTitle(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

class DesktopOnWindows : public ::testing::Test {
protected:
    void SetUp() override { m_scratch.CopyExamples(KV_EXAMPLES_DIR); }
    void TearDown() override {
        if (m_process.hProcess == nullptr)
            return;
        if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, 10000);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }

    // kvsolve.exe on the control file, its settings in this test's application data folder.
    void Start(const std::string& file) {
        SetEnvironmentVariableA("APPDATA", AppData().string().c_str());
        m_frame = StartKvsolve(m_scratch.PathOf(file), m_process);
        ASSERT_NE(m_frame, nullptr) << "no frame of kvsolve.exe appeared";
    }
    fs::path AppData() const { return m_scratch.Path() / "appdata"; }
    std::string Ini() const { return (AppData() / "Kinovo" / "kvsolve.ini").string(); }
    std::string Recent(int n) const {
        char path[1024] = {};
        GetPrivateProfileStringA("Recent File List", ("File" + std::to_string(n)).c_str(), "", path,
                                 sizeof path, Ini().c_str());
        return path;
    }
    bool WaitForTitle(const std::wstring& title) {
        return WaitUntil([&] { return WideTitle(m_frame) == title; }, 20);
    }
    // Simulate > Execute from its key, interactively; the results window of the run.
    HWND Run(HWND earlier) {
        Key(m_frame, VK_F5);
        HWND choice = WaitForDialog(m_process.dwProcessId, "Run the Analysis");
        EXPECT_NE(choice, nullptr) << "F5 gave no Execute";
        if (choice == nullptr)
            return nullptr;
        EXPECT_TRUE(Click(choice, "Interactively, now"));
        return WaitForWindow(m_process.dwProcessId, [&](HWND w) {
            return w != earlier && TextOf(w) == "Results of dynamics-full.acf";
        });
    }
    int ResultsWindows() const {
        int n = 0;
        FindWindowOf(m_process.dwProcessId, [&](HWND w) {
            n += TextOf(w) == "Results of dynamics-full.acf";
            return false;
        });
        return n;
    }

    TScratchFolder m_scratch{"kvwindesk"};
    PROCESS_INFORMATION m_process{};
    HWND m_frame = nullptr;
};

TEST_F(DesktopOnWindows, TheTitleNamesTheFileAndTheKeysGiveTheirCommands) {
    Start("dynamics-full.acf");
    EXPECT_TRUE(WaitForTitle(L"dynamics-full.acf \u2014 Kinovo Interactive Solver"))
        << TextOf(m_frame);
    // Icon 1 of the program's resources, the frame's class icon: 32 by 32 pixels in 16 colours.
    // (Wine gives no class icon of another process's window, so the resource is what is read.)
    HMODULE program = LoadLibraryExA("kvsolve.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    HRSRC group = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));
    ASSERT_NE(group, nullptr) << "no icon 1 in kvsolve.exe";
    // The group's one entry: width, height, colours, reserved, planes, bits per pixel.
    const auto* entry = static_cast<const BYTE*>(LockResource(LoadResource(program, group))) + 6;
    EXPECT_EQ(entry[0], 32);
    EXPECT_EQ(entry[1], 32);
    EXPECT_EQ(entry[2], 16);
    FreeLibrary(program);

    // F6: Parameters, whose labels have mnemonics.
    Key(m_frame, VK_F6);
    HWND form = WaitForDialog(m_process.dwProcessId, "Analysis Settings");
    ASSERT_NE(form, nullptr) << "F6 gave no settings form";
    EXPECT_NE(Child(form, "&END (end time)"), nullptr);
    EXPECT_NE(Child(form, "&STEPS (output steps)"), nullptr);
    // The frame's keys are not its while a dialog is over it.
    Key(m_frame, VK_F1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(WaitForDialog(m_process.dwProcessId, "About Kinovo", 0), nullptr);
    EXPECT_TRUE(Click(form, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(form); }));

    // F1: About.
    Key(m_frame, VK_F1);
    HWND about = WaitForDialog(m_process.dwProcessId, "About Kinovo");
    ASSERT_NE(about, nullptr) << "F1 gave no About box";
    EXPECT_TRUE(Click(about, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));

    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(m_process.hProcess, 60000), WAIT_OBJECT_0);
}

TEST_F(DesktopOnWindows, TheRecentFilesAreKeptInTheIniFileAndOpenedFromFile) {
    const std::string dynamics = m_scratch.PathOf("dynamics-full.acf");
    const std::string statics = m_scratch.PathOf("statics-full.acf");
    const std::string gone = m_scratch.PathOf("gone.acf");
    fs::create_directories(AppData() / "Kinovo");
    WritePrivateProfileStringA("Recent File List", "File1", statics.c_str(), Ini().c_str());
    WritePrivateProfileStringA("Recent File List", "File2", gone.c_str(), Ini().c_str());
    Start("dynamics-full.acf");

    // The file opened goes to the top.
    ASSERT_TRUE(WaitUntil([&] { return Recent(1) == dynamics; }, 20))
        << TScratchFolder::Bytes(Ini());
    EXPECT_EQ(Recent(2), statics);
    EXPECT_EQ(Recent(3), gone);

    // File > Open Recent > 2: statics-full.acf, opened without the dialog.
    PostMessageA(m_frame, WM_COMMAND, kFirstRecentFile + 1, 0);
    EXPECT_TRUE(WaitForTitle(L"statics-full.acf \u2014 Kinovo Interactive Solver"))
        << TextOf(m_frame);
    EXPECT_TRUE(WaitUntil([&] { return Recent(1) == statics; }, 20));
    EXPECT_EQ(Recent(2), dynamics);

    // A file that is gone is said so and leaves the list; the file chosen stays.
    PostMessageA(m_frame, WM_COMMAND, kFirstRecentFile + 2, 0);
    HWND box = WaitForWindow(m_process.dwProcessId, [](HWND w) {
        return ClassOf(w) == "#32770" &&
               ChildWhere(w, [](HWND c) {
                   return TextOf(c).find("The file is no longer there.") != std::string::npos;
               }) != nullptr;
    });
    ASSERT_NE(box, nullptr) << "no word of the file that is gone";
    EXPECT_NE(ChildWhere(box, [&](HWND c) { return TextOf(c).find(gone) != std::string::npos; }),
              nullptr);
    EXPECT_TRUE(Click(box, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_EQ(Recent(3), "") << TScratchFolder::Bytes(Ini());
    EXPECT_EQ(WideTitle(m_frame), L"statics-full.acf \u2014 Kinovo Interactive Solver");

    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(m_process.hProcess, 60000), WAIT_OBJECT_0);
}

TEST_F(DesktopOnWindows, OneResultsWindowAtATimeWithItsPlotSavedAsABitmap) {
    Start("dynamics-full.acf");
    HWND first = Run(nullptr);
    ASSERT_NE(first, nullptr) << "no results window";
    EXPECT_NE(ChildWhere(first, [](HWND c) { return ClassOf(c) == "KvResultsPlot"; }), nullptr)
        << "no plot in the results window";

    // The next run's results replace the window.
    HWND second = Run(first);
    ASSERT_NE(second, nullptr) << "no results window of the second run";
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(first); }, 10));
    EXPECT_EQ(ResultsWindows(), 1);

    // Save Picture, into a file named in its dialog.
    ASSERT_TRUE(Click(second, "&Save Picture..."));
    HWND save = WaitForDialog(m_process.dwProcessId, "Save Picture");
    ASSERT_NE(save, nullptr) << "no Save Picture dialog";
    const std::string picture = m_scratch.PathOf("motion.bmp");
    HWND name = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (name = GetDlgItem(save, 0x47C)) != nullptr; }, 10));
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picture.c_str()));
    PostMessageA(GetDlgItem(save, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return TScratchFolder::Bytes(picture).size() > 54; }, 20))
        << "no picture written";
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(save); }));

    // A BMP of the plot: its white ground and each curve's colour.
    const std::string bytes = TScratchFolder::Bytes(picture);
    ASSERT_EQ(bytes.compare(0, 2, "BM"), 0);
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    std::memcpy(&file, bytes.data(), sizeof file);
    std::memcpy(&info, bytes.data() + sizeof file, sizeof info);
    EXPECT_EQ(file.bfSize, bytes.size());
    EXPECT_EQ(info.biBitCount, 24);
    EXPECT_GT(info.biWidth, 400);
    EXPECT_GT(info.biHeight, 300);
    size_t nWhite = 0, nCurve[3] = {};
    const BYTE colours[3][3] = {{180, 119, 31}, {44, 160, 44}, {40, 39, 214}}; // blue, green, red
    for (size_t at = file.bfOffBits; at + 3 <= bytes.size(); at += 3) {
        const auto* p = reinterpret_cast<const BYTE*>(bytes.data() + at);
        nWhite += p[0] == 255 && p[1] == 255 && p[2] == 255;
        for (int k = 0; k < 3; ++k)
            nCurve[k] += std::memcmp(p, colours[k], 3) == 0;
    }
    EXPECT_GT(nWhite, bytes.size() / 3 / 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(nCurve[k], 100u) << "curve " << k;

    // Esc closes it, as it closes any dialog.
    Key(second, VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(second); }, 10)) << "Esc left the window open";
    PostMessageA(m_frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(m_process.hProcess, 60000), WAIT_OBJECT_0);
}

} // namespace
