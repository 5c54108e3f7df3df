// A library with no code of its own: its exports, listed in its module-definition file, are
// forwarded to the whole engine. It stands for an engine that lacks the entry points left out.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
