// Load and unload of KVUSER, and its own binding to the solver engine library.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

// The engine library KVUSER binds for a GetVersion word: "KVES32US.DLL" on Win32s (high bit
// set and major version below 4), otherwise "KVSOLV32.DLL".
const char* EngineLibraryName(DWORD dwVersion);

// The library's entry, shaped as the Windows one: process attach creates the block list and
// binds the engine by name; process detach releases every block still held, then the engine.
// Thread notifications do nothing. Always reports success.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved);

// Process attach with the engine library named explicitly (DllMain passes the name chosen by
// the version word). A missing engine does not stop the load.
void ProcessAttach(LPCSTR pszEngine);
// Process detach: the block list with every block, the spline state, then the engine.
void ProcessDetach();

// Passes the two values to the engine's LOGMESSAGE, looked up at every call, and returns its
// result. Without an engine, or without the entry, beeps and returns 0.
int32_t ForwardLogMessage(int32_t nFirst, int32_t nSecond);
