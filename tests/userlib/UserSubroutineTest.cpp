#if !defined(_WIN32)
#include "platform/win32/Win32Hooks.h"
#endif
#include "userlib/KvUser.h"
#include "userlib/KvUserEntry.h"
#include "userlib/KvUserState.h"
#include "userlib/SplineNumerics.h"
#include "userlib/TBlockList.h"
#include "userlib/TSplineRecord.h"

#include "tests/userlib/PpReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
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
                                           BadSites{"Infinite", {0, 1, 2, 3, kInf}},
                                           // The knots' differences would overflow.
                                           BadSites{"WiderThanTheLargestDouble",
                                                    {-1e308, -9e307, 9e307, 9.5e307, 1e308}}));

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

#if defined(__linux__)
// A fit's large arrays come from one mapping, each on a cache line and each at its own place
// in a 4 KiB page, whatever the heap held before: arrays the fit walks in step must not share
// their low address bits, and a refit of another size places its arrays so again.
TEST_F(User, LargeArraysOfAFitLieApartWithinTheirPages) {
    for (int32_t n : {10000, 20011}) {
        std::vector<double> sites;
        for (int32_t i = 0; i < n; ++i)
            sites.push_back(0.5 * i + 0.1 * (i % 3));
        std::vector<double> table = Table(sites);
        double result = 0;
        ASSERT_EQ(Call(-1, 1.0, table, 0, kFit, &result), 1);
        const TSplineRecord* record = g_kvUser.pCurrentRecord;
        const double* arrays[] = {record->m_pData->m_pdAbscissae,
                                  record->m_pData->m_pdOrdinates,
                                  record->m_pdKnots,
                                  record->m_pdBand,
                                  record->m_pdBreaks,
                                  record->m_pdPieces,
                                  record->m_pdCoefficients};
        for (const double* a : arrays) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
            for (const double* b : arrays) {
                if (a == b)
                    continue;
                const uintptr_t apart =
                    (reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(b)) % 4096;
                EXPECT_GE(std::min(apart, 4096 - apart), 512u) << "n " << n;
            }
        }
    }
}
// A fit of a small table after one of a large table keeps none of the large one's memory.
TEST_F(User, ASmallRefitGivesBackALargeFitsMemory) {
    auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0, residentPages = 0;
        statm >> pages >> residentPages;
        return residentPages * 4096L;
    };
    auto fit = [](int32_t n) {
        std::vector<double> sites;
        for (int32_t i = 0; i < n; ++i)
            sites.push_back(0.5 * i);
        std::vector<double> table = Table(sites);
        double result = 0;
        return Call(-1, 1.0, table, 0, kFit, &result);
    };
    // The large fit writes about 51 MB; the small one must give them back.
    ASSERT_EQ(fit(400000), 1);
    const long large = resident();
    ASSERT_EQ(fit(5000), 1);
    EXPECT_GT(large - resident(), 40L << 20);
}
#endif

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

// The pp form's nested loops over the active spline, in the piece that holds x (the first below
// the first breakpoint, the last at and above the last).
double NestedLoopsAt(const TSplineRecord& spline, double x, int32_t deriv) {
    int32_t i = 1;
    while (i < spline.m_nPieces && spline.m_pdBreaks[i] <= x)
        ++i;
    return NestedLoops(spline.m_pdPieces, i, x - spline.m_pdBreaks[i - 1], deriv);
}

struct SweptTable {
    const char* name;
    std::vector<double> sites;
    double (*f)(double);
};
void PrintTo(const SweptTable& c, std::ostream* os) {
    *os << c.name;
}

class UserSweeps : public ::testing::TestWithParam<SweptTable> {
protected:
    void SetUp() override {
        ProcessAttach("NOSUCHENGINE.DLL");
        ResetSplineNumericsState();
    }
    void TearDown() override { ProcessDetach(); }
};

// Whichever way an evaluation reaches its piece (the one of the call before, the next one, or
// the search), its answer is the nested loops' to the bit, for every order.
TEST_P(UserSweeps, GiveTheNestedLoopsResultBitForBit) {
    const SweptTable& c = GetParam();
    std::vector<double> table;
    for (double x : c.sites)
        table.insert(table.end(), {x, c.f(x)});
    double result = 0.0;
    ASSERT_EQ(USER(-1, c.sites[0], table.data(), static_cast<int32_t>(table.size()), 0, 1, &result),
              1);
    const TSplineRecord& spline = *g_kvUser.pActiveSpline;

    const double first = c.sites.front(), last = c.sites.back();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> xs = {-0.0,
                              0.0,
                              kInf,
                              -kInf,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min()};
    // A march through the table, four steps a site, from before the first to past the last.
    const double quarters = 4.0 * static_cast<double>(c.sites.size());
    const double step = last / quarters - first / quarters;
    for (double x = first - 3 * step; x <= last + 3 * step; x += step)
        xs.push_back(x);
    // Every breakpoint exactly, and the doubles beside it.
    for (int32_t i = 0; i <= spline.m_nPieces; ++i) {
        const double b = spline.m_pdBreaks[i];
        xs.insert(xs.end(), {b, std::nextafter(b, -kInf), std::nextafter(b, kInf)});
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<double> where(first - 1.0, last + 1.0);
    for (int i = 0; i < 300; ++i)
        xs.push_back(where(random));

    for (double x : xs) {
        for (int32_t deriv = -1; deriv <= 4; ++deriv) {
            double got = kUntouched;
            const int32_t served = USER(-1, x, table.data(), 4, deriv, 0, &got);
            if (deriv < 0) {
                ASSERT_EQ(served, 0);
                ASSERT_EQ(got, kUntouched);
                continue;
            }
            ASSERT_EQ(served, 1);
            ASSERT_TRUE(SameBits(got, NestedLoopsAt(spline, x, deriv)))
                << x << " derivative " << deriv << ": " << got << " against "
                << NestedLoopsAt(spline, x, deriv);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, UserSweeps,
    ::testing::Values(SweptTable{"Uneven",
                                 [] {
                                     std::vector<double> sites;
                                     std::mt19937 random(3);
                                     std::uniform_real_distribution<double> gap(0.5, 1.5);
                                     for (double x = -40.0; sites.size() < 200; x += gap(random))
                                         sites.push_back(x);
                                     return sites;
                                 }(),
                                 [](double x) { return std::sin(0.1 * x) + 0.01 * x; }},
                      // A site at -0.0, which an x of +0.0 must find as its breakpoint.
                      SweptTable{"ThroughNegativeZero",
                                 {-3, -2, -1, -0.0, 1, 2, 3},
                                 [](double x) { return x * x * x - x; }},
                      // Third derivatives of zero: the first term of every piece is a zero.
                      SweptTable{
                          "Quadratic", {-2, -1, 0, 1, 2, 3, 4, 5}, [](double x) { return x * x; }},
                      SweptTable{"Line", {1, 2, 3, 4, 5}, [](double x) { return -x; }}));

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
