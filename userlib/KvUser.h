// The one export of KVUSER, the user-subroutine library the solver engine calls during an
// analysis, and the handlers behind it.
#pragma once

#include "interfaces/UserSubroutineApi.h"

#include <cstdint>

// On Windows the module-definition file names the one export; elsewhere the symbol is made
// visible and a version script hides the rest.
#if defined(_WIN32)
#define KVUSER_EXPORT extern "C"
#else
#define KVUSER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The export of USER_PROC's contract: nFunction < 0 goes to SplineFunction, the rest to
// UserFunction.
KVUSER_EXPORT int32_t KVUSER_CALL USER(int32_t nFunction, double x, double* pTable, int32_t nValues,
                                       int32_t nDeriv, int32_t nMode, double* pResult);

// The tabulated spline; nFunction is the magnitude of USER's function number, not interpreted.
int32_t SplineFunction(int32_t nFunction, double x, const double* pTable, int32_t nValues,
                       int32_t nDeriv, int32_t nMode, double* pResult);

// Function numbers of zero or more are not served: writes nothing and returns 0.
int32_t UserFunction(int32_t nFunction, double x, const double* pTable, int32_t nValues,
                     int32_t nDeriv, int32_t nMode, double* pResult);
