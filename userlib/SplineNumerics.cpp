#include "userlib/SplineNumerics.h"

#include <algorithm>

TSplineNumericsState g_splineNumerics = {1, 1, {}, {}};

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

} // namespace

void ResetSplineNumericsState() {
    g_splineNumerics = {1, 1, {}, {}};
}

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

namespace {

// Every routine below is written once as a template body. A nonzero constant (the spline order
// 4 of every fit, or the band widths 3 and 3 of its system) lets the compiler unroll the short
// inner loops and keep the recurrence in registers; 0 takes the size from the argument. The
// operations and their order are the same either way, so the results are the same bit for bit.
template <int C> constexpr int32_t Fixed(int32_t runtime) {
    return C > 0 ? C : runtime;
}

// Works on a copy of the remembered state and stores it back when it goes out of scope, so
// that the stores of a recurrence do not have to reach memory at every step.
struct TLocalNumericsState {
    TSplineNumericsState s = g_splineNumerics;
    ~TLocalNumericsState() { g_splineNumerics = s; }
};

template <int JC>
__attribute__((always_inline)) inline void
BasisValuesBody(const double* KV_RESTRICT t, int32_t jhighRuntime, int32_t index, double x,
                int32_t left, double* KV_RESTRICT beta, TSplineNumericsState& s) {
    const int32_t jhigh = Fixed<JC>(jhighRuntime);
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
        const int32_t jp1 = j + 1;
        At(s.adDeltaR, j) = At(t, left + j) - x;
        At(s.adDeltaL, j) = x - At(t, left + 1 - j);
        double saved = 0.0;
#pragma GCC unroll 20
        for (int32_t i = 1; i <= j; ++i) {
            const double term = At(beta, i) / (At(s.adDeltaR, i) + At(s.adDeltaL, jp1 - i));
            At(beta, i) = saved + At(s.adDeltaR, i) * term;
            saved = At(s.adDeltaL, jp1 - i) * term;
        }
        At(beta, jp1) = saved;
        s.nBasisOrder = jp1;
    } while (s.nBasisOrder < jhigh);
}

template <int LC, int UC>
__attribute__((always_inline)) inline void
BandFactorBody(double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandlRuntime,
               int32_t nbanduRuntime, int32_t* KV_RESTRICT flag) {
    const int32_t nbandl = Fixed<LC>(nbandlRuntime);
    const int32_t nbandu = Fixed<UC>(nbanduRuntime);
    *flag = 1;
    const int32_t middle = nbandu + 1;
    const int32_t nrowm1 = nrow - 1;
    if (nrowm1 < 0) {
        *flag = 2;
        return;
    }
    if (nrowm1 > 0) {
        if (nbandl <= 0) {
            for (int32_t i = 1; i <= nrowm1; ++i) {
                if (At(W, nroww, middle, i) == 0.0) {
                    *flag = 2;
                    return;
                }
            }
        } else if (nbandu <= 0) {
            for (int32_t i = 1; i <= nrowm1; ++i) {
                const double pivot = At(W, nroww, middle, i);
                if (pivot == 0.0) {
                    *flag = 2;
                    return;
                }
                const int32_t jmax = std::min(nbandl, nrow - i);
                for (int32_t j = 1; j <= jmax; ++j)
                    At(W, nroww, middle + j, i) = At(W, nroww, middle + j, i) / pivot;
            }
            return;
        } else {
            for (int32_t i = 1; i <= nrowm1; ++i) {
                const double pivot = At(W, nroww, middle, i);
                if (pivot == 0.0) {
                    *flag = 2;
                    return;
                }
                const int32_t jmax = std::min(nbandl, nrow - i);
                for (int32_t j = 1; j <= jmax; ++j)
                    At(W, nroww, middle + j, i) = At(W, nroww, middle + j, i) / pivot;
                const int32_t kmax = std::min(nbandu, nrow - i);
                for (int32_t kk = 1; kk <= kmax; ++kk) {
                    const int32_t ipk = i + kk;
                    const int32_t midmk = middle - kk;
                    const double factor = At(W, nroww, midmk, ipk);
                    for (int32_t j = 1; j <= jmax; ++j)
                        At(W, nroww, midmk + j, ipk) =
                            At(W, nroww, midmk + j, ipk) - At(W, nroww, middle + j, i) * factor;
                }
            }
        }
    }
    if (At(W, nroww, middle, nrow) != 0.0)
        return;
    *flag = 2;
}

template <int LC, int UC>
__attribute__((always_inline)) inline void
BandSolveBody(const double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandlRuntime,
              int32_t nbanduRuntime, double* KV_RESTRICT b) {
    const int32_t nbandl = Fixed<LC>(nbandlRuntime);
    const int32_t nbandu = Fixed<UC>(nbanduRuntime);
    const int32_t middle = nbandu + 1;
    if (nrow != 1) {
        if (nbandl != 0) {
            for (int32_t i = 1; i <= nrow - 1; ++i) {
                const int32_t jmax = std::min(nbandl, nrow - i);
                for (int32_t j = 1; j <= jmax; ++j)
                    At(b, i + j) = At(b, i + j) - At(b, i) * At(W, nroww, middle + j, i);
            }
        }
        if (nbandu <= 0) {
            for (int32_t i = 1; i <= nrow; ++i)
                At(b, i) = At(b, i) / At(W, nroww, 1, i);
            return;
        }
        for (int32_t i = nrow; i >= 2; --i) {
            At(b, i) = At(b, i) / At(W, nroww, middle, i);
            const int32_t jmax = std::min(nbandu, i - 1);
            for (int32_t j = 1; j <= jmax; ++j)
                At(b, i - j) = At(b, i - j) - At(b, i) * At(W, nroww, middle - j, i);
        }
    }
    At(b, 1) = At(b, 1) / At(W, nroww, middle, 1);
}

template <int KC>
void SplineInterpolateBody(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                           const double* KV_RESTRICT t, int32_t n, int32_t kRuntime,
                           double* KV_RESTRICT W, double* KV_RESTRICT a,
                           int32_t* KV_RESTRICT flag) {
    const int32_t k = Fixed<KC>(kRuntime);
    const int32_t np1 = n + 1;
    const int32_t km1 = k - 1;
    const int32_t kpkm2 = 2 * km1;
    int32_t left = k;
    std::fill(W, W + static_cast<int64_t>(n) * (2 * k - 1), 0.0);

    {
        TLocalNumericsState state;
        for (int32_t i = 1; i <= n; ++i) {
            const double taui = At(tau, i);
            const int32_t ilp1mx = std::min(i + k, np1);
            left = std::max(left, i);
            if (taui < At(t, left)) {
                *flag = 2;
                return;
            }
            while (taui >= At(t, left + 1)) {
                ++left;
                if (left < ilp1mx)
                    continue;
                --left;
                if (taui > At(t, left + 1)) {
                    *flag = 2;
                    return;
                }
                break;
            }
            BasisValuesBody<KC>(t, k, 1, taui, left, a, state.s);
            int64_t p = i - left + 1 + static_cast<int64_t>(left - k) * (2 * k - 1);
            for (int32_t j = 1; j <= k; ++j) {
                p += kpkm2;
                W[p - 1] = At(a, j);
            }
        }
    }

    BandFactorBody<KC - 1, KC - 1>(W, 2 * k - 1, n, k - 1, k - 1, flag);
    if (*flag == 2)
        return;
    for (int32_t i = 1; i <= n; ++i)
        At(a, i) = At(g, i);
    BandSolveBody<KC - 1, KC - 1>(W, 2 * k - 1, n, k - 1, k - 1, a);
    *flag = 1;
}

template <int KC>
void ToPiecewiseBody(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n,
                     int32_t kRuntime, double* KV_RESTRICT S, double* KV_RESTRICT xi,
                     double* KV_RESTRICT P, int32_t* KV_RESTRICT l) {
    const int32_t k = Fixed<KC>(kRuntime);
    double beta[kMaxBasisOrder] = {};
    int32_t lsofar = 0;
    At(xi, 1) = At(t, k);
    {
        TLocalNumericsState state;
        for (int32_t left = k; left <= n; ++left) {
            if (At(t, left + 1) == At(t, left))
                continue;
            ++lsofar;
            At(xi, lsofar + 1) = At(t, left + 1);
            if (k <= 1) {
                At(P, k, 1, lsofar) = At(a, left);
                continue;
            }
            for (int32_t i = 1; i <= k; ++i)
                At(S, k, i, 1) = At(a, left - k + i);
#pragma GCC unroll 20
            for (int32_t jp1 = 2; jp1 <= k; ++jp1) {
                const int32_t j = jp1 - 1;
                const int32_t kmj = k - j;
                for (int32_t i = 1; i <= kmj; ++i) {
                    const double diff = At(t, left + i) - At(t, left + i - kmj);
                    if (diff > 0.0)
                        At(S, k, i, jp1) = (At(S, k, i + 1, j) - At(S, k, i, j)) / diff;
                }
            }
            BasisValuesBody<1>(t, 1, 1, At(t, left), left, beta, state.s);
            At(P, k, k, lsofar) = At(S, k, 1, k);
#pragma GCC unroll 20
            for (int32_t jp1 = 2; jp1 <= k; ++jp1) {
                BasisValuesBody<0>(t, jp1, 2, At(t, left), left, beta, state.s);
                const int32_t kmj = k + 1 - jp1;
                double sum = 0.0;
                for (int32_t i = 1; i <= jp1 && i <= kMaxBasisOrder; ++i)
                    sum = At(S, k, i, kmj) * beta[i - 1] + sum;
                At(P, k, kmj, lsofar) = sum;
            }
        }
    }
    *l = lsofar;
    if (k == 1)
        return;
    double factor = 1.0;
    for (int32_t i = 2; i <= k; ++i) {
        factor = factor * (k + 1 - i);
        for (int32_t j = 1; j <= lsofar; ++j)
            At(P, k, i, j) = At(P, k, i, j) * factor;
    }
}

} // namespace

void SplineInterpolate(const double* KV_RESTRICT tau, const double* KV_RESTRICT g,
                       const double* KV_RESTRICT t, int32_t n, int32_t k, double* KV_RESTRICT W,
                       double* KV_RESTRICT a, int32_t* KV_RESTRICT flag) {
    if (k == 4)
        SplineInterpolateBody<4>(tau, g, t, n, k, W, a, flag);
    else
        SplineInterpolateBody<0>(tau, g, t, n, k, W, a, flag);
}

void BasisValues(const double* KV_RESTRICT t, int32_t jhigh, int32_t index, double x, int32_t left,
                 double* KV_RESTRICT beta) {
    BasisValuesBody<0>(t, jhigh, index, x, left, beta, g_splineNumerics);
}

void BandFactor(double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandl, int32_t nbandu,
                int32_t* KV_RESTRICT flag) {
    BandFactorBody<0, 0>(W, nroww, nrow, nbandl, nbandu, flag);
}

void BandSolve(const double* KV_RESTRICT W, int32_t nroww, int32_t nrow, int32_t nbandl,
               int32_t nbandu, double* KV_RESTRICT b) {
    BandSolveBody<0, 0>(W, nroww, nrow, nbandl, nbandu, b);
}

void ToPiecewise(const double* KV_RESTRICT t, const double* KV_RESTRICT a, int32_t n, int32_t k,
                 double* KV_RESTRICT S, double* KV_RESTRICT xi, double* KV_RESTRICT P,
                 int32_t* KV_RESTRICT l) {
    if (k == 4)
        ToPiecewiseBody<4>(t, a, n, k, S, xi, P, l);
    else
        ToPiecewiseBody<0>(t, a, n, k, S, xi, P, l);
}

namespace {

// value / f for a count f of the nested evaluation. Halving and quartering are exact as
// multiplications and dividing by 1 changes nothing, so those skip the divider with the same
// result bit for bit.
inline double DivideByCount(double value, double f) {
    if (f == 1.0)
        return value;
    if (f == 2.0)
        return value * 0.5;
    if (f == 4.0)
        return value * 0.25;
    return value / f;
}

// FindInterval's first answer, taken inline: x in the piece the remembered index names.
// Anything else goes to the full search, which gives the same answer for this case.
inline int32_t PieceOf(const double* KV_RESTRICT xi, int32_t lxt, double x) {
    const int32_t lo = g_splineNumerics.nIntervalStart;
    if (lo + 1 < lxt && x < At(xi, lo + 1) && x >= At(xi, lo))
        return lo;
    int32_t left = 0;
    int32_t mflag = 0;
    FindInterval(xi, lxt, x, &left, &mflag);
    return left;
}

} // namespace

double PiecewiseValue(const double* KV_RESTRICT xi, const double* KV_RESTRICT P, int32_t l,
                      int32_t k, double x, int32_t jderiv) {
    double f = k - jderiv;
    if (f <= 0.0)
        return 0.0;
    const int32_t i = PieceOf(xi, l + 1, x);
    const double h = x - At(xi, i);
    // The first step divides the initial 0.0, which gives exactly 0.0 for any count.
    double value = 0.0 * h + At(P, k, k, i);
    if (k == 4) {
        // The cubic steps written out, with the counts 3, 2 and 1 of the general loop below.
        const double* c = P + static_cast<int64_t>(i - 1) * 4;
        switch (jderiv) {
        case 0:
            value = (value / 3.0) * h + c[2];
            value = (value * 0.5) * h + c[1];
            return value * h + c[0];
        case 1:
            value = (value * 0.5) * h + c[2];
            return value * h + c[1];
        case 2:
            return value * h + c[2];
        default:
            return value;
        }
    }
    int32_t m = k - 1;
    f = f - 1.0;
    while (f > 0.0) {
        value = DivideByCount(value, f) * h + At(P, k, m, i);
        --m;
        f = f - 1.0;
    }
    return value;
}

void FindInterval(const double* KV_RESTRICT xt, int32_t lxt, double x, int32_t* KV_RESTRICT left,
                  int32_t* KV_RESTRICT mflag) {
    int32_t& lo = g_splineNumerics.nIntervalStart;
    int32_t hi = lo + 1;
    int32_t step = 1;

    if (hi >= lxt) {
        if (x >= At(xt, lxt))
            goto right_end;
        if (lxt <= 1) {
            *left = 1;
            *mflag = -1;
            return;
        }
        lo = lxt - 1;
        hi = lxt;
    }

    if (x >= At(xt, hi))
        goto upward;
    if (x >= At(xt, lo)) {
        *left = lo;
        *mflag = 0;
        return;
    }

    // Downward: double the step below lo until x is bracketed.
    for (step = 1;; step *= 2) {
        hi = lo;
        lo = hi - step;
        if (lo <= 1) {
            lo = 1;
            if (x < At(xt, 1)) {
                *left = 1;
                *mflag = -1;
                return;
            }
            goto bisect;
        }
        if (x >= At(xt, lo))
            goto bisect;
    }

upward:
    for (step = 1;; step *= 2) {
        lo = hi;
        hi = lo + step;
        if (hi >= lxt) {
            if (x >= At(xt, lxt))
                goto right_end;
            hi = lxt;
            goto bisect;
        }
        if (x < At(xt, hi))
            goto bisect;
    }

bisect:
    for (;;) {
        const int32_t middle = (lo + hi) / 2;
        if (middle == lo) {
            *left = lo;
            *mflag = 0;
            return;
        }
        if (x < At(xt, middle))
            hi = middle;
        else
            lo = middle;
    }

right_end:
    *mflag = x == At(xt, lxt) ? 0 : 1;
    *left = lxt;
    while (*left > 1) {
        --*left;
        if (At(xt, *left) < At(xt, lxt))
            return;
    }
}
