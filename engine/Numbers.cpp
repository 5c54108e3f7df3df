#include "engine/Numbers.h"

#include "platform/numbers/CLocale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

int DecimalsFor(double magnitude) {
    magnitude = std::fabs(magnitude);
    if (!(magnitude > 0.0) || !std::isfinite(magnitude))
        return 0;
    const int nExponent = static_cast<int>(std::floor(std::log10(magnitude)));
    return std::clamp(5 - nExponent, 0, 12);
}

int DecimalsForStep(double step) {
    step = std::fabs(step);
    if (!(step > 0.0) || !std::isfinite(step))
        return 0;
    // A small margin, so that a step of 0.1 needs one decimal, not two.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 12);
}

std::string FormatFixed(double value, int nDecimals) {
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", std::clamp(nDecimals, 0, 12));
    char text[64];
    CLocaleFormatDouble(text, sizeof text, format, value);
    std::string shown = text;
    // A small negative value rounded to nothing is no negative number.
    if (shown[0] == '-' && shown.find_first_not_of("-0.") == std::string::npos)
        shown.erase(0, 1);
    return shown;
}
