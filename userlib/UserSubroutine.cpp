// USER and its dispatch: the tabulated spline the engine fits once per table and then
// evaluates at every step.
#include "userlib/KvUser.h"
#include "userlib/KvUserState.h"

#include "userlib/SplineNumerics.h"
#include "userlib/TBlockList.h"
#include "userlib/TSplineRecord.h"

#include <cmath>
#include <type_traits>

static_assert(std::is_same_v<decltype(&USER), USER_PROC>, "USER must match its contract");

namespace {

// The fit's abscissae must be finite and strictly increasing. Others would reach a zero
// denominator in the basis recurrence, or give no polynomial piece at all.
bool StrictlyIncreasing(const double* pTable, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double x = pTable[2 * static_cast<int64_t>(i)];
        if (!std::isfinite(x))
            return false;
        if (i > 0 && !(pTable[2 * static_cast<int64_t>(i - 1)] < x))
            return false;
    }
    return true;
}

// Fits the spline through the table's first n pairs into a new record; on success the record
// becomes the active spline. Returns 1 or 0.
int32_t FitSpline(const double* pTable, int32_t n) {
    const int32_t k = kSplineOrder;
    if (g_kvUser.pCurrentRecord != nullptr)
        FreeSplineRecord(g_kvUser.pCurrentRecord);
    g_kvUser.pCurrentRecord = nullptr;
    g_kvUser.pActiveSpline = nullptr;

    if (n < k)
        return 0;
    if (!StrictlyIncreasing(pTable, n))
        return 0;
    // Sites further apart than the largest double overflow the differences of the knots, and
    // the fit would give coefficients that are not numbers. Refused, every active spline spans
    // a finite width, which the evaluation inside a piece relies on.
    if (!std::isfinite(pTable[2 * static_cast<int64_t>(n - 1)] - pTable[0]))
        return 0;
    if (AllocSplineRecord(n, k) == 0)
        return 0;

    TSplineRecord* record = g_kvUser.pCurrentRecord;
    TSplineData* data = record->m_pData;
    BuildKnots(pTable, n, k, data->m_pdAbscissae, data->m_pdOrdinates, record->m_pdKnots);
    record->m_nPoints = n;
    record->m_nOrder = k;
    data->m_nPoints = n;

    double* scratch = BlockAllocDoubles(static_cast<int64_t>(2 * k - 1) * n);
    if (scratch == nullptr)
        return 0;
    int32_t flag = 0;
    int32_t pieces = 0;
    SplineFit(data->m_pdAbscissae, data->m_pdOrdinates, record->m_pdKnots, n, k, record->m_pdBand,
              record->m_pdCoefficients, scratch, record->m_pdBreaks, record->m_pdPieces, &pieces,
              &flag);
    BlockFree(scratch);
    if (flag != 1)
        return 0;

    record->m_nPieces = pieces;
    // The index the evaluation's search looks at first.
    const double* breaks = record->m_pdBreaks;
    record->m_nIndex = IndexSize(pieces + 1);
    record->m_pdIndex = BlockAllocDoubles(record->m_nIndex);
    if (record->m_pdIndex == nullptr)
        return 0;
    record->m_nBuckets = BucketCount(breaks, pieces + 1);
    if (record->m_nBuckets > 0) {
        record->m_pnBuckets = static_cast<int32_t*>(BlockAlloc(
            static_cast<int32_t>(sizeof(int32_t)) * (record->m_nBuckets + kBucketPadding)));
        if (record->m_pnBuckets == nullptr)
            return 0;
    }
    BuildIntervalIndex(breaks, pieces + 1, record->m_pdIndex, record->m_pnBuckets,
                       &record->m_index);
    if (k == 4)
        record->m_index.pdPieces = record->m_pdPieces;
    g_kvUser.pActiveSpline = record;
    return 1;
}

// The active spline's nDeriv-th derivative at x, with the whole search.
[[gnu::noinline]] int32_t EvaluateSearched(const TSplineRecord* spline, double x, int32_t nDeriv,
                                           double* pResult) {
    *pResult = PiecewiseValue(spline->m_pdBreaks, spline->m_pdPieces, spline->m_nPieces,
                              spline->m_nOrder, x, nDeriv, &spline->m_index);
    return 1;
}

// The active spline's nDeriv-th derivative at x. This is the path of every step of an
// integration, so an x in the piece of the step before, or the next one, is served here with
// no call and no frame; the rest goes to the search.
inline int32_t EvaluateActive(double x, int32_t nDeriv, double* pResult) {
    const TSplineRecord* spline = g_kvUser.pActiveSpline;
    if (spline == nullptr)
        return 0;
    if (static_cast<uint32_t>(nDeriv) < 4 && spline->m_nOrder == 4) {
        const double* breaks = spline->m_pdBreaks;
        // x lies in [breaks(i), breaks(i + 1)), whose width is finite as the fit's span is.
        if (uint32_t i = 0; NearbyInterval(breaks, spline->m_nPieces + 1, x, i)) {
            *pResult = CubicPieceValueWithin(spline->m_pdPieces, i, x - breaks[i - 1], nDeriv);
            return 1;
        }
    }
    // Orders below 0 are outside the interface; the evaluation would read before the piece.
    if (nDeriv < 0)
        return 0;
    return EvaluateSearched(spline, x, nDeriv, pResult);
}

// A fit, then the evaluation at x of what it made active.
[[gnu::noinline]] int32_t FitAndEvaluate(double x, const double* pTable, int32_t n, int32_t nDeriv,
                                         double* pResult) {
    if (FitSpline(pTable, n) == 0)
        return 0;
    return EvaluateActive(x, nDeriv, pResult);
}

} // namespace

int32_t SplineFunction(int32_t /*nFunction*/, double x, const double* pTable, int32_t nValues,
                       int32_t nDeriv, int32_t nMode, double* pResult) {
    // A call that names nowhere to put the result, or a fit with no table, is not served and
    // changes nothing.
    if (pResult == nullptr)
        return 0;
    const int32_t n = nValues / 2;
    if (n < 2)
        return 0;
    if (nMode != 1)
        return EvaluateActive(x, nDeriv, pResult);
    if (pTable == nullptr)
        return 0;
    return FitAndEvaluate(x, pTable, n, nDeriv, pResult);
}

int32_t UserFunction(int32_t /*nFunction*/, double /*x*/, const double* /*pTable*/,
                     int32_t /*nValues*/, int32_t /*nDeriv*/, int32_t /*nMode*/,
                     double* /*pResult*/) {
    return 0;
}

KVUSER_EXPORT int32_t KVUSER_CALL USER(int32_t nFunction, double x, double* pTable, int32_t nValues,
                                       int32_t nDeriv, int32_t nMode, double* pResult) {
    if (nFunction < 0) {
        // The magnitude of INT32_MIN does not fit; it is not interpreted anyway.
        const int32_t magnitude = nFunction == INT32_MIN ? INT32_MAX : -nFunction;
        return SplineFunction(magnitude, x, pTable, nValues, nDeriv, nMode, pResult);
    }
    return UserFunction(nFunction, x, pTable, nValues, nDeriv, nMode, pResult);
}
