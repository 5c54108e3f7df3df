// An analysis from its control file to its results text: read, solve, compose, and pass on.
#include "engine/Analysis.h"

#include "engine/ModelReader.h"
#include "engine/ResultsWriter.h"
#include "engine/Solver.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cstring>

std::string TAnalysisError::Text() const {
    std::string text = file;
    if (nLine > 0)
        text += ", line " + std::to_string(nLine);
    return text + ": " + reason + ".";
}

namespace {

// How much of the text a streamed run gathers before it goes on to the file: few writes, and a
// buffer that stays in the cache's reach and is faulted in once.
constexpr size_t kResultsPart = size_t{1} << 18;

// The analysis, its text composed into results; with pOut, passed on to it in parts.
bool Run(const std::string& controlFile, std::string& results, TFileReplacement* pOut,
         TAnalysisError& error, const TRunControl& control, std::vector<TResultRow>* pRows,
         TSpringCurve* pSpring) {
    TRunSettings settings;
    if (!ReadRunSettings(controlFile, settings, error))
        return false;
    TModel model;
    if (!ReadModel(settings.modelPath, model, error))
        return false;
    // The text is composed as the rows come, so that a long run does not hold its rows and
    // their text at once: where the caller takes no rows, each row is dropped once written.
    // Its room is taken once, for a part or for the longest text of as many rows, of which
    // only what is written is touched.
    results.clear();
    results.reserve(pOut != nullptr
                        ? kResultsPart + kMaxResultRowText
                        : std::strlen(kResultsHeader) +
                              kMaxResultRowLength *
                                  (static_cast<size_t>(std::max(settings.nSteps, 0)) + 2));
    results += kResultsHeader;
    std::vector<TResultRow> rows;
    size_t nWritten = 0;
    auto write = [&] {
        char line[kMaxResultRowText];
        for (; nWritten < rows.size(); ++nWritten) {
            results.append(line, FormatResultRow(line, rows[nWritten]));
            if (pOut != nullptr && results.size() >= kResultsPart) {
                pOut->Write(results);
                results.clear();
            }
        }
        if (pRows == nullptr) {
            rows.clear();
            nWritten = 0;
        }
    };
    TRunControl composing = control;
    composing.output = [&] {
        if (control.output)
            control.output();
        write();
    };
    const bool bSolved = Solve(controlFile, settings, model, rows, error, composing, pSpring);
    write();
    if (pOut != nullptr) {
        pOut->Write(results);
        results.clear();
    }
    if (pRows != nullptr)
        *pRows = std::move(rows);
    return bSolved;
}

} // namespace

bool RunAnalysis(const std::string& controlFile, std::string& results, TAnalysisError& error,
                 const TRunControl& control, std::vector<TResultRow>* pRows,
                 TSpringCurve* pSpring) {
    return Run(controlFile, results, nullptr, error, control, pRows, pSpring);
}

bool RunAnalysis(const std::string& controlFile, TFileReplacement& out, TAnalysisError& error,
                 const TRunControl& control, std::vector<TResultRow>* pRows,
                 TSpringCurve* pSpring) {
    std::string part;
    return Run(controlFile, part, &out, error, control, pRows, pSpring);
}
