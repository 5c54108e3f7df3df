#include "engine/Numbers.h"

#include "platform/numbers/CLocale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

bool IsTrailingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The reading of strtod, which takes what from_chars does not: blanks before the number, a
// '+', hexadecimal numbers, and numbers that underflow to a subnormal or 0.
bool ParseWithStrtod(const char* begin, const char* end, double& value) {
    const std::string text(begin, end);
    char* stop = nullptr;
    value = CLocaleStrtod(text.c_str(), &stop);
    // A number too small for a double reads as the nearest one it holds (a subnormal, or 0),
    // though the conversion calls that a range error too; one too large is no finite number.
    if (stop == text.c_str() || !std::isfinite(value))
        return false;
    while (IsTrailingBlank(*stop))
        ++stop;
    return *stop == '\0';
}

} // namespace

bool ParseNumber(const char* begin, const char* end, double& value) {
    // The plain decimal numbers of models and tables: from_chars gives the same correctly
    // rounded value strtod gives, without its locale and its copies. What it leaves, a NUL
    // among them, strtod reads as before: up to the NUL.
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error == std::errc()) {
        const char* rest = stop;
        while (rest != end && IsTrailingBlank(*rest))
            ++rest;
        // "inf" and "nan" read as strtod reads them, but are no finite numbers.
        if (rest == end)
            return std::isfinite(value);
    }
    return ParseWithStrtod(begin, end, value);
}

bool ParseNumber(const std::string& text, double& value) {
    return ParseNumber(text.data(), text.data() + text.size(), value);
}

char* FormatNumberTo(char* text, double value) {
    // to_chars with a precision writes what printf's "%.*g" writes in the "C" locale: the
    // shortest of the fixed and exponent forms, trailing zeros dropped, two exponent digits
    // at least, "-0", "inf" and "nan" as printf has them.
    return std::to_chars(text, text + kMaxNumberText, value, std::chars_format::general, 10).ptr;
}

std::string FormatNumber(double value) {
    char text[kMaxNumberText];
    return std::string(text, FormatNumberTo(text, value));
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
