#include "engine/Numbers.h"

#include "platform/numbers/CLocale.h"

#include <cmath>

bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    value = CLocaleStrtod(begin, &end);
    // A number too small for a double reads as the nearest one it holds (a subnormal, or 0),
    // though the conversion calls that a range error too; one too large is no finite number.
    if (end == begin || !std::isfinite(value))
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
