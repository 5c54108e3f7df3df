#include "userlib/TBlockList.h"
#include "userlib/KvUserState.h"

#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

// The header at the start of a region's mapping.
struct TBlockRegion {
    char* m_pBase;     // the mapping, this header at its start
    int64_t m_nSize;   // bytes mapped
    int64_t m_nUsed;   // bytes from the base carved so far
    int32_t m_nBlocks; // blocks carved and not given back
};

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

#if defined(__linux__)
// Blocks from this size on are carved from a region.
constexpr int32_t kRegionFrom = 32 << 10;
constexpr int64_t kPage = 4096;
constexpr int64_t kLargePage = int64_t(1) << 21;
// Block j of a region starts this many bytes times j (modulo a page) into a page: an eighth of
// a page apart, so that the eight large arrays of a fit (the record's seven and the scratch)
// lie 512 bytes or more apart modulo 4 KiB.
constexpr int64_t kPlacementStep = 512;
// What a region needs beyond its blocks: the header, and the placement of each.
constexpr int64_t kRegionSlack = 64 + 16 * kPage;

TBlockRegion* MapRegion(int64_t nBytes) {
    const int64_t size = (nBytes + kRegionSlack + kLargePage - 1) / kLargePage * kLargePage;
    // Mapped a large page more, so that the region can start on a large page's boundary.
    const int64_t mapped = size + kLargePage;
    void* memory = mmap(nullptr, static_cast<size_t>(mapped), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    char* raw = static_cast<char*>(memory);
    char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kLargePage - 1) &
                                         ~static_cast<uintptr_t>(kLargePage - 1));
    if (base > raw)
        munmap(raw, static_cast<size_t>(base - raw));
    if (base + size < raw + mapped)
        munmap(base + size, static_cast<size_t>(raw + mapped - (base + size)));
    madvise(base, static_cast<size_t>(size), MADV_HUGEPAGE);
    auto* region = reinterpret_cast<TBlockRegion*>(base);
    *region = TBlockRegion{base, size, 64, 0};
    return region;
}

void UnmapRegion(TBlockRegion* region) {
    munmap(region->m_pBase, static_cast<size_t>(region->m_nSize));
}

// Where the block that is number `placed` of those expected goes in the region: the first
// cache line free at its place in a page. False when the region cannot hold it.
bool PlaceInRegion(const TBlockRegion* region, int32_t nCapacity, int32_t placed, int64_t& start) {
    const int64_t line = (region->m_nUsed + 63) / 64 * 64;
    const int64_t want = (placed * kPlacementStep) % kPage;
    start = line + ((want - line % kPage) % kPage + kPage) % kPage;
    return start + nCapacity <= region->m_nSize;
}
#endif

} // namespace

TBlockList::TBlockList()
    : m_pHead(nullptr), m_pTail(nullptr), m_pSpare(nullptr), m_pRegion(nullptr), m_nExpected(0),
      m_nPlaced(0) {}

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
        const int32_t capacity = CapacityFor(nSize);
        node->m_pBlock = CarveLarge(capacity, node->m_pRegion);
        if (node->m_pBlock == nullptr) {
            // A zero-byte block still gets an address of its own, so that it can be found
            // again.
            node->m_pBlock = std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1);
            if (node->m_pBlock == nullptr) {
                std::free(node);
                return nullptr;
            }
#if defined(__linux__)
            AdviseLargePages(node->m_pBlock, capacity);
#endif
        }
        node->m_nCapacity = capacity;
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

void TBlockList::ExpectLarge(int64_t nBytes) {
    m_nExpected = nBytes > 0 ? nBytes : 0;
    m_nPlaced = 0;
}

void* TBlockList::CarveLarge(int32_t nCapacity, TBlockRegion*& region) {
    region = nullptr;
#if defined(__linux__)
    if (nCapacity < kRegionFrom)
        return nullptr;
    const int64_t wanted = m_nExpected > nCapacity ? m_nExpected : nCapacity;
    // A region none of whose blocks is held any more is given back before another is made;
    // and when it cannot hold all that is expected, so that those blocks share one, or holds
    // more than twice that, so that a fit of a small table after a large one does not keep
    // the large one's memory.
    if (m_pRegion != nullptr && m_pRegion->m_nBlocks == 0 &&
        (m_pRegion->m_nSize < wanted + kRegionSlack ||
         m_pRegion->m_nSize > 2 * (wanted + kRegionSlack) + kLargePage)) {
        UnmapRegion(m_pRegion);
        m_pRegion = nullptr;
    }
    int64_t start = 0;
    if (m_pRegion == nullptr || !PlaceInRegion(m_pRegion, nCapacity, m_nPlaced, start)) {
        if (m_pRegion != nullptr && m_pRegion->m_nBlocks == 0)
            UnmapRegion(m_pRegion);
        m_pRegion = MapRegion(wanted);
        if (m_pRegion == nullptr || !PlaceInRegion(m_pRegion, nCapacity, m_nPlaced, start))
            return nullptr;
    }
    m_pRegion->m_nUsed = start + nCapacity;
    ++m_pRegion->m_nBlocks;
    ++m_nPlaced;
    m_nExpected = m_nExpected > nCapacity ? m_nExpected - nCapacity : 0;
    region = m_pRegion;
    return m_pRegion->m_pBase + start;
#else
    (void)nCapacity;
    return nullptr;
#endif
}

void TBlockList::FreeMemory(TBlockNode* node) {
    TBlockRegion* region = node->m_pRegion;
    if (region == nullptr) {
        std::free(node->m_pBlock);
        return;
    }
#if defined(__linux__)
    if (--region->m_nBlocks > 0)
        return;
    if (region != m_pRegion) {
        UnmapRegion(region);
        return;
    }
    // The current region, empty: its pages, already faulted in, serve the next blocks from its
    // start.
    region->m_nUsed = 64;
#endif
}

void TBlockList::FreeSpares() {
    while (m_pSpare != nullptr) {
        TBlockNode* next = m_pSpare->m_pNext;
        FreeMemory(m_pSpare);
        std::free(m_pSpare);
        m_pSpare = next;
    }
}

void TBlockList::Destroy() {
    FreeSpares();
    TBlockNode* node = m_pHead;
    while (node != nullptr) {
        TBlockNode* next = node->m_pNext;
        FreeMemory(node);
        std::free(node);
        node = next;
    }
    m_pHead = nullptr;
    m_pTail = nullptr;
#if defined(__linux__)
    if (m_pRegion != nullptr)
        UnmapRegion(m_pRegion);
#endif
    m_pRegion = nullptr;
    m_nExpected = 0;
    m_nPlaced = 0;
}

void* BlockAlloc(int32_t nSize) {
    return g_kvUser.pBlockList != nullptr ? g_kvUser.pBlockList->Allocate(nSize) : nullptr;
}

void BlockFree(void* pBlock) {
    if (g_kvUser.pBlockList != nullptr && pBlock != nullptr)
        g_kvUser.pBlockList->Release(pBlock);
}
