// The "C" locale on Windows. The runtime's printf and strtod follow the locale the process set
// (by default "C"); the only character of a number that a locale changes is the decimal
// point, so numbers are written with the locale's point turned into '.', and read with '.'
// turned into the locale's point.
#include "platform/numbers/CLocale.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char LocalePoint() {
    const lconv* conventions = std::localeconv();
    return conventions != nullptr && conventions->decimal_point != nullptr &&
                   conventions->decimal_point[0] != '\0'
               ? conventions->decimal_point[0]
               : '.';
}

} // namespace

double CLocaleStrtod(const char* text, char** end) {
    const char point = LocalePoint();
    if (point == '.')
        return std::strtod(text, end);
    std::string local(text);
    for (char& c : local)
        if (c == '.')
            c = point;
        else if (c == point)
            c = '\x01'; // the locale's own point is no decimal point in a "C" number
    char* localEnd = nullptr;
    const double value = std::strtod(local.c_str(), &localEnd);
    if (end != nullptr)
        *end = const_cast<char*>(text) + (localEnd - local.c_str());
    return value;
}

long CLocaleAtol(const char* text) {
    // Whole numbers have no decimal point: the runtime's strtol reads them as "C" does.
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

int CLocaleFormatDouble(char* buffer, std::size_t size, const char* format, double v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buffer, size, format, v);
#pragma GCC diagnostic pop
    const char point = LocalePoint();
    if (point != '.' && size > 0)
        for (char* p = buffer; *p != '\0'; ++p)
            if (*p == point)
                *p = '.';
    return n;
}
