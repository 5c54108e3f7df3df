#include "engine/ResultsWriter.h"

#include "engine/EngineLog.h"
#include "engine/Numbers.h"
#include "platform/files/WholeFile.h"

#include <cstring>
#include <sys/stat.h>

std::string ResultsPath(const std::string& controlFile) {
    size_t slash = LastSeparator(controlFile);
    size_t dot = controlFile.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return controlFile.substr(0, dot) + ".csv";
    return controlFile + ".csv";
}

std::string PartialResultsPath(const std::string& controlFile) {
    const std::string path = ResultsPath(controlFile);
    return path.substr(0, path.size() - 4) + ".partial.csv";
}

std::string KeptResultsText(const std::string& controlFile) {
    const std::string path = ResultsPath(controlFile);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::string();
    return "the results of the run of " + LocalTimeText(st.st_mtime, "%H:%M") + " are kept in " +
           BaseOf(path);
}

const char kResultsHeader[] = "analysis,time,displacement,velocity,acceleration,spring_force\r\n";

char* FormatResultRow(char* text, const TResultRow& row) {
    const size_t nLabel = std::strlen(row.analysis);
    std::memcpy(text, row.analysis, nLabel);
    text += nLabel;
    for (double value : {row.t, row.x, row.v, row.a, row.f}) {
        *text++ = ',';
        text = FormatNumberTo(text, value);
    }
    *text++ = '\r';
    *text++ = '\n';
    return text;
}

std::string ComposeResults(const std::vector<TResultRow>& rows) {
    std::string results;
    results.reserve(std::strlen(kResultsHeader) + kMaxResultRowLength * rows.size());
    results += kResultsHeader;
    char line[kMaxResultRowText];
    for (const TResultRow& r : rows)
        results.append(line, FormatResultRow(line, r));
    return results;
}

bool WriteResults(const std::string& path, const std::string& text, std::string& reason) {
    const int error = ReplaceFileWhole(path, text);
    if (error != 0)
        reason = std::strerror(error);
    return error == 0;
}

bool CommitResults(TFileReplacement& out, std::string& reason) {
    const int error = out.Commit();
    if (error != 0)
        reason = std::strerror(error);
    return error == 0;
}
