// The solver engine library as the system binds it: its file names, its entry points by name,
// and their function types. The engine is always bound by name at run time; every entry point
// is looked up when a command needs it and never cached.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

// The engine library of the shell for a GetVersion word: "KVES32.DLL" on Win32s (high bit set
// and major version below 4), otherwise "KVSOLV32.DLL".
const char* ShellEngineLibraryName(DWORD dwVersion);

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
