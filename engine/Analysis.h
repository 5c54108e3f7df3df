// The stand-in engine's analysis: a mass on a damper and a tabulated spring. Its pieces: the
// model reader, the solver and the results writer.
#pragma once

#include <atomic>
#include <cstdint>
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
    double dHinit = 0.0; // 0: a tenth of the output interval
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

// A failure, said the way the engine shows it: the file, the line (0: none) and the reason.
struct TAnalysisError {
    std::string file;
    int nLine = 0;
    std::string reason;
    std::string Text() const;
};

// One output of an analysis.
struct TResultRow {
    const char* analysis; // "statics" or "dynamics"
    double t, x, v, a, f; // time, displacement, velocity, acceleration, spring force
};

// How a run is watched and stopped: the batch processor's abort flag (the run ends with reason
// "aborted" once it is set), and the interactive run's observer, called between integration
// steps with the simulated time reached and END; its false ends the run with reason
// "cancelled".
struct TRunControl {
    const std::atomic<bool>* pAbort = nullptr;
    std::function<bool(double t, double end)> step;
};

// The spring as the run fitted it: the table's (displacement, force) pairs and the fit
// sampled evenly over the table and every equilibrium found.
struct TSpringCurve {
    std::vector<double> table;
    std::vector<double> x, f;
};

// Runs the analysis of the control file and composes the results text (a CSV with a header).
// The rows computed are left in *pRows when given, also those of a run that stopped part-way,
// and the spring as fitted in *pSpring, for a picture of it. Never writes.
bool RunAnalysis(const std::string& controlFile, std::string& results, TAnalysisError& error,
                 const TRunControl& control = TRunControl(),
                 std::vector<TResultRow>* pRows = nullptr, TSpringCurve* pSpring = nullptr);
