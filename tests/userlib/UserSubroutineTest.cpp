#if !defined(_WIN32)
#include "platform/win32/Win32Hooks.h"
#endif
#include "userlib/KvUser.h"
#include "userlib/KvUserEntry.h"
#include "userlib/KvUserState.h"
#include "userlib/SplineNumerics.h"
#include "userlib/TBlockList.h"
#include "userlib/TSplineRecord.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kUntouched = -12345.5;
constexpr int32_t kFit = 1;
constexpr int32_t kEvaluate = 0;

int BlockCount() {
    int count = 0;
    for (TBlockNode* node = g_kvUser.pBlockList->m_pHead; node != nullptr; node = node->m_pNext)
        ++count;
    return count;
}

// Each test runs between a load and an unload of the library, with no engine to bind.
class User : public ::testing::Test {
protected:
    void SetUp() override {
        ProcessAttach("NOSUCHENGINE.DLL");
        ResetSplineNumericsState();
    }
    void TearDown() override { ProcessDetach(); }

    // A table of (x, x^3 - 2x) at the given sites.
    static std::vector<double> Table(std::vector<double> sites) {
        std::vector<double> table;
        for (double x : sites)
            table.insert(table.end(), {x, x * x * x - 2 * x});
        return table;
    }
    static int32_t Call(int32_t function, double x, std::vector<double>& table, int32_t deriv,
                        int32_t mode, double* result) {
        return USER(function, x, table.data(), static_cast<int32_t>(table.size()), deriv, mode,
                    result);
    }
    std::vector<double> m_good = Table({0, 1, 2, 3, 4, 5});
};

TEST_F(User, FitsThenEvaluatesWithAnyNegativeFunctionNumber) {
    double result = kUntouched;
    ASSERT_EQ(Call(-1, 2.5, m_good, 0, kFit, &result), 1);
    EXPECT_NEAR(result, 2.5 * 2.5 * 2.5 - 5.0, 1e-12);

    // An evaluation reads only the value count of the table, which must still give two pairs.
    std::vector<double> ignored = {9, 9, 9, 9};
    for (int32_t function : {-1, -7, INT_MIN}) {
        result = kUntouched;
        ASSERT_EQ(Call(function, 1.5, ignored, 1, kEvaluate, &result), 1);
        EXPECT_NEAR(result, 3 * 1.5 * 1.5 - 2, 1e-12);
    }
    // Order 4 and above: 0.0, and still a result.
    result = kUntouched;
    EXPECT_EQ(Call(-1, 1.5, ignored, 4, kEvaluate, &result), 1);
    EXPECT_EQ(result, 0.0);
}

// Calls that give no result leave the result variable and the active spline as they were.
struct Refusal {
    const char* name;
    int32_t function;
    int32_t values; // how many doubles of the good table to pass
    int32_t deriv;
    int32_t mode;
    bool splineSurvives;
};
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class UserRefuses : public User, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UserRefuses, WritesNothing) {
    const Refusal& c = GetParam();
    double result = kUntouched;
    ASSERT_EQ(Call(-1, 0.5, m_good, 0, kFit, &result), 1);

    result = kUntouched;
    EXPECT_EQ(USER(c.function, 0.5, m_good.data(), c.values, c.deriv, c.mode, &result), 0);
    EXPECT_EQ(result, kUntouched);

    EXPECT_EQ(Call(-1, 0.5, m_good, 0, kEvaluate, &result) == 1, c.splineSurvives);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserRefuses,
                         ::testing::Values(Refusal{"FunctionZero", 0, 12, 0, kFit, true},
                                           Refusal{"FunctionFive", 5, 12, 0, kEvaluate, true},
                                           Refusal{"OnePairEvaluating", -1, 3, 0, kEvaluate, true},
                                           Refusal{"OnePairFitting", -1, 3, 0, kFit, true},
                                           Refusal{"NoValues", -1, 0, 0, kEvaluate, true},
                                           Refusal{"NegativeCount", -1, -8, 0, kFit, true},
                                           Refusal{"NegativeDerivative", -1, 12, -1, kEvaluate,
                                                   true},
                                           Refusal{"ThreePairFit", -1, 6, 0, kFit, false},
                                           Refusal{"SevenValuesFit", -1, 7, 0, kFit, false}));

TEST_F(User, EvaluationBeforeAnyFitGivesNothing) {
    double result = kUntouched;
    EXPECT_EQ(Call(-1, 1.0, m_good, 0, kEvaluate, &result), 0);
    EXPECT_EQ(result, kUntouched);
}

TEST_F(User, AnOddLastValueIsIgnored) {
    std::vector<double> nine = Table({0, 1, 2, 3});
    nine.push_back(1e300);
    double result = kUntouched;
    ASSERT_EQ(Call(-1, 3.0, nine, 0, kFit, &result), 1);
    EXPECT_NEAR(result, 27.0 - 6.0, 1e-12);
    EXPECT_EQ(g_kvUser.pActiveSpline->m_nPoints, 4);
    EXPECT_EQ(g_kvUser.pActiveSpline->m_nPieces, 1);
}

TEST_F(User, NullPointersGiveNothingAndChangeNothing) {
    double result = kUntouched;
    ASSERT_EQ(Call(-1, 1.0, m_good, 0, kFit, &result), 1);
    TSplineRecord* active = g_kvUser.pActiveSpline;
    EXPECT_EQ(USER(-1, 1.0, m_good.data(), 12, 0, kFit, nullptr), 0);
    EXPECT_EQ(USER(-1, 1.0, nullptr, 12, 0, kFit, &result), 0);
    EXPECT_EQ(g_kvUser.pActiveSpline, active);
    // An evaluation does not read the table, so it needs none.
    EXPECT_EQ(USER(-1, 1.0, nullptr, 12, 0, kEvaluate, &result), 1);
}

struct BadSites {
    const char* name;
    std::vector<double> sites;
};
void PrintTo(const BadSites& c, std::ostream* os) {
    *os << c.name;
}

class UserRefusesSites : public User, public ::testing::WithParamInterface<BadSites> {};

TEST_P(UserRefusesSites, AndDropsTheEarlierSpline) {
    double result = kUntouched;
    ASSERT_EQ(Call(-1, 0.5, m_good, 0, kFit, &result), 1);
    std::vector<double> table = Table(GetParam().sites);
    result = kUntouched;
    EXPECT_EQ(Call(-1, 0.5, table, 0, kFit, &result), 0);
    EXPECT_EQ(result, kUntouched);
    EXPECT_EQ(g_kvUser.pActiveSpline, nullptr);
    EXPECT_EQ(Call(-1, 0.5, table, 0, kEvaluate, &result), 0);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, UserRefusesSites,
                         ::testing::Values(BadSites{"Decreasing", {5, 4, 3, 2, 1}},
                                           BadSites{"RepeatedInterior", {0, 1, 1, 2, 3}},
                                           BadSites{"RepeatedAtTheEnd", {0, 1, 2, 3, 3}},
                                           BadSites{"FourEqualLeading", {1, 1, 1, 1, 2, 3}},
                                           BadSites{"AllEqual", {2, 2, 2, 2, 2}},
                                           BadSites{"NaN", {0, 1, kNaN, 3, 4}},
                                           BadSites{"Infinite", {0, 1, 2, 3, kInf}}));

TEST_F(User, ASuccessfulFitThenAFailedOneLeavesNoSpline) {
    double result = kUntouched;
    ASSERT_EQ(Call(-1, 0.5, m_good, 0, kFit, &result), 1);
    std::vector<double> three = Table({0, 1, 2});
    EXPECT_EQ(Call(-1, 0.5, three, 0, kFit, &result), 0);
    EXPECT_EQ(g_kvUser.pCurrentRecord, nullptr);
    EXPECT_EQ(Call(-1, 0.5, three, 0, kEvaluate, &result), 0);
}

// The record's nine blocks, and the index of its breakpoints that the evaluation searches.
TEST_F(User, RepeatedFitsHoldOneRecordOfTenBlocks) {
    double result = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        std::vector<double> table = Table({0, 1, 2, 3, 4, 5, 6.0 + cycle % 5});
        ASSERT_EQ(Call(-3, 1.0, table, 0, kFit, &result), 1);
        ASSERT_EQ(BlockCount(), 10);
    }
    std::vector<double> three = Table({0, 1, 2});
    Call(-3, 1.0, three, 0, kFit, &result);
    EXPECT_EQ(BlockCount(), 0);
}

TEST_F(User, UnloadReleasesAnIncompleteRecord) {
    // More points than 32-bit block sizes can hold: the record becomes current but stays
    // incomplete, and never active.
    EXPECT_EQ(AllocSplineRecord(1 << 28, kSplineOrder), 0);
    ASSERT_NE(g_kvUser.pCurrentRecord, nullptr);
    EXPECT_NE(g_kvUser.pCurrentRecord->m_pData, nullptr);
    EXPECT_EQ(g_kvUser.pCurrentRecord->m_pData->m_pdAbscissae, nullptr);
    EXPECT_EQ(g_kvUser.pActiveSpline, nullptr);
    EXPECT_EQ(BlockCount(), 2);
    ProcessDetach();
    EXPECT_EQ(g_kvUser.pBlockList, nullptr);
    EXPECT_EQ(g_kvUser.pCurrentRecord, nullptr);
    ProcessAttach("NOSUCHENGINE.DLL");
}

TEST_F(User, BlockSizesThatDoNotFitThirtyTwoBitsAreRefused) {
    const int64_t largest = INT32_MAX / 8;
    double* block = BlockAllocDoubles(largest + 1);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(BlockAllocDoubles(-1), nullptr);
    EXPECT_EQ(BlockCount(), 0);
}

TEST(BlockList, ReleasesInAnyOrderAndIgnoresUnknownAddresses) {
    TBlockList list;
    void* a = list.Allocate(16);
    void* b = list.Allocate(32);
    void* c = list.Allocate(0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(list.Find(b)->m_nSize, 32);
    int stranger = 0;
    list.Release(&stranger);
    list.Release(nullptr);
    list.Release(b);
    EXPECT_EQ(list.Find(b), nullptr);
    EXPECT_EQ(list.m_pHead->m_pNext->m_pBlock, c);
    EXPECT_EQ(list.m_pTail->m_pPrev->m_pBlock, a);
    list.Release(a);
    EXPECT_EQ(list.m_pHead->m_pBlock, c);
    EXPECT_EQ(list.m_pHead, list.m_pTail);
    list.Release(c);
    EXPECT_EQ(list.m_pHead, nullptr);
    EXPECT_EQ(list.m_pTail, nullptr);
    // Whatever is left at destruction is released (ASan reports a leak otherwise).
    list.Allocate(64);
    list.Allocate(8);
}

// A refit asks for the sizes the fit before it released: their memory is used again instead
// of being given back to the system and faulted in anew, and memory of other sizes is not held.
TEST(BlockList, KeepsReleasedMemoryForARequestOfTheSameSizeOnly) {
    TBlockList list;
    void* first = list.Allocate(4096);
    void* second = list.Allocate(512);
    list.Release(first);
    list.Release(second);
    EXPECT_EQ(list.m_pHead, nullptr);
    EXPECT_EQ(list.KeptCount(), 2);
    EXPECT_EQ(list.Find(first), nullptr);
    // The same sizes again, in any order: the same memory, tracked again.
    void* again = list.Allocate(512);
    EXPECT_EQ(again, second);
    EXPECT_EQ(list.Allocate(4096), first);
    EXPECT_EQ(list.KeptCount(), 0);
    ASSERT_NE(list.Find(again), nullptr);
    // Another size: what is kept goes back to the heap.
    list.Release(again);
    EXPECT_EQ(list.KeptCount(), 1);
    void* other = list.Allocate(100);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(list.KeptCount(), 0);
    list.Destroy();
    EXPECT_EQ(list.m_pHead, nullptr);
    EXPECT_EQ(list.KeptCount(), 0);
}

// Two tables a pair apart, as an engine switching between two tabulated functions refits them:
// each large block is served by the memory the other released, whichever is the larger.
TEST(BlockList, LargeBlocksOfNearlyTheSameSizeShareTheirMemory) {
    TBlockList list;
    const int32_t band = 56 * 1000000; // the band of a table of 10^6 pairs
    void* first = list.Allocate(band);
    ASSERT_NE(first, nullptr);
    list.Release(first);
    void* larger = list.Allocate(band + 56);
    EXPECT_EQ(larger, first);
    list.Release(larger);
    EXPECT_EQ(list.Allocate(band - 56), first);
    // A quarter smaller is another fit: its memory is not held for it.
    list.Release(first);
    void* smaller = list.Allocate(band / 4 * 3);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(list.KeptCount(), 0);
}

TEST_F(User, RepeatedFitsKeepAtMostOneRecordsMemory) {
    double table[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16, 5, 25};
    double result = 0;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(USER(-1, 1.5, table, 12, 0, 1, &result), 1);
    // The ten blocks of the live record, and the memory of the fit's scratch block.
    EXPECT_LE(g_kvUser.pBlockList->KeptCount(), 1);
    // A table of another length: the memory kept for the old one is given back.
    double longer[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16, 5, 25, 6, 36};
    ASSERT_EQ(USER(-1, 1.5, longer, 14, 0, 1, &result), 1);
    EXPECT_LE(g_kvUser.pBlockList->KeptCount(), 1);
    EXPECT_NEAR(result, 2.25, 1e-12);
}

TEST(BlockList, WithoutAListEveryRequestFails) {
    ASSERT_EQ(g_kvUser.pBlockList, nullptr);
    EXPECT_EQ(BlockAlloc(8), nullptr);
    BlockFree(nullptr);
    std::vector<double> table = {0, 0, 1, 1, 2, 2, 3, 3};
    double result = kUntouched;
    EXPECT_EQ(USER(-1, 0.0, table.data(), 8, 0, kFit, &result), 0);
    EXPECT_EQ(g_kvUser.pCurrentRecord, nullptr);
}

// --- The engine binding ---

struct VersionCase {
    const char* name;
    DWORD version;
    const char* library;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineName : public ::testing::TestWithParam<VersionCase> {};

TEST_P(EngineName, FollowsThePlatform) {
    EXPECT_STREQ(EngineLibraryName(GetParam().version), GetParam().library);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineName,
                         ::testing::Values(VersionCase{"NT4", 0x05650004u, "KVSOLV32.DLL"},
                                           VersionCase{"NT61", 0x1DB10106u, "KVSOLV32.DLL"},
                                           VersionCase{"Windows95", 0xC3B60004u, "KVSOLV32.DLL"},
                                           VersionCase{"Win32s", 0x80000A03u, "KVES32US.DLL"},
                                           VersionCase{"Win32sOnDos2", 0x80000002u,
                                                       "KVES32US.DLL"}));

// The beep count is the Windows API stand-in's, and KVTESTLOG is built for it.
#if !defined(_WIN32)
TEST(ForwardLogMessage, WithoutAnEngineBeepsAndReturnsZero) {
    ProcessAttach("NOSUCHENGINE.DLL");
    EXPECT_EQ(g_kvUser.hEngineLibrary, nullptr);
    long before = KvBeepCount();
    EXPECT_EQ(ForwardLogMessage(1, 2), 0);
    EXPECT_EQ(KvBeepCount(), before + 1);
    ProcessDetach();
}

TEST(ForwardLogMessage, WithoutTheEntryBeepsAndReturnsZero) {
    // The userlib test program itself has no LOGMESSAGE; KVUSER.so neither.
    ProcessAttach("KVUSER.DLL");
    ASSERT_NE(g_kvUser.hEngineLibrary, nullptr);
    long before = KvBeepCount();
    EXPECT_EQ(ForwardLogMessage(1, 2), 0);
    EXPECT_EQ(KvBeepCount(), before + 1);
    ProcessDetach();
}

TEST(ForwardLogMessage, PassesBothValuesThroughAndReturnsTheResult) {
    ProcessAttach("KVTESTLOG.DLL");
    ASSERT_NE(g_kvUser.hEngineLibrary, nullptr);
    long before = KvBeepCount();
    EXPECT_EQ(ForwardLogMessage(7, -3), 6997);
    EXPECT_EQ(ForwardLogMessage(-3, 7), -2993);
    EXPECT_EQ(KvBeepCount(), before);
    ProcessDetach();
    EXPECT_EQ(g_kvUser.hEngineLibrary, nullptr);
}
#endif

} // namespace
