// The engine's log, KVSOLV32.log, kept beside the control files it tells of.
#pragma once

#include <ctime>
#include <string>

// The time in the local time zone, as strftime writes it with the format.
std::string LocalTimeText(std::time_t when, const char* pszFormat);

// Appends the line to the log in the folder, after the local date and time, whole or not at
// all: a line that cannot be written whole (a full disk) is taken back, so that the log never
// ends in a cut line. False, with the system's reason in *pWhy (when given), when it was not
// written. Writers of one log, in one process or several, take their turns.
bool AppendLogTo(const std::string& folder, const std::string& line, std::string* pWhy = nullptr);
