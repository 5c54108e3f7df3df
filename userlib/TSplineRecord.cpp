#include "userlib/TSplineRecord.h"
#include "userlib/KvUserState.h"

#include "userlib/TBlockList.h"

#include <cstdint>

double* BlockAllocDoubles(int64_t nCount) {
    if (nCount < 0 || nCount > INT32_MAX / static_cast<int64_t>(sizeof(double)))
        return nullptr;
    return static_cast<double*>(BlockAlloc(static_cast<int32_t>(nCount * sizeof(double))));
}

int32_t AllocSplineRecord(int32_t n, int32_t k) {
    auto* record = static_cast<TSplineRecord*>(BlockAlloc(sizeof(TSplineRecord)));
    if (record == nullptr)
        return 0;
    *record = TSplineRecord{};
    g_kvUser.pCurrentRecord = record;

    auto* data = static_cast<TSplineData*>(BlockAlloc(sizeof(TSplineData)));
    if (data == nullptr)
        return 0;
    *data = TSplineData{};
    record->m_pData = data;

    const int64_t pieces = static_cast<int64_t>(n) - k + 2;
    // The arrays below, the scratch of the fit's conversion, (2k - 1) n doubles, and the
    // breakpoints' buckets, an int32_t for every kPiecesPerBucket pieces.
    if (g_kvUser.pBlockList != nullptr)
        g_kvUser.pBlockList->ExpectLarge(
            static_cast<int64_t>(sizeof(double)) *
                (3 * static_cast<int64_t>(n) + (n + k) + 2 * static_cast<int64_t>(n) * (2 * k - 1) +
                 pieces * (k + 1)) +
            static_cast<int64_t>(sizeof(int32_t)) * (pieces / kPiecesPerBucket + 1));
    if ((data->m_pdAbscissae = BlockAllocDoubles(n)) == nullptr)
        return 0;
    if ((data->m_pdOrdinates = BlockAllocDoubles(n)) == nullptr)
        return 0;
    if ((record->m_pdKnots = BlockAllocDoubles(static_cast<int64_t>(n) + k)) == nullptr)
        return 0;
    if ((record->m_pdBand = BlockAllocDoubles(static_cast<int64_t>(n) * (2 * k - 1))) == nullptr)
        return 0;
    if ((record->m_pdBreaks = BlockAllocDoubles(pieces)) == nullptr)
        return 0;
    if ((record->m_pdPieces = BlockAllocDoubles(k * pieces)) == nullptr)
        return 0;
    if ((record->m_pdCoefficients = BlockAllocDoubles(n)) == nullptr)
        return 0;
    return 1;
}

void FreeSplineRecord(TSplineRecord* pRecord) {
    if (pRecord == nullptr)
        return;
    if (TSplineData* data = pRecord->m_pData) {
        if (data->m_pdAbscissae != nullptr)
            BlockFree(data->m_pdAbscissae);
        if (data->m_pdOrdinates != nullptr)
            BlockFree(data->m_pdOrdinates);
        BlockFree(data);
    }
    double* arrays[] = {pRecord->m_pdKnots,  pRecord->m_pdBand,         pRecord->m_pdBreaks,
                        pRecord->m_pdPieces, pRecord->m_pdCoefficients, pRecord->m_pdIndex};
    for (double* block : arrays)
        if (block != nullptr)
            BlockFree(block);
    if (pRecord->m_pnBuckets != nullptr)
        BlockFree(pRecord->m_pnBuckets);
    BlockFree(pRecord);
}
