// What the engine reads: the run settings of a control file, and the model file it names.
#pragma once

#include "engine/AnalysisTypes.h"

#include <string>

// The largest model file the engine reads: a spring table of 10^6 rows takes some 50 MiB.
constexpr long long kMaxModelFileBytes = 256LL * 1024 * 1024;

// Reads the control file: a regular file of at most kMaxControlFileBytes. Returns false with
// the error filled.
bool ReadRunSettings(const std::string& controlFile, TRunSettings& settings, TAnalysisError& error);

// Reads the model file: a regular file of at most kMaxModelFileBytes. Returns false with the
// error filled.
bool ReadModel(const std::string& modelFile, TModel& model, TAnalysisError& error);
