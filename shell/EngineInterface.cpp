#include "shell/EngineInterface.h"

const char* ShellEngineLibraryName(DWORD dwVersion) {
    const bool bNt = (dwVersion & 0x80000000u) == 0;
    const bool bWin95 = !bNt && LOBYTE(LOWORD(dwVersion)) >= 4;
    return bNt || bWin95 ? "KVSOLV32.DLL" : "KVES32.DLL";
}
