// What the engine refuses of an analysis's settings, and why: one check, and one set of texts,
// for the settings form and for the run, so that the form refuses what the run would.
#pragma once

#include <string>

// A typed float setting (a tolerance, END): the reason it is refused, worded to follow
// "'text' is", or empty with the value. A setting must be a finite number of 0 or more.
std::string RealSettingReason(const std::string& text, double& value);
// A typed whole-number setting (STEPS, MAXIT): as RealSettingReason, and a whole number of at
// most 2147483647.
std::string CountSettingReason(const std::string& text, long& value);

// The most output steps a run writes: a row each, held until the run ends.
constexpr long kMaxOutputSteps = 10000000;

// The reason dynamics is refused with this END and STEPS (at most kMaxOutputSteps), or empty.
std::string DynamicsSettingsReason(double dEnd, long nSteps);
// The reason the step limits are refused (HMIN above a given HMAX), or empty. An HMAX of 0 means
// the output interval, and limits nothing here.
std::string StepLimitsReason(double dHmin, double dHmax);
