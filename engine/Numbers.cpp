#include "engine/Numbers.h"

#include "platform/numbers/CLocale.h"

#include <cerrno>
#include <cmath>

bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = CLocaleStrtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value))
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    return *end == '\0';
}

std::string FormatNumber(double value) {
    char text[40];
    CLocaleFormatDouble(text, sizeof text, "%.10g", value);
    return text;
}
