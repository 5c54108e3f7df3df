// The stand-in engine's analysis: a mass on a damper and a tabulated spring. Its pieces: the
// model reader, the solver and the results writer.
#pragma once

#include "engine/AnalysisTypes.h"

#include <string>
#include <vector>

// Runs the analysis of the control file and composes the results text (a CSV with a header).
// The rows computed are left in *pRows when given, also those of a run that stopped part-way,
// and the spring as fitted in *pSpring, for a picture of it. Never writes.
bool RunAnalysis(const std::string& controlFile, std::string& results, TAnalysisError& error,
                 const TRunControl& control = TRunControl(),
                 std::vector<TResultRow>* pRows = nullptr, TSpringCurve* pSpring = nullptr);
