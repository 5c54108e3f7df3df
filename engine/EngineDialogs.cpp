// The engine's splash, About box, settings form and run-mode choice, through the display.
#include "engine/Engine.h"
#include "engine/MessagePane.h"
#include "engine/Numbers.h"
#include "engine/SettingsCheck.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/display/TDisplay.h"
#include "platform/numbers/CLocale.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

// The form takes what the run takes: the fields refuse with the run's reasons.
TDisplayFormField RealField(const char* label, double value, const char* pszHelp) {
    TDisplayFormField field{TDisplayFormField::Text, label, FormatNumber(value), {}, 0, false, {}};
    field.help = pszHelp;
    field.bNumber = true;
    field.validate = [](const std::string& text) {
        double v = 0.0;
        return RealSettingReason(text, v);
    };
    return field;
}

TDisplayFormField CountField(const char* label, long value, const char* pszHelp) {
    TDisplayFormField field{
        TDisplayFormField::Text, label, std::to_string(value), {}, 0, false, {}};
    field.help = pszHelp;
    field.bNumber = true;
    field.bInteger = true;
    field.validate = [](const std::string& text) {
        long v = 0;
        return CountSettingReason(text, v);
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
// What each tolerance is to this engine, with its unit: the model's quantities have none, so
// times are in model time.
const char* const s_aszToleranceHelp[kToleranceCount] = {
    "ALIMIT \u2014 largest rotation of one equilibrium iteration, in radians; kept in the "
    "file, unused by this engine",
    "ERROR \u2014 local error tolerance of the integrator, and the statics' convergence "
    "tolerance (relative, no unit); 0: the engine's own, 1e-6",
    "TLIMIT \u2014 largest translation of one equilibrium iteration, in model length; kept in "
    "the file, unused by this engine",
    "HINIT \u2014 first step of the integrator, in model time; 0: a tenth of the largest step",
    "HMIN \u2014 smallest step, in model time; 0: the engine's own, 1e-10",
    "HMAX \u2014 largest step, in model time; 0: the output interval",
    "KMAX \u2014 highest order of the integrator, a whole number; kept in the file, unused by "
    "this engine"};

} // namespace

ENGINE_API int32_t WINAPI SOLDISPLAYSPLASHDLG(HWND hWindow) {
    KvGetDisplay()->Splash(hWindow, "Kinovo Solver",
                           "Kinovo Interactive Solver\nStand-in solver engine: a mass on a "
                           "damper and a tabulated spring.");
    // The frame is up: its message pane shows what the log holds of the files it ran before.
    EnsureNotifier();
    PaneRestore(hWindow);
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
    type.help = "What the file runs: the equilibrium (statics), the motion from 0 to END "
                "(dynamics), or the motion from the equilibrium";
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
    form.fields.push_back(
        RealField("END (end time)", *pEnd, "END \u2014 end time of the dynamics, in model time"));
    form.fields.push_back(CountField("STEPS (output steps)", *pSteps,
                                     "STEPS \u2014 number of equally spaced outputs after the "
                                     "start, 1 to 10000000"));
    for (int i = 0; i < kToleranceCount; ++i)
        form.fields.push_back(RealField(s_aszTolerances[i], pTolerances[i], s_aszToleranceHelp[i]));
    form.fields.push_back(CountField("MAXIT (iteration limit)", *pMaxit,
                                     "MAXIT \u2014 most Newton iterations of the statics; 0: the "
                                     "engine's own, 25"));
    TDisplayFormField runAfter{
        TDisplayFormField::Check, "Run the analysis after OK", "", {}, 0, false, {}};
    runAfter.help = "OK writes the file, then runs it as Simulate > Execute does";
    form.fields.push_back(runAfter);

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
        RealSettingReason(answers.fields[kEndField].value, end);
        CountSettingReason(answers.fields[kStepsField].value, steps);
        if (code == 2 || code == 3)
            if (std::string reason = DynamicsSettingsReason(end, steps); !reason.empty())
                return reason;
        double hmin = 0.0;
        double hmax = 0.0;
        RealSettingReason(answers.fields[kFirstToleranceField + kHminIndex].value, hmin);
        RealSettingReason(answers.fields[kFirstToleranceField + kHmaxIndex].value, hmax);
        return StepLimitsReason(hmin, hmax);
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
    if (RealSettingReason(answers[kEndField].value, real).empty())
        *pEnd = real;
    if (CountSettingReason(answers[kStepsField].value, count).empty())
        *pSteps = static_cast<int32_t>(count);
    for (int i = 0; i < kToleranceCount; ++i)
        if (RealSettingReason(answers[kFirstToleranceField + i].value, real).empty())
            pTolerances[i] = real;
    if (CountSettingReason(answers[kMaxitField].value, count).empty())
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
