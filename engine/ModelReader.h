// What the engine reads: the run settings of a control file, and the model file it names.
#pragma once

#include "engine/Analysis.h"

#include <string>

// Reads the control file. Returns false with the error filled.
bool ReadRunSettings(const std::string& controlFile, TRunSettings& settings, TAnalysisError& error);

// Reads the model file. Returns false with the error filled.
bool ReadModel(const std::string& modelFile, TModel& model, TAnalysisError& error);
