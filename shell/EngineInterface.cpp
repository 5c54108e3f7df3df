#include "shell/EngineInterface.h"

const char* ShellEngineLibraryName(DWORD dwVersion) {
    return KvIsWin32s(dwVersion) ? "KVES32.DLL" : "KVSOLV32.DLL";
}
