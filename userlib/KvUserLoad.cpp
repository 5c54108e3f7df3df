// The shared library's load and unload. Linux runs these where Windows notifies the entry of
// process attach and detach; on Windows DllMain alone is the entry: a constructor as well would
// attach twice.
#include "userlib/KvUserEntry.h"

#if !defined(_WIN32)
__attribute__((constructor)) static void KvUserLoad() {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) static void KvUserUnload() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
#endif
