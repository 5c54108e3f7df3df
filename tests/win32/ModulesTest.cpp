#include "interfaces/SolverEngineApi.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// KVTESTLOG.so lives in this test program's own folder.
struct NameCase {
    const char* name;
    bool found;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModuleNames, MapToTheSharedObjectBesideTheProgram) {
    HMODULE module = LoadLibraryA(GetParam().name);
    EXPECT_EQ(module != nullptr, GetParam().found);
    if (module != nullptr) {
        EXPECT_TRUE(FreeLibrary(module));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleNames,
    ::testing::Values(NameCase{"KVTESTLOG.DLL", true}, NameCase{"KVTESTLOG.dll", true},
                      NameCase{"KVTESTLOG.Dll", true}, NameCase{"KVTESTLOG", true},
                      NameCase{"kvtestlog.DLL", true}, NameCase{"KVTESTLOG.so", true},
                      NameCase{"NOSUCHMODULE.DLL", false}, NameCase{"", false},
                      NameCase{"./NOSUCHMODULE.DLL", false}));

TEST(Modules, NullNameReturnsNull) {
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Modules, AnExplicitPathIsOpenedAsItStands) {
    std::string path = std::string(KV_BIN_DIR) + "/../tests/test_win32/KVTESTLOG.DLL";
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    FreeLibrary(module);
}

TEST(Modules, ReferencesAreCountedUntilTheLastFree) {
    HMODULE first = LoadLibraryA("KVTESTLOG.DLL");
    HMODULE second = LoadLibraryA("KVTESTLOG.DLL");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    auto proc = ProcCast<LOGMESSAGE_PROC>(GetProcAddress(second, LOGMESSAGE_NAME));
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc(3, 4), 3004);
    EXPECT_TRUE(FreeLibrary(second));
}

TEST(Modules, UnknownExportsAndHandlesGiveNull) {
    HMODULE module = LoadLibraryA("KVTESTLOG.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "NOSUCHENTRY"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "LOGMESSAGE"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
    FreeLibrary(module);
}

TEST(Version, IsOfTheNtFamily) {
    DWORD version = GetVersion();
    EXPECT_EQ(version & 0x80000000u, 0u);
    EXPECT_GE(LOBYTE(LOWORD(version)), 4);
}

UINT s_uLastBeep = 0xFFFF;
int s_nHandled = 0;
void RecordBeep(UINT type) {
    s_uLastBeep = type;
    ++s_nHandled;
}

TEST(Beep, IsCountedAndReachesTheHandler) {
    long before = KvBeepCount();
    MessageBeep(0);
    EXPECT_EQ(KvBeepCount(), before + 1);

    KvBeepHandler previous = KvSetBeepHandler(RecordBeep);
    MessageBeep(MB_ICONSTOP);
    EXPECT_EQ(s_nHandled, 1);
    EXPECT_EQ(s_uLastBeep, UINT(MB_ICONSTOP));
    EXPECT_EQ(KvSetBeepHandler(previous), RecordBeep);
    EXPECT_EQ(KvBeepCount(), before + 2);
}

} // namespace
