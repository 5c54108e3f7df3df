// The only part of KVUSER that touches the platform: load, unload and the engine binding.
#include "userlib/KvUserEntry.h"

#include "interfaces/SolverEngineApi.h"

#include "userlib/TBlockList.h"
#include "userlib/TSplineRecord.h"

#include <new>

HMODULE g_hEngineLibrary = nullptr;


const char* EngineLibraryName(DWORD dwVersion) {
    return KvIsWin32s(dwVersion) ? KVES32US_LIBRARY_NAME : KVSOLV32_LIBRARY_NAME;
}

void ProcessAttach(LPCSTR pszEngine) {
    g_pBlockList = new (std::nothrow) TBlockList();
    g_pCurrentRecord = nullptr;
    g_pActiveSpline = nullptr;
    g_hEngineLibrary = LoadLibraryA(pszEngine);
}

void ProcessDetach() {
    delete g_pBlockList;
    g_pBlockList = nullptr;
    // The records lived in the list's blocks.
    g_pCurrentRecord = nullptr;
    g_pActiveSpline = nullptr;
    if (g_hEngineLibrary != nullptr)
        FreeLibrary(g_hEngineLibrary);
    g_hEngineLibrary = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE /*hInstance*/, DWORD dwReason, LPVOID /*pReserved*/) {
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
    if (g_hEngineLibrary == nullptr) {
        MessageBeep(0);
        return 0;
    }
    auto proc = ProcCast<LOGMESSAGE_PROC>(GetProcAddress(g_hEngineLibrary, LOGMESSAGE_NAME));
    if (proc == nullptr) {
        MessageBeep(0);
        return 0;
    }
    return proc(nFirst, nSecond);
}

#if defined(KVUSER_SHARED_LIBRARY)
// Linux runs these where Windows would notify the entry of process attach and detach.
__attribute__((constructor)) static void KvUserLoad() {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) static void KvUserUnload() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
#endif
