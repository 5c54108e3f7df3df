#include "engine/Numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t CLocale() {
    static locale_t s_c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return s_c;
}

} // namespace

bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtod_l(begin, &end, CLocale());
    if (end == begin || errno == ERANGE || !std::isfinite(value))
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    return *end == '\0';
}

std::string FormatNumber(double value) {
    // This thread formats in the "C" locale for the one call, then as before.
    locale_t previous = uselocale(CLocale());
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    uselocale(previous);
    return text;
}
