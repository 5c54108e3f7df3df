// Number conversions in the "C" locale, whatever locale the process runs in: control files
// and number texts must read and write the same on every machine.
#pragma once

#include <cstddef>

// strtod in the "C" locale: leading white space skipped; *end (when end is not null) is set
// after the last character converted, or to text when nothing converts; errno is ERANGE for a
// value out of range.
double CLocaleStrtod(const char* text, char** end);
// atof in the "C" locale: leading white space skipped, stops at the first character that
// cannot continue the number, 0.0 when nothing converts.
double CLocaleAtof(const char* text);
// atoi in the "C" locale, saturated to the int range instead of wrapping.
int CLocaleAtoi(const char* text);
// atol in the "C" locale (strtol semantics, saturated to the long range).
long CLocaleAtol(const char* text);
// snprintf of one double in the "C" locale; returns the length the full text needs.
int CLocaleFormatDouble(char* buffer, std::size_t size, const char* format, double v);
// True when format holds exactly one conversion that takes a double ([aAeEfFgG], optional
// flags, width, precision and an 'l' modifier; no '*', no '%n'), plus literal text and "%%".
bool IsDoubleFormat(const char* format);
