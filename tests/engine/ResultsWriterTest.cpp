// The results writer: the CSV text to the byte, also streamed to its file as the rows come,
// where results and partial results go, what a run that did not finish says of the results it
// keeps, and a write that fails.
#include "engine/ResultsWriter.h"
#include "engine/Analysis.h"
#include "engine/Numbers.h"
#include "platform/files/WholeFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

const std::vector<TResultRow> kRows = {
    {"statics", 0.0, 0.2, 0.0, 0.0, 10.0},
    {"dynamics", 0.0, -0.0, 1.0 / 3.0, -2.5e-7, 1e21},
    {"dynamics", 0.1, 1234567.891234, -12345678901.0, 5e-324, -1.0},
};

// Ten significant digits, the shortest form %g gives them, CR LF after every line.
const char kCsv[] = "analysis,time,displacement,velocity,acceleration,spring_force\r\n"
                    "statics,0,0.2,0,0,10\r\n"
                    "dynamics,0,-0,0.3333333333,-2.5e-07,1e+21\r\n"
                    "dynamics,0.1,1234567.891,-1.23456789e+10,4.940656458e-324,-1\r\n";

TEST(ResultsText, IsTheHeaderAndARowPerOutputToTheByte) {
    EXPECT_EQ(ComposeResults(kRows), kCsv);
    EXPECT_EQ(ComposeResults({}),
              "analysis,time,displacement,velocity,acceleration,spring_force\r\n");
}

TEST(ResultsText, KeepsItsDecimalPointsInALocaleWithADecimalComma) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name) != nullptr)
            break;
    const bool bComma = std::localeconv()->decimal_point[0] == ',';
    const std::string text = ComposeResults(kRows);
    std::setlocale(LC_ALL, "C");
    if (!bComma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_EQ(text, kCsv);
}

// The results' numbers are the text "%.10g" gives, to the byte: where the fixed form turns to
// the exponent form, where rounding carries into a new digit (and so may change the form), the
// exponent's digits, -0, the subnormals and the ends of the double's range.
TEST(ResultsNumbers, AreTheTextOfPrintfsTenSignificantDigits) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.1,
                                  1e-4,
                                  1e-5,
                                  9.9999999995e-5,
                                  9.999999999e-5,
                                  0.000123456789012,
                                  1e9,
                                  1e10,
                                  9999999999.0,
                                  9999999999.5,
                                  99999.999995,
                                  1234567890.5,
                                  12345678905.0,
                                  1e21,
                                  1e100,
                                  1e-100,
                                  1.5e300,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  5e-324,
                                  -5e-324,
                                  2.2250738585072009e-308,
                                  0.5,
                                  2.5,
                                  0.15,
                                  1.00000000005,
                                  1.00000000015,
                                  123456.7890125,
                                  std::nextafter(1.0, 0.0),
                                  std::nextafter(1e10, 0.0),
                                  HUGE_VAL,
                                  -HUGE_VAL};
    // Doubles of every exponent, their bits drawn at random.
    std::mt19937_64 random(20260101);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isnan(value))
            values.push_back(value);
    }
    // And decimal numbers of up to 12 digits around the form's changes.
    for (int i = 0; i < 200000; ++i)
        values.push_back(std::ldexp(static_cast<double>(random() % 1000000000000ULL),
                                    static_cast<int>(random() % 90) - 60));
    for (double value : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.10g", value);
        ASSERT_EQ(FormatNumber(value), expected) << "bits of " << std::hexfloat << value;
    }
}

struct TPaths {
    const char* controlFile;
    const char* results;
    const char* partial;
};
void PrintTo(const TPaths& c, std::ostream* os) {
    *os << c.controlFile;
}

class ResultsPaths : public ::testing::TestWithParam<TPaths> {};

TEST_P(ResultsPaths, TakeTheControlFilesNameWithoutItsExtension) {
    EXPECT_EQ(ResultsPath(GetParam().controlFile), GetParam().results);
    EXPECT_EQ(PartialResultsPath(GetParam().controlFile), GetParam().partial);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultsPaths,
                         ::testing::Values(TPaths{"/runs/spring.acf", "/runs/spring.csv",
                                                  "/runs/spring.partial.csv"},
                                           TPaths{"spring.ACF", "spring.csv", "spring.partial.csv"},
                                           TPaths{"/runs/spring.v2.acf", "/runs/spring.v2.csv",
                                                  "/runs/spring.v2.partial.csv"},
                                           // A dot in a folder's name is no extension of the file.
                                           TPaths{"/runs.old/spring", "/runs.old/spring.csv",
                                                  "/runs.old/spring.partial.csv"},
                                           TPaths{"spring", "spring.csv", "spring.partial.csv"}));

TEST(KeptResults, NameTheEarlierResultsAndTheLocalTimeTheyWereWritten) {
    TScratchFolder folder("kvengine");
    const std::string acf = folder.Put("spring.acf", "spring.kvm\r\n");
    EXPECT_EQ(KeptResultsText(acf), "");

    const std::string csv = folder.Put("spring.csv", "earlier\r\n");
    std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    when.tm_hour = 21;
    when.tm_min = 29;
    when.tm_sec = 30;
    when.tm_isdst = -1;
    const utimbuf times{std::mktime(&when), std::mktime(&when)};
    ASSERT_EQ(utime(csv.c_str(), &times), 0);
    EXPECT_EQ(KeptResultsText(acf), "the results of the run of 21:29 are kept in spring.csv");
    // The partial results are no results of a run.
    fs::remove(csv);
    folder.Put("spring.partial.csv", "part\r\n");
    EXPECT_EQ(KeptResultsText(acf), "");
}

TEST(WriteResults, WritesTheTextWholeAndSaysWhyItCannot) {
    TScratchFolder folder("kvengine");
    const std::string csv = folder.PathOf("spring.csv");
    std::string reason;
    ASSERT_TRUE(WriteResults(csv, kCsv, reason)) << reason;
    EXPECT_EQ(TScratchFolder::Bytes(csv), kCsv);

    // A results file without write permission is refused and left as it was.
    ASSERT_EQ(chmod(csv.c_str(), 0444), 0);
    EXPECT_FALSE(WriteResults(csv, "other\r\n", reason));
    EXPECT_EQ(reason, "Permission denied");
    EXPECT_EQ(TScratchFolder::Bytes(csv), kCsv);

    reason.clear();
    EXPECT_FALSE(WriteResults(folder.PathOf("missing/spring.csv"), kCsv, reason));
    EXPECT_EQ(reason, "No such file or directory");
}

// What a run that stops part-way leaves for the partial results: the text of the rows it
// computed, which are the rows handed back; a finished run's text is the same composition of
// all of them. The analysis itself writes nothing.
TEST(PartialResults, AreTheRowsComputedBeforeTheStopAndNothingIsWritten) {
    TScratchFolder folder("kvengine");
    folder.Put("spring.kvm", "MASS 2\nDAMPING 0.8\nFORCE 10\nSPRING\n-1 -50\n0 0\n0.5 25\n"
                             "1 50\nEND\n");
    const std::string acf = folder.Put(
        "spring.acf", "spring.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=10\r\nSTOP\r\n");

    std::string results;
    TAnalysisError error;
    std::vector<TResultRow> rows;
    ASSERT_TRUE(RunAnalysis(acf, results, error, TRunControl(), &rows)) << error.Text();
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(results, ComposeResults(rows));

    // Stopped once the time has passed 0.45: the start and the outputs up to 0.4.
    TRunControl control;
    control.step = [](double t, double) { return t < 0.45; };
    std::vector<TResultRow> partial;
    EXPECT_FALSE(RunAnalysis(acf, results, error, control, &partial));
    EXPECT_EQ(error.stop, TAnalysisStop::Cancelled);
    ASSERT_EQ(partial.size(), 5u);
    EXPECT_EQ(results, ComposeResults(partial));
    EXPECT_EQ(results, ComposeResults(std::vector<TResultRow>(rows.begin(), rows.begin() + 5)));
    EXPECT_FALSE(fs::exists(ResultsPath(acf)));
    EXPECT_FALSE(fs::exists(PartialResultsPath(acf)));
}

// A run whose text goes to the file in parts as its rows come writes the text it composes whole,
// byte for byte across the parts' seams; one that is stopped leaves the results of an earlier
// run as they were and no temporary file. The run is long enough for several parts.
TEST(StreamedResults, AreTheComposedTextAndOnlyAFinishedRunReplacesTheFile) {
    TScratchFolder folder("kvengine");
    folder.Put("spring.kvm", "MASS 2\nDAMPING 0.8\nFORCE 10\nSPRING\n-1 -50\n0 0\n0.5 25\n"
                             "1 50\nEND\n");
    const std::string acf = folder.Put(
        "spring.acf", "spring.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=20, STEPS=20000\r\nSTOP\r\n");
    const std::string csv = folder.Put("spring.csv", "earlier\r\n");
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder.Path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> kFiles = {"spring.acf", "spring.csv", "spring.kvm"};

    std::string whole;
    TAnalysisError error;
    ASSERT_TRUE(RunAnalysis(acf, whole, error)) << error.Text();
    ASSERT_GT(whole.size(), 1u << 20);

    // Stopped halfway: the file keeps the earlier results.
    TRunControl control;
    control.step = [](double t, double) { return t < 10.0; };
    {
        TFileReplacement out(csv);
        EXPECT_FALSE(RunAnalysis(acf, out, error, control));
        EXPECT_EQ(error.stop, TAnalysisStop::Cancelled);
        out.Discard();
    }
    EXPECT_EQ(TScratchFolder::Bytes(csv), "earlier\r\n");
    EXPECT_EQ(names(), kFiles);

    TFileReplacement out(csv);
    ASSERT_TRUE(RunAnalysis(acf, out, error)) << error.Text();
    EXPECT_EQ(TScratchFolder::Bytes(csv), "earlier\r\n");
    std::string reason;
    ASSERT_TRUE(CommitResults(out, reason)) << reason;
    EXPECT_TRUE(TScratchFolder::Bytes(csv) == whole);
    EXPECT_EQ(names(), kFiles);
}

// A results file that cannot be replaced says why at the commit, after a run that went on.
TEST(StreamedResults, AFileThatCannotBeReplacedIsSaidAtTheCommit) {
    TScratchFolder folder("kvengine");
    const std::string csv = folder.Put("spring.csv", kCsv);
    ASSERT_EQ(chmod(csv.c_str(), 0444), 0);
    TFileReplacement out(csv);
    out.Write("other\r\n");
    std::string reason;
    EXPECT_FALSE(CommitResults(out, reason));
    EXPECT_EQ(reason, "Permission denied");
    EXPECT_EQ(TScratchFolder::Bytes(csv), kCsv);
}

} // namespace
