// Numbers as the engine reads and writes them, in control files, models, results and its
// forms: the "C" locale whatever the user's locale.
#pragma once

#include <string>

// A whole number text, blanks around it allowed; false when the text is not one finite
// number.
bool ParseNumber(const std::string& text, double& value);

// The number with ten significant digits ("%.10g"), as results and form fields show it.
std::string FormatNumber(double value);
