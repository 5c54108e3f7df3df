#include "shell/EngineBinding.h"

const char* ShellEngineLibraryName(DWORD dwVersion) {
    return KvIsWin32s(dwVersion) ? KVES32_LIBRARY_NAME : KVSOLV32_LIBRARY_NAME;
}
