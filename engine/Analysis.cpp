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
                 const TRunControl& control, std::vector<TResultRow>* pRows,
                 TSpringCurve* pSpring) {
    TRunSettings settings;
    if (!ReadRunSettings(controlFile, settings, error))
        return false;
    TModel model;
    if (!ReadModel(settings.modelPath, model, error))
        return false;
    std::vector<TResultRow> rows;
    const bool bSolved = Solve(controlFile, settings, model, rows, error, control, pSpring);
    results = ComposeResults(rows);
    if (pRows != nullptr)
        *pRows = std::move(rows);
    return bSolved;
}
