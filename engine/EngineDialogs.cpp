// The engine's splash, About box, settings form and run-mode choice, through the display.
#include "engine/Engine.h"
#include "engine/Numbers.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/display/TDisplay.h"
#include "platform/numbers/CLocale.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

// A typed number, or the reason it is refused, worded to follow "'text' is".
std::string ParseReal(const std::string& text, double& value, bool positive) {
    if (!ParseNumber(text, value)) {
        // A number the machine cannot hold is told as such, not as no number at all.
        const double magnitude = std::fabs(CLocaleAtof(text.c_str()));
        if (std::isinf(magnitude) || magnitude > 1e300)
            return "too large a number";
        return "not a number";
    }
    if (positive && !(value > 0.0))
        return "not more than 0";
    if (!positive && value < 0.0)
        return "negative; it must be 0 or more";
    return std::string();
}

std::string ParseCount(const std::string& text, long& value) {
    double real = 0.0;
    std::string reason = ParseReal(text, real, false);
    if (!reason.empty())
        return reason == "not a number" ? "not a whole number" : reason;
    if (real != std::floor(real))
        return "not a whole number";
    if (real > 2147483647.0)
        return "too large a number";
    value = static_cast<long>(real);
    return std::string();
}

TDisplayFormField RealField(const char* label, double value, bool positive) {
    TDisplayFormField field{TDisplayFormField::Text, label, FormatNumber(value), {}, 0, false, {}};
    field.validate = [positive](const std::string& text) {
        double v = 0.0;
        return ParseReal(text, v, positive);
    };
    return field;
}

TDisplayFormField CountField(const char* label, long value) {
    TDisplayFormField field{
        TDisplayFormField::Text, label, std::to_string(value), {}, 0, false, {}};
    field.validate = [](const std::string& text) {
        long v = 0;
        return ParseCount(text, v);
    };
    return field;
}

// The analysis type codes as the control file's reader sets them.
struct TTypeChoice {
    int32_t nCode;
    const char* pszName;
};
const TTypeChoice s_types[] = {
    {1, "Statics"}, {2, "Dynamics"}, {3, "Statics, then dynamics"}, {0, "Dynamics without steps"}};

// The settings form's fields, in the order it shows them. The tolerances follow the block the
// shell hands over: ALIMIT, ERROR, TLIMIT, HINIT, HMIN, HMAX, KMAX.
constexpr int kToleranceCount = 7;
enum TSettingsField {
    kTypeField,
    kEndField,
    kStepsField,
    kFirstToleranceField,
    kMaxitField = kFirstToleranceField + kToleranceCount,
    kRunAfterField
};
// HMIN and HMAX in the tolerance block.
constexpr int kHminIndex = 4;
constexpr int kHmaxIndex = 5;
const char* const s_aszTolerances[kToleranceCount] = {"ALIMIT", "ERROR", "TLIMIT", "HINIT",
                                                      "HMIN",   "HMAX",  "KMAX"};

} // namespace

ENGINE_API int32_t WINAPI SOLDISPLAYSPLASHDLG(HWND hWindow) {
    KvGetDisplay()->Splash(hWindow, "Kinovo Solver",
                           "Kinovo Interactive Solver\nStand-in solver engine: a mass on a "
                           "damper and a tabulated spring.");
    return 1;
}
ENGINE_ENTRY_MATCHES(SOLDISPLAYSPLASHDLG);

ENGINE_API int32_t WINAPI SOLDISPLAYABOUTBOX(HWND hWindow) {
    KvGetDisplay()->About(hWindow, "About Kinovo",
                          "Kinovo Interactive Solver\n\nThe stand-in solver engine runs statics "
                          "by Newton's method and dynamics with a Dormand-Prince 5(4) pair. The "
                          "spring's table is fitted and evaluated by the KVUSER library.");
    return 1;
}
ENGINE_ENTRY_MATCHES(SOLDISPLAYABOUTBOX);

ENGINE_API int32_t WINAPI KVSPECIFYSIM(HWND hOwner, int32_t* pAnalysisType, double*, double* pEnd,
                                       int32_t* pSteps, char*, int32_t*, int32_t,
                                       int32_t* pRunAfter, double* pTolerances, int32_t* pMaxit,
                                       char*, char*) {
    TDisplayForm form;
    form.title = "Analysis Settings";

    TDisplayFormField type{TDisplayFormField::Choice, "Analysis type", "", {}, 0, false, {}};
    std::vector<int32_t> codes;
    for (const TTypeChoice& t : s_types) {
        codes.push_back(t.nCode);
        type.choices.push_back(t.pszName);
    }
    type.nChoice = 0;
    bool known = false;
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == *pAnalysisType) {
            type.nChoice = static_cast<int>(i);
            known = true;
        }
    if (!known) {
        codes.push_back(*pAnalysisType);
        type.choices.push_back("None (code " + std::to_string(*pAnalysisType) + ")");
        type.nChoice = static_cast<int>(codes.size() - 1);
    }
    form.fields.push_back(type);
    form.fields.push_back(RealField("END (end time)", *pEnd, false));
    form.fields.push_back(CountField("STEPS (output steps)", *pSteps));
    for (int i = 0; i < kToleranceCount; ++i)
        form.fields.push_back(RealField(s_aszTolerances[i], pTolerances[i], false));
    form.fields.push_back(CountField("MAXIT (iteration limit)", *pMaxit));
    form.fields.push_back(TDisplayFormField{
        TDisplayFormField::Check, "Run the analysis after OK", "", {}, 0, false, {}});

    if (!known)
        form.note = "This file holds no analysis this engine recognises. OK rewrites it as a "
                    "control file with the analysis chosen here; its other lines are not kept.";
    // What the run would refuse is refused here, with the reason.
    form.validate = [codes](const TDisplayForm& answers) -> std::string {
        const int chosen = answers.fields[kTypeField].nChoice;
        const int32_t code =
            chosen >= 0 && chosen < static_cast<int>(codes.size()) ? codes[chosen] : -1;
        double end = 0.0;
        long steps = 0;
        ParseReal(answers.fields[kEndField].value, end, false);
        ParseCount(answers.fields[kStepsField].value, steps);
        if ((code == 2 || code == 3) && (!(end > 0.0) || steps <= 0))
            return "Dynamics needs an END above 0 and at least 1 output step (STEPS).";
        double hmin = 0.0;
        double hmax = 0.0;
        ParseReal(answers.fields[kFirstToleranceField + kHminIndex].value, hmin, false);
        ParseReal(answers.fields[kFirstToleranceField + kHmaxIndex].value, hmax, false);
        if (hmax > 0.0 && hmin > hmax)
            return "HMIN (" + FormatNumber(hmin) + ") is above HMAX (" + FormatNumber(hmax) +
                   "): the smallest step must not be larger than the largest.";
        return std::string();
    };

    if (!KvGetDisplay()->EditForm(hOwner, form))
        return 0;

    // The form refused every badly typed value, so each parses here.
    const std::vector<TDisplayFormField>& answers = form.fields;
    const int chosen = answers[kTypeField].nChoice;
    if (chosen >= 0 && chosen < static_cast<int>(codes.size()))
        *pAnalysisType = codes[chosen];
    double real = 0.0;
    long count = 0;
    if (ParseReal(answers[kEndField].value, real, false).empty())
        *pEnd = real;
    if (ParseCount(answers[kStepsField].value, count).empty())
        *pSteps = static_cast<int32_t>(count);
    for (int i = 0; i < kToleranceCount; ++i)
        if (ParseReal(answers[kFirstToleranceField + i].value, real, false).empty())
            pTolerances[i] = real;
    if (ParseCount(answers[kMaxitField].value, count).empty())
        *pMaxit = static_cast<int32_t>(count);
    if (answers[kRunAfterField].bChecked && pRunAfter != nullptr)
        *pRunAfter = 1;
    return 1;
}
ENGINE_ENTRY_MATCHES(KVSPECIFYSIM);

ENGINE_API int32_t WINAPI KVGETRUNPARAMS(HWND hWindow, int32_t* pInteractive, int32_t* pBatch1,
                                         int32_t* pBatch2) {
    const int choice =
        KvGetDisplay()->Choose(hWindow, "Run the Analysis", "How should the analysis run?",
                               {"Interactively, now", "Through the batch processor"});
    if (choice < 0)
        return 0;
    *pInteractive = choice == 0 ? 1 : 0;
    // The batch values: a priority and a queue number, which this engine does not use.
    *pBatch1 = 1;
    *pBatch2 = 0;
    return 1;
}
ENGINE_ENTRY_MATCHES(KVGETRUNPARAMS);
