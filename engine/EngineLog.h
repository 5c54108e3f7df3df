// The engine's log, KVSOLV32.log, kept beside the control files it tells of.
#pragma once

#include <ctime>
#include <string>

// The time in the local time zone, as strftime writes it with the format.
std::string LocalTimeText(std::time_t when, const char* pszFormat);

// Appends the line to the log in the folder, after the local date and time. Not guarded:
// callers that share a log keep one writer at a time.
void AppendLogTo(const std::string& folder, const std::string& line);
