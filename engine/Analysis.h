// The stand-in engine's analysis: a mass on a damper and a tabulated spring. Its pieces: the
// model reader, the solver and the results writer.
#pragma once

#include "engine/AnalysisTypes.h"

#include <string>
#include <vector>

class TFileReplacement;

// Runs the analysis of the control file and composes the results text (a CSV with a header).
// The rows computed are left in *pRows when given, also those of a run that stopped part-way,
// and the spring as fitted in *pSpring, for a picture of it. Never writes.
bool RunAnalysis(const std::string& controlFile, std::string& results, TAnalysisError& error,
                 const TRunControl& control = TRunControl(),
                 std::vector<TResultRow>* pRows = nullptr, TSpringCurve* pSpring = nullptr);
// As above, but the results text goes on to out as it is composed, a part of some hundred KiB
// at a time, so that a long run holds no more of its text than that. Nothing is written but to
// out, which is left to the caller to commit or discard: a run that did not finish must leave
// the results of an earlier one as they were.
bool RunAnalysis(const std::string& controlFile, TFileReplacement& out, TAnalysisError& error,
                 const TRunControl& control = TRunControl(),
                 std::vector<TResultRow>* pRows = nullptr, TSpringCurve* pSpring = nullptr);
