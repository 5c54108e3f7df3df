#include "engine/Numbers.h"

#include "platform/numbers/CLocale.h"

#include <charconv>
#include <cmath>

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
