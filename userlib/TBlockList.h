// The list of every heap block the spline code holds, so that unloading the library can
// release them all, and releasing an address the list does not hold does nothing.
#pragma once

#include <cstdint>

// A mapping that large blocks are carved from (see TBlockList::ExpectLarge).
struct TBlockRegion;

struct TBlockNode {
    void* m_pBlock;      // block address
    int32_t m_nSize;     // block size in bytes, as requested
    int32_t m_nCapacity; // bytes the memory behind it holds, at least m_nSize
    TBlockNode* m_pNext;
    TBlockNode* m_pPrev;
    TBlockRegion* m_pRegion; // the mapping its memory is part of, or null for the heap's
};

class TBlockList {
public:
    TBlockList();  // empty
    ~TBlockList(); // Destroy

    // A new tracked block of nSize bytes (uninitialised), appended at the tail; null when the
    // size is negative or the heap refuses. The memory of a block released since the last
    // request that none of them could serve is used again when it holds the size with at most
    // an eighth to spare: a refit asks for the sizes of the fit before it, or nearly those.
    void* Allocate(int32_t nSize);
    // The first node holding this address, or null.
    TBlockNode* Find(const void* pBlock) const;
    // Releases a tracked block; an address the list does not hold is ignored. The block leaves
    // the list at once; its memory is kept for a request of about its size until a request
    // that none of the kept blocks can serve, or Destroy, gives it back. At most the blocks of
    // one record are so kept.
    void Release(void* pBlock);
    // Releases every block still held, and the memory kept, and empties the list.
    void Destroy();

    // How many released blocks have their memory kept.
    int32_t KeptCount() const;

    // The large blocks about to be requested come to about nBytes. Where it can (Linux), the
    // list then maps fresh memory for them in one piece, advised for large pages, and places
    // each at an offset of its own within a 4 KiB page: a fit's first pass faults in a few
    // large pages instead of a page every 4 KiB of every array, and its arrays, read and
    // written in step, never share the low address bits that make the processor take a load
    // for one that depends on an earlier store (4 KiB aliasing), whatever the heap held before.
    void ExpectLarge(int64_t nBytes);

    TBlockNode* m_pHead;
    TBlockNode* m_pTail;

private:
    // The kept node that serves nSize with the least memory, unlinked, or null.
    TBlockNode* TakeSpare(int32_t nSize);
    void FreeSpares();
    // Memory of nCapacity bytes from the current region, or a new one; null where there is
    // none, and then the heap serves the block.
    void* CarveLarge(int32_t nCapacity, TBlockRegion*& region);
    // The memory of a node given back: to the heap, or out of its region.
    void FreeMemory(TBlockNode* node);

    TBlockNode* m_pSpare;    // released blocks whose memory is kept, most recent first
    TBlockRegion* m_pRegion; // the region large blocks are carved from now, or null
    int64_t m_nExpected;     // bytes of large blocks still expected (ExpectLarge)
    int32_t m_nPlaced;       // large blocks placed since, which gives each its place
};

// Allocate and Release on the process-wide list (g_kvUser.pBlockList).
void* BlockAlloc(int32_t nSize);
void BlockFree(void* pBlock);
