// The engine's analysis types: what it takes from a control file and a model, how a run is
// watched and stopped, how it fails, and a row of its results. The reader, the solver, the
// results writer and the batch code share them; this header includes nothing of the engine.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// What the engine takes from a control file.
struct TRunSettings {
    std::string modelPath; // the title line, relative to the control file's folder
    bool bStatics = false;
    bool bDynamics = false;
    double dEnd = 0.0;
    int nSteps = 0;
    double dError = 1e-6;
    int nMaxit = 25;
    double dHinit = 0.0; // 0: a tenth of the largest step, but at least HMIN
    double dHmin = 1e-10;
    double dHmax = 0.0; // 0: the output interval
};

struct TModel {
    double dMass = 0.0;
    double dDamping = 0.0;
    double dForce = 0.0;
    double dPosition = 0.0;
    double dVelocity = 0.0;
    std::vector<double> table; // (displacement, force) pairs
    int nTableLine = 0;        // the SPRING line, for messages
};

// Why a run ended before its end: a failure, or one of the two ways it is stopped from outside.
enum class TAnalysisStop {
    Failed,    // the engine could not go on: the reason says why
    Cancelled, // the interactive run's observer asked for it
    Aborted,   // the batch processor's abort flag was set
};

// A failure, said the way the engine shows it: the file, the line (0: none) and the reason.
struct TAnalysisError {
    std::string file;
    int nLine = 0;
    std::string reason;
    TAnalysisStop stop = TAnalysisStop::Failed;
    std::string Text() const;
};

// One output of an analysis.
struct TResultRow {
    const char* analysis; // "statics" or "dynamics"
    double t, x, v, a, f; // time, displacement, velocity, acceleration, spring force
};

// How a run is watched and stopped: the batch processor's abort flag (the run ends Aborted,
// with reason "aborted", once it is set), and the interactive run's observer, called between
// integration steps with the simulated time reached and END; its false ends the run Cancelled,
// with reason "cancelled".
// The output, when set, is called with each row of the dynamics as it is computed, once the
// row is in the rows: a reader of the rows as they come.
struct TRunControl {
    const std::atomic<bool>* pAbort = nullptr;
    std::function<bool(double t, double end)> step;
    std::function<void()> output;
};

// The spring as the run fitted it: the table's (displacement, force) pairs and the fit
// sampled evenly over the table and every equilibrium found.
struct TSpringCurve {
    std::vector<double> table;
    std::vector<double> x, f;
};
