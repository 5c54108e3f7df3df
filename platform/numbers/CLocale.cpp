// The conversions every platform shares; the platform's own are in CLocalePosix.cpp and
// CLocaleWindows.cpp.
#include "platform/numbers/CLocale.h"

#include <climits>
#include <cstring>

double CLocaleAtof(const char* text) {
    return text != nullptr ? CLocaleStrtod(text, nullptr) : 0.0;
}

int CLocaleAtoi(const char* text) {
    long v = CLocaleAtol(text);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

bool IsDoubleFormat(const char* format) {
    if (format == nullptr)
        return false;
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == 'l')
            ++p;
        if (*p == '\0' || std::strchr("aAeEfFgG", *p) == nullptr)
            return false;
        ++conversions;
    }
    return conversions == 1;
}
