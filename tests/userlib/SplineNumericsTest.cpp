#include "userlib/SplineNumerics.h"

#include "tests/userlib/PpReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// --- FindInterval ---

struct IntervalCase {
    const char* name;
    std::vector<double> xt;
    double x;
    int32_t left;
    int32_t mflag;
};
void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << c.name;
}

class FindIntervalCases : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(FindIntervalCases, GiveLeftAndPosition) {
    const IntervalCase& c = GetParam();
    // Whatever index an earlier search left behind, the answer is the same.
    for (int32_t start : {1, 2, 3, 7, 100}) {
        ResetSplineNumericsState();
        g_splineNumerics.nIntervalStart = start;
        int32_t left = -9, mflag = -9;
        FindInterval(c.xt.data(), static_cast<int32_t>(c.xt.size()), c.x, &left, &mflag);
        EXPECT_EQ(left, c.left) << "start " << start;
        EXPECT_EQ(mflag, c.mflag) << "start " << start;
    }
}

const std::vector<double> kRepeatedEnd = {0, 1, 2, 2, 2};
const std::vector<double> kSteps = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

INSTANTIATE_TEST_SUITE_P(
    Cases, FindIntervalCases,
    ::testing::Values(
        IntervalCase{"AtRepeatedRightEnd", kRepeatedEnd, 2.0, 2, 0},
        IntervalCase{"AboveRepeatedRightEnd", kRepeatedEnd, 5.0, 2, 1},
        IntervalCase{"BelowTheFirst", kRepeatedEnd, -1.0, 1, -1},
        IntervalCase{"SingleBelow", {3.0}, 2.0, 1, -1}, IntervalCase{"SingleAt", {3.0}, 3.0, 1, 0},
        IntervalCase{"SingleAbove", {3.0}, 4.0, 1, 1},
        IntervalCase{"AtTheFirst", kSteps, 0.0, 1, 0}, IntervalCase{"Inside", kSteps, 4.5, 5, 0},
        IntervalCase{"OnAnInteriorBreak", kSteps, 6.0, 7, 0},
        IntervalCase{"JustBelowTheLast", kSteps, 8.999, 9, 0},
        IntervalCase{"AtTheLast", kSteps, 9.0, 9, 0}, IntervalCase{"FarAbove", kSteps, 1e9, 9, 1},
        IntervalCase{"FarBelow", kSteps, -1e9, 1, -1}));

TEST(FindInterval, WalkingThroughEveryPieceMatchesFreshSearches) {
    std::vector<double> xt;
    for (int i = 0; i <= 64; ++i)
        xt.push_back(i * 0.5);
    for (double x = -1.0; x <= 33.0; x += 0.01) {
        int32_t walked = 0, flagWalked = 0;
        FindInterval(xt.data(), 65, x, &walked, &flagWalked);
        int32_t saved = g_splineNumerics.nIntervalStart;
        g_splineNumerics.nIntervalStart = 1;
        int32_t fresh = 0, flagFresh = 0;
        FindInterval(xt.data(), 65, x, &fresh, &flagFresh);
        g_splineNumerics.nIntervalStart = saved;
        ASSERT_EQ(walked, fresh) << x;
        ASSERT_EQ(flagWalked, flagFresh) << x;
    }
}

// de Boor's INTERV as the algorithm gives it, with its own remembered index: the answers of
// FindInterval must be its answers for every x and every index left behind.
void ReferenceInterv(const std::vector<double>& xt, double x, int32_t& lo, int32_t& left,
                     int32_t& mflag) {
    const int32_t lxt = static_cast<int32_t>(xt.size());
    auto at = [&](int32_t i) { return xt[i - 1]; };
    auto rightEnd = [&] {
        mflag = x == at(lxt) ? 0 : 1;
        left = lxt;
        while (left > 1) {
            --left;
            if (at(left) < at(lxt))
                return;
        }
    };
    int32_t hi = lo + 1;
    if (hi >= lxt) {
        if (x >= at(lxt))
            return rightEnd();
        if (lxt <= 1) {
            left = 1;
            mflag = -1;
            return;
        }
        lo = lxt - 1;
        hi = lxt;
    }
    if (x >= at(hi)) {
        for (int32_t step = 1;; step *= 2) {
            lo = hi;
            hi = lo + step;
            if (hi >= lxt) {
                if (x >= at(lxt))
                    return rightEnd();
                hi = lxt;
                break;
            }
            if (x < at(hi))
                break;
        }
    } else if (x >= at(lo)) {
        left = lo;
        mflag = 0;
        return;
    } else {
        for (int32_t step = 1;; step *= 2) {
            hi = lo;
            lo = hi - step;
            if (lo <= 1) {
                lo = 1;
                if (x < at(1)) {
                    left = 1;
                    mflag = -1;
                    return;
                }
                break;
            }
            if (x >= at(lo))
                break;
        }
    }
    for (;;) {
        const int32_t middle = (lo + hi) / 2;
        if (middle == lo)
            break;
        if (x < at(middle))
            hi = middle;
        else
            lo = middle;
    }
    left = lo;
    mflag = 0;
}

TEST(FindInterval, AnswersAsTheSteppedSearchForEveryXAndStart) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> gap(0.0, 1.0);
    // Clustered: runs of breakpoints a billionth apart between wide gaps, so that a bucket of
    // the index spans more breakpoints than its search reads and the search must fall back.
    for (const bool clustered : {false, true})
        for (int32_t n : {1, 2, 3, 5, 7, 8, 9, 64, 65, 66, 129, 1000}) {
            std::vector<double> xt;
            double v = -3.0;
            for (int32_t i = 0; i < n; ++i) {
                xt.push_back(v);
                // Some breakpoints repeat, as knots do.
                const double width = !clustered ? 1.0 : i % 16 < 12 ? 1e-9 : 50.0;
                v += i % 7 == 3 ? 0.0 : width * gap(random);
            }
            std::vector<double> xs = {-std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      xt.front(),
                                      xt.back(),
                                      xt.front() - 1.0,
                                      xt.back() + 1.0,
                                      -0.0};
            xs.insert(xs.end(), xt.begin(), xt.end());
            // Just below each breakpoint, where a bucket's edge may fall.
            for (double b : xt)
                xs.push_back(std::nextafter(b, -std::numeric_limits<double>::infinity()));
            std::uniform_real_distribution<double> where(xt.front() - 2.0, xt.back() + 2.0);
            for (int i = 0; i < 500; ++i)
                xs.push_back(where(random));
            // The remembered index is 1 or more; a refit with a shorter table may leave it beyond.
            std::uniform_int_distribution<int32_t> start(1, n + 3);
            // With its index too: the search through it must give the same answers.
            std::vector<double> samples(static_cast<size_t>(IndexSize(n)));
            std::vector<int32_t> buckets(
                static_cast<size_t>(BucketCount(xt.data(), n) + kBucketPadding));
            TIntervalIndex index{};
            BuildIntervalIndex(xt.data(), n, samples.data(), buckets.data(), &index);
            for (double x : xs) {
                for (int32_t lo : {1, n / 2 + 1, n, start(random), start(random)}) {
                    for (const TIntervalIndex* pIndex :
                         {static_cast<const TIntervalIndex*>(nullptr),
                          static_cast<const TIntervalIndex*>(&index)}) {
                        int32_t refLo = lo, refLeft = -9, refFlag = -9;
                        ReferenceInterv(xt, x, refLo, refLeft, refFlag);
                        g_splineNumerics.nIntervalStart = lo;
                        int32_t got = -9, flag = -9;
                        FindInterval(xt.data(), n, x, &got, &flag, pIndex);
                        ASSERT_EQ(got, refLeft) << "n " << n << " x " << x << " start " << lo
                                                << (pIndex != nullptr ? " indexed" : "");
                        ASSERT_EQ(flag, refFlag) << "n " << n << " x " << x << " start " << lo;
                    }
                }
            }
        }
    ResetSplineNumericsState();
}

// --- BandFactor and BandSolve ---

struct SinglePivotCase {
    double diagonal;
    int32_t flag;
};
void PrintTo(const SinglePivotCase& c, std::ostream* os) {
    *os << c.diagonal;
}

class BandFactorSingleRow : public ::testing::TestWithParam<SinglePivotCase> {};

TEST_P(BandFactorSingleRow, TestsTheOnlyDiagonalEntry) {
    double W[7] = {0, 0, 0, GetParam().diagonal, 0, 0, 0};
    int32_t flag = 0;
    BandFactor(W, 7, 1, 3, 3, &flag);
    EXPECT_EQ(flag, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(Cases, BandFactorSingleRow,
                         ::testing::Values(SinglePivotCase{2.0, 1}, SinglePivotCase{0.0, 2},
                                           SinglePivotCase{-0.5, 1}));

TEST(BandFactor, RefusesAnEmptyMatrixAndAZeroPivot) {
    double W[9] = {};
    int32_t flag = 0;
    BandFactor(W, 3, 0, 1, 1, &flag);
    EXPECT_EQ(flag, 2);
    // Tridiagonal 3 x 3 whose first pivot is zero.
    double Z[9] = {0, 0, 1, 1, 4, 1, 1, 4, 0};
    BandFactor(Z, 3, 3, 1, 1, &flag);
    EXPECT_EQ(flag, 2);
}

TEST(BandFactor, FactorsAndSolvesATridiagonalSystem) {
    // A = [[4,1,0],[1,4,1],[0,1,4]], x = (1,2,3), b = A x = (6,12,14).
    // Band storage with nbandu = nbandl = 1: row 1 superdiagonal, 2 diagonal, 3 subdiagonal.
    double W[9] = {0, 4, 1, 1, 4, 1, 1, 4, 0};
    int32_t flag = 0;
    BandFactor(W, 3, 3, 1, 1, &flag);
    ASSERT_EQ(flag, 1);
    double b[3] = {6, 12, 14};
    BandSolve(W, 3, 3, 1, 1, b);
    EXPECT_NEAR(b[0], 1.0, 1e-14);
    EXPECT_NEAR(b[1], 2.0, 1e-14);
    EXPECT_NEAR(b[2], 3.0, 1e-14);
}

TEST(BandFactor, HandlesTriangularBands) {
    // Upper bidiagonal [[2,1],[0,4]] and lower bidiagonal [[2,0],[1,4]], both with b = A (1,1).
    double upper[4] = {0, 2, 1, 4};
    int32_t flag = 0;
    BandFactor(upper, 2, 2, 0, 1, &flag);
    ASSERT_EQ(flag, 1);
    double bu[2] = {3, 4};
    BandSolve(upper, 2, 2, 0, 1, bu);
    EXPECT_DOUBLE_EQ(bu[0], 1.0);
    EXPECT_DOUBLE_EQ(bu[1], 1.0);

    double lower[4] = {2, 1, 4, 0};
    BandFactor(lower, 2, 2, 1, 0, &flag);
    ASSERT_EQ(flag, 1);
    double bl[2] = {2, 5};
    BandSolve(lower, 2, 2, 1, 0, bl);
    EXPECT_DOUBLE_EQ(bl[0], 1.0);
    EXPECT_DOUBLE_EQ(bl[1], 1.0);
}

// --- A whole fit through the kernel ---

struct Fit {
    std::vector<double> tau, g, t, W, a, S, xi, P;
    int32_t n = 0, l = 0, flag = 0;
};

Fit FitTable(const std::vector<double>& table) {
    const int32_t k = 4;
    Fit f;
    f.n = static_cast<int32_t>(table.size() / 2);
    f.tau.resize(f.n);
    f.g.resize(f.n);
    f.t.resize(f.n + k);
    f.W.resize(f.n * (2 * k - 1));
    f.a.resize(f.n);
    f.S.resize(f.n * (2 * k - 1));
    f.xi.resize(f.n - k + 2);
    f.P.resize(k * (f.n - k + 2));
    BuildKnots(table.data(), f.n, k, f.tau.data(), f.g.data(), f.t.data());
    SplineInterpolate(f.tau.data(), f.g.data(), f.t.data(), f.n, k, f.W.data(), f.a.data(),
                      &f.flag);
    if (f.flag == 1)
        ToPiecewise(f.t.data(), f.a.data(), f.n, k, f.S.data(), f.xi.data(), f.P.data(), &f.l);
    return f;
}

// The cubic fit makes the collocation rows, the factors and the forward substitution in one
// sweep: it must give what the three separate passes give, bit for bit, built here from the
// public pieces (BasisValues, BandFactor, BandSolve) in the order the algorithm has them.
TEST(CubicFit, OneSweepGivesTheSeparatePassesBitForBit) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> gap(0.01, 3.0);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    for (int32_t n : {4, 5, 6, 7, 8, 13, 64, 257}) {
        std::vector<double> table;
        double x = value(random);
        for (int32_t i = 0; i < n; ++i) {
            table.insert(table.end(), {x, value(random)});
            x += gap(random);
        }
        ResetSplineNumericsState();
        const Fit swept = FitTable(table);
        ASSERT_EQ(swept.flag, 1);

        // The separate passes.
        const int32_t k = 4;
        const int32_t rows = 2 * k - 1;
        std::vector<double> W(static_cast<size_t>(n) * rows, 0.0);
        std::vector<double> beta(k);
        int32_t left = k;
        ResetSplineNumericsState();
        for (int32_t i = 1; i <= n; ++i) {
            const double taui = swept.tau[i - 1];
            left = std::max(left, i);
            while (left < std::min(i + k, n + 1) - 1 && taui >= swept.t[left])
                ++left;
            BasisValues(swept.t.data(), k, 1, taui, left, beta.data());
            for (int32_t j = 1; j <= k; ++j) {
                const int32_t column = left - k + j;
                W[static_cast<size_t>(i - column + k - 1) +
                  static_cast<size_t>(column - 1) * rows] = beta[j - 1];
            }
        }
        int32_t flag = 0;
        BandFactor(W.data(), rows, n, k - 1, k - 1, &flag);
        ASSERT_EQ(flag, 1);
        std::vector<double> a = swept.g;
        BandSolve(W.data(), rows, n, k - 1, k - 1, a.data());
        for (size_t i = 0; i < W.size(); ++i)
            ASSERT_EQ(std::memcmp(&W[i], &swept.W[i], sizeof(double)), 0)
                << "n " << n << ", W " << i;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(std::memcmp(&a[i], &swept.a[i], sizeof(double)), 0)
                << "n " << n << ", a " << i;
    }
}

// The fit in one call (SplineFit), which makes the pieces during the back substitution, must
// leave what the two calls in turn leave: the band's factors, the coefficients, the
// breakpoints, the pieces, their count, the flag and the remembered state, bit for bit. The
// sizes take each way the rows and the pieces go in pairs or fours and the smallest tables; a
// repeated site fails both. Each way of the fit: its pair steps and, where the processor has
// them, its four-wide steps.
class CubicFitWays : public testing::TestWithParam<bool> {
protected:
    void TearDown() override { SetWideCubicFit(true); }
};

TEST_P(CubicFitWays, OneCallGivesTheTwoPassesBitForBit) {
    if (SetWideCubicFit(GetParam()) != GetParam())
        GTEST_SKIP() << "this processor has no four-wide steps";
    std::mt19937 random(23);
    std::uniform_real_distribution<double> gap(0.01, 3.0);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * 8) == 0;
    };
    for (int32_t n : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 64, 257, 1001, -8}) {
        const bool repeated = n < 0;
        n = std::abs(n);
        std::vector<double> table;
        double x = value(random);
        for (int32_t i = 0; i < n; ++i) {
            table.insert(table.end(), {x, value(random)});
            if (!repeated || i != n / 2)
                x += gap(random);
        }
        ResetSplineNumericsState();
        const Fit twoPasses = FitTable(table);
        const TSplineNumericsState stateAfterTwo = g_splineNumerics;

        const int32_t k = 4;
        ResetSplineNumericsState();
        Fit one;
        one.n = n;
        one.tau.resize(n);
        one.g.resize(n);
        one.t.resize(n + k);
        one.W.resize(n * (2 * k - 1));
        one.a.resize(n);
        one.S.resize(n * (2 * k - 1));
        one.xi.resize(n - k + 2);
        one.P.resize(k * (n - k + 2));
        BuildKnots(table.data(), n, k, one.tau.data(), one.g.data(), one.t.data());
        SplineFit(one.tau.data(), one.g.data(), one.t.data(), n, k, one.W.data(), one.a.data(),
                  one.S.data(), one.xi.data(), one.P.data(), &one.l, &one.flag);

        ASSERT_EQ(one.flag, repeated ? 2 : 1) << "n " << n;
        ASSERT_EQ(one.flag, twoPasses.flag) << "n " << n;
        if (repeated)
            continue;
        EXPECT_EQ(one.l, twoPasses.l) << "n " << n;
        EXPECT_TRUE(same(one.W, twoPasses.W)) << "n " << n;
        EXPECT_TRUE(same(one.a, twoPasses.a)) << "n " << n;
        EXPECT_TRUE(same(one.xi, twoPasses.xi)) << "n " << n;
        EXPECT_TRUE(same(one.P, twoPasses.P)) << "n " << n;
        EXPECT_EQ(std::memcmp(&g_splineNumerics, &stateAfterTwo, sizeof stateAfterTwo), 0)
            << "n " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(PairOrWide, CubicFitWays, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "FourWide" : "Pairs";
                         });

TEST(Knots, AreNotAKnotAndBreakpointsSkipTheSecondAndNextToLastSites) {
    std::vector<double> table;
    for (double x : {0.0, 1.0, 3.0, 4.0, 7.0, 8.0, 10.0})
        table.insert(table.end(), {x, x * x});
    Fit f = FitTable(table);
    EXPECT_EQ(f.t, (std::vector<double>{0, 0, 0, 0, 3, 4, 7, 10, 10, 10, 10}));
    ASSERT_EQ(f.flag, 1);
    EXPECT_EQ(f.l, 4);
    EXPECT_EQ(f.xi, (std::vector<double>{0, 3, 4, 7, 10}));
}

TEST(Knots, FourPointsGiveOnePieceThroughThem) {
    std::vector<double> table = {1, 2, 2, -1, 4, 0.5, 5, 3};
    Fit f = FitTable(table);
    EXPECT_EQ(f.t, (std::vector<double>{1, 1, 1, 1, 5, 5, 5, 5}));
    ASSERT_EQ(f.flag, 1);
    ASSERT_EQ(f.l, 1);
    EXPECT_EQ(f.xi[0], 1.0);
    EXPECT_EQ(f.xi[1], 5.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, table[2 * i], 0),
                    table[2 * i + 1], 1e-13);
}

struct RefusedSites {
    const char* name;
    std::vector<double> sites;
};
void PrintTo(const RefusedSites& c, std::ostream* os) {
    *os << c.name;
}

class RefusedFit : public ::testing::TestWithParam<RefusedSites> {};

TEST_P(RefusedFit, ReportsFlagTwo) {
    std::vector<double> table;
    for (double x : GetParam().sites)
        table.insert(table.end(), {x, 1.0});
    EXPECT_EQ(FitTable(table).flag, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFit,
                         ::testing::Values(RefusedSites{"Decreasing", {5, 4, 3, 2, 1}},
                                           RefusedSites{"RepeatedInterior", {0, 1, 1, 2, 3}}));

// Data from a cubic are reproduced exactly: the value and derivatives 1 to 3 of the spline
// equal the polynomial's, inside the table and beyond both ends.
class CubicReproduction : public ::testing::TestWithParam<int> {};

TEST_P(CubicReproduction, ValueAndDerivativesMatchThePolynomial) {
    const int n = GetParam();
    std::mt19937 random(1234u + n);
    std::uniform_real_distribution<double> coefficient(-2.0, 2.0), gap(0.05, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        double c[4];
        for (double& ci : c)
            ci = coefficient(random);
        auto poly = [&](double x, int d) {
            switch (d) {
            case 0:
                return ((c[3] * x + c[2]) * x + c[1]) * x + c[0];
            case 1:
                return (3 * c[3] * x + 2 * c[2]) * x + c[1];
            case 2:
                return 6 * c[3] * x + 2 * c[2];
            default:
                return 6 * c[3];
            }
        };
        std::vector<double> table;
        double x = -0.25 * n * 0.5;
        for (int i = 0; i < n; ++i) {
            table.insert(table.end(), {x, poly(x, 0)});
            x += gap(random);
        }
        ResetSplineNumericsState();
        Fit f = FitTable(table);
        ASSERT_EQ(f.flag, 1);
        ASSERT_EQ(f.l, n - 3);
        const double lo = table.front(), hi = table[2 * (n - 1)];
        for (int s = 0; s <= 200; ++s) {
            const double at = lo - 1.0 + (hi - lo + 2.0) * s / 200.0;
            for (int d = 0; d <= 3; ++d) {
                const double want = poly(at, d);
                const double got = PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, at, d);
                ASSERT_NEAR(got, want, 1e-8 * (1.0 + std::fabs(want)))
                    << "n " << n << " x " << at << " derivative " << d;
            }
        }
        for (int d = 4; d <= 6; ++d)
            EXPECT_EQ(PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, 0.3, d), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CubicReproduction, ::testing::Values(4, 5, 6, 10, 57));

TEST(PiecewiseValue, TheLastBreakpointUsesTheLastPiece) {
    std::vector<double> table;
    for (double x : {0.0, 1.0, 2.5, 3.0, 4.0, 6.0})
        table.insert(table.end(), {x, std::sin(x)});
    Fit f = FitTable(table);
    ASSERT_EQ(f.flag, 1);
    EXPECT_NEAR(PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, 6.0, 0), std::sin(6.0), 1e-14);
    // The third derivative is constant on each piece.
    const double third = PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, 4.1, 3);
    EXPECT_EQ(PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, 5.9, 3), third);
}

} // namespace

namespace {

// The evaluation as the nested loop states it, searched with FindInterval.
double ReferenceValue(const Fit& f, double x, int32_t jderiv) {
    if (jderiv >= 4)
        return 0.0;
    int32_t i = 0, mflag = 0;
    FindInterval(f.xi.data(), f.l + 1, x, &i, &mflag);
    return NestedLoops(f.P.data(), i, x - f.xi[i - 1], jderiv);
}

TEST(PiecewiseValue, GivesTheNestedLoopsResultBitForBit) {
    std::mt19937 random(99);
    std::uniform_real_distribution<double> gap(0.01, 2.0), value(-5.0, 5.0);
    std::vector<double> table;
    double x = -3.0;
    for (int i = 0; i < 40; ++i) {
        table.insert(table.end(), {x, value(random)});
        x += gap(random);
    }
    ResetSplineNumericsState();
    Fit f = FitTable(table);
    ASSERT_EQ(f.flag, 1);
    std::uniform_real_distribution<double> where(-10.0, x + 10.0);
    std::vector<double> points = {-0.0,  f.xi.front(), f.xi.back(),
                                  1e308, -1e308,       std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 2000; ++i)
        points.push_back(i % 3 == 0 ? where(random) : -10.0 + i * (x + 20.0) / 2000.0);
    for (double at : points) {
        for (int32_t d = 0; d <= 4; ++d) {
            const int32_t before = g_splineNumerics.nIntervalStart;
            const double want = ReferenceValue(f, at, d);
            const int32_t after = g_splineNumerics.nIntervalStart;
            g_splineNumerics.nIntervalStart = before;
            const double got = PiecewiseValue(f.xi.data(), f.P.data(), f.l, 4, at, d);
            ASSERT_TRUE(SameBits(got, want)) << at << " derivative " << d;
            ASSERT_EQ(g_splineNumerics.nIntervalStart, after) << at;
        }
    }
}

TEST(BasisValues, ContinuingFromTheRememberedOrderMatchesAFreshStart) {
    const double t[] = {0, 0, 0, 0, 1, 2.5, 3, 3, 3, 3};
    for (double x : {1.0, 1.7, 2.5}) {
        double fresh[4], raised[4];
        BasisValues(t, 4, 1, x, 5, fresh);
        BasisValues(t, 1, 1, x, 5, raised);
        BasisValues(t, 2, 2, x, 5, raised);
        BasisValues(t, 4, 2, x, 5, raised);
        EXPECT_EQ(g_splineNumerics.nBasisOrder, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(SameBits(fresh[i], raised[i])) << x << " " << i;
        // The values are a partition of unity.
        EXPECT_NEAR(fresh[0] + fresh[1] + fresh[2] + fresh[3], 1.0, 1e-15);
    }
}

} // namespace
