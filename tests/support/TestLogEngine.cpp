// A small engine library for the tests: it exports LOGMESSAGE.
#include "platform/win32/Win32.h"

#include <cstdint>

// The result depends on the order of the arguments, so a swap shows.
KVWIN32_API int32_t WINAPI LOGMESSAGE(int32_t nFirst, int32_t nSecond) {
    return nFirst * 1000 + nSecond;
}
