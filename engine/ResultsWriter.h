// The engine's results: a CSV file beside the control file, replaced whole.
#pragma once

#include "engine/AnalysisTypes.h"

#include <cstddef>
#include <string>
#include <vector>

// The results file of a control file: its name with the extension .csv.
std::string ResultsPath(const std::string& controlFile);
// The rows of a run that stopped part-way: the results name with ".partial.csv".
std::string PartialResultsPath(const std::string& controlFile);

// What a run that did not finish says of the results of an earlier one, which it leaves as
// they were: "the results of the run of HH:MM are kept in NAME.csv" (the local time the
// results file was last written), or empty when there is no results file.
std::string KeptResultsText(const std::string& controlFile);

// The results' first line, the names of the columns, with its line end.
extern const char kResultsHeader[];
// The longest line FormatResultRow writes: "dynamics", five numbers of at most 17 characters
// after their commas, and CR LF.
constexpr size_t kMaxResultRowLength = 8 + 5 * 18 + 2;
// Room for a line of FormatResultRow, with some over.
constexpr size_t kMaxResultRowText = 128;
// The line of a row, its line end included, written at text (no NUL added); returns its end.
// The row's label is "statics" or "dynamics".
char* FormatResultRow(char* text, const TResultRow& row);

// The results text: a header, then a line per row, with CR LF line ends.
std::string ComposeResults(const std::vector<TResultRow>& rows);

// Writes the results text to the path whole. Returns false with the system's reason on
// failure; the file is then left as it was.
bool WriteResults(const std::string& path, const std::string& text, std::string& reason);

class TFileReplacement;
// Puts the results a run wrote to out as it went (see RunAnalysis) in the file's place. Returns
// false with the system's reason on failure, of the commit or of a write before it; the file is
// then left as it was.
bool CommitResults(TFileReplacement& out, std::string& reason);
