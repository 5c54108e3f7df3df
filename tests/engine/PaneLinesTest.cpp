// The message pane's reading of the log and the numbers of progress and summaries: which lines
// tell of a followed file, how they are shown, and the decimals a quantity is written with.
#include "engine/MessagePane.h"
#include "engine/Numbers.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kNames = {"/data/v1.acf", "/data/v1.csv", "v1.acf", "v1.csv"};

TEST(PaneLines, ALineTellsOfAFileOnlyWhereItNamesItAsAWordOfItsOwn) {
    const struct {
        const char* line;
        bool bNames;
    } cases[] = {
        {"2026-12-25 19:00:00 Interactive analysis of v1.acf started.", true},
        {"2026-12-25 19:00:00 Batch analysis of /data/v1.acf done: results in /data/v1.csv.", true},
        {"2026-12-25 19:00:00 Batch analysis of /data/v1.acf failed: stopped at time 2", true},
        {"2026-12-25 19:00:00 Results written to v1.csv.", true},
        // Another file whose name ends alike, or another folder's file of the same name.
        {"2026-12-25 19:00:00 Interactive analysis of v1.acf.bak started.", false},
        {"2026-12-25 19:00:00 Interactive analysis of xv1.acf started.", false},
        {"2026-12-25 19:00:00 Batch analysis of /other/v1.acf submitted.", false},
        {"2026-12-25 19:00:00 Batch processor stopped.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogLineNames(c.line, kNames), c.bNames) << c.line;
}

TEST(PaneLines, TodaysLinesShowTheirTimeAndAResultsFileIsTheirLink) {
    const TPaneLine today =
        PaneLineOf("2026-12-25 19:00:00 Batch analysis of /d/v1.acf done: results in /d/v1.csv.",
                   "2026-12-25");
    EXPECT_EQ(today.text, "19:00:00 Batch analysis of /d/v1.acf done: results in /d/v1.csv.");
    EXPECT_EQ(today.link, "/d/v1.csv");
    const TPaneLine earlier =
        PaneLineOf("2026-12-24 08:00:00 Results written to v1.csv.", "2026-12-25");
    EXPECT_EQ(earlier.text, "2026-12-24 08:00:00 Results written to v1.csv.");
    EXPECT_EQ(earlier.link, "v1.csv");
    const TPaneLine failed = PaneLineOf(
        "2026-12-25 19:00:00 Interactive analysis of v1.acf failed: v1.kvm line 3: no number",
        "2026-12-25");
    EXPECT_EQ(failed.link, "");
}

TEST(PaneNumbers, AQuantityIsWrittenWithTheDecimalsItsLargestValueNeeds) {
    const struct {
        double magnitude;
        int nDecimals;
    } cases[] = {{0.374529, 6}, {1.0, 5}, {9.67, 5},  {50.0, 4},
                 {123456.0, 0}, {0.0, 0}, {2e-20, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(DecimalsFor(c.magnitude), c.nDecimals) << c.magnitude;
    EXPECT_EQ(FormatFixed(0.1277291234, DecimalsFor(0.374529)), "0.127729");
    // A small negative value rounded to nothing has no sign.
    EXPECT_EQ(FormatFixed(-1e-9, 6), "0.000000");
    EXPECT_EQ(FormatFixed(-0.5, 1), "-0.5");
}

TEST(PaneNumbers, ProgressTimeHasTheDigitsAThousandthOfEndMoves) {
    EXPECT_EQ(FormatFixed(1.2345678901, DecimalsForStep(5.0 / 1000.0)), "1.235");
    EXPECT_EQ(FormatFixed(12.6, DecimalsForStep(1000.0 / 1000.0)), "13");
    EXPECT_EQ(DecimalsForStep(0.1), 1);
    EXPECT_EQ(DecimalsForStep(0.01), 2);
    EXPECT_EQ(DecimalsForStep(0.0), 0);
}

} // namespace
