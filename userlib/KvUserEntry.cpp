// The only part of KVUSER that touches the platform: load, unload and the engine binding.
#include "userlib/KvUserEntry.h"

#include "interfaces/SolverEngineApi.h"
#include "userlib/KvUserState.h"
#include "userlib/TBlockList.h"

#include <new>

const char* EngineLibraryName(DWORD dwVersion) {
    return KvIsWin32s(dwVersion) ? KVES32US_LIBRARY_NAME : KVSOLV32_LIBRARY_NAME;
}

void ProcessAttach(LPCSTR pszEngine) {
    ResetKvUserState();
    g_kvUser.pBlockList = new (std::nothrow) TBlockList();
    g_kvUser.hEngineLibrary = LoadLibraryA(pszEngine);
}

void ProcessDetach() {
    // The records live in the list's blocks and go with it.
    delete g_kvUser.pBlockList;
    HMODULE hEngine = g_kvUser.hEngineLibrary;
    ResetKvUserState();
    if (hEngine != nullptr)
        FreeLibrary(hEngine);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE /*hInstance*/, DWORD dwReason, LPVOID /*pReserved*/) {
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        ProcessAttach(EngineLibraryName(GetVersion()));
        break;
    case DLL_PROCESS_DETACH:
        ProcessDetach();
        break;
    default:
        break;
    }
    return TRUE;
}

int32_t ForwardLogMessage(int32_t nFirst, int32_t nSecond) {
    if (g_kvUser.hEngineLibrary == nullptr) {
        MessageBeep(0);
        return 0;
    }
    auto proc = ProcCast<LOGMESSAGE_PROC>(GetProcAddress(g_kvUser.hEngineLibrary, LOGMESSAGE_NAME));
    if (proc == nullptr) {
        MessageBeep(0);
        return 0;
    }
    return proc(nFirst, nSecond);
}
