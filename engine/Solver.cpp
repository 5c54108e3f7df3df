#include "engine/Solver.h"

#include "engine/Numbers.h"
#include "engine/SettingsCheck.h"
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <cmath>

namespace {

// The spring through KVUSER: one fit, then evaluations.
class TSpring {
public:
    ~TSpring() {
        if (m_hUser != nullptr)
            FreeLibrary(m_hUser);
    }
    // Loads KVUSER and finds USER; false with the reason when the library is not there.
    bool Load(std::string& reason) {
        m_hUser = LoadLibraryA(KVUSER_LIBRARY_NAME);
        if (m_hUser == nullptr) {
            reason = "the user-subroutine library could not be loaded; it is looked for beside "
                     "the program, then on the system's library path";
            return false;
        }
        m_pfnUser = ProcCast<USER_PROC>(GetProcAddress(m_hUser, USER_NAME));
        if (m_pfnUser == nullptr) {
            reason = "the user-subroutine library has no entry point USER";
            return false;
        }
        return true;
    }
    bool Fit(std::vector<double>& table, std::string& reason) {
        double value = 0.0;
        if (m_pfnUser(-1, table[0], table.data(), static_cast<int32_t>(table.size()), 0, 1,
                      &value) != 1) {
            reason = "USER refused the spring table (its displacements must increase strictly "
                     "and it needs at least 4 pairs)";
            return false;
        }
        return true;
    }
    // The spring force at x (derivative 0) or its stiffness (derivative 1).
    double At(double x, int32_t derivative) const {
        double value = 0.0;
        double none[4] = {0, 0, 0, 0};
        m_pfnUser(-1, x, none, 4, derivative, 0, &value);
        return value;
    }

private:
    HMODULE m_hUser = nullptr;
    USER_PROC m_pfnUser = nullptr;
};

bool Statics(const TModel& model, const TRunSettings& s, const TSpring& spring, double& x,
             int& iterations, std::string& reason) {
    x = model.dPosition;
    for (iterations = 1; iterations <= s.nMaxit; ++iterations) {
        const double residual = spring.At(x, 0) - model.dForce;
        const double stiffness = spring.At(x, 1);
        if (stiffness == 0.0 || !std::isfinite(stiffness)) {
            reason = "statics: the spring has no stiffness at displacement " + FormatNumber(x);
            return false;
        }
        const double step = residual / stiffness;
        x -= step;
        if (std::fabs(step) <= s.dError * std::max(1.0, std::fabs(x)) &&
            std::fabs(spring.At(x, 0) - model.dForce) <=
                s.dError * std::max(1.0, std::fabs(model.dForce)))
            return true;
    }
    reason = "statics: no equilibrium within MAXIT=" + std::to_string(s.nMaxit) +
             " iterations of ERROR=" + FormatNumber(s.dError);
    return false;
}

// The state derivative of m x'' + c x' + s(x) = F.
void Derivative(const TModel& m, const TSpring& spring, const double y[2], double dy[2]) {
    dy[0] = y[1];
    dy[1] = (m.dForce - m.dDamping * y[1] - spring.At(y[0], 0)) / m.dMass;
}

// Dormand-Prince 5(4): one step of size h from y; y5 the fifth-order result, err the estimate.
void DormandPrinceStep(const TModel& m, const TSpring& spring, const double y[2], double h,
                       double y5[2], double& err) {
    static const double a21 = 1.0 / 5, a31 = 3.0 / 40, a32 = 9.0 / 40, a41 = 44.0 / 45,
                        a42 = -56.0 / 15, a43 = 32.0 / 9, a51 = 19372.0 / 6561,
                        a52 = -25360.0 / 2187, a53 = 64448.0 / 6561, a54 = -212.0 / 729,
                        a61 = 9017.0 / 3168, a62 = -355.0 / 33, a63 = 46732.0 / 5247,
                        a64 = 49.0 / 176, a65 = -5103.0 / 18656, b1 = 35.0 / 384, b3 = 500.0 / 1113,
                        b4 = 125.0 / 192, b5 = -2187.0 / 6784, b6 = 11.0 / 84, e1 = 71.0 / 57600,
                        e3 = -71.0 / 16695, e4 = 71.0 / 1920, e5 = -17253.0 / 339200,
                        e6 = 22.0 / 525, e7 = -1.0 / 40;
    double k1[2], k2[2], k3[2], k4[2], k5[2], k6[2], k7[2], t[2];
    Derivative(m, spring, y, k1);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * a21 * k1[i];
    Derivative(m, spring, t, k2);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a31 * k1[i] + a32 * k2[i]);
    Derivative(m, spring, t, k3);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a41 * k1[i] + a42 * k2[i] + a43 * k3[i]);
    Derivative(m, spring, t, k4);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a51 * k1[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i]);
    Derivative(m, spring, t, k5);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a61 * k1[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i]);
    Derivative(m, spring, t, k6);
    for (int i = 0; i < 2; ++i)
        y5[i] = y[i] + h * (b1 * k1[i] + b3 * k3[i] + b4 * k4[i] + b5 * k5[i] + b6 * k6[i]);
    Derivative(m, spring, y5, k7);
    err = 0.0;
    for (int i = 0; i < 2; ++i) {
        const double e =
            h * (e1 * k1[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i] + e7 * k7[i]);
        const double scale = 1.0 + std::max(std::fabs(y[i]), std::fabs(y5[i]));
        const double part = std::fabs(e) / scale;
        // A state or an estimate that is no longer finite fails every test of the step (a NaN
        // would pass std::max unnoticed).
        if (!std::isfinite(part) || !std::isfinite(y5[i])) {
            err = HUGE_VAL;
            return;
        }
        err = std::max(err, part);
    }
}

bool Dynamics(const TModel& model, const TRunSettings& s, const TSpring& spring, double x0,
              std::vector<TResultRow>& rows, std::string& reason, TAnalysisStop& stop,
              const TRunControl& control) {
    // The settings as the control file's reader checks them; a caller that did not read them
    // from a file meets the same refusals.
    reason = !std::isfinite(s.dEnd) ? std::string("dynamics needs a finite END")
                                    : DynamicsSettingsReason(s.dEnd, s.nSteps);
    if (reason.empty())
        reason = StepLimitsReason(s.dHmin, s.dHmax);
    if (!reason.empty()) {
        if (reason.back() == '.')
            reason.pop_back();
        return false;
    }
    const double interval = s.dEnd / s.nSteps;
    const double hmax = s.dHmax > 0.0 ? std::min(s.dHmax, interval) : interval;
    // HMAX beyond the output interval is cut to it, and HMIN with it.
    const double hmin = std::min(s.dHmin, hmax);
    // Near END a step of HMAX must still move the time, or END cannot be reached.
    if (!(s.dEnd + hmax > s.dEnd)) {
        reason = "dynamics cannot reach END=" + FormatNumber(s.dEnd) + ": steps of at most " +
                 FormatNumber(hmax) + " no longer move the time there";
        return false;
    }
    // Every accepted step moves the time by HMIN or lands on an output; a run that takes
    // several times as many steps as that allows is not converging.
    const double maxAttempts = hmin > 0.0 ? 4.0 * (s.dEnd / hmin + s.nSteps) + 1000.0 : HUGE_VAL;
    double attempts = 0.0;
    // The first step is HINIT or, without it, a tenth of the largest; HMIN holds for it too.
    double h = std::clamp(s.dHinit > 0.0 ? s.dHinit : hmax / 10.0, hmin, hmax);
    double y[2] = {x0, model.dVelocity};
    auto row = [&](double t) {
        double dy[2];
        Derivative(model, spring, y, dy);
        rows.push_back(TResultRow{"dynamics", t, y[0], y[1], dy[1], spring.At(y[0], 0)});
        if (control.output)
            control.output();
    };
    double t = 0.0;
    row(t);
    for (int step = 1; step <= s.nSteps; ++step) {
        const double target = step == s.nSteps ? s.dEnd : interval * step;
        while (t < target) {
            if (control.pAbort != nullptr && control.pAbort->load()) {
                reason = "aborted";
                stop = TAnalysisStop::Aborted;
                return false;
            }
            if (control.step && !control.step(t, s.dEnd)) {
                reason = "cancelled";
                stop = TAnalysisStop::Cancelled;
                return false;
            }
            if (++attempts > maxAttempts) {
                reason = "dynamics stopped at time " + FormatNumber(t) + ": more than " +
                         FormatNumber(maxAttempts) + " steps for END=" + FormatNumber(s.dEnd) +
                         " with HMIN=" + FormatNumber(s.dHmin);
                return false;
            }
            const double hStep = std::min(h, target - t);
            const bool reachesTarget = hStep >= target - t;
            if (!reachesTarget && !(t + hStep > t)) {
                reason = "dynamics stopped at time " + FormatNumber(t) + ": a step of " +
                         FormatNumber(hStep) +
                         " no longer moves the time (HMIN=" + FormatNumber(s.dHmin) + ")";
                return false;
            }
            double y5[2];
            double err = 0.0;
            DormandPrinceStep(model, spring, y, hStep, y5, err);
            const bool accepted = err <= s.dError;
            if (!accepted && hStep <= hmin && err == HUGE_VAL) {
                reason = "dynamics stopped at time " + FormatNumber(t) +
                         ": the motion is no longer finite even with steps of HMIN=" +
                         FormatNumber(s.dHmin);
                return false;
            }
            if (accepted) {
                y[0] = y5[0];
                y[1] = y5[1];
                t = reachesTarget ? target : t + hStep;
            } else if (hStep <= hmin) {
                reason = "dynamics stopped at time " + FormatNumber(t) +
                         ": meeting ERROR=" + FormatNumber(s.dError) +
                         " needs a step below HMIN=" + FormatNumber(s.dHmin);
                return false;
            }
            // The usual controller of a fifth-order pair, kept within [HMIN, HMAX]. A step cut
            // short to land on an output time says nothing about the step size.
            if (!(accepted && reachesTarget)) {
                const double factor =
                    err > 0.0 ? std::clamp(0.9 * std::pow(s.dError / err, 0.2), 0.2, 5.0) : 5.0;
                h = std::clamp(hStep * factor, hmin, hmax);
            }
        }
        row(target);
    }
    return true;
}

// The fit sampled evenly over the table and the equilibria found, with the table itself.
void SampleSpring(const TModel& model, const TSpring& spring, const std::vector<TResultRow>& rows,
                  TSpringCurve& curve) {
    curve.table = model.table;
    curve.x.clear();
    curve.f.clear();
    if (model.table.size() < 2)
        return;
    double lo = model.table.front(), hi = model.table[model.table.size() - 2];
    for (const TResultRow& r : rows) {
        lo = std::min(lo, r.x);
        hi = std::max(hi, r.x);
    }
    constexpr int kSamples = 240;
    for (int i = 0; i <= kSamples; ++i) {
        const double x = i == kSamples ? hi : lo + (hi - lo) * i / kSamples;
        curve.x.push_back(x);
        curve.f.push_back(spring.At(x, 0));
    }
}

} // namespace

bool Solve(const std::string& controlFile, const TRunSettings& settings, const TModel& model,
           std::vector<TResultRow>& rows, TAnalysisError& error, const TRunControl& control,
           TSpringCurve* pSpring) {
    TSpring spring;
    std::vector<double> table = model.table;
    std::string reason;
    // A missing library is no fault of the model.
    if (!spring.Load(reason)) {
        error = TAnalysisError{KVUSER_LIBRARY_NAME, 0, reason};
        return false;
    }
    if (!spring.Fit(table, reason)) {
        error = TAnalysisError{settings.modelPath, model.nTableLine, reason};
        return false;
    }
    double x = model.dPosition;
    if (settings.bStatics) {
        int iterations = 0;
        if (!Statics(model, settings, spring, x, iterations, reason)) {
            error = TAnalysisError{controlFile, 0, reason};
            return false;
        }
        rows.push_back(TResultRow{"statics", 0.0, x, 0.0, 0.0, spring.At(x, 0)});
    }
    if (pSpring != nullptr)
        SampleSpring(model, spring, rows, *pSpring);
    TAnalysisStop stop = TAnalysisStop::Failed;
    if (settings.bDynamics && !Dynamics(model, settings, spring, x, rows, reason, stop, control)) {
        error = TAnalysisError{controlFile, 0, reason, stop};
        return false;
    }
    return true;
}
