// The solver on models and settings made in the test: statics' Newton iteration and its limit,
// and the dynamics' step control, watched step by step through the run's observer.
#include "engine/Solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

// m x'' + c x' + k x = F with m 2, c 0.8, k 50 and F 10, from rest at 0: the spring's table is a
// straight line, which the fitted spline keeps, also beyond the table's ends.
TModel LinearSpring() {
    TModel model;
    model.dMass = 2.0;
    model.dDamping = 0.8;
    model.dForce = 10.0;
    model.table = {-1.0, -50.0, 0.0, 0.0, 0.5, 25.0, 1.0, 50.0};
    model.nTableLine = 6;
    return model;
}

// The closed-form displacement of the linear spring, underdamped, from rest at 0.
double LinearDisplacement(double t) {
    const double m = 2.0, c = 0.8, k = 50.0, F = 10.0;
    const double w0 = std::sqrt(k / m), zeta = c / (2.0 * std::sqrt(k * m));
    const double wd = w0 * std::sqrt(1.0 - zeta * zeta), xs = F / k;
    const double A = -xs, B = zeta * w0 * A / wd;
    return xs + std::exp(-zeta * w0 * t) * (A * std::cos(wd * t) + B * std::sin(wd * t));
}

// s(x) = x^3 through five rows: the not-a-knot spline is the cubic itself. Its stiffness is 0
// at 0, and Newton's method from 1 takes its time to reach the cube root of the force.
TModel CubicSpring(double dForce, double dPosition) {
    TModel model;
    model.dMass = 1.0;
    model.dForce = dForce;
    model.dPosition = dPosition;
    model.table = {0, 0, 1, 1, 2, 8, 3, 27, 4, 64};
    model.nTableLine = 3;
    return model;
}

TRunSettings Statics(int nMaxit, double dError = 1e-6) {
    TRunSettings s;
    s.modelPath = "model.kvm";
    s.bStatics = true;
    s.nMaxit = nMaxit;
    s.dError = dError;
    return s;
}

TRunSettings Dynamics(double dEnd, int nSteps) {
    TRunSettings s;
    s.modelPath = "model.kvm";
    s.bDynamics = true;
    s.dEnd = dEnd;
    s.nSteps = nSteps;
    return s;
}

// A run with its rows, its outcome and the time of every step it tried, as the observer sees
// them: the time moves on only when a step is taken, so the differences of the times seen are
// the steps taken.
struct TRun {
    bool bSolved = false;
    std::vector<TResultRow> rows;
    TAnalysisError error;
    std::vector<double> times;

    // The steps taken, each with whether it ended on an output time.
    std::vector<std::pair<double, bool>> Steps(const TRunSettings& s) const {
        std::vector<std::pair<double, bool>> steps;
        std::vector<double> t = times;
        if (bSolved)
            t.push_back(s.dEnd);
        for (size_t i = 1; i < t.size(); ++i) {
            if (t[i] == t[i - 1])
                continue;
            const double interval = s.dEnd / s.nSteps;
            const bool bOutput = std::any_of(rows.begin(), rows.end(),
                                             [&](const TResultRow& r) { return r.t == t[i]; }) ||
                                 std::fabs(t[i] / interval - std::round(t[i] / interval)) < 1e-9;
            steps.emplace_back(t[i] - t[i - 1], bOutput);
        }
        return steps;
    }
};

TRun RunOf(const TRunSettings& s, const TModel& model, TRunControl control = TRunControl()) {
    TRun run;
    if (!control.step)
        control.step = [&run](double t, double) {
            run.times.push_back(t);
            return true;
        };
    run.bSolved = Solve("run.acf", s, model, run.rows, run.error, control);
    return run;
}

TEST(Statics, NewtonReachesTheCubeRootWithinErrorAndFailsOneIterationShort) {
    // From 1, x^3 = 20 takes eight iterations at ERROR 1e-6.
    TRun run = RunOf(Statics(8), CubicSpring(20.0, 1.0));
    ASSERT_TRUE(run.bSolved) << run.error.Text();
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_STREQ(run.rows[0].analysis, "statics");
    EXPECT_NEAR(run.rows[0].x, std::cbrt(20.0), 1e-6 * std::cbrt(20.0));
    EXPECT_NEAR(run.rows[0].f, 20.0, 1e-6 * 20.0);
    EXPECT_EQ(run.rows[0].t, 0.0);
    EXPECT_EQ(run.rows[0].v, 0.0);

    run = RunOf(Statics(7), CubicSpring(20.0, 1.0));
    EXPECT_FALSE(run.bSolved);
    EXPECT_TRUE(run.rows.empty());
    EXPECT_EQ(run.error.Text(),
              "run.acf: statics: no equilibrium within MAXIT=7 iterations of ERROR=1e-06.");
    EXPECT_EQ(run.error.stop, TAnalysisStop::Failed);
}

TEST(Statics, ATighterErrorGivesACloserEquilibrium) {
    for (double dError : {1e-3, 1e-6, 1e-12}) {
        TRun run = RunOf(Statics(50, dError), CubicSpring(20.0, 2.5));
        ASSERT_TRUE(run.bSolved) << dError << ": " << run.error.Text();
        EXPECT_NEAR(run.rows[0].x, std::cbrt(20.0), dError * std::cbrt(20.0)) << dError;
    }
}

TEST(Statics, StartingAtTheEquilibriumNeedsOneIteration) {
    TModel model = LinearSpring();
    model.dPosition = 0.2;
    TRun run = RunOf(Statics(1), model);
    ASSERT_TRUE(run.bSolved) << run.error.Text();
    EXPECT_DOUBLE_EQ(run.rows[0].x, 0.2);
}

TEST(Statics, ASpringWithoutStiffnessAtTheStartIsNamed) {
    TRun run = RunOf(Statics(25), CubicSpring(20.0, 0.0));
    EXPECT_FALSE(run.bSolved);
    EXPECT_EQ(run.error.Text(), "run.acf: statics: the spring has no stiffness at displacement 0.");
}

TEST(Solve, ATableUserRefusesNamesTheModelsSpringLine) {
    TModel model = LinearSpring();
    model.table = {0, 0, 1, 1, 1, 2, 3, 3}; // a displacement repeated
    TRun run = RunOf(Statics(25), model);
    EXPECT_FALSE(run.bSolved);
    EXPECT_EQ(run.error.file, "model.kvm");
    EXPECT_EQ(run.error.nLine, 6);
    EXPECT_NE(run.error.reason.find("USER refused the spring table"), std::string::npos);
}

TEST(Dynamics, FollowsTheLinearSpringsClosedFormWithinAFewTimesError) {
    // Each step's error estimate is kept within ERROR; over the 50 outputs the global error
    // stays within a small multiple of it, and shrinks with it.
    for (double dError : {1e-4, 1e-6, 1e-8, 1e-10}) {
        TRunSettings s = Dynamics(5.0, 50);
        s.dError = dError;
        TRun run = RunOf(s, LinearSpring());
        ASSERT_TRUE(run.bSolved) << run.error.Text();
        ASSERT_EQ(run.rows.size(), 51u);
        double worst = 0.0;
        for (size_t i = 0; i < run.rows.size(); ++i) {
            const TResultRow& r = run.rows[i];
            EXPECT_STREQ(r.analysis, "dynamics");
            EXPECT_DOUBLE_EQ(r.t, i == 50 ? 5.0 : 0.1 * static_cast<double>(i));
            worst = std::max(worst, std::fabs(r.x - LinearDisplacement(r.t)));
            // The row's acceleration and force are those of its own state.
            EXPECT_NEAR(r.f, 50.0 * r.x, 1e-9);
            EXPECT_NEAR(r.a, (10.0 - 0.8 * r.v - r.f) / 2.0, 1e-9);
        }
        EXPECT_LE(worst, 5.0 * dError) << "ERROR=" << dError;
    }
}

TEST(Dynamics, TheLastOutputIsEndExactly) {
    // 0.1 * 3 is not 0.3: the last output is END itself, not STEPS intervals added up.
    TRun run = RunOf(Dynamics(0.3, 3), LinearSpring());
    ASSERT_TRUE(run.bSolved) << run.error.Text();
    ASSERT_EQ(run.rows.size(), 4u);
    EXPECT_EQ(run.rows.back().t, 0.3);
}

struct TStepLimits {
    const char* name;
    double dHinit, dHmin, dHmax;
    double dFirst;    // the first step taken
    double dSmallest; // no step that ends between outputs is shorter
    double dLargest;  // no step is longer
};
void PrintTo(const TStepLimits& c, std::ostream* os) {
    *os << c.name;
}

class DynamicsSteps : public ::testing::TestWithParam<TStepLimits> {};

// END 1 and 10 outputs, an interval of 0.1, at an ERROR loose enough that every step the
// limits allow is taken.
TEST_P(DynamicsSteps, KeepWithinHinitHminAndHmax) {
    const TStepLimits& c = GetParam();
    TRunSettings s = Dynamics(1.0, 10);
    s.dError = 1e-3;
    s.dHinit = c.dHinit;
    s.dHmin = c.dHmin;
    s.dHmax = c.dHmax;
    TRun run = RunOf(s, LinearSpring());
    ASSERT_TRUE(run.bSolved) << run.error.Text();
    const auto steps = run.Steps(s);
    ASSERT_FALSE(steps.empty());
    EXPECT_NEAR(steps.front().first, c.dFirst, 1e-12);
    for (const auto& [h, bOutput] : steps) {
        EXPECT_LE(h, c.dLargest * (1 + 1e-12));
        if (!bOutput) {
            EXPECT_GE(h, c.dSmallest * (1 - 1e-12));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicsSteps,
    ::testing::Values(
        // Without HINIT the first step is a tenth of the largest.
        TStepLimits{"Defaults", 0.0, 1e-10, 0.0, 0.01, 1e-10, 0.1},
        TStepLimits{"HinitTaken", 0.002, 1e-10, 0.0, 0.002, 1e-10, 0.1},
        TStepLimits{"HinitCutToHmax", 0.05, 1e-10, 0.003, 0.003, 1e-10, 0.003},
        TStepLimits{"HinitCutToTheInterval", 0.5, 1e-10, 0.0, 0.1, 1e-10, 0.1},
        TStepLimits{"HinitRaisedToHmin", 0.001, 0.004, 0.0, 0.004, 0.004, 0.1},
        TStepLimits{"HmaxAboveTheIntervalIsTheInterval", 0.0, 1e-10, 5.0, 0.01, 1e-10, 0.1},
        // A tenth of the interval would be below HMIN: HMIN holds from the first step.
        TStepLimits{"HminAboveTheDefaultFirstStep", 0.0, 0.05, 0.0, 0.05, 0.05, 0.1},
        TStepLimits{"FixedSteps", 0.0, 0.02, 0.02, 0.02, 0.02, 0.02}),

    [](const ::testing::TestParamInfo<TStepLimits>& info) { return info.param.name; });

struct TStopped {
    const char* name;
    double dEnd;
    int nSteps;
    double dError, dHmin, dHmax;
    const char* text;
    size_t nRows; // kept from before the stop
};
void PrintTo(const TStopped& c, std::ostream* os) {
    *os << c.name;
}

class DynamicsStopped : public ::testing::TestWithParam<TStopped> {};

TEST_P(DynamicsStopped, SaysWhyAndKeepsTheRowsBefore) {
    const TStopped& c = GetParam();
    TRunSettings s = Dynamics(c.dEnd, c.nSteps);
    s.dError = c.dError;
    s.dHmin = c.dHmin;
    s.dHmax = c.dHmax;
    TRun run = RunOf(s, LinearSpring());
    EXPECT_FALSE(run.bSolved);
    EXPECT_EQ(run.error.stop, TAnalysisStop::Failed);
    EXPECT_EQ(run.error.Text(), c.text);
    EXPECT_EQ(run.rows.size(), c.nRows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicsStopped,
    ::testing::Values(
        // Steps of HMIN 1e-300 are taken until the time no longer moves by them.
        TStopped{"AStepThatNoLongerMovesTheTime", 1.0, 10, 1e-300, 1e-300, 0.0,
                 "run.acf: dynamics stopped at time 6.5536e-14: a step of 5.497558139e-30 no "
                 "longer moves the time (HMIN=1e-300).",
                 1},
        TStopped{"AnErrorHminCannotMeet", 1.0, 10, 1e-12, 0.01, 0.0,
                 "run.acf: dynamics stopped at time 0: meeting ERROR=1e-12 needs a step below "
                 "HMIN=0.01.",
                 1},
        TStopped{"AnEndTheLargestStepCannotReach", 1e300, 10, 1e-3, 1e-6, 1.0,
                 "run.acf: dynamics cannot reach END=1e+300: steps of at most 1 no longer move "
                 "the time there.",
                 0},
        TStopped{"AnInfiniteEnd", HUGE_VAL, 10, 1e-3, 1e-6, 1.0,
                 "run.acf: dynamics needs a finite END.", 0},
        TStopped{"NoOutputSteps", 1.0, 0, 1e-3, 1e-6, 0.0,
                 "run.acf: Dynamics needs an END above 0 and at least 1 output step (STEPS).", 0},
        // Settings made in code meet the refusals of the file's reader.
        TStopped{"MoreOutputsThanARunWrites", 1.0, 10000001, 1e-3, 1e-6, 0.0,
                 "run.acf: STEPS (10000001) is more than the 10000000 output steps a run writes.",
                 0},
        TStopped{"HminAboveHmax", 1.0, 10, 1e-3, 0.1, 0.01,
                 "run.acf: HMIN (0.1) is above HMAX (0.01): the smallest step must not be larger "
                 "than the largest.",
                 0}),
    [](const ::testing::TestParamInfo<TStopped>& info) { return info.param.name; });

TEST(Dynamics, AMotionThatIsNoLongerFiniteStopsAtHmin) {
    TModel model;
    model.dMass = 1e-300;
    model.dForce = 1e10;
    model.table = {0, 0, 1, 1, 2, 2, 3, 3};
    TRunSettings s = Dynamics(1.0, 10);
    s.dError = 1e-3;
    s.dHmin = 1e-6;
    TRun run = RunOf(s, model);
    EXPECT_FALSE(run.bSolved);
    EXPECT_EQ(run.error.Text(), "run.acf: dynamics stopped at time 0: the motion is no longer "
                                "finite even with steps of HMIN=1e-06.");
}

TEST(Dynamics, TheObserverAndTheAbortFlagStopTheRunAsTheySay) {
    TRunSettings s = Dynamics(1.0, 10);
    s.dError = 1e-10;
    int nCalls = 0;
    TRunControl cancel;
    cancel.step = [&](double, double end) {
        EXPECT_EQ(end, 1.0);
        return ++nCalls < 40;
    };
    TRun run = RunOf(s, LinearSpring(), cancel);
    EXPECT_FALSE(run.bSolved);
    EXPECT_EQ(run.error.stop, TAnalysisStop::Cancelled);
    EXPECT_EQ(run.error.reason, "cancelled");
    EXPECT_EQ(nCalls, 40);
    EXPECT_GT(run.rows.size(), 1u);
    EXPECT_LT(run.rows.size(), 11u);

    std::atomic<bool> abort{false};
    TRunControl aborted;
    aborted.pAbort = &abort;
    nCalls = 0;
    aborted.step = [&](double, double) {
        if (++nCalls == 40)
            abort = true;
        return true;
    };
    run = RunOf(s, LinearSpring(), aborted);
    EXPECT_FALSE(run.bSolved);
    EXPECT_EQ(run.error.stop, TAnalysisStop::Aborted);
    EXPECT_EQ(run.error.reason, "aborted");
    // The flag is seen before the next step.
    EXPECT_EQ(nCalls, 40);
}

TEST(Dynamics, AfterStaticsStartsFromTheEquilibriumWithTheModelsVelocity) {
    TModel model = LinearSpring();
    model.dVelocity = 1.0;
    TRunSettings s = Dynamics(1.0, 10);
    s.bStatics = true;
    TRun run = RunOf(s, model);
    ASSERT_TRUE(run.bSolved) << run.error.Text();
    ASSERT_EQ(run.rows.size(), 12u);
    EXPECT_STREQ(run.rows[0].analysis, "statics");
    EXPECT_STREQ(run.rows[1].analysis, "dynamics");
    EXPECT_NEAR(run.rows[1].x, 0.2, 1e-9);
    EXPECT_EQ(run.rows[1].v, 1.0);
    EXPECT_EQ(run.rows[1].t, 0.0);
}

} // namespace
