// KVUSER.DLL as a real engine binds it: loaded by name, USER found with GetProcAddress and
// called through a stdcall pointer, its answers bit for bit those of the Linux build.
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"
#include "tests/windows/KvUserCases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The names of the module's export table.
std::vector<std::string> ExportNames(HMODULE module) {
    auto* base = reinterpret_cast<const unsigned char*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    if (entry.VirtualAddress == 0)
        return names;
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    auto* nameTable = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.push_back(reinterpret_cast<const char*>(base + nameTable[i]));
    if (exports->Name != 0)
        names.insert(names.begin(),
                     "module " + std::string(reinterpret_cast<const char*>(base + exports->Name)));
    return names;
}

class KvUserDll : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryA(KVUSER_LIBRARY_NAME);
        ASSERT_NE(m_module, nullptr) << "KVUSER.DLL beside the test";
        m_user = ProcCast<USER_PROC>(GetProcAddress(m_module, USER_NAME));
        ASSERT_NE(m_user, nullptr);
    }
    void TearDown() override {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    HMODULE m_module = nullptr;
    USER_PROC m_user = nullptr;
};

TEST_F(KvUserDll, ExportsUserAloneUndecorated) {
    EXPECT_EQ(ExportNames(m_module), (std::vector<std::string>{"module KVUSER.dll", "USER"}));
    EXPECT_EQ(GetProcAddress(m_module, "USER@32"), nullptr);
    EXPECT_EQ(GetProcAddress(m_module, "_USER@32"), nullptr);
}

// A stdcall callee pops its 32 bytes: the caller's stack is where it was after many calls.
TEST_F(KvUserDll, TheCalleePopsItsArguments) {
    double table[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16};
    double result = 0;
    ASSERT_EQ(m_user(-1, 2.5, table, 10, 0, 1, &result), 1);
    EXPECT_NEAR(result, 6.25, 1e-12);
    for (int i = 0; i < 100000; ++i)
        m_user(-1, 0.01 * (i % 400), nullptr, 10, i % 4, 0, &result);
    ASSERT_EQ(m_user(-1, 2.5, nullptr, 10, 1, 0, &result), 1);
    EXPECT_NEAR(result, 5.0, 1e-12);
}

TEST_F(KvUserDll, GivesTheLinuxBuildsAnswersBitForBit) {
    const char* reference = std::getenv("KV_LINUX_REFERENCE");
    ASSERT_NE(reference, nullptr) << "KV_LINUX_REFERENCE names the Linux build's answers";
    std::ifstream in(reference, std::ios::binary);
    ASSERT_TRUE(in) << reference;
    std::stringstream want;
    want << in.rdbuf();
    const std::string got = RunKvUserCases(m_user);
    ASSERT_FALSE(want.str().empty());
    // Line by line, so that a difference names its case.
    std::istringstream wantLines(want.str()), gotLines(got);
    std::string w, g;
    int number = 0;
    while (std::getline(wantLines, w)) {
        ++number;
        ASSERT_TRUE(static_cast<bool>(std::getline(gotLines, g))) << "line " << number;
        ASSERT_EQ(g, w) << "line " << number;
    }
    EXPECT_FALSE(static_cast<bool>(std::getline(gotLines, g)));
}

} // namespace
