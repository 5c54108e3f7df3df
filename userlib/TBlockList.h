// The list of every heap block the spline code holds, so that unloading the library can
// release them all, and releasing an address the list does not hold does nothing.
#pragma once

#include <cstdint>

struct TBlockNode {
    void* m_pBlock;      // block address
    int32_t m_nSize;     // block size in bytes, as requested
    int32_t m_nCapacity; // bytes the memory behind it holds, at least m_nSize
    TBlockNode* m_pNext;
    TBlockNode* m_pPrev;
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

    TBlockNode* m_pHead;
    TBlockNode* m_pTail;

private:
    // The kept node that serves nSize with the least memory, unlinked, or null.
    TBlockNode* TakeSpare(int32_t nSize);
    void FreeSpares();

    TBlockNode* m_pSpare; // released blocks whose memory is kept, most recent first
};

// Allocate and Release on the process-wide list (g_kvUser.pBlockList).
void* BlockAlloc(int32_t nSize);
void BlockFree(void* pBlock);
