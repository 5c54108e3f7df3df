// An analysis from its control file to its results text: read, solve, compose.
#include "engine/Analysis.h"

#include "engine/ModelReader.h"
#include "engine/ResultsWriter.h"
#include "engine/Solver.h"

std::string TAnalysisError::Text() const {
    std::string text = file;
    if (nLine > 0)
        text += ", line " + std::to_string(nLine);
    return text + ": " + reason + ".";
}

bool RunAnalysis(const std::string& controlFile, std::string& results, TAnalysisError& error,
                 const std::atomic<bool>* pAbort) {
    TRunSettings settings;
    if (!ReadRunSettings(controlFile, settings, error))
        return false;
    TModel model;
    if (!ReadModel(settings.modelPath, model, error))
        return false;
    std::vector<TResultRow> rows;
    if (!Solve(controlFile, settings, model, rows, error, pAbort))
        return false;
    results = ComposeResults(rows);
    return true;
}
