// The contract of KVUSER, the user-subroutine library: the solver engine loads it by name and
// calls its one export, USER, with the arguments as the engine pushes them.
#pragma once

#include <cstdint>

// The library's name as the engine loads it, and the name of its export.
#define KVUSER_LIBRARY_NAME "KVUSER.DLL"
#define USER_NAME "USER"

// stdcall on 32-bit x86: the callee pops its 32 bytes of arguments.
#if defined(__i386__)
#define KVUSER_CALL __attribute__((stdcall))
#else
#define KVUSER_CALL
#endif

// nFunction < 0: the tabulated spline; otherwise a function of the user's. Returns 1 when
// *pResult was written, 0 when no result was produced (then *pResult is left untouched).
//   x        abscissa to evaluate at
//   pTable   nValues doubles: (abscissa, ordinate) pairs, read only when nMode is 1
//   nDeriv   0 for the value, 1 to 3 for a derivative, 4 or more gives 0.0
//   nMode    1: fit the table, then evaluate; otherwise evaluate the active spline
typedef int32_t(KVUSER_CALL* USER_PROC)(int32_t nFunction, double x, double* pTable,
                                        int32_t nValues, int32_t nDeriv, int32_t nMode,
                                        double* pResult);
