#include "userlib/TBlockList.h"
#include "userlib/KvUserState.h"

#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// The memory behind a block of nSize bytes. A large block is rounded up to whole 64 KiB, at
// most 1/16 more, so that two tables a few pairs apart (an engine switching between two
// tabulated functions) ask for the same memory and each refit can use what the other released.
constexpr int32_t kRoundedFrom = 1 << 20;
constexpr int32_t kRoundTo = 1 << 16;

int32_t CapacityFor(int32_t nSize) {
    if (nSize < kRoundedFrom || nSize > INT32_MAX - kRoundTo)
        return nSize;
    return (nSize + kRoundTo - 1) / kRoundTo * kRoundTo;
}

#if defined(__linux__)
// A block of many megabytes is read at random by the evaluation of a large table: large pages
// spare it a walk of the page tables at almost every read (BM_EvaluateRandom at 10^6 pairs).
// Only the block's own whole large pages are advised; the advice is a hint the kernel may
// ignore.
void AdviseLargePages(void* pBlock, int32_t nSize) {
    constexpr uintptr_t kLargePage = uintptr_t(1) << 21;
    if (nSize < static_cast<int32_t>(2 * kLargePage))
        return;
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(pBlock) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end =
        (reinterpret_cast<uintptr_t>(pBlock) + static_cast<uintptr_t>(nSize)) & ~(kLargePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
#endif

} // namespace

TBlockList::TBlockList() : m_pHead(nullptr), m_pTail(nullptr), m_pSpare(nullptr) {}

TBlockList::~TBlockList() {
    Destroy();
}

void* TBlockList::Allocate(int32_t nSize) {
    if (nSize < 0)
        return nullptr;
    TBlockNode* node = TakeSpare(nSize);
    if (node == nullptr) {
        // The blocks kept were of another fit: they would only be held for nothing.
        FreeSpares();
        node = static_cast<TBlockNode*>(std::calloc(1, sizeof(TBlockNode)));
        if (node == nullptr)
            return nullptr;
        // A zero-byte block still gets an address of its own, so that it can be found again.
        const int32_t capacity = CapacityFor(nSize);
        node->m_pBlock = std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1);
        if (node->m_pBlock == nullptr) {
            std::free(node);
            return nullptr;
        }
        node->m_nCapacity = capacity;
#if defined(__linux__)
        AdviseLargePages(node->m_pBlock, capacity);
#endif
    }
    node->m_nSize = nSize;
    if (m_pTail == nullptr) {
        m_pHead = node;
    } else {
        m_pTail->m_pNext = node;
        node->m_pPrev = m_pTail;
    }
    m_pTail = node;
    return node->m_pBlock;
}

TBlockNode* TBlockList::Find(const void* pBlock) const {
    for (TBlockNode* node = m_pHead; node != nullptr; node = node->m_pNext)
        if (node->m_pBlock == pBlock)
            return node;
    return nullptr;
}

void TBlockList::Release(void* pBlock) {
    TBlockNode* node = Find(pBlock);
    if (node == nullptr)
        return;
    if (node->m_pPrev != nullptr)
        node->m_pPrev->m_pNext = node->m_pNext;
    else
        m_pHead = node->m_pNext;
    if (node->m_pNext != nullptr)
        node->m_pNext->m_pPrev = node->m_pPrev;
    else
        m_pTail = node->m_pPrev;
    // The memory is kept for the next fit, which asks for the same sizes: freed, the heap would
    // give large blocks back to the system and the next fit would fault them in again.
    node->m_pPrev = nullptr;
    node->m_pNext = m_pSpare;
    m_pSpare = node;
}

TBlockNode* TBlockList::TakeSpare(int32_t nSize) {
    const int64_t need = CapacityFor(nSize);
    const int64_t most = need + need / 8;
    TBlockNode** best = nullptr;
    for (TBlockNode** link = &m_pSpare; *link != nullptr; link = &(*link)->m_pNext) {
        const int32_t capacity = (*link)->m_nCapacity;
        if (capacity >= need && capacity <= most &&
            (best == nullptr || capacity < (*best)->m_nCapacity))
            best = link;
    }
    if (best == nullptr)
        return nullptr;
    TBlockNode* node = *best;
    *best = node->m_pNext;
    node->m_pNext = nullptr;
    return node;
}

int32_t TBlockList::KeptCount() const {
    int32_t n = 0;
    for (const TBlockNode* node = m_pSpare; node != nullptr; node = node->m_pNext)
        ++n;
    return n;
}

void TBlockList::FreeSpares() {
    while (m_pSpare != nullptr) {
        TBlockNode* next = m_pSpare->m_pNext;
        std::free(m_pSpare->m_pBlock);
        std::free(m_pSpare);
        m_pSpare = next;
    }
}

void TBlockList::Destroy() {
    FreeSpares();
    TBlockNode* node = m_pHead;
    while (node != nullptr) {
        TBlockNode* next = node->m_pNext;
        std::free(node->m_pBlock);
        std::free(node);
        node = next;
    }
    m_pHead = nullptr;
    m_pTail = nullptr;
}

void* BlockAlloc(int32_t nSize) {
    return g_kvUser.pBlockList != nullptr ? g_kvUser.pBlockList->Allocate(nSize) : nullptr;
}

void BlockFree(void* pBlock) {
    if (g_kvUser.pBlockList != nullptr && pBlock != nullptr)
        g_kvUser.pBlockList->Release(pBlock);
}
