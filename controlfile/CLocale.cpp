#include "CLocale.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

locale_t CLocale() {
    // Built once and kept for the life of the process.
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

// Switches the calling thread to the "C" locale for the life of the scope.
class TCLocaleScope {
public:
    TCLocaleScope() : m_previous(uselocale(CLocale())) {}
    ~TCLocaleScope() { uselocale(m_previous); }
    TCLocaleScope(const TCLocaleScope&) = delete;
    TCLocaleScope& operator=(const TCLocaleScope&) = delete;

private:
    locale_t m_previous;
};

} // namespace

double CLocaleAtof(const char* text) {
    if (text == nullptr)
        return 0.0;
    return strtod_l(text, nullptr, CLocale());
}

long CLocaleAtol(const char* text) {
    if (text == nullptr)
        return 0;
    return strtol_l(text, nullptr, 10, CLocale());
}

int CLocaleAtoi(const char* text) {
    long v = CLocaleAtol(text);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int CLocaleFormatDouble(char* buffer, std::size_t size, const char* format, double v) {
    TCLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::snprintf(buffer, size, format, v);
#pragma GCC diagnostic pop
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
