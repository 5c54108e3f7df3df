// The engine library the shell and KVUSER choose for the real GetVersion: Wine answers as the
// Windows version its prefix names for this program (KV_WINDOWS_VERSION).
#include "interfaces/SolverEngineApi.h"
#include "shell/EngineBinding.h"
#include "userlib/KvUserEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EngineChoice, FollowsTheRealVersionWord) {
    const DWORD dwVersion = GetVersion();
    const std::string version = KV_WINDOWS_VERSION;
    if (version == "win31") {
        // Win32s: high bit set, major version 3.
        EXPECT_TRUE(KvIsWin32s(dwVersion)) << std::hex << dwVersion;
        EXPECT_STREQ(ShellEngineLibraryName(dwVersion), "KVES32.DLL");
        EXPECT_STREQ(EngineLibraryName(dwVersion), "KVES32US.DLL");
    } else {
        // Windows 95 sets the high bit too, but it is full Win32; NT leaves it clear.
        EXPECT_EQ((dwVersion & 0x80000000u) != 0, version == "win95") << std::hex << dwVersion;
        EXPECT_FALSE(KvIsWin32s(dwVersion)) << std::hex << dwVersion;
        EXPECT_STREQ(ShellEngineLibraryName(dwVersion), "KVSOLV32.DLL");
        EXPECT_STREQ(EngineLibraryName(dwVersion), "KVSOLV32.DLL");
    }
}

} // namespace
