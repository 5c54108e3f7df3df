// The engine's solver: statics by Newton's method, dynamics with a Dormand-Prince 5(4) pair.
// The spring's table is fitted once by KVUSER's USER, and every force and stiffness is a USER
// call.
#pragma once

#include "engine/AnalysisTypes.h"

#include <atomic>
#include <string>
#include <vector>

// Runs the analyses the settings ask for on the model, appending a row per output: statics,
// dynamics, or both (the motion then starts from the equilibrium found). Stops early as the
// control says (see TRunControl). A failure names the model's table when USER refuses it,
// otherwise the control file; the rows computed before it stay. The spring as fitted goes to
// *pSpring when given.
bool Solve(const std::string& controlFile, const TRunSettings& settings, const TModel& model,
           std::vector<TResultRow>& rows, TAnalysisError& error, const TRunControl& control,
           TSpringCurve* pSpring = nullptr);
