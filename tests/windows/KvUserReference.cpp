// Prints the Linux build's answers to the KVUSER cases, for the Windows test to hold its DLL's
// answers against.
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"
#include "tests/windows/KvUserCases.h"

#include <cstdio>

int main() {
    HMODULE module = LoadLibraryA(KVUSER_LIBRARY_NAME);
    auto user =
        module != nullptr ? ProcCast<USER_PROC>(GetProcAddress(module, USER_NAME)) : nullptr;
    if (user == nullptr) {
        std::fprintf(stderr, "KVUSER with USER was not found beside this program\n");
        return 1;
    }
    std::fputs(RunKvUserCases(user).c_str(), stdout);
    FreeLibrary(module);
    return 0;
}
