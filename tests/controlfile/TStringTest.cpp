#include "controlfile/TString.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <sstream>
#include <string>

namespace {

// Restores the class-wide state that tests change.
class TStringTest : public ::testing::Test {
protected:
    void TearDown() override {
        TString::SetNumberFormat("%0.4f");
        TString::SetCaseSensitive(1);
    }
};

std::string S(const TString& s) {
    return std::string(s.CStr(), static_cast<size_t>(s.Length()));
}

TEST_F(TStringTest, DefaultStringHasNoBlockAndReadsEmpty) {
    TString s;
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    ASSERT_NE(s.CStr(), nullptr);
    ASSERT_NE(s.Text(), nullptr);
    ASSERT_NE(s.Data(), nullptr);
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_EQ(s.First(), '\0');
    EXPECT_EQ(TString("").Capacity(), 17);
}

struct CapacityCase {
    int length;
    int capacity;
};
void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.length;
}
class CapacityRule : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityRule, AssignGivesRuleCapacity) {
    TString s(std::string(static_cast<size_t>(GetParam().length), 'x').c_str());
    EXPECT_EQ(s.Capacity(), GetParam().capacity);
    EXPECT_EQ(s.Length(), GetParam().length);
    EXPECT_EQ(s.CStr()[s.Length()], '\0');
}
INSTANTIATE_TEST_SUITE_P(Lengths, CapacityRule,
                         ::testing::Values(CapacityCase{0, 17}, CapacityCase{5, 17},
                                           CapacityCase{16, 17}, CapacityCase{17, 25},
                                           CapacityCase{24, 25}, CapacityCase{25, 33},
                                           CapacityCase{30, 33}, CapacityCase{1000, 1001}));

TEST_F(TStringTest, AppendingGrowsOnlyWhenTheTextNoLongerFits) {
    TString s("");
    const char* block = s.CStr();
    for (int i = 0; i < 16; ++i)
        s.Append('a');
    EXPECT_EQ(s.Capacity(), 17);
    EXPECT_EQ(s.CStr(), block);
    s.Append('a');
    EXPECT_EQ(s.Capacity(), 25);
    block = s.CStr();
    for (int i = 17; i < 24; ++i)
        s.Append('a');
    EXPECT_EQ(s.CStr(), block);
    s.Append('a');
    EXPECT_EQ(s.Capacity(), 33);
    EXPECT_EQ(s.Length(), 25);
}

TEST_F(TStringTest, ShorterAssignmentKeepsTheBlockAndSelfAssignmentKeepsTheText) {
    TString s("a text of thirty characters...");
    s = "short";
    EXPECT_EQ(s.Capacity(), 33);
    EXPECT_STREQ(s.CStr(), "short");
    const TString& same = s;
    s = same;
    EXPECT_STREQ(s.CStr(), "short");
    s.Assign(s.CStr() + 2);
    EXPECT_STREQ(s.CStr(), "ort");
    s.Append(s);
    EXPECT_STREQ(s.CStr(), "ortort");
    TString big("0123456789abcdef");
    big.Append(big); // outgrows its block while reading from it
    EXPECT_STREQ(big.CStr(), "0123456789abcdef0123456789abcdef");
}

TEST_F(TStringTest, RangeRule) {
    TString s("keep");
    s.Assign("abc", 3, 2);
    EXPECT_STREQ(s.CStr(), "");
    s = "keep";
    s.Assign("abc", 4, 1);
    EXPECT_STREQ(s.CStr(), "keep");
    s.Assign("abcdef", 2, 100);
    EXPECT_STREQ(s.CStr(), "cdef");
    TString beyond("abc", 5, 1);
    EXPECT_EQ(beyond.Capacity(), 0);
    EXPECT_STREQ(TString("abc").Mid(5, 1).CStr(), "");
}

struct CutCase {
    const char* name;
    TString& (*cut)(TString&);
    const char* expected;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}
class Cutting : public ::testing::TestWithParam<CutCase> {};
TEST_P(Cutting, OnAbcdef) {
    TString s("abcdef");
    GetParam().cut(s);
    EXPECT_STREQ(s.CStr(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cuts, Cutting,
    ::testing::Values(
        CutCase{"KeepRight0", [](TString& s) -> TString& { return s.KeepRight(0); }, ""},
        CutCase{"KeepRightMinus1", [](TString& s) -> TString& { return s.KeepRight(-1); },
                "abcdef"},
        CutCase{"KeepRight2", [](TString& s) -> TString& { return s.KeepRight(2); }, "ef"},
        CutCase{"KeepLeft10", [](TString& s) -> TString& { return s.KeepLeft(10); }, "abcdef"},
        CutCase{"KeepLeft2", [](TString& s) -> TString& { return s.KeepLeft(2); }, "ab"},
        CutCase{"KeepMid", [](TString& s) -> TString& { return s.KeepMid(1, 3); }, "bcd"},
        CutCase{"Upper", [](TString& s) -> TString& { return s.Upper(); }, "ABCDEF"},
        CutCase{"Remove2_0", [](TString& s) -> TString& { return s.Remove(2, 0); }, "ab"},
        CutCase{"Remove10_1", [](TString& s) -> TString& { return s.Remove(10, 1); }, "abcdef"},
        CutCase{"Remove1_2", [](TString& s) -> TString& { return s.Remove(1, 2); }, "adef"},
        CutCase{"Replace2_0", [](TString& s) -> TString& { return s.Replace(2, 0, TString("X")); },
                "abX"},
        CutCase{"Insert6", [](TString& s) -> TString& { return s.Insert(6, TString("X")); },
                "abcdefX"},
        CutCase{"Insert7", [](TString& s) -> TString& { return s.Insert(7, TString("X")); },
                "abcdef"},
        CutCase{"InsertSelf", [](TString& s) -> TString& { return s.Insert(3, s); },
                "abcabcdefdef"},
        CutCase{"InsertGrows",
                [](TString& s) -> TString& { return s.Insert(1, TString("0123456789AB")); },
                "a0123456789ABbcdef"}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST_F(TStringTest, FreeCuts) {
    EXPECT_STREQ(Left("abcdef", 2).CStr(), "ab");
    EXPECT_STREQ(Right("abcdef", 2).CStr(), "ef");
    EXPECT_STREQ(Mid("abcdef", 2, 2).CStr(), "cd");
    EXPECT_STREQ(Mid("abc", 4, 2).CStr(), "");
    EXPECT_STREQ(Upper(TString("aB1")).CStr(), "AB1");
    EXPECT_STREQ(Lower(TString("aB1")).CStr(), "ab1");
}

TEST_F(TStringTest, NumbersToText) {
    TString s;
    s = 2.5;
    EXPECT_STREQ(s.CStr(), "2.5000");
    TString one(1.0, "%0.2f");
    EXPECT_STREQ(one.CStr(), "1.00");
    TString other;
    other = 2.5;
    EXPECT_STREQ(other.CStr(), "2.50");
    other += 1.0f;
    EXPECT_STREQ(other.CStr(), "2.501.00");
    TString keeps(3.0, "");
    EXPECT_STREQ(keeps.CStr(), "3.00");
    EXPECT_STREQ(TString::NumberFormat().CStr(), "%0.2f");

    s = -5;
    EXPECT_STREQ(s.CStr(), "-5");
    s = 4294967295UL;
    EXPECT_STREQ(s.CStr(), "4294967295");
    s = std::numeric_limits<long>::min();
    EXPECT_EQ(std::string(s.CStr()), std::to_string(std::numeric_limits<long>::min()));
    s = 7u;
    s += -3;
    s += 12u;
    EXPECT_STREQ(s.CStr(), "7-312");
    s = 'z';
    EXPECT_STREQ(s.CStr(), "z");
}

TEST_F(TStringTest, HugeValuesAndUnusableFormatsStayInBounds) {
    TString s(1e300, "%0.4f");
    EXPECT_EQ(s.Length(), 306);
    EXPECT_EQ(std::string(s.CStr()).substr(0, 3), "100");
    EXPECT_EQ(std::string(s.CStr()).substr(301), ".0000");
    TString wide(1.0, "%400.1f");
    EXPECT_EQ(wide.Length(), 400);
    // A format that would not take a double (or would write through %n) is never adopted.
    TString::SetNumberFormat("%s");
    EXPECT_STREQ(TString::NumberFormat().CStr(), "%400.1f");
    TString n(2.0, "%n%f");
    EXPECT_STREQ(TString::NumberFormat().CStr(), "%400.1f");
    TString::SetNumberFormat("x=%.1e%%");
    TString e(1500.0, "");
    EXPECT_STREQ(e.CStr(), "x=1.5e+03%");
}

TEST_F(TStringTest, CaseInsensitiveModeKeepsAFormatDifferingOnlyInCase) {
    TString::SetNumberFormat("%0.3e");
    TString::SetCaseSensitive(0);
    TString s(1234.0, "%0.3E");
    EXPECT_STREQ(s.CStr(), "1.234e+03");
    TString::SetCaseSensitive(1);
    TString t(1234.0, "%0.3E");
    EXPECT_STREQ(t.CStr(), "1.234E+03");
}

TEST_F(TStringTest, TextToNumbers) {
    int i = -1;
    EXPECT_EQ(TString(" 12abc").Get(i), 12);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(TString("abc").Get(i), 0);
    double d = 0;
    EXPECT_DOUBLE_EQ(TString(" -1.5e2x").Get(d), -150.0);
    long l = 0;
    // A long of 64 bits reads it whole; one of 32 bits (Windows) saturates.
    EXPECT_EQ(TString("99999999999").Get(l), sizeof(long) == 8 ? static_cast<long>(99999999999LL)
                                                               : std::numeric_limits<long>::max());
    float f = 0;
    EXPECT_FLOAT_EQ(TString("0.25").Get(f), 0.25f);
    unsigned int u = 0;
    EXPECT_EQ(TString("42").Get(u), 42u);
}

TEST_F(TStringTest, SearchMemory) {
    TString s("a,b,c");
    EXPECT_EQ(s.Find(","), 1);
    EXPECT_EQ(s.FindNext(), 3);
    EXPECT_EQ(s.FindNext(), -1);
    EXPECT_EQ(TString::LastSearched(), nullptr);
    EXPECT_EQ(s.FindNext(), -1);

    EXPECT_EQ(s.Find(","), 1);
    EXPECT_EQ(s.FindNext(), 3);
    EXPECT_EQ(s.FindPrev(), 1);
    EXPECT_EQ(s.FindPrev(), -1);

    TString a("aaa");
    EXPECT_EQ(a.Find("aa"), 0);
    EXPECT_EQ(a.FindNext(), 1);

    TString other("x,y");
    EXPECT_EQ(other.FindNext(), -1);
    EXPECT_EQ(TString::LastSearched(), &a);
    EXPECT_EQ(TString::LastPosition(), 1);
    EXPECT_STREQ(TString::LastPattern().CStr(), "aa");

    EXPECT_EQ(other.Find("z"), -1);
    EXPECT_EQ(TString::LastSearched(), nullptr);
    EXPECT_STREQ(TString::LastPattern().CStr(), "");
}

TEST_F(TStringTest, FindLastNeverExaminesPositionZero) {
    EXPECT_EQ(TString(",ab").FindLast(","), -1);
    EXPECT_EQ(TString("a,b,").FindLast(","), 3);
    EXPECT_EQ(TString("END=5").FindLast("="), 3);
    EXPECT_EQ(TString("ab").FindLast("ab"), -1);
    EXPECT_EQ(TString::LastPosition(), -1);
}

TEST_F(TStringTest, FindPrevOnAShortenedStringStaysInside) {
    TString s("abcdefghijklmnopqrstuvwxyz");
    ASSERT_EQ(s.Find("z"), 25);
    s = "zz";
    s.Compact();
    EXPECT_EQ(s.FindPrev(), 1);
}

// A derived type that replaces forwarding targets: the forwarders must reach it.
class TCountingString : public TString {
public:
    using TString::Append;
    using TString::Assign;
    using TString::AssignNumber;
    using TString::operator=;
    void Assign(const char* src) override {
        ++m_nAssigns;
        TString::Assign(src);
    }
    void Append(const TString& s) override {
        ++m_nAppends;
        TString::Append(s);
    }
    void AssignNumber(long v) override {
        ++m_nNumbers;
        TString::AssignNumber(v);
    }
    int CapacityFor(int need) override {
        ++m_nCapacities;
        return TString::CapacityFor(need);
    }
    int m_nAssigns = 0;
    int m_nAppends = 0;
    int m_nNumbers = 0;
    int m_nCapacities = 0;
};

TEST_F(TStringTest, ForwardersCallThroughTheVirtualTable) {
    TCountingString s;
    s = "abc";
    EXPECT_EQ(s.m_nAssigns, 1);
    s += TString("d");
    s += 2.5;
    EXPECT_EQ(s.m_nAppends, 2);
    s = 7;
    EXPECT_EQ(s.m_nNumbers, 1);
    EXPECT_GE(s.m_nCapacities, 1);
    EXPECT_STREQ(s.CStr(), "7");
}

TEST_F(TStringTest, StripAndJustify) {
    EXPECT_STREQ(TString("  a b  ").Strip(1, 0).CStr(), "a b");
    EXPECT_STREQ(TString("xxaxx").Strip(0, 'x').CStr(), "axx");
    EXPECT_STREQ(TString("xxaxx").Strip(2, 'x').CStr(), "xxa");
    EXPECT_STREQ(TString("xxaxx").Strip(7, 'x').CStr(), "xxaxx");
    // Every mode assigns: a string never assigned then has the capacity of an empty text.
    for (int mode : {-1, 0, 1, 2, 3}) {
        TString blank;
        blank.Strip(mode, 'x');
        EXPECT_EQ(blank.Capacity(), 17) << "mode " << mode;
        EXPECT_STREQ(blank.CStr(), "");
    }
    EXPECT_STREQ(TString(" \t\r\n ").Strip(1, 0).CStr(), "");
    EXPECT_STREQ(Strip("  a ", 2).CStr(), "  a");

    EXPECT_STREQ(Justify("abc", 0, 8, 0).CStr(), "abc     ");
    EXPECT_STREQ(Justify("abc", 1, 8, 0).CStr(), "  abc   ");
    EXPECT_STREQ(Justify("abc", 2, 8, 0).CStr(), "     abc");
    EXPECT_STREQ(Justify("abcdefgh", 0, 5, 1).CStr(), "abcde");
    EXPECT_STREQ(Justify("abcdefgh", 1, 5, 1).CStr(), "bcdef");
    EXPECT_STREQ(Justify("abcdefgh", 2, 5, 1).CStr(), "defgh");
    EXPECT_STREQ(Justify("abcdefgh", 1, 5, 0).CStr(), "abcdefgh");
    EXPECT_STREQ(Justify("  ab ", 0, 4, 2).CStr(), "ab  ");
    EXPECT_STREQ(Justify("abc", 1, 3, 1).CStr(), "abc");
    EXPECT_EQ(Justify("abc", 2, 8, 0).Length(), 8);
}

TEST_F(TStringTest, SplitAtSeparator) {
    TString* pieces = nullptr;
    ASSERT_EQ(Split(TString("a,,b"), &pieces, TString(",")), 3);
    EXPECT_STREQ(pieces[0].CStr(), "a");
    EXPECT_STREQ(pieces[1].CStr(), "");
    EXPECT_STREQ(pieces[2].CStr(), "b");
    delete[] pieces;

    ASSERT_EQ(Split(TString(",a"), &pieces, TString(",")), 2);
    EXPECT_STREQ(pieces[0].CStr(), "");
    EXPECT_STREQ(pieces[1].CStr(), "a");
    delete[] pieces;

    TString* untouched = reinterpret_cast<TString*>(0x1);
    EXPECT_EQ(Split(TString("abc"), &untouched, TString(",")), 0);
    EXPECT_EQ(untouched, reinterpret_cast<TString*>(0x1));

    // Overlapping occurrences all count, but only whole ones split.
    ASSERT_EQ(Split(TString("aaa"), &pieces, TString("aa")), 2);
    EXPECT_STREQ(pieces[0].CStr(), "");
    EXPECT_STREQ(pieces[1].CStr(), "a");
    EXPECT_STREQ(pieces[2].CStr(), "");
    delete[] pieces;
}

TEST_F(TStringTest, ReplaceAllNeverSearchesTheInsertedText) {
    TString text("aXa");
    EXPECT_EQ(ReplaceAll(TString("a"), TString("aa"), text, 0), 2);
    EXPECT_STREQ(text.CStr(), "aaXaa");
    TString once("aXa");
    EXPECT_EQ(ReplaceAll(TString("a"), TString("aa"), once, 1), 1);
    EXPECT_STREQ(once.CStr(), "aaXa");
    TString none("abc");
    EXPECT_EQ(ReplaceAll(TString("zz"), TString("y"), none, 0), 0);
    EXPECT_STREQ(none.CStr(), "abc");
}

TEST_F(TStringTest, RepetitionAndConcatenation) {
    EXPECT_STREQ((TString("ab") * 3).CStr(), "ababab");
    EXPECT_STREQ((3 * TString("ab")).CStr(), "ababab");
    EXPECT_STREQ((TString("ab") * 0).CStr(), "ab");
    TString s("ab");
    s *= 0;
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.CStr(), "");
    TString t("ab");
    t *= 3;
    EXPECT_STREQ(t.CStr(), "ababab");
    EXPECT_EQ(t.Length(), 6);
    TString grown("abcdefgh");
    grown *= 4;
    EXPECT_EQ(grown.Length(), 32);
    EXPECT_EQ(grown.Capacity(), 33);

    EXPECT_STREQ((TString("a") + "b").CStr(), "ab");
    EXPECT_STREQ(("a" + TString("b")).CStr(), "ab");
    EXPECT_STREQ((TString("a") + TString("b")).CStr(), "ab");
    TString chain;
    chain << "x" << 'y' << TString("z");
    EXPECT_STREQ(chain.CStr(), "xyz");
}

TEST_F(TStringTest, CapacityControl) {
    TString s("a text of twenty chars");
    s = "abc";
    EXPECT_EQ(s.Compact(), 3);
    EXPECT_EQ(s.Capacity(), 4);
    EXPECT_EQ(s.Compact(), 3);
    EXPECT_EQ(s.Reserve(2), 0);
    EXPECT_EQ(s.Capacity(), 4);
    EXPECT_EQ(s.Reserve(100), 100);
    EXPECT_EQ(s.Capacity(), 101);
    EXPECT_STREQ(s.CStr(), "abc");
    EXPECT_EQ(s.Reserve(-1), 0);

    char* out = nullptr;
    char* block = TString("abc").CopyOut(&out);
    EXPECT_EQ(block, out);
    EXPECT_EQ(std::memcmp(out, "abc", 4), 0);
    delete[] out;
}

TEST_F(TStringTest, Streams) {
    std::istringstream in("alpha beta");
    TString word;
    in >> word;
    EXPECT_STREQ(word.CStr(), "alpha");
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, " beta");

    std::istringstream longWord(std::string(300, 'w'));
    longWord >> word;
    EXPECT_EQ(word.Length(), 255);

    std::ostringstream out;
    out << TString("x") << TString();
    EXPECT_EQ(out.str(), "x");
}

// A string made during static initialization finds the class-wide state ready.
TString s_early(2.5, "");
TEST_F(TStringTest, StaticInitializerSeesInitialFormat) {
    EXPECT_STREQ(s_early.CStr(), "2.5000");
}

TEST_F(TStringTest, ZeroCountFillAndCharAccessors) {
    TString fill('-', 3);
    EXPECT_STREQ(fill.CStr(), "---");
    EXPECT_EQ(*fill.At(1), '-');
    EXPECT_EQ(*fill.PtrAt(10), '\0');
    EXPECT_EQ(S(TString('q', 0)), "");
}

} // namespace
