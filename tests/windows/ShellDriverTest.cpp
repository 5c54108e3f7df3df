// kvsolve.exe driven from outside as a person would drive it: its frame found on the screen,
// menu commands sent to it, the engine's dialogs answered through their controls. The files it
// leaves must be those the Linux build leaves after the same steps, byte for byte.
#include "interfaces/SolverEngineApi.h"
#include "interfaces/WindowsBase.h"
#include "tests/support/ScratchFolder.h"
#include "tests/windows/WindowFinder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Commands of kvsolve's menu, as its resources number them.
constexpr WPARAM kSimulateExecute = 20801;
constexpr WPARAM kSimulateParameters = 20806;

// Every command of every menu, in menu order, File > Exit apart: it ends the program.
struct TCommand {
    const char* name;
    WPARAM nId;
};
const TCommand kEveryCommand[] = {
    {"File > Open", 20805},    {"Simulate > Execute", 20801}, {"Simulate > Parameters", 20806},
    {"Batch > Status", 20803}, {"Batch > Start", 20802},      {"Batch > Stop", 20807},
    {"Batch > Abort", 20808},  {"Help > About", 24346},
};
constexpr WPARAM kFileExit = 57665;

// The engine's entry points, each of which an engine may lack.
const char* const kEngineEntries[] = {
    GETSTRING_NAME,      SOLDISPLAYSPLASHDLG_NAME, SOLDISPLAYABOUTBOX_NAME, ISSOLVERBUSY_NAME,
    CANSOLVERRUN_NAME,   KVGETRUNPARAMS_NAME,      SUBMITBATCH_NAME,        REGISTERKV_NAME,
    SUBMITANALYSIS_NAME, TERMINATEKV_NAME,         KVSPECIFYSIM_NAME,       BATCHSTATUS_NAME,
    BATCHSTART_NAME,     LOGMESSAGE_NAME};

HWND WaitForDialog(DWORD dwProcess, const std::string& title) {
    return WaitForWindow(dwProcess,
                         [&](HWND w) { return ClassOf(w) == "#32770" && TextOf(w) == title; });
}

// A click, as the mouse would give it: the dialog hears of it once the program gets to it.
void Click(HWND button) {
    PostMessageA(button, BM_CLICK, 0, 0);
}

// The text of a control without its mnemonic marker.
std::string PlainText(HWND window) {
    std::string text;
    for (char c : TextOf(window))
        if (c != '&')
            text += c;
    return text;
}

// The child control whose text is the one given (its mnemonic marker aside), or null.
HWND ChildWithText(HWND parent, const std::string& text) {
    return ChildWhere(parent, [&](HWND child) { return PlainText(child) == text; });
}

struct TButtonSearch {
    const char* text;
    HWND found;
};

BOOL CALLBACK MatchButton(HWND child, LPARAM lParam) {
    auto* s = reinterpret_cast<TButtonSearch*>(lParam);
    if (ClassOf(child) == "Button" && IsWindowVisible(child) && PlainText(child) == s->text) {
        s->found = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectTexts(HWND child, LPARAM lParam) {
    auto* texts = reinterpret_cast<std::string*>(lParam);
    if (ClassOf(child) == "Static")
        *texts += TextOf(child) + "\n";
    return TRUE;
}

// kvsolve.exe started from a folder with a command line, and ended with the test.
class TKvsolve {
public:
    TKvsolve(const std::string& program, const std::string& commandLine) {
        std::string command = commandLine;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        m_bStarted = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &m_process) != FALSE;
    }
    ~TKvsolve() {
        if (!m_bStarted)
            return;
        if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.hProcess, 1);
            WaitForSingleObject(m_process.hProcess, 10000);
        }
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    TKvsolve(const TKvsolve&) = delete;
    TKvsolve& operator=(const TKvsolve&) = delete;

    bool Started() const { return m_bStarted; }
    DWORD Id() const { return m_process.dwProcessId; }
    bool Running() const { return WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit status once it has ended within the time, or -1.
    long ExitStatus(int nSeconds) const {
        if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(nSeconds) * 1000) !=
            WAIT_OBJECT_0)
            return -1;
        DWORD code = 1;
        GetExitCodeProcess(m_process.hProcess, &code);
        return static_cast<long>(code);
    }
    // A visible dialog of the process (a box, the open dialog, the engine's dialogs), or null.
    HWND OpenDialog() const {
        return WaitForWindow(
            Id(), [](HWND w) { return ClassOf(w) == "#32770"; }, 0);
    }
    // Answers every dialog that appears with the button that changes nothing, until none has
    // been open for a while and the frame answers; the texts of the boxes are kept. False
    // when the process ended, or a dialog could not be answered.
    bool AnswerUntilQuiet(HWND frame, std::string& boxTexts) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Running())
                return false;
            if (HWND dialog = OpenDialog()) {
                if (dialog != m_hLastDialog) {
                    m_hLastDialog = dialog;
                    boxTexts += TextOf(dialog) + ": ";
                    EnumChildWindows(dialog, CollectTexts, reinterpret_cast<LPARAM>(&boxTexts));
                }
                HWND button = nullptr;
                for (const char* answer : {"Cancel", "No", "OK", "Close"}) {
                    TButtonSearch search{answer, nullptr};
                    EnumChildWindows(dialog, MatchButton, reinterpret_cast<LPARAM>(&search));
                    if ((button = search.found) != nullptr)
                        break;
                }
                // A dialog without a button (the splash) goes by itself.
                if (button == nullptr) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    quietSince = std::chrono::steady_clock::now();
                    continue;
                }
                Click(button);
                if (!WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 30))
                    return false;
                quietSince = std::chrono::steady_clock::now();
                continue;
            }
            DWORD_PTR answer = 0;
            const bool bAnswers =
                SendMessageTimeoutA(frame, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0;
            if (bAnswers &&
                std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(1000))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    bool m_bStarted = false;
    PROCESS_INFORMATION m_process{};
    HWND m_hLastDialog = nullptr;
};

// Drives every command of every menu, answering each box and dialog, then File > Exit; the
// program must live through each and end with status 0. The boxes' texts are returned.
std::string DriveEveryCommand(const std::string& program, const std::string& acf) {
    TKvsolve kvsolve(program, "kvsolve.exe " + acf);
    EXPECT_TRUE(kvsolve.Started()) << GetLastError();
    if (!kvsolve.Started())
        return {};
    HWND frame = WaitForWindow(kvsolve.Id(), [](HWND w) { return GetMenu(w) != nullptr; });
    EXPECT_NE(frame, nullptr) << "no frame of kvsolve.exe appeared";
    if (frame == nullptr)
        return {};
    std::string texts;
    EXPECT_TRUE(kvsolve.AnswerUntilQuiet(frame, texts)) << "at start; boxes: " << texts;
    for (const TCommand& command : kEveryCommand) {
        PostMessageA(frame, WM_COMMAND, command.nId, 0);
        const bool bQuiet = kvsolve.AnswerUntilQuiet(frame, texts);
        EXPECT_TRUE(bQuiet) << command.name
                            << (kvsolve.Running() ? " left a dialog unanswered"
                                                  : " ended kvsolve.exe")
                            << "; boxes: " << texts;
        if (!bQuiet)
            return texts;
    }
    PostMessageA(frame, WM_COMMAND, kFileExit, 0);
    std::string atExit;
    // The boxes of the way out, if any, are answered too.
    for (int i = 0; i < 5 && kvsolve.Running(); ++i)
        kvsolve.AnswerUntilQuiet(frame, atExit);
    EXPECT_EQ(kvsolve.ExitStatus(60), 0) << "File > Exit; boxes: " << atExit;
    return texts + atExit;
}

// The program's folder: kvsolve.exe, the display holder and KVUSER.DLL beside it.
fs::path ProgramFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

TEST(KvsolveOnWindows, EveryCommandOfEveryMenuIsAnsweredAndTheProgramEndsWell) {
    TScratchFolder scratch("kvwine");
    scratch.CopyExamples(KV_EXAMPLES_DIR);
    DriveEveryCommand((ProgramFolder() / "kvsolve.exe").string(),
                      scratch.PathOf("dynamics-full.acf"));
}

// A file association passes the name as "%1": the quotes are not part of the name.
TEST(KvsolveOnWindows, AWholeLineInQuotesIsTheNameInside) {
    TScratchFolder scratch("kvwine");
    const fs::path folder = scratch.Path() / "with blanks";
    fs::create_directory(folder);
    fs::copy_file(fs::path(KV_EXAMPLES_DIR) / "dynamics-full.acf", folder / "dynamics full.acf");
    fs::copy_file(fs::path(KV_EXAMPLES_DIR) / "linear-spring.kvm", folder / "linear-spring.kvm");
    TKvsolve kvsolve((ProgramFolder() / "kvsolve.exe").string(),
                     "kvsolve.exe \"" + (folder / "dynamics full.acf").string() + "\"");
    ASSERT_TRUE(kvsolve.Started()) << GetLastError();
    HWND frame = WaitForWindow(kvsolve.Id(), [](HWND w) { return GetMenu(w) != nullptr; });
    ASSERT_NE(frame, nullptr);

    // Parameters reads the file named: its form opens, where a name it cannot read gets a box.
    PostMessageA(frame, WM_COMMAND, kSimulateParameters, 0);
    HWND form = WaitForDialog(kvsolve.Id(), "Analysis Settings");
    ASSERT_NE(form, nullptr) << "no settings form for the quoted name";
    Click(ChildWithText(form, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(form); }));
    PostMessageA(frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(kvsolve.ExitStatus(60), 0);
}

class KvsolveWithoutAnEntryPoint : public ::testing::TestWithParam<const char*> {};

// The engine without one entry point: a library that forwards every other one to the whole
// engine, installed in a folder of its own with the program, under the engine's name.
TEST_P(KvsolveWithoutAnEntryPoint, EveryCommandIsAnsweredAndTheLackIsNamed) {
    const std::string missing = GetParam();
    TScratchFolder scratch("kvwine");
    scratch.CopyExamples(KV_EXAMPLES_DIR);
    const fs::path from = ProgramFolder();
    const fs::path to = scratch.Path() / "program";
    fs::create_directory(to);
    for (const char* name : {"kvsolve.exe", "kvdisplay.dll", "KVUSER.DLL"})
        fs::copy_file(from / name, to / name);
    fs::copy_file(from / "KVSOLV32.DLL", to / "KVFULL32.DLL");
    fs::copy_file(from / ("without-" + missing) / "KVSOLV32.DLL", to / "KVSOLV32.DLL");

    const std::string texts =
        DriveEveryCommand((to / "kvsolve.exe").string(), scratch.PathOf("dynamics-full.acf"));
    // An entry point the shell binds for a command is named when the command needs it; the
    // others (the splash's at start, those of a run or a batch the boxes' answers never
    // reach, the one KVUSER binds) are simply not called.
    for (const char* named :
         {GETSTRING_NAME, SOLDISPLAYABOUTBOX_NAME, BATCHSTATUS_NAME, CANSOLVERRUN_NAME})
        if (missing == named) {
            EXPECT_NE(texts.find("has no entry point " + missing), std::string::npos) << texts;
        }
}

INSTANTIATE_TEST_SUITE_P(Entries, KvsolveWithoutAnEntryPoint, ::testing::ValuesIn(kEngineEntries),
                         [](const auto& info) { return std::string(info.param); });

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

    // The scratch folder's path has no blanks, so the name needs no quotes.
    PROCESS_INFORMATION process{};
    HWND frame = StartKvsolve(acf, process);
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
