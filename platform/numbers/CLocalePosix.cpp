// The "C" locale of POSIX: a locale object of its own, used per call or per thread.
#include "platform/numbers/CLocale.h"

#include <cstdio>
#include <cstdlib>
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

double CLocaleStrtod(const char* text, char** end) {
    return strtod_l(text, end, CLocale());
}

long CLocaleAtol(const char* text) {
    if (text == nullptr)
        return 0;
    return strtol_l(text, nullptr, 10, CLocale());
}

int CLocaleFormatDouble(char* buffer, std::size_t size, const char* format, double v) {
    TCLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::snprintf(buffer, size, format, v);
#pragma GCC diagnostic pop
}
