// Numbers as the engine reads and writes them, in control files, models, results and its
// forms: the "C" locale whatever the user's locale.
#pragma once

#include <cstddef>
#include <string>

// A whole number text, blanks around it allowed; false when the text is not one finite
// number.
bool ParseNumber(const std::string& text, double& value);
// The same for the text from begin to end, which need not end in a NUL.
bool ParseNumber(const char* begin, const char* end, double& value);

// The longest text FormatNumberTo writes ("-1.234567891e-308" and the like), with room over.
constexpr std::size_t kMaxNumberText = 32;

// The number with ten significant digits ("%.10g"), as results and form fields show it.
std::string FormatNumber(double value);
// The same text written at text (kMaxNumberText characters of room, no NUL added); returns the
// end of what was written.
char* FormatNumberTo(char* text, double value);

// The decimals that show a quantity whose values reach the magnitude with about six
// significant digits (0 for 10^5 and more, at most 12), so that each of its values is written
// alike: the precision of one quantity across a summary.
int DecimalsFor(double magnitude);
// The decimals that tell values a step apart (a time against the step of its progress).
int DecimalsForStep(double step);
// The value in fixed notation with the decimals; -0 is written 0.
std::string FormatFixed(double value, int nDecimals);
