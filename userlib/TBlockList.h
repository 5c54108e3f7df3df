// The list of every heap block the spline code holds, so that unloading the library can
// release them all, and releasing an address the list does not hold does nothing.
#pragma once

#include <cstdint>

struct TBlockNode {
    void* m_pBlock;  // block address
    int32_t m_nSize; // block size in bytes
    TBlockNode* m_pNext;
    TBlockNode* m_pPrev;
};

class TBlockList {
public:
    TBlockList();  // empty
    ~TBlockList(); // Destroy

    // A new tracked block of nSize bytes (uninitialised), appended at the tail; null when the
    // size is negative or the heap refuses.
    void* Allocate(int32_t nSize);
    // The first node holding this address, or null.
    TBlockNode* Find(const void* pBlock) const;
    // Releases a tracked block; an address the list does not hold is ignored.
    void Release(void* pBlock);
    // Releases every block still held and empties the list.
    void Destroy();

    TBlockNode* m_pHead;
    TBlockNode* m_pTail;
};

// Allocate and Release on the process-wide list (g_kvUser.pBlockList).
void* BlockAlloc(int32_t nSize);
void BlockFree(void* pBlock);
