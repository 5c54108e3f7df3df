// The shell's binding to the solver engine library.
#pragma once

#include "interfaces/SolverEngineApi.h"

// The engine library of the shell for a GetVersion word: KVES32.DLL on Win32s, otherwise
// KVSOLV32.DLL.
const char* ShellEngineLibraryName(DWORD dwVersion);
