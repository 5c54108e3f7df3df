// The record that holds one fitted spline, and the rule by which it becomes active. Every
// array is a block of the process-wide block list.
#pragma once

#include "userlib/SplineNumerics.h"

#include <cstdint>

// The spline order: every fit is cubic.
constexpr int32_t kSplineOrder = 4;

struct TSplineData {
    int32_t m_nPoints;     // n
    double* m_pdAbscissae; // n doubles
    double* m_pdOrdinates; // n doubles
};

struct TSplineRecord {
    int32_t m_nPoints;        // n
    int32_t m_nOrder;         // k, always 4
    double* m_pdKnots;        // n + k
    double* m_pdBand;         // n * (2k - 1), band storage, factored in place by the fit
    TSplineData* m_pData;     // the fitted data
    double* m_pdBreaks;       // n - k + 2; the first l + 1 are used
    double* m_pdPieces;       // k * (n - k + 2); the first l pieces are used
    int32_t m_nPieces;        // l
    double* m_pdCoefficients; // n B-spline coefficients
    // The index of the breakpoints, made after the fit, that the evaluation's search looks at
    // first (see FindInterval): m_nIndex samples and m_nBuckets buckets, in these blocks, null
    // until then (the buckets also when there are none).
    double* m_pdIndex;
    int32_t m_nIndex;
    int32_t* m_pnBuckets;
    int32_t m_nBuckets;
    TIntervalIndex m_index;
};

// A tracked block of nCount doubles, or null when the heap refuses or the size does not fit
// a 32-bit byte count.
double* BlockAllocDoubles(int64_t nCount);

// Allocates a record for n points of order k, which becomes the current record at once, then
// its data set and arrays, in the order abscissae, ordinates, knots, band matrix, breakpoints,
// pp coefficients, B-spline coefficients. Returns 1 when every block was obtained, else 0
// (an incomplete record stays current).
int32_t AllocSplineRecord(int32_t n, int32_t k);

// Releases the arrays the record holds, its data set and the record itself.
void FreeSplineRecord(TSplineRecord* pRecord);
