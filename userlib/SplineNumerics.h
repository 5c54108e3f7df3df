// The numeric kernel of KVUSER: cubic not-a-knot spline interpolation in B-spline form, its
// conversion to piecewise-polynomial (pp) form, and evaluation of the pp form.
//
// Conventions: indices count from 1, as the algorithms are written; a two-dimensional array of
// r rows is column-major, element (i, j) at position i + (j - 1) * r (1-based). Nothing here
// allocates: every array is the caller's. Comparisons are exact. Status flags: 1 success,
// 2 failure.
#pragma once

#include <cstdint>

// No two array arguments of one call overlap, nor do they overlap the remembered state; saying
// so lets the compiler keep values in registers across the stores of the recurrences.
#define KV_RESTRICT __restrict

// The recurrence of BasisValues keeps at most this many difference terms, which bounds the order.
constexpr int kMaxBasisOrder = 20;

// The remembered state of the numerics, process-wide as the engine's call pattern relies on.
struct TSplineNumericsState {
    int32_t nIntervalStart;          // FindInterval's start index lo
    int32_t nBasisOrder;             // BasisValues' reached order j
    double adDeltaR[kMaxBasisOrder]; // BasisValues' right differences, 1-based in use
    double adDeltaL[kMaxBasisOrder]; // BasisValues' left differences, 1-based in use
};

// The one state of the process. Not guarded: the routines run on one thread at a time.
extern TSplineNumericsState g_splineNumerics;

// Puts the remembered state back as it is at load: start index 1, order 1, differences zero.
void ResetSplineNumericsState();

// Splits the data table (pairs tau, g) into tau(1..n) and g(1..n) and fills the not-a-knot
// knots t(1..n+k): tau1 k times, tau3 .. tau(n-2), taun k times. For k = 4 only.
void BuildKnots(const double* KV_RESTRICT table, int32_t n, int32_t k, double* KV_RESTRICT tau,
                double* KV_RESTRICT g, double* KV_RESTRICT t);

// Solves the collocation system for the B-spline coefficients a(1..n) of the spline of order k
// with knots t that interpolates g at tau. W receives (2k-1) x n band storage, then its factors.
// flag: 1 solved; 2 a site lies outside its admissible knot interval, or a pivot is zero.
void SplineInterpolate(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                       const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
                       double* KV_RESTRICT a, int32_t* KV_RESTRICT flag);

// The values beta(1..jhigh) of the jhigh B-splines of order jhigh that are nonzero at x, where
// t(left) <= x <= t(left+1). index 1 starts afresh; index 2 raises the order reached by the
// previous call (from the remembered state) to jhigh, by at least one step.
void BasisValues(const double* KV_RESTRICT t, int32_t jhigh, int32_t index, double x, int32_t left,
                 double* KV_RESTRICT beta);

// Factors a band matrix in place (LU without pivoting). flag: 1 factored, 2 zero pivot.
void BandFactor(double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandl, int32_t nbandu,
                int32_t* KV_RESTRICT flag);

// Solves with the factors of BandFactor; b holds the right side on entry, the solution on return.
void BandSolve(const double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandl,
               int32_t nbandu, double* KV_RESTRICT b);

// Converts the B-spline form (t, a, n, k) into pp form: breakpoints xi(1..l+1) and
// coefficients P (k x l; column j holds the derivatives 0..k-1 at xi(j)). S is k x k scratch.
void ToPiecewise(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n, int32_t k,
                 double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
                 int32_t* KV_RESTRICT l);

// SplineInterpolate, then on success ToPiecewise, in one call: the results of the two in turn,
// bit for bit, and flag, l and the remembered state as they leave them. The cubic's two
// overlap, which makes the fit faster than the two calls.
void SplineFit(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
               const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
               double* KV_RESTRICT a, double* KV_RESTRICT S, double* KV_RESTRICT xi,
               double* KV_RESTRICT P, int32_t* KV_RESTRICT l, int32_t* KV_RESTRICT flag);

// Whether SplineFit's cubic takes its four-wide steps, which it does by default where the
// processor has them (AVX, in the 64-bit Linux build). The results are the same either way,
// bit for bit; the tests turn them off to hold the two to each other. Returns whether they
// are taken now.
bool SetWideCubicFit(bool bWide);

// --- Evaluation ---

// What FindInterval's search of the whole table xt(1..lxt) looks at first (BuildIntervalIndex).
// The answers are the same with it and without: it only says where to look.
//
// Buckets: the span xt(1) .. xt(lxt) cut into nBuckets of equal width, and for each the last
// breakpoint below its first x, so that an x of a table with even gaps finds its interval
// among the few breakpoints after its bucket's, with one multiplication and one read instead
// of a bisection. Samples: every kIndexStride-th breakpoint, which bound the stretch to read
// where a bucket holds more breakpoints than the search reads.
struct TIntervalIndex {
    const double* pdSamples;  // IndexSize(lxt) of them
    const int32_t* pnBuckets; // nBuckets of them (and the padding), or null for none
    int32_t nBuckets;
    double dOrigin; // xt(1)
    double dScale;  // nBuckets / (xt(lxt) - xt(1))
    // The cubic pieces of the intervals, four coefficients each, or null: those of the
    // interval a bucket names and the next are fetched while its breakpoints are read, so
    // that a large table waits for memory twice instead of three times.
    const double* pdPieces;
};

// The jderiv-th derivative of the pp function at x; pieces 1 and l extend beyond the ends.
// 0.0 for jderiv >= k. jderiv must not be negative.
double PiecewiseValue(const double* KV_RESTRICT xi, const double* KV_RESTRICT P, int32_t l,
                      int32_t k, double x, int32_t jderiv,
                      const TIntervalIndex* KV_RESTRICT index = nullptr);

// Finds left with xt(left) <= x < xt(left+1) in the nondecreasing xt(1..lxt), starting from
// the remembered index. mflag: -1 below xt(1), 0 inside (or at xt(lxt)), 1 above xt(lxt).
// With an index of xt (BuildIntervalIndex), the search of the whole table looks there first;
// the answers are the same.
void FindInterval(const double* KV_RESTRICT xt, int32_t lxt, double x, int32_t* KV_RESTRICT left,
                  int32_t* KV_RESTRICT mflag, const TIntervalIndex* KV_RESTRICT index = nullptr);

// The samples of xt(1..lxt): every kIndexStride-th of xt(1..lxt-1), so few that they stay in
// the caches while a search of a large table would miss them at every step.
constexpr int32_t kIndexStride = 64;
// How many samples the index of xt(1..lxt) has (at least 1).
int32_t IndexSize(int32_t lxt);
// The breakpoints after its bucket's that the search reads at once, and the pieces a bucket
// spans on average: an x is found there unless its bucket spans more than the window.
constexpr int32_t kBucketWindow = 8;
constexpr int32_t kPiecesPerBucket = 2;
// How many buckets the index of xt(1..lxt) has: 0 for a table too short for the window, or
// whose span is not a positive finite width that the buckets can divide.
int32_t BucketCount(const double* KV_RESTRICT xt, int32_t lxt);
// The room for buckets beyond BucketCount that BuildIntervalIndex may write into.
constexpr int32_t kBucketPadding = 4;
// Fills samples (IndexSize(lxt) doubles) and buckets (BucketCount(xt, lxt) + kBucketPadding of
// them) and the index that points at them.
void BuildIntervalIndex(const double* KV_RESTRICT xt, int32_t lxt, double* KV_RESTRICT samples,
                        int32_t* KV_RESTRICT buckets, TIntervalIndex* KV_RESTRICT index);

// The jderiv-th derivative of piece i of a pp function of order k at h = x - xi(i), by nested
// multiplication with the counts k - jderiv - 1 down to 1 (de Boor's PPVALU).
double PieceValue(const double* KV_RESTRICT P, int32_t k, int32_t i, double h, int32_t jderiv);

// The two steps of FindInterval that an integration takes at almost every call, inline so that
// USER can take them without a call: the remembered interval if it holds x, else the next one
// (which is then remembered). True with left set when one of them does. lxt is at least 1.
//
// An integration asks for one piece a few times, then for the next one, in no pattern a
// branch could learn, so the step to the next piece is counted in rather than branched on.
// That puts the remembered index on a path from each call to the next: it is read unsigned,
// at the width it is stored, so that the processor can hand the stored value straight on.
[[gnu::always_inline]] inline bool NearbyInterval(const double* KV_RESTRICT xt, int32_t lxt,
                                                  double x, uint32_t& left) {
    const uint32_t lo = static_cast<uint32_t>(g_splineNumerics.nIntervalStart);
    const uint32_t count = static_cast<uint32_t>(lxt);
    // lo is an interval, 1 <= lo < lxt, and xt(lo) <= x.
    if (lo - 1 < count - 1 && xt[lo - 1] <= x) {
        const uint32_t i = lo + (x < xt[lo] ? 0u : 1u);
        if (i < count && x < xt[i]) {
            g_splineNumerics.nIntervalStart = static_cast<int32_t>(i);
            left = i;
            return true;
        }
    }
    return false;
}

// PieceValue for the cubic, its counts 3, 2 and 1 written out (halving is exact as a
// multiplication), with the same operations in the same order, from the piece's coefficients c
// and its first term value = 0.0 * h + c(4). jderiv below 4.
[[gnu::always_inline]] inline double CubicTerms(const double* KV_RESTRICT c, double value, double h,
                                                int32_t jderiv) {
    if (jderiv == 0)
        return ((((value / 3.0) * h + c[2]) * 0.5) * h + c[1]) * h + c[0];
    if (jderiv == 1)
        return ((value * 0.5) * h + c[2]) * h + c[1];
    if (jderiv == 2)
        return value * h + c[2];
    return value;
}

[[gnu::always_inline]] inline double CubicPieceValue(const double* KV_RESTRICT P, int32_t i,
                                                     double h, int32_t jderiv) {
    const double* c = P + static_cast<int64_t>(i - 1) * 4;
    return CubicTerms(c, 0.0 * h + c[3], h, jderiv);
}

// CubicPieceValue for an h that is finite and not below +0, as it is for an x inside its
// interval. Then 0.0 * h is +0 and the first term is c(4) + 0.0: known from the coefficients
// alone, so that its division by 3 need not wait for h.
[[gnu::always_inline]] inline double CubicPieceValueWithin(const double* KV_RESTRICT P, uint32_t i,
                                                           double h, int32_t jderiv) {
    const double* c = P + (static_cast<uint64_t>(i) - 1) * 4;
    return CubicTerms(c, c[3] + 0.0, h, jderiv);
}
