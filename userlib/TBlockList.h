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
    // size is negative or the heap refuses. The memory of a block released since the last
    // request of another size is used again when the size is the same.
    void* Allocate(int32_t nSize);
    // The first node holding this address, or null.
    TBlockNode* Find(const void* pBlock) const;
    // Releases a tracked block; an address the list does not hold is ignored. The block leaves
    // the list at once; its memory is kept for a request of the same size until a request of
    // another size, or Destroy, gives it back. At most the blocks of one record are so kept.
    void Release(void* pBlock);
    // Releases every block still held, and the memory kept, and empties the list.
    void Destroy();

    // How many released blocks have their memory kept.
    int32_t KeptCount() const;

    TBlockNode* m_pHead;
    TBlockNode* m_pTail;

private:
    // A kept node of exactly that size, unlinked, or null.
    TBlockNode* TakeSpare(int32_t nSize);
    void FreeSpares();

    TBlockNode* m_pSpare; // released blocks whose memory is kept, most recent first
};

// Allocate and Release on the process-wide list (g_kvUser.pBlockList).
void* BlockAlloc(int32_t nSize);
void BlockFree(void* pBlock);
