// The engine's readers of a control file's run settings and of a model: what they take, what
// they refuse with which reason and on which line, and the numbers they read.
#include "engine/ModelReader.h"
#include "engine/Numbers.h"
#include "engine/SettingsCheck.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A control file's commands after its three first lines, CR LF ended.
std::string ControlFile(const std::vector<std::string>& commands) {
    std::string text = "spring.kvm\r\n\r\n\r\n";
    for (const std::string& line : commands)
        text += line + "\r\n";
    return text + "STOP\r\n";
}

class Reader : public ::testing::Test {
protected:
    bool Settings(const std::string& text) {
        m_path = m_folder.Put("run.acf", text);
        m_settings = TRunSettings();
        return ReadRunSettings(m_path, m_settings, m_error);
    }
    bool Model(const std::string& text) {
        m_path = m_folder.Put("spring.kvm", text);
        m_model = TModel();
        return ReadModel(m_path, m_model, m_error);
    }
    // The refusal as the engine's box shows it, after the file's name.
    std::string Refusal() const {
        const std::string text = m_error.Text();
        return text.compare(0, m_path.size(), m_path) == 0 ? text.substr(m_path.size()) : text;
    }

    TScratchFolder m_folder{"kvengine"};
    std::string m_path;
    TRunSettings m_settings;
    TModel m_model;
    TAnalysisError m_error;
};

struct TReadCase {
    const char* name;
    std::string text;
    std::string refusal; // after the file's name
};
void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSettings : public Reader, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(RefusedSettings, NameTheLineAndTheReason) {
    EXPECT_FALSE(Settings(GetParam().text));
    EXPECT_EQ(Refusal(), GetParam().refusal);
    EXPECT_EQ(m_error.stop, TAnalysisStop::Failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSettings,
    ::testing::Values(
        TReadCase{"DynamicsWithoutSteps", ControlFile({"SIMULATE/ DYNAMICS, END=5"}),
                  ", line 4: DYNAMICS needs STEPS= with a whole number of 0 or more."},
        TReadCase{"DynamicsWithoutEnd", ControlFile({"SIMULATE/ DYNAMICS, STEPS=5"}),
                  ", line 4: DYNAMICS needs END= with a number of 0 or more."},
        TReadCase{"ANegativeEnd", ControlFile({"SIMULATE/ DYNAMICS, END=-1, STEPS=5"}),
                  ", line 4: END '-1' is negative; it must be 0 or more."},
        TReadCase{"AnEndWithoutSteps", ControlFile({"SIMULATE/ DYNAMICS, END=1, STEPS=0"}),
                  ", line 4: Dynamics needs an END above 0 and at least 1 output step (STEPS)."},
        TReadCase{"AFractionOfASteps", ControlFile({"SIMULATE/ DYNAMICS, END=1, STEPS=2.5"}),
                  ", line 4: STEPS '2.5' is not a whole number."},
        TReadCase{"MoreStepsThanARunWrites",
                  ControlFile({"SIMULATE/ DYNAMICS, END=1, STEPS=10000001"}),
                  ", line 4: STEPS (10000001) is more than the 10000000 output steps a run "
                  "writes."},
        TReadCase{"AnotherAnalysis", ControlFile({"SIMULATE/ KINEMATICS, END=1, STEPS=10"}),
                  ", line 4: this engine runs STATICS and DYNAMICS only, not 'KINEMATICS, END=1, "
                  "STEPS=10'."},
        // The tolerances the engine does not use are checked as the form checks them.
        TReadCase{
            "ATlimitThatIsNoNumber",
            ControlFile({"EQUILIBRIUM/ ALIMIT=0.1, ERROR=1e-8, TLIMIT=x", "SIMULATE/ STATICS"}),
            ", line 4: TLIMIT 'x' is not a number."},
        TReadCase{"AKmaxTooLarge",
                  ControlFile({"SIMULATE/ STATICS", "GSTIFF/ ERROR=1e-8, KMAX=1e400"}),
                  ", line 5: KMAX '1e400' is too large a number."},
        TReadCase{"LowerCaseKeywords", ControlFile({"gstiff/ error=1e-8, hmax=abc"}),
                  ", line 4: HMAX 'abc' is not a number."},
        // HMIN and HMAX are held against each other once both are known, across lines.
        TReadCase{"HminAboveHmaxOnAContinuation",
                  ControlFile({"GSTIFF/ ERROR=1e-8, HMAX=0.01", ", HMIN=0.1", "SIMULATE/ STATICS"}),
                  ", line 5: HMIN (0.1) is above HMAX (0.01): the smallest step must not be "
                  "larger than the largest."},
        TReadCase{"LineNumbersWithLfLineEnds",
                  "spring.kvm\n\n\nREQUEST/ 1\n\nGSTIFF/ ERROR=1e-8\n, HINIT=-1\nSTOP\n",
                  ", line 7: HINIT '-1' is negative; it must be 0 or more."},
        TReadCase{"NoTitle", "\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n",
                  ", line 1: the title line must name the model file."},
        TReadCase{"AnEmptyFile", "", ", line 1: the title line must name the model file."},
        TReadCase{"NothingToRun", ControlFile({"GSTIFF/ ERROR=1e-8"}),
                  ": there is nothing to run: no SIMULATE/ STATICS line and no SIMULATE/ "
                  "DYNAMICS line with END and STEPS."},
        TReadCase{"ADynamicsOfNoTime", ControlFile({"SIMULATE/ DYNAMICS, END=0, STEPS=0"}),
                  ": there is nothing to run: no SIMULATE/ STATICS line and no SIMULATE/ "
                  "DYNAMICS line with END and STEPS."},
        // Only STOP ends the commands: an analysis after it is none.
        TReadCase{"AnAnalysisAfterStop", "spring.kvm\r\n\r\n\r\nSTOP\r\nSIMULATE/ STATICS\r\n",
                  ": there is nothing to run: no SIMULATE/ STATICS line and no SIMULATE/ "
                  "DYNAMICS line with END and STEPS."}),
    [](const ::testing::TestParamInfo<TReadCase>& info) { return info.param.name; });

TEST_F(Reader, TheMissingControlFileIsNamed) {
    m_path = m_folder.PathOf("missing.acf");
    EXPECT_FALSE(ReadRunSettings(m_path, m_settings, m_error));
    EXPECT_EQ(Refusal(), ": the control file cannot be read (No such file or directory).");
}

TEST_F(Reader, WithoutSettingsLinesTheEnginesOwnAreUsed) {
    ASSERT_TRUE(Settings(ControlFile({"SIMULATE/ STATICS"}))) << m_error.Text();
    EXPECT_TRUE(m_settings.bStatics);
    EXPECT_FALSE(m_settings.bDynamics);
    EXPECT_EQ(m_settings.dError, 1e-6);
    EXPECT_EQ(m_settings.nMaxit, 25);
    EXPECT_EQ(m_settings.dHinit, 0.0);
    EXPECT_EQ(m_settings.dHmin, 1e-10);
    EXPECT_EQ(m_settings.dHmax, 0.0);
    // The title names the model beside the control file.
    EXPECT_EQ(m_settings.modelPath, m_folder.PathOf("spring.kvm"));
}

TEST_F(Reader, ZerosKeepTheEnginesOwnErrorMaxitAndHmin) {
    ASSERT_TRUE(Settings(ControlFile(
        {"GSTIFF/ ERROR=0, HINIT=0, HMAX=0, HMIN=0, KMAX=0, MAXIT=0", "SIMULATE/ STATICS"})))
        << m_error.Text();
    EXPECT_EQ(m_settings.dError, 1e-6);
    EXPECT_EQ(m_settings.nMaxit, 25);
    EXPECT_EQ(m_settings.dHmin, 1e-10);
    EXPECT_EQ(m_settings.dHinit, 0.0);
    EXPECT_EQ(m_settings.dHmax, 0.0);
}

TEST_F(Reader, TheLaterLineWinsAndContinuationsAddTheirItems) {
    ASSERT_TRUE(Settings(ControlFile({"EQUILIBRIUM/ ALIMIT=0.1, ERROR=1e-8, MAXIT=30, TLIMIT=20",
                                      "GSTIFF/ ERROR=1e-007, HINIT=0.001", ", HMAX=0.02 ",
                                      ",HMIN= 1e-9 , KMAX=6, MAXIT=10", "SIMULATE/ STATICS",
                                      "SIMULATE/ DYNAMICS, END=2.5, STEPS=25"})))
        << m_error.Text();
    EXPECT_EQ(m_settings.dError, 1e-7);
    EXPECT_EQ(m_settings.nMaxit, 10);
    EXPECT_EQ(m_settings.dHinit, 0.001);
    EXPECT_EQ(m_settings.dHmax, 0.02);
    EXPECT_EQ(m_settings.dHmin, 1e-9);
    EXPECT_TRUE(m_settings.bStatics);
    EXPECT_TRUE(m_settings.bDynamics);
    EXPECT_EQ(m_settings.dEnd, 2.5);
    EXPECT_EQ(m_settings.nSteps, 25);
}

// Blanks may stand around an item's "=", as the shell's reader of the file allows them: the run
// takes the values the settings form shows, and refuses what it would not take.
TEST_F(Reader, BlanksMayStandAroundAnItemsEquals) {
    ASSERT_TRUE(Settings(ControlFile({"GSTIFF/ ERROR = 1e-8, HMAX =0.02, HMIN\t= 1e-9, MAXIT = 7",
                                      "SIMULATE/ DYNAMICS, END = 2, STEPS = 20"})))
        << m_error.Text();
    EXPECT_EQ(m_settings.dError, 1e-8);
    EXPECT_EQ(m_settings.dHmax, 0.02);
    EXPECT_EQ(m_settings.dHmin, 1e-9);
    EXPECT_EQ(m_settings.nMaxit, 7);
    EXPECT_EQ(m_settings.dEnd, 2.0);
    EXPECT_EQ(m_settings.nSteps, 20);

    EXPECT_FALSE(Settings(ControlFile({"GSTIFF/ HMAX = abc", "SIMULATE/ STATICS"})));
    EXPECT_EQ(Refusal(), ", line 4: HMAX 'abc' is not a number.");
    // A longer word that begins with a keyword is no item of it.
    ASSERT_TRUE(Settings(ControlFile({"GSTIFF/ ERRORS = abc, HMAXIMUM=x", "SIMULATE/ STATICS"})))
        << m_error.Text();
    EXPECT_EQ(m_settings.dError, 1e-6);
}

// Lines 2 and 3 are free text, as the shell reads the file: not even STOP or a command there is
// one.
TEST_F(Reader, LinesTwoAndThreeAreFreeText) {
    ASSERT_TRUE(Settings("spring.kvm\r\nSIMULATE/ DYNAMICS of the test rig\r\nSTOP\r\n"
                         "SIMULATE/ STATICS\r\nSTOP\r\n"))
        << m_error.Text();
    EXPECT_TRUE(m_settings.bStatics);
    EXPECT_FALSE(m_settings.bDynamics);
}

TEST_F(Reader, AMaxitBeyondAMillionIsAMillion) {
    ASSERT_TRUE(Settings(ControlFile({"GSTIFF/ MAXIT=2147483647", "SIMULATE/ STATICS"})))
        << m_error.Text();
    EXPECT_EQ(m_settings.nMaxit, 1000000);
}

TEST_F(Reader, AnAbsoluteModelPathStandsAsItIs) {
    ASSERT_TRUE(Settings("/models/spring.kvm \r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n"));
    EXPECT_EQ(m_settings.modelPath, "/models/spring.kvm");
}

class RefusedModel : public Reader, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(RefusedModel, NamesTheLineAndTheReason) {
    EXPECT_FALSE(Model(GetParam().text));
    EXPECT_EQ(Refusal(), GetParam().refusal);
}

const std::string kRows = "0 0\n1 1\n2 2\n3 3\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedModel,
    ::testing::Values(
        TReadCase{"ARowOfOneNumber", "MASS 1\nSPRING\n0 0\n1\n2 2\n3 3\nEND\n",
                  ", line 4: a SPRING row needs a displacement and a force, as two numbers."},
        TReadCase{"ARowOfThreeNumbers", "MASS 1\nSPRING\n0 0\n1 1 1\n2 2\n3 3\nEND\n",
                  ", line 4: a SPRING row needs a displacement and a force, as two numbers."},
        TReadCase{"ARowThatIsNoNumber", "MASS 1\nSPRING\n0 0\nnan 1\n2 2\n3 3\nEND\n",
                  ", line 4: a SPRING row needs a displacement and a force, as two numbers."},
        // The row that breaks the order is named, after the one before it.
        TReadCase{"ADisplacementGoingBack", "MASS 1\nSPRING\n0 0\n2.5 1\n2 2\n3 3\nEND\n",
                  ", line 5: the SPRING displacements must increase from row to row; 2 does not "
                  "come after 2.5."},
        TReadCase{"ATableWithoutEnd", "MASS 1\nSPRING\n" + kRows,
                  ", line 6: the SPRING table has no END."},
        TReadCase{"ASecondTable",
                  "MASS 1\nSPRING\n" + kRows + "END\n# again\nSPRING\n" + kRows + "END\n",
                  ", line 9: the model has a second SPRING table."},
        TReadCase{"ASpringWithAValue", "MASS 1\nSPRING 4\n" + kRows + "END\n",
                  ", line 2: SPRING takes no value; its rows follow, up to END."},
        TReadCase{"AMassOfZero", "MASS 0\nSPRING\n" + kRows + "END\n",
                  ", line 1: MASS must be more than 0."},
        TReadCase{"ANegativeDamping", "MASS 1\nDAMPING -0.1\nSPRING\n" + kRows + "END\n",
                  ", line 2: DAMPING must not be negative."},
        TReadCase{"TwoNumbersForOne", "MASS 1 2\nSPRING\n" + kRows + "END\n",
                  ", line 1: MASS needs one number."},
        TReadCase{"ANumberTooLarge", "MASS 1\nFORCE 1e999\nSPRING\n" + kRows + "END\n",
                  ", line 2: FORCE needs one number."},
        // A misspelt keyword is named as one, with a value or without.
        TReadCase{"AMisspeltKeyword", "MASS 1\nDAMPNG 0.8\nSPRING\n" + kRows + "END\n",
                  ", line 2: unknown keyword 'DAMPNG'."},
        TReadCase{"AMisspeltSpring", "MASS 1\nSPRNG\n" + kRows + "END\n",
                  ", line 2: unknown keyword 'SPRNG'."},
        // A line of a form feed or a vertical tab alone holds no keyword, and no row.
        TReadCase{"AFormFeedLine", "MASS 1\n\f\nSPRING\n" + kRows + "END\n",
                  ", line 2: unknown keyword ''."},
        TReadCase{"AVerticalTabRow", "MASS 1\nSPRING\n" + kRows + " \v \nEND\n",
                  ", line 7: a SPRING row needs a displacement and a force, as two numbers."},
        // Blanks of every kind part the words of a row; a '+' and a hexadecimal number read.
        TReadCase{"ARowOfOddBlanksAndSigns",
                  "MASS 1\nSPRING\n" + kRows +
                      "4\v+5\f\n0x1p3 "
                      "-0x1p1\n7 7\nEND\n",
                  ", line 9: the SPRING displacements must increase "
                  "from row to row; 7 does not come after 8."},
        TReadCase{"NoTable", "MASS 1\n\n# no spring\n",
                  ", line 3: the model gives no SPRING table."},
        TReadCase{"AnEmptyModel", "", ": the model gives no MASS."}),
    [](const ::testing::TestParamInfo<TReadCase>& info) { return info.param.name; });

TEST_F(Reader, AModelTakesCommentsBlanksAnyCaseAndCrLf) {
    ASSERT_TRUE(Model("# a mass on a spring\r\n\r\n  mass\t2.5   # kg\r\nForce -1e1\r\n"
                      "position 0.125\r\nspring\r\n -1 -50 # the left end\r\n0 0\r\n"
                      "0.5 2.5e1\r\n1 50\r\nend\r\nvelocity -3"))
        << m_error.Text();
    EXPECT_EQ(m_model.dMass, 2.5);
    EXPECT_EQ(m_model.dDamping, 0.0);
    EXPECT_EQ(m_model.dForce, -10.0);
    EXPECT_EQ(m_model.dPosition, 0.125);
    EXPECT_EQ(m_model.dVelocity, -3.0);
    EXPECT_EQ(m_model.table, (std::vector<double>{-1, -50, 0, 0, 0.5, 25, 1, 50}));
    EXPECT_EQ(m_model.nTableLine, 6);
}

// What every number the engine reads goes through: one finite number, blanks around it.
struct TNumberCase {
    const char* text;
    bool bNumber;
    double value;
};
// A number's text as a test's name shows it: blanks made visible.
std::string Shown(const std::string& text) {
    if (text.empty())
        return "(empty)";
    std::string shown;
    for (char c : text)
        shown += c == ' '    ? std::string("_")
                 : c == '\t' ? "\\t"
                 : c == '\r' ? "\\r"
                             : std::string(1, c);
    return shown;
}
void PrintTo(const TNumberCase& c, std::ostream* os) {
    *os << Shown(c.text);
}

class Numbers : public ::testing::TestWithParam<TNumberCase> {};

TEST_P(Numbers, ReadAsOneFiniteNumber) {
    double value = -99.0;
    EXPECT_EQ(ParseNumber(GetParam().text, value), GetParam().bNumber);
    if (GetParam().bNumber) {
        EXPECT_EQ(value, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Numbers,
    ::testing::Values(TNumberCase{"1", true, 1.0}, TNumberCase{" \t1.5 \t\r", true, 1.5},
                      TNumberCase{"+2", true, 2.0}, TNumberCase{".5", true, 0.5},
                      TNumberCase{"5.", true, 5.0}, TNumberCase{"1E-3", true, 1e-3},
                      TNumberCase{"-1.25e+2", true, -125.0},
                      TNumberCase{"1.7976931348623157e308", true, 1.7976931348623157e308},
                      // Too small for a double: what the machine makes of it.
                      TNumberCase{"1e-310", true, 1e-310},
                      TNumberCase{"-4.9e-324", true, -4.9e-324}, TNumberCase{"1e-400", true, 0.0},
                      TNumberCase{"", false, 0.0}, TNumberCase{" ", false, 0.0},
                      TNumberCase{"1e", false, 0.0}, TNumberCase{"1,5", false, 0.0},
                      TNumberCase{"1.5.2", false, 0.0}, TNumberCase{"2 3", false, 0.0},
                      TNumberCase{"nan", false, 0.0}, TNumberCase{"-inf", false, 0.0},
                      TNumberCase{"1e309", false, 0.0}, TNumberCase{"-1e309", false, 0.0}));

// A setting's refusal, as the form and the run both word it after "'text' is".
struct TSettingCase {
    const char* text;
    const char* real;  // RealSettingReason
    const char* count; // CountSettingReason
};
void PrintTo(const TSettingCase& c, std::ostream* os) {
    *os << Shown(c.text);
}

class SettingNumbers : public ::testing::TestWithParam<TSettingCase> {};

TEST_P(SettingNumbers, AreRefusedWithTheirReason) {
    double real = 0.0;
    long count = 0;
    EXPECT_EQ(RealSettingReason(GetParam().text, real), GetParam().real);
    EXPECT_EQ(CountSettingReason(GetParam().text, count), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingNumbers,
    ::testing::Values(TSettingCase{"0", "", ""}, TSettingCase{"-0", "", ""},
                      TSettingCase{"2147483647", "", ""},
                      TSettingCase{"2147483648", "", "too large a number"},
                      TSettingCase{"1e3", "", ""}, TSettingCase{"2.5", "", "not a whole number"},
                      TSettingCase{"-1", "negative; it must be 0 or more",
                                   "negative; it must be 0 or more"},
                      TSettingCase{"abc", "not a number", "not a whole number"},
                      TSettingCase{"", "not a number", "not a whole number"},
                      TSettingCase{"1e-320", "", "not a whole number"},
                      TSettingCase{"1e999", "too large a number", "too large a number"},
                      TSettingCase{" 1e999 ", "too large a number", "too large a number"},
                      // A large number with a typing slip after it is no number, as any other.
                      TSettingCase{"1e301x", "not a number", "not a whole number"},
                      TSettingCase{"1e999x", "not a number", "not a whole number"},
                      TSettingCase{"-1e999", "too large a number", "too large a number"},
                      TSettingCase{"inf", "too large a number", "too large a number"},
                      TSettingCase{"nan", "not a number", "not a whole number"}));

TEST(NumbersFormatted, HaveTenSignificantDigitsAndADecimalPointInAnyLocale) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name) != nullptr)
            break;
    const bool bComma = std::localeconv()->decimal_point[0] == ',';
    double value = 0.0;
    const bool bRead = ParseNumber("2.5", value);
    const std::string text = FormatNumber(2.0 / 3.0);
    std::setlocale(LC_ALL, "C");
    if (!bComma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_TRUE(bRead);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(text, "0.6666666667");
}

} // namespace
