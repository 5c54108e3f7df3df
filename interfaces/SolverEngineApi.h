// The contract between the shell, the control file and the solver engine library: the
// library's names, its entry points by name with their function types, and the messages of
// its batch processor's window. The engine is always bound by name at run time; a caller
// looks an entry point up when it needs it and never caches it.
#pragma once

#include "interfaces/WindowsBase.h"

#include <cstdint>

// The engine library of the full Win32 platforms, and those of Win32s: the shell's and the
// one KVUSER binds.
#define KVSOLV32_LIBRARY_NAME "KVSOLV32.DLL"
#define KVES32_LIBRARY_NAME "KVES32.DLL"
#define KVES32US_LIBRARY_NAME "KVES32US.DLL"

// True for a GetVersion word of Win32s (Windows 3.x with the Win32 extension): high bit set
// and a major version (low byte) below 4. NT (high bit clear) and Windows 95 (major 4 or
// more) are full Win32.
inline bool KvIsWin32s(DWORD dwVersion) {
    return (dwVersion & 0x80000000u) != 0 && (dwVersion & 0xffu) < 4;
}

// Fills the buffer with the NUL-terminated text of the message number.
#define GETSTRING_NAME "GETSTRING"
typedef int32_t(WINAPI* GETSTRING_PROC)(int32_t nMessage, char* pszText, int32_t nSize);

#define SOLDISPLAYSPLASHDLG_NAME "SOLDISPLAYSPLASHDLG"
typedef int32_t(WINAPI* SOLDISPLAYSPLASHDLG_PROC)(HWND hWindow);

#define SOLDISPLAYABOUTBOX_NAME "SOLDISPLAYABOUTBOX"
typedef int32_t(WINAPI* SOLDISPLAYABOUTBOX_PROC)(HWND hWindow);

// Nonzero while the engine is still busy with an interactive analysis.
#define ISSOLVERBUSY_NAME "ISSOLVERBUSY"
typedef int32_t(WINAPI* ISSOLVERBUSY_PROC)(void);

// 0: do not run now (the engine has said why).
#define CANSOLVERRUN_NAME "CANSOLVERRUN"
typedef int32_t(WINAPI* CANSOLVERRUN_PROC)(HWND hWindow);

// 0: run nothing. Otherwise *pInteractive 0 asks for a batch run with the two batch values.
#define KVGETRUNPARAMS_NAME "KVGETRUNPARAMS"
typedef int32_t(WINAPI* KVGETRUNPARAMS_PROC)(HWND hWindow, int32_t* pInteractive, int32_t* pBatch1,
                                             int32_t* pBatch2);

// Hands the control file to the batch processor.
#define SUBMITBATCH_NAME "SUBMITBATCH"
typedef int32_t(WINAPI* SUBMITBATCH_PROC)(int32_t nBatch1, int32_t nBatch2, const char* pszFile,
                                          HWND hWindow);

// A run handle; negative: no run.
#define REGISTERKV_NAME "REGISTERKV"
typedef int32_t(WINAPI* REGISTERKV_PROC)(HWND hWindow, int32_t, int32_t, int32_t);

// Runs the analysis of the control file, and returns when the run is done (the engine may
// stay busy afterwards; see ISSOLVERBUSY).
#define SUBMITANALYSIS_NAME "SUBMITANALYSIS"
typedef int32_t(WINAPI* SUBMITANALYSIS_PROC)(int32_t nRun, const char* pszFile);

#define TERMINATEKV_NAME "TERMINATEKV"
typedef int32_t(WINAPI* TERMINATEKV_PROC)(int32_t nRun);

// The settings dialog. Nonzero: the settings are to be written back. *pRunAfter nonzero: the
// analysis is to run next. pTolerances points at seven adjacent doubles: ALIMIT, ERROR,
// TLIMIT, HINIT, HMIN, HMAX, KMAX.
#define KVSPECIFYSIM_NAME "KVSPECIFYSIM"
typedef int32_t(WINAPI* KVSPECIFYSIM_PROC)(HWND hOwner, int32_t* pAnalysisType, double* pZero,
                                           double* pEnd, int32_t* pSteps, char* pszBlank,
                                           int32_t* pZeroInt, int32_t nZero, int32_t* pRunAfter,
                                           double* pTolerances, int32_t* pMaxit, char* pszUnits,
                                           char* pszBlank2);

// The batch processor's window, or null when it is not running.
#define BATCHSTATUS_NAME "BATCHSTATUS"
typedef HWND(WINAPI* BATCHSTATUS_PROC)(void);

// Nonzero: the batch processor was started.
#define BATCHSTART_NAME "BATCHSTART"
typedef int32_t(WINAPI* BATCHSTART_PROC)(HWND hWindow);

#define LOGMESSAGE_NAME "LOGMESSAGE"
typedef int32_t(WINAPI* LOGMESSAGE_PROC)(int32_t nFirst, int32_t nSecond);

// Messages of the batch processor's window, both parameters 0.
#define WM_BATCH_BUSY (WM_USER + 101)  // sent: nonzero while an analysis is in progress
#define WM_BATCH_STOP (WM_USER + 102)  // sent: finish the current analysis, then end
#define WM_BATCH_ABORT (WM_USER + 104) // posted: stop at once and drop the queue
