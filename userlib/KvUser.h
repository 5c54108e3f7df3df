// The one export of KVUSER, the user-subroutine library the solver engine calls during an
// analysis, and the handlers behind it.
#pragma once

#include <cstdint>

// The export takes its arguments as the engine pushes them: stdcall on 32-bit x86.
#if defined(__i386__)
#define KVUSER_CALL __attribute__((stdcall))
#else
#define KVUSER_CALL
#endif

#define KVUSER_EXPORT extern "C" __attribute__((visibility("default")))

// nFunction < 0: the tabulated spline of SplineFunction; otherwise UserFunction. Returns 1 when
// *pResult was written, 0 when no result was produced (then *pResult is left untouched).
//   x        abscissa to evaluate at
//   pTable   nValues doubles: (abscissa, ordinate) pairs, read only when nMode is 1
//   nDeriv   0 for the value, 1 to 3 for a derivative, 4 or more gives 0.0
//   nMode    1: fit the table, then evaluate; otherwise evaluate the active spline
KVUSER_EXPORT int32_t KVUSER_CALL USER(int32_t nFunction, double x, double* pTable, int32_t nValues,
                                       int32_t nDeriv, int32_t nMode, double* pResult);

// The tabulated spline; nFunction is the magnitude of USER's function number, not interpreted.
int32_t SplineFunction(int32_t nFunction, double x, const double* pTable, int32_t nValues,
                       int32_t nDeriv, int32_t nMode, double* pResult);

// Function numbers of zero or more are not served: writes nothing and returns 0.
int32_t UserFunction(int32_t nFunction, double x, const double* pTable, int32_t nValues,
                     int32_t nDeriv, int32_t nMode, double* pResult);
