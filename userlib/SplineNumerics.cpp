#include "userlib/SplineNumerics.h"

#include <algorithm>
#include <cstring>
#include <limits>

TSplineNumericsState g_splineNumerics = {1, 1, {}, {}};

void ResetSplineNumericsState() {
    g_splineNumerics = {1, 1, {}, {}};
}

namespace {

// Element i (from 1) of a vector.
inline double& At(double* v, int32_t i) {
    return v[i - 1];
}
inline double At(const double* v, int32_t i) {
    return v[i - 1];
}

// Element (i, j) (from 1) of a column-major matrix of `rows` rows.
inline double& At(double* m, int32_t rows, int32_t i, int32_t j) {
    return m[(i - 1) + static_cast<int64_t>(j - 1) * rows];
}
inline double At(const double* m, int32_t rows, int32_t i, int32_t j) {
    return m[(i - 1) + static_cast<int64_t>(j - 1) * rows];
}

// Two doubles that one instruction works on at once (SSE2's packed arithmetic, in the 32-bit
// Windows build too). Each lane is rounded as the scalar operation would round it, division
// included, so two sites or two pieces computed side by side give the bits of each computed
// alone, at half the divisions: they are what bounds the fit (BM_Fit).
typedef double TPair __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__linux__)
// Four doubles side by side, for the processors that have AVX: the fit takes the four-wide
// steps there (see CubicFitWide), at half the division instructions of the pairs.
#define KV_WIDE_FIT 1
typedef double TQuad __attribute__((vector_size(32)));
#endif

[[gnu::always_inline]] inline TPair LoadPair(const double* p) {
    TPair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void StorePair(double* p, TPair v) {
    std::memcpy(p, &v, sizeof v);
}

// The routines are written once, here, for any order and band widths. Each is inlined into its
// public entry below and, with the cubic's sizes as constants, into the fast paths at the end
// of the file. The remembered state they work on is passed in, so that a fit can run the
// basis recurrence on a copy that stays in registers and store it back once. The unroll hints
// take effect only where the order is a constant, in those fast paths.

// The B-spline basis recurrence (de Boor's BSPLVB) on the state s.
__attribute__((always_inline)) inline void BasisRecurrence(TSplineNumericsState& s,
                                                           const double* KV_RESTRICT t,
                                                           int32_t jhigh, int32_t index, double x,
                                                           int32_t left, double* KV_RESTRICT beta) {
    if (index != 2) {
        s.nBasisOrder = 1;
        At(beta, 1) = 1.0;
        if (s.nBasisOrder >= jhigh)
            return;
    }
    // The differences and beta have room for orders up to kMaxBasisOrder; the recurrence
    // stops there rather than write past them.
    do {
        const int32_t j = s.nBasisOrder;
        if (j >= kMaxBasisOrder)
            return;
        const int32_t next = j + 1;
        At(s.adDeltaR, j) = At(t, left + j) - x;
        At(s.adDeltaL, j) = x - At(t, left + 1 - j);
        double saved = 0.0;
#pragma GCC unroll 20
        for (int32_t i = 1; i <= j; ++i) {
            const double term = At(beta, i) / (At(s.adDeltaR, i) + At(s.adDeltaL, next - i));
            At(beta, i) = saved + At(s.adDeltaR, i) * term;
            saved = At(s.adDeltaL, next - i) * term;
        }
        At(beta, next) = saved;
        s.nBasisOrder = next;
    } while (s.nBasisOrder < jhigh);
}

// Step i (below the last column) of BandFactorSteps; false for a zero pivot.
__attribute__((always_inline)) inline bool FactorColumn(double* KV_RESTRICT W, int32_t nroww,
                                                        int32_t nrow, int32_t nbandl,
                                                        int32_t nbandu, int32_t i) {
    const int32_t middle = nbandu + 1;
    const double pivot = At(W, nroww, middle, i);
    if (pivot == 0.0)
        return false;
    // Divide the column below the pivot by it; an upper triangular band has none.
    const int32_t nBelow = std::min(nbandl, nrow - i);
    for (int32_t j = 1; j <= nBelow; ++j)
        At(W, nroww, middle + j, i) = At(W, nroww, middle + j, i) / pivot;
    // Subtract it from the columns to the right that the band reaches.
    const int32_t nRight = std::min(nbandu, nrow - i);
    for (int32_t offset = 1; offset <= nRight; ++offset) {
        const int32_t column = i + offset;
        const int32_t pivotRow = middle - offset;
        const double factor = At(W, nroww, pivotRow, column);
        for (int32_t j = 1; j <= nBelow; ++j)
            At(W, nroww, pivotRow + j, column) =
                At(W, nroww, pivotRow + j, column) - At(W, nroww, middle + j, i) * factor;
    }
    return true;
}

// Step i of BandSolveSteps' forward substitution: row i's multipliers applied to b.
__attribute__((always_inline)) inline void ForwardStep(const double* KV_RESTRICT W, int32_t nroww,
                                                       int32_t nrow, int32_t nbandl, int32_t nbandu,
                                                       double* KV_RESTRICT b, int32_t i) {
    const int32_t middle = nbandu + 1;
    const int32_t jmax = std::min(nbandl, nrow - i);
    for (int32_t j = 1; j <= jmax; ++j)
        At(b, i + j) = At(b, i + j) - At(b, i) * At(W, nroww, middle + j, i);
}

// BandSolveSteps' back substitution, for a band with an upper part.
__attribute__((always_inline)) inline void BackSubstitution(const double* KV_RESTRICT W,
                                                            int32_t nroww, int32_t nrow,
                                                            int32_t nbandu, double* KV_RESTRICT b) {
    const int32_t middle = nbandu + 1;
    for (int32_t i = nrow; i >= 2; --i) {
        At(b, i) = At(b, i) / At(W, nroww, middle, i);
        const int32_t jmax = std::min(nbandu, i - 1);
        for (int32_t j = 1; j <= jmax; ++j)
            At(b, i - j) = At(b, i - j) - At(b, i) * At(W, nroww, middle - j, i);
    }
    At(b, 1) = At(b, 1) / At(W, nroww, middle, 1);
}

// Band LU without pivoting (de Boor's BANFAC).
__attribute__((always_inline)) inline void BandFactorSteps(double* KV_RESTRICT W, int32_t nroww,
                                                           int32_t nrow, int32_t nbandl,
                                                           int32_t nbandu,
                                                           int32_t* KV_RESTRICT flag) {
    *flag = 1;
    const int32_t middle = nbandu + 1;
    const int32_t nLeading = nrow - 1;
    if (nLeading < 0) {
        *flag = 2;
        return;
    }
    for (int32_t i = 1; i <= nLeading; ++i) {
        if (!FactorColumn(W, nroww, nrow, nbandl, nbandu, i)) {
            *flag = 2;
            return;
        }
    }
    // A lower triangular band is done once its columns are divided; its last diagonal entry
    // is left unchecked, as the algorithm has it.
    if (nbandl > 0 && nbandu <= 0 && nLeading > 0)
        return;
    if (At(W, nroww, middle, nrow) == 0.0)
        *flag = 2;
}

// Forward and back substitution with BandFactorSteps' factors (de Boor's BANSLV).
__attribute__((always_inline)) inline void BandSolveSteps(const double* KV_RESTRICT W,
                                                          int32_t nroww, int32_t nrow,
                                                          int32_t nbandl, int32_t nbandu,
                                                          double* KV_RESTRICT b) {
    for (int32_t i = 1; i <= nrow - 1; ++i)
        ForwardStep(W, nroww, nrow, nbandl, nbandu, b, i);
    // A lower triangular band: the diagonal is the first row of the storage.
    if (nbandu <= 0 && nrow != 1) {
        for (int32_t i = 1; i <= nrow; ++i)
            At(b, i) = At(b, i) / At(W, nroww, 1, i);
        return;
    }
    BackSubstitution(W, nroww, nrow, nbandu, b);
}

// The knot interval of site i, taui: t(left) <= taui < t(left + 1) with left from the previous
// site's on and at most min(i + k, n + 1) - 1. False when the site lies outside its admissible
// interval.
__attribute__((always_inline)) inline bool SiteInterval(const double* KV_RESTRICT t, double taui,
                                                        int32_t i, int32_t k, int32_t nPlusOne,
                                                        int32_t& left) {
    const int32_t leftCap = std::min(i + k, nPlusOne);
    left = std::max(left, i);
    if (taui < At(t, left))
        return false;
    while (taui >= At(t, left + 1)) {
        ++left;
        if (left < leftCap)
            continue;
        --left;
        return !(taui > At(t, left + 1));
    }
    return true;
}

// Row i of the collocation matrix into W's band storage: the k basis values beta(1..k) in
// columns left - k + 1 .. left.
__attribute__((always_inline)) inline void PutRow(double* KV_RESTRICT W, int32_t k, int32_t i,
                                                  int32_t left, const double* KV_RESTRICT beta) {
    const int32_t columnStep = 2 * (k - 1);
    int64_t p = i - left + 1 + static_cast<int64_t>(left - k) * (2 * k - 1);
    for (int32_t j = 1; j <= k; ++j) {
        p += columnStep;
        W[p - 1] = At(beta, j);
    }
}

// Fills W with the collocation matrix in band storage, a row of B-spline values per site,
// using a(1..k) as scratch for the values. flag: 1 filled; 2 a site lies outside its
// admissible knot interval.
__attribute__((always_inline)) inline void
CollocationMatrix(TSplineNumericsState& s, const double* KV_RESTRICT tau,
                  const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
                  double* KV_RESTRICT a, int32_t* KV_RESTRICT flag) {
    const int32_t nPlusOne = n + 1;
    int32_t left = k;
    if (n > 0)
        std::fill(W, W + static_cast<int64_t>(n) * (2 * k - 1), 0.0);
    *flag = 1;
    for (int32_t i = 1; i <= n; ++i) {
        const double taui = At(tau, i);
        if (!SiteInterval(t, taui, i, k, nPlusOne, left)) {
            *flag = 2;
            return;
        }
        BasisRecurrence(s, t, k, 1, taui, left, a);
        PutRow(W, k, i, left, a);
    }
}

// de Boor's SPLINT: the collocation matrix, its factors, then the coefficients.
__attribute__((always_inline)) inline void
InterpolateSteps(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                 const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
                 double* KV_RESTRICT a, int32_t* KV_RESTRICT flag) {
    TSplineNumericsState state = g_splineNumerics;
    CollocationMatrix(state, tau, t, n, k, W, a, flag);
    g_splineNumerics = state;
    if (*flag == 2)
        return;
    BandFactorSteps(W, 2 * k - 1, n, k - 1, k - 1, flag);
    if (*flag == 2)
        return;
    for (int32_t i = 1; i <= n; ++i)
        At(a, i) = At(g, i);
    BandSolveSteps(W, 2 * k - 1, n, k - 1, k - 1, a);
}

// de Boor's BSPLPP: for each nonempty knot interval, the derivatives of the spline at its left
// end from the divided differences of the coefficients and the basis of rising order.
__attribute__((always_inline)) inline void
PiecewiseSteps(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n, int32_t k,
               double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
               int32_t* KV_RESTRICT l) {
    TSplineNumericsState state = g_splineNumerics;
    double beta[kMaxBasisOrder] = {};
    int32_t lsofar = 0;
    At(xi, 1) = At(t, k);
    for (int32_t left = k; left <= n; ++left) {
        if (At(t, left + 1) == At(t, left))
            continue;
        ++lsofar;
        At(xi, lsofar + 1) = At(t, left + 1);
        if (k <= 1) {
            At(P, k, 1, lsofar) = At(a, left);
            continue;
        }
        // Column j + 1 of S: the j-th divided differences of the k coefficients that matter.
        for (int32_t i = 1; i <= k; ++i)
            At(S, k, i, 1) = At(a, left - k + i);
#pragma GCC unroll 20
        for (int32_t order = 2; order <= k; ++order) {
            const int32_t j = order - 1;
            const int32_t count = k - j;
            for (int32_t i = 1; i <= count; ++i) {
                const double diff = At(t, left + i) - At(t, left + i - count);
                if (diff > 0.0)
                    At(S, k, i, order) = (At(S, k, i + 1, j) - At(S, k, i, j)) / diff;
            }
        }
        // Derivative k - order at t(left): the differences against the basis of that order.
        BasisRecurrence(state, t, 1, 1, At(t, left), left, beta);
        At(P, k, k, lsofar) = At(S, k, 1, k);
#pragma GCC unroll 20
        for (int32_t order = 2; order <= k; ++order) {
            BasisRecurrence(state, t, order, 2, At(t, left), left, beta);
            const int32_t row = k + 1 - order;
            double sum = 0.0;
            for (int32_t i = 1; i <= order && i <= kMaxBasisOrder; ++i)
                sum = At(S, k, i, row) * beta[i - 1] + sum;
            At(P, k, row, lsofar) = sum;
        }
    }
    g_splineNumerics = state;
    *l = lsofar;
    // Scale row i by (k - 1)! / (k - i)!, which turns the values into Taylor coefficients'
    // derivatives.
    double factor = 1.0;
    for (int32_t i = 2; i <= k; ++i) {
        factor = factor * (k + 1 - i);
        for (int32_t j = 1; j <= lsofar; ++j)
            At(P, k, i, j) = At(P, k, i, j) * factor;
    }
}

// x at or beyond xt(lxt): the last interval of positive length, as its right end belongs to
// it. mflag 0 at xt(lxt) itself, 1 beyond.
void RightEnd(const double* KV_RESTRICT xt, int32_t lxt, double x, int32_t* KV_RESTRICT left,
              int32_t* KV_RESTRICT mflag) {
    *mflag = x == At(xt, lxt) ? 0 : 1;
    *left = lxt;
    while (*left > 1) {
        --*left;
        if (At(xt, *left) < At(xt, lxt))
            return;
    }
}

void CubicInterpolate(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                      const double* KV_RESTRICT t, int32_t n, double* KV_RESTRICT W,
                      double* KV_RESTRICT a, int32_t* KV_RESTRICT flag);
void CubicPiecewise(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n,
                    double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
                    int32_t* KV_RESTRICT l);

} // namespace

void BuildKnots(const double* KV_RESTRICT table, int32_t n, int32_t k, double* KV_RESTRICT tau,
                double* KV_RESTRICT g, double* KV_RESTRICT t) {
    for (int32_t i = 1; i <= n; ++i) {
        At(tau, i) = table[2 * static_cast<int64_t>(i) - 2];
        At(g, i) = table[2 * static_cast<int64_t>(i) - 1];
    }
    for (int32_t i = 1; i <= k; ++i) {
        At(t, i) = At(tau, 1);
        At(t, n + i) = At(tau, n);
    }
    for (int32_t j = k + 1; j <= n; ++j)
        At(t, j) = At(tau, j - 2);
}

void BasisValues(const double* KV_RESTRICT t, int32_t jhigh, int32_t index, double x, int32_t left,
                 double* KV_RESTRICT beta) {
    BasisRecurrence(g_splineNumerics, t, jhigh, index, x, left, beta);
}

void BandFactor(double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandl, int32_t nbandu,
                int32_t* KV_RESTRICT flag) {
    BandFactorSteps(W, nroww, nrow, nbandl, nbandu, flag);
}

void BandSolve(const double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandl,
               int32_t nbandu, double* KV_RESTRICT b) {
    BandSolveSteps(W, nroww, nrow, nbandl, nbandu, b);
}

void SplineInterpolate(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                       const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
                       double* KV_RESTRICT a, int32_t* KV_RESTRICT flag) {
    if (k == 4)
        CubicInterpolate(tau, g, t, n, W, a, flag);
    else
        InterpolateSteps(tau, g, t, n, k, W, a, flag);
}

void ToPiecewise(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n, int32_t k,
                 double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
                 int32_t* KV_RESTRICT l) {
    if (k == 4)
        CubicPiecewise(t, a, n, S, xi, P, l);
    else
        PiecewiseSteps(t, a, n, k, S, xi, P, l);
}

namespace {

// de Boor's INTERV: from the remembered interval, double the step until x is bracketed by
// xt(lo) <= x < xt(hi), then bisect. Kept for an x that no interval contains (NaN), whose
// answer is the one the remembered index leads this search to.
void SteppedSearch(const double* KV_RESTRICT xt, int32_t lxt, double x, int32_t* KV_RESTRICT left,
                   int32_t* KV_RESTRICT mflag) {
    int32_t& lo = g_splineNumerics.nIntervalStart;
    int32_t hi = lo + 1;
    if (hi >= lxt) {
        if (x >= At(xt, lxt)) {
            RightEnd(xt, lxt, x, left, mflag);
            return;
        }
        if (lxt <= 1) {
            *left = 1;
            *mflag = -1;
            return;
        }
        lo = lxt - 1;
        hi = lxt;
    }

    if (x >= At(xt, hi)) {
        // Bracket upward.
        for (int32_t step = 1;; step *= 2) {
            lo = hi;
            hi = lo + step;
            if (hi >= lxt) {
                if (x >= At(xt, lxt)) {
                    RightEnd(xt, lxt, x, left, mflag);
                    return;
                }
                hi = lxt;
                break;
            }
            if (x < At(xt, hi))
                break;
        }
    } else if (x >= At(xt, lo)) {
        *left = lo;
        *mflag = 0;
        return;
    } else {
        // Bracket downward.
        for (int32_t step = 1;; step *= 2) {
            hi = lo;
            lo = hi - step;
            if (lo <= 1) {
                lo = 1;
                if (x < At(xt, 1)) {
                    *left = 1;
                    *mflag = -1;
                    return;
                }
                break;
            }
            if (x >= At(xt, lo))
                break;
        }
    }

    for (;;) {
        const int32_t middle = (lo + hi) / 2;
        if (middle == lo)
            break;
        if (x < At(xt, middle))
            hi = middle;
        else
            lo = middle;
    }
    *left = lo;
    *mflag = 0;
}

// For xt(1) <= x < xt(lxt): the last i below lxt with xt(i) <= x. Branch-free, with both places
// the next step may look at fetched ahead, so that the loads of a large table overlap instead
// of each waiting for the one before (BM_EvaluateRandom at 10^6 pairs).
int32_t WholeTableSearch(const double* KV_RESTRICT xt, int32_t lxt, double x) {
    const double* base = xt; // base[0] is xt(base - xt + 1)
    int32_t count = lxt - 1;
    while (count > 1) {
        const int32_t half = count / 2;
        __builtin_prefetch(base + half / 2);
        __builtin_prefetch(base + half + half / 2);
        // A select on the pointer, which compilers make a conditional move: a branch here would
        // be mispredicted at every other step.
        base = base[half] <= x ? base + half : base;
        count -= half;
    }
    return static_cast<int32_t>(base - xt) + 1;
}

// WholeTableSearch through the index: the last entry at or below x, in the caches, gives the
// stretch of kIndexStride breakpoints that holds the answer, whose lines are all read at
// once, so that the table costs one wait for memory instead of one per step.
int32_t IndexedSearch(const double* KV_RESTRICT xt, int32_t lxt, const double* KV_RESTRICT index,
                      double x) {
    const double* entry = index;
    int32_t count = IndexSize(lxt);
    while (count > 1) {
        const int32_t half = count / 2;
        entry = entry[half] <= x ? entry + half : entry;
        count -= half;
    }
    const int64_t first = static_cast<int64_t>(entry - index) * kIndexStride;
    const double* base = xt + first;
    count = static_cast<int32_t>(std::min<int64_t>(kIndexStride, lxt - 1 - first));
    // The breakpoints of the stretch at or below x, base(0) among them, counted two at a
    // time: since they rise, that many from the first is the answer. The comparisons do not
    // wait for each other, as the steps of a bisection wait for the load before.
    using TPairMask = decltype(TPair{} <= TPair{});
    const TPair at = {x, x};
    TPairMask below0 = {};
    TPairMask below1 = {};
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        below0 -= LoadPair(base + j) <= at;
        below1 -= LoadPair(base + j + 2) <= at;
    }
    below0 += below1;
    int64_t atOrBelow = below0[0] + below0[1];
    for (; j < count; ++j)
        atOrBelow += base[j] <= x ? 1 : 0;
    return static_cast<int32_t>(first + atOrBelow);
}

// The bucket of x, xt(1) <= x < xt(lxt): rounding is monotonic, so a larger x never has a
// smaller bucket. The search below does not rely even on that: it checks what it finds.
[[gnu::always_inline]] inline int32_t BucketOf(const TIntervalIndex& index, double x) {
    const double last = static_cast<double>(index.nBuckets - 1);
    const double at = (x - index.dOrigin) * index.dScale;
    return static_cast<int32_t>(at < last ? at : last);
}

// For xt(1) <= x < xt(lxt): the last i below lxt with xt(i) <= x, from the breakpoints at and
// after the one x's bucket names, s = min(that one, lxt - kBucketWindow + 1): c of the
// kBucketWindow from xt(s) on are at or below x. As xt rises, they are the first c; so with
// 0 < c < kBucketWindow, xt(s + c - 1) <= x < xt(s + c), which makes s + c - 1 the answer,
// whatever the bucket said. Else (a bucket that spans more breakpoints) 0.
[[gnu::always_inline]] inline int32_t BucketSearch(const double* KV_RESTRICT xt, int32_t lxt,
                                                   const TIntervalIndex& index, double x) {
    static_assert(kBucketWindow == 8, "the window is read as four pairs");
    const int32_t named = index.pnBuckets[BucketOf(index, x)];
    if (index.pdPieces != nullptr) {
        const double* piece = index.pdPieces + static_cast<int64_t>(named - 1) * 4;
        __builtin_prefetch(piece);
        __builtin_prefetch(piece + 7);
    }
    const int32_t s = std::min(named, lxt - kBucketWindow + 1);
    const double* base = xt + (s - 1);
    using TPairMask = decltype(TPair{} <= TPair{});
    const TPair at = {x, x};
    const TPairMask below = (LoadPair(base) <= at) + (LoadPair(base + 2) <= at) +
                            (LoadPair(base + 4) <= at) + (LoadPair(base + 6) <= at);
    // Each lane counts down from 0 by its comparisons that held.
    const int32_t c = -static_cast<int32_t>(below[0] + below[1]);
    return c > 0 && c < kBucketWindow ? s + c - 1 : 0;
}

} // namespace

double PiecewiseValue(const double* KV_RESTRICT xi, const double* KV_RESTRICT P, int32_t l,
                      int32_t k, double x, int32_t jderiv,
                      const TIntervalIndex* KV_RESTRICT index) {
    if (k - jderiv <= 0)
        return 0.0;
    int32_t i = 0;
    int32_t mflag = 0;
    FindInterval(xi, l + 1, x, &i, &mflag, index);
    const double h = x - At(xi, i);
    return k == 4 ? CubicPieceValue(P, i, h, jderiv) : PieceValue(P, k, i, h, jderiv);
}

void FindInterval(const double* KV_RESTRICT xt, int32_t lxt, double x, int32_t* KV_RESTRICT left,
                  int32_t* KV_RESTRICT mflag, const TIntervalIndex* KV_RESTRICT index) {
    // The interval that holds x is unique, so the remembered one only steers the search: it
    // and the next one first (an integration marches through the pieces), then the whole
    // table. The interval found is remembered for the next call.
    if (uint32_t nearby = 0; NearbyInterval(xt, lxt, x, nearby)) {
        *left = static_cast<int32_t>(nearby);
        *mflag = 0;
        return;
    }
    int32_t& lo = g_splineNumerics.nIntervalStart;
    if (x != x) {
        SteppedSearch(xt, lxt, x, left, mflag);
        return;
    }
    if (x >= At(xt, lxt)) {
        RightEnd(xt, lxt, x, left, mflag);
        return;
    }
    if (lxt <= 1 || x < At(xt, 1)) {
        lo = 1;
        *left = 1;
        *mflag = -1;
        return;
    }
    *mflag = 0;
    if (index == nullptr) {
        lo = WholeTableSearch(xt, lxt, x);
    } else {
        const int32_t found = index->nBuckets > 0 ? BucketSearch(xt, lxt, *index, x) : 0;
        lo = found > 0 ? found : IndexedSearch(xt, lxt, index->pdSamples, x);
    }
    *left = lo;
}

namespace {

// The buckets after `before`, the bucket of breakpoint j - 1, up to `bucket`, breakpoint j's,
// given j - 1 (see BuildIntervalIndex); before becomes bucket.
[[gnu::always_inline]] inline void BucketStep(int32_t* KV_RESTRICT buckets, int32_t& before,
                                              int32_t bucket, int32_t j) {
    typedef int32_t TQuad __attribute__((vector_size(16)));
    static_assert(sizeof(TQuad) == kBucketPadding * sizeof(int32_t), "a step writes one quad");
    const TQuad value = TQuad{} + (j - 1);
    std::memcpy(buckets + before + 1, &value, sizeof value);
    if (__builtin_expect(bucket - before > kBucketPadding, 0))
        std::fill(buckets + before + 1 + kBucketPadding, buckets + bucket + 1, j - 1);
    before = bucket;
}

} // namespace

int32_t IndexSize(int32_t lxt) {
    return lxt <= 2 ? 1 : (lxt - 2) / kIndexStride + 1;
}

int32_t BucketCount(const double* KV_RESTRICT xt, int32_t lxt) {
    if (lxt < kBucketWindow)
        return 0;
    const double span = At(xt, lxt) - At(xt, 1);
    const int32_t count = (lxt - 1 + kPiecesPerBucket - 1) / kPiecesPerBucket;
    const double scale = static_cast<double>(count) / span;
    // Also refused: a span so small that the scale overflows, where the buckets of every x
    // but the first would be the last.
    if (!(span > 0.0 && span <= std::numeric_limits<double>::max() &&
          scale <= std::numeric_limits<double>::max()))
        return 0;
    return count;
}

void BuildIntervalIndex(const double* KV_RESTRICT xt, int32_t lxt, double* KV_RESTRICT samples,
                        int32_t* KV_RESTRICT buckets, TIntervalIndex* KV_RESTRICT index) {
    const int32_t n = IndexSize(lxt);
    for (int32_t j = 0; j < n; ++j)
        samples[j] = xt[static_cast<int64_t>(j) * kIndexStride];
    index->pdSamples = samples;
    index->pnBuckets = buckets;
    index->pdPieces = nullptr;
    index->nBuckets = BucketCount(xt, lxt);
    index->dOrigin = At(xt, 1);
    index->dScale = index->nBuckets > 0 ? index->nBuckets / (At(xt, lxt) - At(xt, 1)) : 0.0;
    if (index->nBuckets == 0) {
        index->pnBuckets = nullptr;
        return;
    }
    // Bucket b names the last breakpoint below lxt whose bucket is below b, or 1: the interval
    // of the smallest x the bucket holds. As the breakpoints' buckets b(j) rise with j, that is
    // j - 1 for the buckets b(j - 1) + 1 .. b(j). Step j writes j - 1 into the kBucketPadding
    // buckets after b(j - 1) whatever b(j) is, without a branch that the uneven gaps would
    // make the processor guess wrong; those beyond b(j) are written again by the next step,
    // and a wider step is filled out.
    // Two breakpoints' buckets are made at once, by the operations of BucketOf in each lane.
    buckets[0] = 1;
    int32_t before = 0; // b(1): xt(1) is the origin
    const TPair origin = TPair{} + index->dOrigin;
    const TPair scale = TPair{} + index->dScale;
    const TPair last = TPair{} + static_cast<double>(index->nBuckets - 1);
    int32_t j = 2;
    for (; j + 1 < lxt; j += 2) {
        const TPair at = (LoadPair(xt + (j - 1)) - origin) * scale;
        typedef int32_t TTwo __attribute__((vector_size(8)));
        const TTwo bucket = __builtin_convertvector(at < last ? at : last, TTwo);
        BucketStep(buckets, before, bucket[0], j);
        BucketStep(buckets, before, bucket[1], j + 1);
    }
    if (j < lxt)
        BucketStep(buckets, before, BucketOf(*index, At(xt, j)), j);
    for (int32_t b = before + 1; b < index->nBuckets; ++b)
        buckets[b] = lxt - 1;
}

double PieceValue(const double* KV_RESTRICT P, int32_t k, int32_t i, double h, int32_t jderiv) {
    double f = k - jderiv;
    // The first step divides the initial 0.0, which gives exactly 0.0 for any count.
    double value = 0.0 * h + At(P, k, k, i);
    int32_t m = k - 1;
    f = f - 1.0;
    while (f > 0.0) {
        value = (value / f) * h + At(P, k, m, i);
        --m;
        f = f - 1.0;
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// Cubic fast paths
//
// Every fit of USER is cubic (k = 4) with band widths 3 and 3. These are the routines above
// with those sizes made constants, so that the compiler unrolls the short inner loops and keeps
// the recurrence in registers, and the cubic's nested multiplication written out with its
// counts 3, 2 and 1 (halving is exact as a multiplication). The operations and their order are
// those of the general code, so the results are the same bit for bit (SplineNumericsTest
// holds them against the plain loops). They are paid for by BM_Fit of bench_user; the cubic
// evaluation is in the header, inline, for BM_EvaluateSequential.

namespace {

// BasisRecurrence from index 1 to order 4, on a double, a pair or four of them (for each lane
// its own site): right[j - 1] = t(left + j), leftKnots[j - 1] = t(left + 1 - j). The same
// operations in the same order; the differences stay in registers.
template <typename T>
[[gnu::always_inline]] inline void CubicBasis(const T& x, const T* right, const T* leftKnots,
                                              T* beta) {
    T deltaR[3];
    T deltaL[3];
    beta[0] = T{} + 1.0;
#pragma GCC unroll 3
    for (int32_t j = 1; j <= 3; ++j) {
        deltaR[j - 1] = right[j - 1] - x;
        deltaL[j - 1] = x - leftKnots[j - 1];
        T saved = T{};
#pragma GCC unroll 3
        for (int32_t i = 1; i <= j; ++i) {
            const T term = beta[i - 1] / (deltaR[i - 1] + deltaL[j - i]);
            beta[i - 1] = saved + deltaR[i - 1] * term;
            saved = deltaL[j - i] * term;
        }
        beta[j] = saved;
    }
}

// The part of the cubic's elimination that one step hands to the next, kept in registers: at
// step c, m[j][q] is the matrix element (c + j, c + q) and av[j] is a(c + j), for j, q from 0
// to 2, with every update of the steps before c applied. Each value is stored once, when it is
// final. Through memory, each step would load what the step before had just stored, at other
// offsets and widths than it stored them, and the division that bounds the step would wait for
// those stores to reach the cache (BM_Fit).
struct TCubicWindow {
    double m[3][3];
    double av[3];
};

// W(r, col) for the matrix element (row, col), in the band storage of the cubic.
[[gnu::always_inline]] inline double& CubicBand(double* KV_RESTRICT W, int32_t row, int32_t col) {
    return W[static_cast<int64_t>(col - 1) * 7 + (row - col + 3)];
}

// The window at step c, from W and a as they stand.
[[gnu::always_inline]] inline void LoadCubicWindow(TCubicWindow& w, double* KV_RESTRICT W,
                                                   const double* KV_RESTRICT a, int32_t c) {
    for (int32_t j = 0; j < 3; ++j) {
        for (int32_t q = 0; q < 3; ++q)
            w.m[j][q] = CubicBand(W, c + j, c + q);
        w.av[j] = At(a, c + j);
    }
}

// The window at step c back into W and a, for the general steps that take over.
[[gnu::always_inline]] inline void StoreCubicWindow(const TCubicWindow& w, double* KV_RESTRICT W,
                                                    double* KV_RESTRICT a, int32_t c) {
    for (int32_t j = 0; j < 3; ++j) {
        for (int32_t q = 0; q < 3; ++q)
            CubicBand(W, c + j, c + q) = w.m[j][q];
        At(a, c + j) = w.av[j];
    }
}

// FactorColumn and ForwardStep for the cubic's band (widths 3 and 3) at a column c whose three
// rows below the pivot and three columns to the right are all inside the matrix, on the window
// of step c, which it leaves as the window of step c + 1. Row c + 3 and column c + 3, which no
// step has touched yet, come from W and a; column c of the factors, row c of the upper factor
// and a(c) are final here and go to W and a. The operations of each element are those of the
// general steps, in their order. False for a zero pivot, with nothing written.
[[gnu::always_inline]] inline bool CubicFactorStep(TCubicWindow& w, double* KV_RESTRICT W,
                                                   double* KV_RESTRICT a, int32_t c) {
    const double pivot = w.m[0][0];
    if (pivot == 0.0)
        return false;
    double fresh[4]; // (c + 3, c + q)
    for (int32_t q = 0; q < 4; ++q)
        fresh[q] = CubicBand(W, c + 3, c + q);
    double right[3]; // (c + j, c + 3)
    for (int32_t j = 0; j < 3; ++j)
        right[j] = CubicBand(W, c + j, c + 3);
    // The quotients by the pivot, two in a pair and one alone.
    const TPair below = TPair{w.m[1][0], w.m[2][0]} / pivot;
    const double factors[3] = {below[0], below[1], fresh[0] / pivot};
    const double upper[3] = {w.m[0][1], w.m[0][2], right[0]};
    CubicBand(W, c, c) = pivot;
    for (int32_t j = 0; j < 3; ++j)
        CubicBand(W, c + 1 + j, c) = factors[j];
    CubicBand(W, c, c + 1) = upper[0];
    CubicBand(W, c, c + 2) = upper[1];
    const double ac = w.av[0];
    At(a, c) = ac;
    // Rows c + 1 .. c + 3 of columns c + 1 .. c + 3: what the window held, then row c + 3 and
    // column c + 3 as they came.
    const double before[3][3] = {{w.m[1][1], w.m[1][2], right[1]},
                                 {w.m[2][1], w.m[2][2], right[2]},
                                 {fresh[1], fresh[2], fresh[3]}};
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t q = 0; q < 3; ++q)
            w.m[j][q] = before[j][q] - factors[j] * upper[q];
    const double aBefore[3] = {w.av[1], w.av[2], At(a, c + 3)};
    for (int32_t j = 0; j < 3; ++j)
        w.av[j] = aBefore[j] - ac * factors[j];
    return true;
}

// What the cubic recurrence leaves in the remembered state for its last x and interval.
void StoreCubicBasisState(TSplineNumericsState& s, const double* KV_RESTRICT t, double x,
                          int32_t left) {
    for (int32_t j = 1; j <= 3; ++j) {
        At(s.adDeltaR, j) = At(t, left + j) - x;
        At(s.adDeltaL, j) = x - At(t, left + 1 - j);
    }
    s.nBasisOrder = 4;
}

// W's columns from `zeroed` + 1 to `last` set to zero, just before the first row reaches them:
// the band is written in the order the sweep goes, once.
[[gnu::always_inline]] inline void ZeroColumns(double* KV_RESTRICT W, int32_t& zeroed,
                                               int32_t last) {
    for (; zeroed < last; ++zeroed)
        std::fill(W + static_cast<int64_t>(zeroed) * 7, W + static_cast<int64_t>(zeroed) * 7 + 7,
                  0.0);
}

// Rows i to i + L - 1 of the collocation matrix, L = 1, 2 or 4 (the lanes of T), their
// basis values side by side: each row's interval, then the recurrence for all of them, then
// the columns the last one reaches zeroed and the rows put in place.
template <typename T, int32_t L>
[[gnu::always_inline]] inline void
CubicRows(const double* KV_RESTRICT tau, const double* KV_RESTRICT t, int32_t i, int32_t np1,
          double* KV_RESTRICT W, int32_t& left, int32_t& zeroed) {
    constexpr int32_t k = 4;
    static_assert(sizeof(T) == L * sizeof(double));
    int32_t lefts[L];
    for (int32_t r = 0; r < L; ++r)
        lefts[r] = (SiteInterval(t, At(tau, i + r), i + r, k, np1, left), left);
    double knots[2][3][L]; // t(left + j), then t(left + 1 - j), j = 1 .. 3, for each row
    for (int32_t j = 1; j <= 3; ++j)
        for (int32_t r = 0; r < L; ++r) {
            knots[0][j - 1][r] = At(t, lefts[r] + j);
            knots[1][j - 1][r] = At(t, lefts[r] + 1 - j);
        }
    T right[3];
    T leftKnots[3];
    T x;
    std::memcpy(right, knots[0], sizeof right);
    std::memcpy(leftKnots, knots[1], sizeof leftKnots);
    std::memcpy(&x, tau + (i - 1), sizeof x);
    T beta[4];
    CubicBasis(x, right, leftKnots, beta);
    double values[4][L];
    std::memcpy(values, beta, sizeof values);
    ZeroColumns(W, zeroed, lefts[L - 1]);
    for (int32_t r = 0; r < L; ++r) {
        const double row[4] = {values[0][r], values[1][r], values[2][r], values[3][r]};
        PutRow(W, k, i + r, lefts[r], row);
    }
}

// SPLINT for the cubic in one sweep: row i + 3 of the collocation matrix is made just before
// column i is factored and the forward substitution takes its step i, so that the throughput
// work of the rows overlaps the chain of divisions that the factorisation is (BM_Fit). Every
// element sees the operations of the three separate passes in their order; the basis scratch
// is local instead of a(1..4), which the result overwrites in both. The rows are made Lanes at
// a time (two, or four with the wide steps), their basis values side by side. False (nothing
// final written) when a site lies outside its interval or a pivot is zero: the separate passes
// then run, leaving what they leave on a failure. CubicEliminate is the sweep up to the back
// substitution; lastLeft is the interval of the last site, which the recurrence's remembered
// state is made from.
template <int32_t Lanes>
[[gnu::always_inline]] inline bool
CubicEliminate(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
               const double* KV_RESTRICT t, int32_t n, double* KV_RESTRICT W, double* KV_RESTRICT a,
               int32_t& lastLeft) {
    constexpr int32_t k = 4;
    constexpr int32_t nroww = 2 * k - 1;
    constexpr int32_t middle = k;
    if (n < 1)
        return false;
    const int32_t np1 = n + 1;
    // Every site in its interval, before anything is written.
    int32_t left = k;
    for (int32_t i = 1; i <= n; ++i)
        if (!SiteInterval(t, At(tau, i), i, k, np1, left))
            return false;

    int32_t zeroed = 0;
    left = k;
    TCubicWindow window = {};
    bool windowed = false;
    for (int32_t i = 1; i <= n + k - 2; i += Lanes) {
        // Rows i to i + Lanes - 1, those of them that there are.
        int32_t row = i;
#if defined(KV_WIDE_FIT)
        if constexpr (Lanes == 4) {
            if (row + 3 <= n) {
                CubicRows<TQuad, 4>(tau, t, row, np1, W, left, zeroed);
                row += 4;
            }
        }
#endif
        for (; row + 1 <= n && row + 1 < i + Lanes; row += 2)
            CubicRows<TPair, 2>(tau, t, row, np1, W, left, zeroed);
        if (row == n && row < i + Lanes)
            CubicRows<double, 1>(tau, t, row, np1, W, left, zeroed);
        // Columns c have all their rows, and so have the columns their steps reach. a(c + 3)
        // is set just before step c, so that a failing step leaves a as the sweep of one row
        // at a time leaves it.
        for (int32_t c = i - (k - 1); c < i - (k - 1) + Lanes; ++c) {
            if (c + 3 <= n)
                At(a, c + 3) = At(g, c + 3);
            if (c < 1 || c > n - 1)
                continue;
            if (c + 3 <= n) {
                if (!windowed) {
                    LoadCubicWindow(window, W, a, c);
                    windowed = true;
                }
                if (!CubicFactorStep(window, W, a, c))
                    return false;
                continue;
            }
            // The last columns, whose band reaches past the matrix, take the general steps.
            if (windowed) {
                StoreCubicWindow(window, W, a, c);
                windowed = false;
            }
            if (!FactorColumn(W, nroww, n, k - 1, k - 1, c))
                return false;
            ForwardStep(W, nroww, n, k - 1, k - 1, a, c);
        }
    }
    if (At(W, nroww, middle, n) == 0.0)
        return false;
    lastLeft = left;
    return true;
}

// True when every knot interval from t(4) to t(n + 1) has a positive width and the knots the
// pieces look at, t(2) to t(n + 3), rise. Then every divided difference of BSPLPP for the cubic
// spans a nonempty interval, so its width is positive, and every interval gives a piece.
bool CubicKnotsRise(const double* KV_RESTRICT t, int32_t n) {
    bool rise = true;
    for (int32_t m = 2; m <= n + 2; ++m)
        rise &= At(t, m) <= At(t, m + 1);
    for (int32_t m = 4; m <= n; ++m)
        rise &= At(t, m) < At(t, m + 1);
    return rise;
}

// BSPLPP's steps for the piece of t(left), on a double, a pair or four of them (lane r the
// piece of t(left + r)). rows receives the piece's four coefficients, scaled as the end of
// BSPLPP scales them. The knots, the coefficients, the divided differences and the basis stay
// in registers instead of S.
template <typename T>
[[gnu::always_inline]] inline void
CubicPieceTerms(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t left, T* rows) {
    T knots[6]; // knots[m + 2] = t(left + m), m = -2 .. 3
    for (int32_t m = -2; m <= 3; ++m)
        std::memcpy(&knots[m + 2], t + (left + m - 1), sizeof(T));
    T coef[4]; // coef[i - 1] = a(left - 4 + i)
    for (int32_t i = 1; i <= 4; ++i)
        std::memcpy(&coef[i - 1], a + (left - 5 + i), sizeof(T));
    const T* tk = knots + 2; // tk[m] = t(left + m)
    T order2[3];
    for (int32_t i = 1; i <= 3; ++i)
        order2[i - 1] = (coef[i] - coef[i - 1]) / (tk[i] - tk[i - 3]);
    T order3[2];
    for (int32_t i = 1; i <= 2; ++i)
        order3[i - 1] = (order2[i] - order2[i - 1]) / (tk[i] - tk[i - 2]);
    const T order4 = (order3[1] - order3[0]) / (tk[1] - tk[0]);
    // The basis at x = t(left), raised an order at a time; after each, the row it completes.
    const T x = tk[0];
    T deltaR[3];
    T deltaL[3];
    T beta[4];
    beta[0] = T{} + 1.0;
    const T* columns[3] = {order3, order2, coef};
#pragma GCC unroll 3
    for (int32_t j = 1; j <= 3; ++j) {
        deltaR[j - 1] = tk[j] - x;
        deltaL[j - 1] = x - tk[1 - j];
        T saved = T{};
#pragma GCC unroll 3
        for (int32_t i = 1; i <= j; ++i) {
            const T term = beta[i - 1] / (deltaR[i - 1] + deltaL[j - i]);
            beta[i - 1] = saved + deltaR[i - 1] * term;
            saved = deltaL[j - i] * term;
        }
        beta[j] = saved;
        T sum = T{};
#pragma GCC unroll 4
        for (int32_t i = 1; i <= j + 1; ++i)
            sum = columns[j - 1][i - 1] * beta[i - 1] + sum;
        rows[3 - j] = sum;
    }
    // The scaling by (k - 1)! / (k - i)!: 3, then 3 * 2, then 6 * 1.
    rows[1] = rows[1] * 3.0;
    rows[2] = rows[2] * 6.0;
    rows[3] = order4 * 6.0;
}

// The pieces of t(left) and t(left + 1), their coefficients side by side, and their
// breakpoints: each piece's column of P written whole.
[[gnu::always_inline]] inline void CubicPiecePair(const double* KV_RESTRICT t,
                                                  const double* KV_RESTRICT a, int32_t left,
                                                  double* KV_RESTRICT xi, double* KV_RESTRICT P) {
    TPair rows[4];
    CubicPieceTerms(t, a, left, rows);
    const int32_t piece = left - 3;
    double* column = P + static_cast<int64_t>(piece - 1) * 4;
    StorePair(column, __builtin_shufflevector(rows[0], rows[1], 0, 2));
    StorePair(column + 2, __builtin_shufflevector(rows[2], rows[3], 0, 2));
    StorePair(column + 4, __builtin_shufflevector(rows[0], rows[1], 1, 3));
    StorePair(column + 6, __builtin_shufflevector(rows[2], rows[3], 1, 3));
    At(xi, piece + 1) = At(t, left + 1);
    At(xi, piece + 2) = At(t, left + 2);
}

#if defined(KV_WIDE_FIT)
// The pieces of t(left) to t(left + 3), their coefficients four side by side, and their
// breakpoints: each piece's column of P written whole.
[[gnu::always_inline]] inline void CubicPieceQuad(const double* KV_RESTRICT t,
                                                  const double* KV_RESTRICT a, int32_t left,
                                                  double* KV_RESTRICT xi, double* KV_RESTRICT P) {
    TQuad rows[4];
    CubicPieceTerms(t, a, left, rows);
    const int32_t piece = left - 3;
    double* column = P + static_cast<int64_t>(piece - 1) * 4;
    const TQuad low01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const TQuad high01 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const TQuad low23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const TQuad high23 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    const TQuad columns[4] = {__builtin_shufflevector(low01, low23, 0, 1, 4, 5),
                              __builtin_shufflevector(high01, high23, 0, 1, 4, 5),
                              __builtin_shufflevector(low01, low23, 2, 3, 6, 7),
                              __builtin_shufflevector(high01, high23, 2, 3, 6, 7)};
    std::memcpy(column, columns, sizeof columns);
    for (int32_t m = 1; m <= 4; ++m)
        At(xi, piece + m) = At(t, left + m);
}
#endif

// The piece of t(left) alone, and its breakpoint.
[[gnu::always_inline]] inline void CubicPiece(const double* KV_RESTRICT t,
                                              const double* KV_RESTRICT a, int32_t left,
                                              double* KV_RESTRICT xi, double* KV_RESTRICT P) {
    const int32_t piece = left - 3;
    CubicPieceTerms(t, a, left, P + static_cast<int64_t>(piece - 1) * 4);
    At(xi, piece + 1) = At(t, left + 1);
}

// BSPLPP for the cubic, two pieces at a time. Knots that do not rise take the general steps, which
// treat an empty interval or a difference of no width as they must.
void CubicPiecewise(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n,
                    double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
                    int32_t* KV_RESTRICT l) {
    if (n < 4 || !CubicKnotsRise(t, n)) {
        PiecewiseSteps(t, a, n, 4, S, xi, P, l);
        return;
    }
    At(xi, 1) = At(t, 4);
    int32_t left = 4;
    for (; left < n; left += 2)
        CubicPiecePair(t, a, left, xi, P);
    if (left == n)
        CubicPiece(t, a, left, xi, P);
    StoreCubicBasisState(g_splineNumerics, t, At(t, n), n);
    *l = n - 3;
}

// BackSubstitution for the cubic's band. b(i - 1) and b(i - 2), which step i updates and the
// steps after it read, stay in registers, and each b(i) is stored once, final.
//
// Given P, for knots that rise, it makes the pieces of CubicPiecewise as it goes, with their
// breakpoints xi: a pair of pieces (four, Wide) as soon as the coefficients they take are
// final, and the pieces left at the end in pairs and alone. Their divisions and the rest of
// their work then overlap the chain of divisions that the back substitution is, as the rows
// overlap the factorisation in the sweep (BM_Fit). Each value gets the operations it gets in
// the two passes, in their order.
template <bool Wide = false>
[[gnu::always_inline]] inline void
CubicBackSubstitution(const double* KV_RESTRICT W, int32_t n, double* KV_RESTRICT b,
                      const double* KV_RESTRICT t = nullptr, double* KV_RESTRICT xi = nullptr,
                      double* KV_RESTRICT P = nullptr) {
    const bool pieces = P != nullptr;
    // The pieces go in pairs from the last down: the pair of t(pending) and t(pending + 1)
    // is next, and it takes b(pending - 3) to b(pending + 1).
    int32_t pending = n - 1;
    int32_t i = n;
    if (n >= 4) {
        double current = At(b, n);
        double next = At(b, n - 1);
        double afterNext = At(b, n - 2);
        for (; i >= 4; --i) {
            const double* column = W + static_cast<int64_t>(i - 1) * 7;
            const double bi = current / column[3];
            At(b, i) = bi;
            // b(i - j) -= b(i) * W(4 - j, i), j = 1, 2, 3.
            current = next - bi * column[2];
            next = afterNext - bi * column[1];
            afterNext = At(b, i - 3) - bi * column[0];
#if defined(KV_WIDE_FIT)
            if constexpr (Wide) {
                // Four pieces, t(pending - 2) to t(pending + 1), from b(pending - 5) on.
                if (pieces && pending >= 6 && pending - 5 >= i) {
                    CubicPieceQuad(t, b, pending - 2, xi, P);
                    pending -= 4;
                }
                continue;
            }
#endif
            if (pieces && pending >= 4 && pending - 3 >= i) {
                CubicPiecePair(t, b, pending, xi, P);
                pending -= 2;
            }
        }
        At(b, 3) = current;
        At(b, 2) = next;
        At(b, 1) = afterNext;
    }
    for (; i >= 2; --i) {
        At(b, i) = At(b, i) / At(W, 7, 4, i);
        for (int32_t j = 1; j <= i - 1; ++j)
            At(b, i - j) = At(b, i - j) - At(b, i) * At(W, 7, 4 - j, i);
    }
    At(b, 1) = At(b, 1) / At(W, 7, 4, 1);
    if (!pieces)
        return;
    for (; pending >= 4; pending -= 2)
        CubicPiecePair(t, b, pending, xi, P);
    if (pending == 3)
        CubicPiece(t, b, 4, xi, P);
    At(xi, 1) = At(t, 4);
}

// SPLINT for the cubic: the sweep, or where it fails the separate passes.
void CubicInterpolate(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                      const double* KV_RESTRICT t, int32_t n, double* KV_RESTRICT W,
                      double* KV_RESTRICT a, int32_t* KV_RESTRICT flag) {
    int32_t left = 0;
    if (!CubicEliminate<2>(tau, g, t, n, W, a, left)) {
        InterpolateSteps(tau, g, t, n, 4, W, a, flag);
        return;
    }
    StoreCubicBasisState(g_splineNumerics, t, At(tau, n), left);
    CubicBackSubstitution(W, n, a);
    *flag = 1;
}

// SPLINT and BSPLPP for the cubic: with knots that rise, the sweep, then its back
// substitution with the pieces made as it goes; otherwise the two in turn. Wide: the rows and
// the pieces four at a time (CubicFitWide).
template <bool Wide>
[[gnu::always_inline]] inline void
CubicFitSteps(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
              const double* KV_RESTRICT t, int32_t n, double* KV_RESTRICT W, double* KV_RESTRICT a,
              double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
              int32_t* KV_RESTRICT l, int32_t* KV_RESTRICT flag) {
    if (n < 4 || !CubicKnotsRise(t, n))
        CubicInterpolate(tau, g, t, n, W, a, flag);
    else if (int32_t left = 0; !CubicEliminate<(Wide ? 4 : 2)>(tau, g, t, n, W, a, left))
        InterpolateSteps(tau, g, t, n, 4, W, a, flag);
    else {
        *flag = 1;
        CubicBackSubstitution<Wide>(W, n, a, t, xi, P);
        // The state the pieces' recurrence leaves, as the second pass is the last.
        StoreCubicBasisState(g_splineNumerics, t, At(t, n), n);
        *l = n - 3;
        return;
    }
    if (*flag == 1)
        CubicPiecewise(t, a, n, S, xi, P, l);
}

void CubicFit(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
              const double* KV_RESTRICT t, int32_t n, double* KV_RESTRICT W, double* KV_RESTRICT a,
              double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
              int32_t* KV_RESTRICT l, int32_t* KV_RESTRICT flag) {
    CubicFitSteps<false>(tau, g, t, n, W, a, S, xi, P, l, flag);
}

#if defined(KV_WIDE_FIT)
// The fit with AVX's four lanes, for the processors that have them: each lane still rounds as
// the scalar operation would, so the results are those of CubicFit bit for bit, with half the
// division instructions in the rows and the pieces.
__attribute__((target("avx"))) void
CubicFitWide(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
             const double* KV_RESTRICT t, int32_t n, double* KV_RESTRICT W, double* KV_RESTRICT a,
             double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
             int32_t* KV_RESTRICT l, int32_t* KV_RESTRICT flag) {
    CubicFitSteps<true>(tau, g, t, n, W, a, S, xi, P, l, flag);
}

const bool g_bAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
bool g_bWideFit = g_bAvx;
#endif

} // namespace

bool SetWideCubicFit(bool bWide) {
#if defined(KV_WIDE_FIT)
    g_bWideFit = bWide && g_bAvx;
    return g_bWideFit;
#else
    (void)bWide;
    return false;
#endif
}

void SplineFit(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
               const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
               double* KV_RESTRICT a, double* KV_RESTRICT S, double* KV_RESTRICT xi,
               double* KV_RESTRICT P, int32_t* KV_RESTRICT l, int32_t* KV_RESTRICT flag) {
    if (k == 4) {
#if defined(KV_WIDE_FIT)
        if (g_bWideFit) {
            CubicFitWide(tau, g, t, n, W, a, S, xi, P, l, flag);
            return;
        }
#endif
        CubicFit(tau, g, t, n, W, a, S, xi, P, l, flag);
        return;
    }
    SplineInterpolate(tau, g, t, n, k, W, a, flag);
    if (*flag == 1)
        ToPiecewise(t, a, n, k, S, xi, P, l);
}
