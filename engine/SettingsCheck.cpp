#include "engine/SettingsCheck.h"

#include "engine/Numbers.h"
#include "platform/numbers/CLocale.h"

#include <cmath>

std::string RealSettingReason(const std::string& text, double& value) {
    if (!ParseNumber(text, value)) {
        // A number the machine cannot hold is told as such, not as no number at all; a text
        // that goes on after its number is no number, however large that is.
        char* end = nullptr;
        const bool bInfinite = std::isinf(CLocaleStrtod(text.c_str(), &end));
        while (*end == ' ' || *end == '\t' || *end == '\r')
            ++end;
        if (bInfinite && *end == '\0')
            return "too large a number";
        return "not a number";
    }
    if (value < 0.0)
        return "negative; it must be 0 or more";
    return std::string();
}

std::string CountSettingReason(const std::string& text, long& value) {
    double real = 0.0;
    std::string reason = RealSettingReason(text, real);
    if (!reason.empty())
        return reason == "not a number" ? "not a whole number" : reason;
    if (real != std::floor(real))
        return "not a whole number";
    if (real > 2147483647.0)
        return "too large a number";
    value = static_cast<long>(real);
    return std::string();
}

std::string DynamicsSettingsReason(double dEnd, long nSteps) {
    if (!(dEnd > 0.0) || nSteps <= 0)
        return "Dynamics needs an END above 0 and at least 1 output step (STEPS).";
    if (nSteps > kMaxOutputSteps)
        return "STEPS (" + std::to_string(nSteps) + ") is more than the " +
               std::to_string(kMaxOutputSteps) + " output steps a run writes.";
    return std::string();
}

std::string StepLimitsReason(double dHmin, double dHmax) {
    if (dHmax > 0.0 && dHmin > dHmax)
        return "HMIN (" + FormatNumber(dHmin) + ") is above HMAX (" + FormatNumber(dHmax) +
               "): the smallest step must not be larger than the largest.";
    return std::string();
}
