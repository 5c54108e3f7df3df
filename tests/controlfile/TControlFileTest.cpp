#include "controlfile/TControlFile.h"
#include "platform/files/InputFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace fs = std::filesystem;

namespace {

// A scratch folder of its own for each test.
class ControlFileTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    std::string Put(const std::string& name, const std::string& bytes) const {
        return m_scratch.Put(name, bytes);
    }
    static std::string Bytes(const std::string& path) { return TScratchFolder::Bytes(path); }

    TScratchFolder m_scratch{"kvacf"};
    const fs::path& m_dir = m_scratch.Path();
};

std::string Lines(std::initializer_list<const char*> lines, const char* eol = "\r\n") {
    std::string s;
    for (const char* line : lines)
        s += std::string(line) + eol;
    return s;
}

// --- Reading -----------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string bytes;
    std::function<void(const TControlFile&)> check;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class Reading : public ControlFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reading, Fields) {
    TControlFile f(Put("in.acf", GetParam().bytes).c_str(), nullptr);
    EXPECT_EQ(f.Read(), 1);
    GetParam().check(f);
}

void ExpectDefaults(const TControlFile& f) {
    EXPECT_DOUBLE_EQ(f.m_dAlimit, 3.1415926);
    EXPECT_DOUBLE_EQ(f.m_dError, 0.01);
    EXPECT_DOUBLE_EQ(f.m_dTlimit, 10.0);
    EXPECT_DOUBLE_EQ(f.m_dHinit, 0.05);
    EXPECT_DOUBLE_EQ(f.m_dHmin, 1.0e-6);
    EXPECT_DOUBLE_EQ(f.m_dHmax, 1.0);
    EXPECT_DOUBLE_EQ(f.m_dKmax, 3.0);
    EXPECT_EQ(f.m_nMaxit, 0);
}

std::string Commands(std::initializer_list<const char*> commands, const char* eol = "\r\n") {
    return Lines({"T", "", ""}, eol) + Lines(commands, eol);
}

const ReadCase s_readCases[] = {
    {"EmptyFile", "",
     [](const TControlFile& f) {
         EXPECT_STREQ(f.m_szTitle, "");
         EXPECT_EQ(f.m_nAnalysisType, -1);
         EXPECT_EQ(f.m_bShortForm, 1);
         EXPECT_DOUBLE_EQ(f.m_dEnd, 0.0);
         EXPECT_EQ(f.m_nSteps, 0);
         ExpectDefaults(f);
     }},
    {"ShortDynamics", Commands({"SIMULATE/ DYNAMICS, END=2.5, STEPS=100", "STOP"}),
     [](const TControlFile& f) {
         EXPECT_STREQ(f.m_szTitle, "T");
         EXPECT_DOUBLE_EQ(f.m_dEnd, 2.5);
         EXPECT_EQ(f.m_nSteps, 100);
         EXPECT_EQ(f.m_nAnalysisType, 2);
         EXPECT_EQ(f.m_bShortForm, 1);
     }},
    {"LfLineEnds", Commands({"SIMULATE/ DYNAMICS, END=2.5, STEPS=100", "STOP"}, "\n"),
     [](const TControlFile& f) {
         EXPECT_STREQ(f.m_szTitle, "T");
         EXPECT_EQ(f.m_nSteps, 100);
         EXPECT_EQ(f.m_nAnalysisType, 2);
     }},
    {"EquilibriumThenGstiff",
     Commands({"EQUILIBRIUM/ ALIMIT=0.5, ERROR=1.0E-4, MAXIT=25, TLIMIT=20",
               "GSTIFF/ ERROR=0.001, HINIT=0.01, HMAX=0.1, HMIN=1e-8, KMAX=6, MAXIT=10"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dAlimit, 0.5);
         EXPECT_DOUBLE_EQ(f.m_dTlimit, 20.0);
         EXPECT_DOUBLE_EQ(f.m_dError, 0.001);
         EXPECT_EQ(f.m_nMaxit, 10);
         EXPECT_DOUBLE_EQ(f.m_dHinit, 0.01);
         EXPECT_DOUBLE_EQ(f.m_dHmax, 0.1);
         EXPECT_DOUBLE_EQ(f.m_dHmin, 1e-8);
         EXPECT_DOUBLE_EQ(f.m_dKmax, 6.0);
         EXPECT_EQ(f.m_bShortForm, 0);
         EXPECT_EQ(f.m_nAnalysisType, -1);
     }},
    {"EquilibriumAlone", Commands({"EQUILIBRIUM/ ALIMIT=0.5, ERROR=1.0E-4, MAXIT=25, TLIMIT=20"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dError, 0.0001);
         EXPECT_EQ(f.m_nMaxit, 25);
     }},
    {"Continuation", Commands({"GSTIFF/ ERROR=0.001", ", HMAX=0.1"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dHmax, 0.1);
         EXPECT_DOUBLE_EQ(f.m_dError, 0.001);
     }},
    {"ContinuationAloneKeepsShortForm", Commands({", KMAX=9"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dKmax, 9.0);
         EXPECT_EQ(f.m_bShortForm, 1);
     }},
    {"KmaxOnEquilibrium", Commands({"EQUILIBRIUM/ KMAX=7"}),
     [](const TControlFile& f) { EXPECT_DOUBLE_EQ(f.m_dKmax, 7.0); }},
    {"StaticsThenDynamics", Commands({"SIMULATE/ STATICS", "SIMULATE/ DYNAMICS, END=1, STEPS=50"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 3); }},
    {"StaticsAlone", Commands({"SIMULATE/ STATICS"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 1); }},
    {"TwoStatics", Commands({"SIMULATE/ STATICS", "SIMULATE/ STATICS"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 2); }},
    {"BareDynamics", Commands({"SIMULATE/ DYNAMICS"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dEnd, 0.0);
         EXPECT_EQ(f.m_nSteps, 0);
         EXPECT_EQ(f.m_nAnalysisType, 0);
     }},
    {"ZeroDynamicsAfterStatics",
     Commands({"SIMULATE/ STATICS", "SIMULATE/ DYNAMICS, END=0, STEPS=0"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 0); }},
    {"EndOnly", Commands({"SIMULATE/ DYNAMICS, END=4"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dEnd, 4.0);
         EXPECT_EQ(f.m_nSteps, 4);
     }},
    {"FirstEqualsIsEndLastIsSteps", Commands({"SIMULATE/ DYNAMICS, STEPS=100, END=5"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dEnd, 100.0);
         EXPECT_EQ(f.m_nSteps, 5);
     }},
    {"UnrecognisedCommands",
     Commands({"simulate/ statics", " STOP", "SIMULATE/  STATICS",
               "SIMULATE/ KINEMATICS, END=1, STEPS=10", "SIMULATE/ STATICS"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 1); }},
    {"StoppedEndsReading", Commands({"STOPPED", "SIMULATE/ STATICS"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, -1); }},
    {"StopOnLinesTwoAndThree", Lines({"T", "STOP", "STOP", "SIMULATE/ STATICS"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 1); }},
    {"NothingAfterStopIsRead", Commands({"STOP", "SIMULATE/ STATICS"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, -1); }},
    {"NoBlankAfterSlash", Commands({"EQUILIBRIUM/ALIMIT=1"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dAlimit, 3.1415926);
         EXPECT_EQ(f.m_bShortForm, 0);
     }},
    {"ItemWithoutEquals", Commands({"GSTIFF/ KMAX"}),
     [](const TControlFile& f) { EXPECT_DOUBLE_EQ(f.m_dKmax, 0.0); }},
    {"LastLineWithoutLineEnd", Lines({"T", "", ""}) + "SIMULATE/ STATICS",
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 1); }},
    {"LongFirstLine",
     std::string(89, 'a') + std::string(11, 'b') + "\r\nline two\r\nSIMULATE/ STATICS\r\n",
     [](const TControlFile& f) {
         EXPECT_EQ(std::string(f.m_szTitle), std::string(89, 'a'));
         EXPECT_EQ(f.m_nAnalysisType, 1);
     }},
    {"LineOfExactly89KeepsItsLineEnd", std::string(89, 'a') + "\r\n\r\n\r\nSIMULATE/ STATICS\r\n",
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 1); }},
    {"LongCommandLineSpillsIntoTheNext",
     Lines({"T", "", ""}) + "GSTIFF/ ERROR=0.5," + std::string(80, ' ') + "HMAX=0.25\r\n",
     [](const TControlFile& f) {
         // What follows the 89th character is a line of its own, beginning with blanks.
         EXPECT_DOUBLE_EQ(f.m_dError, 0.5);
         EXPECT_DOUBLE_EQ(f.m_dHmax, 1.0);
     }},
    {"LoneCarriageReturnIsText", Lines({"T\rX", "", "", "SIMULATE/ STATICS"}),
     [](const TControlFile& f) {
         EXPECT_STREQ(f.m_szTitle, "T\rX");
         EXPECT_EQ(f.m_nAnalysisType, 1);
     }},
    {"MalformedNumbers", Commands({"GSTIFF/ ERROR=abc, MAXIT=99999999999, HINIT= 2x"}),
     [](const TControlFile& f) {
         EXPECT_DOUBLE_EQ(f.m_dError, 0.0);
         EXPECT_EQ(f.m_nMaxit, 2147483647);
         EXPECT_DOUBLE_EQ(f.m_dHinit, 2.0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, Reading, ::testing::ValuesIn(s_readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return info.param.name;
                         });

TEST_F(ControlFileTest, UnopenableFileEndsAtOnceAndKeepsSettings) {
    TControlFile f(PathOf("missing.acf").c_str(), nullptr);
    f.m_dEnd = 7.0;
    f.m_nAnalysisType = 3;
    f.m_bShortForm = 0;
    EXPECT_EQ(f.Read(), 1);
    EXPECT_STREQ(f.m_szTitle, "");
    EXPECT_DOUBLE_EQ(f.m_dEnd, 7.0);
    EXPECT_EQ(f.m_nAnalysisType, -1);
    EXPECT_EQ(f.m_bShortForm, 1);
    ExpectDefaults(f);

    TControlFile folder(m_dir.string().c_str(), nullptr);
    EXPECT_EQ(folder.Read(), 1);
    EXPECT_EQ(folder.m_nAnalysisType, -1);
}

// Input that no control file is, refused before it is read: what is not a regular file (it may
// never end, or never answer), and a file far larger than any control file.
struct NoControlFile {
    const char* name;
    // Makes the input in the folder; returns its path, or empty where the platform has none.
    std::function<std::string(const fs::path&)> make;
    int nRefusal;
};
void PrintTo(const NoControlFile& c, std::ostream* os) {
    *os << c.name;
}

class RefusedInput : public ControlFileTest, public ::testing::WithParamInterface<NoControlFile> {
protected:
    std::string Make() const { return GetParam().make(m_dir); }
};

TEST_P(RefusedInput, IsNotReadAndNotEdited) {
    const std::string path = Make();
    if (path.empty())
        GTEST_SKIP() << "no such input on this platform";
    TControlFile f(path.c_str(), nullptr);
    int runAfter = 0;
    const auto started = std::chrono::steady_clock::now();
    f.EditParameters(nullptr, &runAfter);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(f.m_nRefusal, TControlFile::kUnreadable);
    EXPECT_EQ(f.m_nReadError, GetParam().nRefusal);
    EXPECT_STREQ(f.m_szTitle, "");
    EXPECT_NE(f.ReadErrorText().find(GetParam().nRefusal == kInputTooLarge ? "larger than the 4 MiB"
                                                                           : "not a regular file"),
              std::string::npos)
        << f.ReadErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInput,
    ::testing::Values(
        NoControlFile{"AFolder",
                      [](const fs::path& dir) {
                          fs::create_directory(dir / "folder.acf");
                          return (dir / "folder.acf").string();
                      },
                      kInputNotRegular},
        NoControlFile{"ADevice",
                      [](const fs::path&) {
#if defined(_WIN32)
                          return std::string("NUL");
#else
                          return std::string("/dev/zero");
#endif
                      },
                      kInputNotRegular},
        // A pipe that no one writes to: opening it for reading would wait for a writer.
        NoControlFile{"APipe",
                      [](const fs::path& dir) {
#if defined(_WIN32)
                          (void)dir;
                          return std::string();
#else
                          const std::string fifo = (dir / "fifo.acf").string();
                          if (mkfifo(fifo.c_str(), 0600) != 0)
                              return std::string();
                          // Should the reader wait after all, a writer comes after 5 s and
                          // lets it go.
                          std::thread([fifo] {
                              std::this_thread::sleep_for(std::chrono::seconds(5));
                              const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                              if (fd >= 0)
                                  close(fd);
                          }).detach();
                          return fifo;
#endif
                      },
                      kInputNotRegular},
        NoControlFile{"FarLargerThanAnyControlFile",
                      [](const fs::path& dir) {
                          std::string bytes = "linear-spring.kvm\r\n\r\n\r\nSIMULATE/ STATICS\r\n";
                          bytes.resize(static_cast<size_t>(kMaxControlFileBytes) + 1, ' ');
                          std::ofstream(dir / "large.acf", std::ios::binary) << bytes;
                          return (dir / "large.acf").string();
                      },
                      kInputTooLarge}),
    [](const ::testing::TestParamInfo<NoControlFile>& info) { return info.param.name; });

// A whole number beyond what a setting holds is read saturated, as atoi gives it, but not
// edited: a rewrite would put another number in its place.
TEST_F(ControlFileTest, AWholeNumberOutOfRangeIsNotEdited) {
    const std::string text =
        "m.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=99999999999\r\nSTOP\r\n";
    const std::string path = Put("steps.acf", text);
    TControlFile f(path.c_str(), nullptr);
    int runAfter = 0;
    f.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(f.m_nSteps, 2147483647);
    EXPECT_EQ(f.m_nRefusal, TControlFile::kValueOutOfRange);
    ASSERT_NE(f.m_pszOutOfRange, nullptr);
    EXPECT_STREQ(f.m_pszOutOfRange, "STEPS");
    EXPECT_EQ(Bytes(path), text);

    TControlFile g(
        Put("maxit.acf", "m.kvm\r\n\r\n\r\nGSTIFF/ MAXIT=-99999999999\r\nSTOP\r\n").c_str(),
        nullptr);
    g.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(g.m_nRefusal, TControlFile::kValueOutOfRange);
    EXPECT_STREQ(g.m_pszOutOfRange, "MAXIT");

    TControlFile h(
        Put("fine.acf", "m.kvm\r\n\r\n\r\nSIMULATE/ DYNAMICS, END=1, STEPS=2147483647\r\nSTOP\r\n")
            .c_str(),
        nullptr);
    h.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(h.m_nRefusal, TControlFile::kNotRefused);
    EXPECT_EQ(h.m_pszOutOfRange, nullptr);
}

TEST_F(ControlFileTest, LongPathIsCutToItsField) {
    std::string path(400, 'p');
    TControlFile f(path.c_str(), nullptr);
    EXPECT_EQ(std::string(f.m_szFileName), std::string(254, 'p'));
}

// --- Writing -----------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    int type;
    int shortForm;
    std::function<void(TControlFile&)> set;
    std::string expected; // the lines from line 4 on, before STOP
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class Writing : public ControlFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writing, Bytes) {
    const std::string path = PathOf("out.acf");
    TControlFile f(path.c_str(), nullptr);
    std::snprintf(f.m_szTitle, sizeof f.m_szTitle, "T");
    f.m_nAnalysisType = GetParam().type;
    f.m_bShortForm = GetParam().shortForm;
    if (GetParam().set)
        GetParam().set(f);
    EXPECT_EQ(f.Write(), 1);
    EXPECT_EQ(f.m_nWriteError, 0);
    EXPECT_EQ(Bytes(path), "T\r\n\r\n\r\n" + GetParam().expected + "STOP\r\n");
}

const char s_szGstiffDefaults[] =
    "GSTIFF/ ERROR=0.01, HINIT=0.05, HMAX=1, HMIN=1e-006, KMAX=3, MAXIT=0\r\n";
const char s_szEquilibriumDefaults[] =
    "EQUILIBRIUM/ ALIMIT=3.14159, ERROR=0.01, MAXIT=0, TLIMIT=10\r\n";

const WriteCase s_writeCases[] = {
    {"FullType3Defaults", 3, 0, nullptr,
     std::string(s_szEquilibriumDefaults) + s_szGstiffDefaults +
         "SIMULATE/ STATICS\r\nSIMULATE/ DYNAMICS, END=0, STEPS=0\r\n"},
    {"FullType1", 1, 0, nullptr, std::string(s_szEquilibriumDefaults) + "SIMULATE/ STATICS\r\n"},
    {"FullType2", 2, 0,
     [](TControlFile& f) {
         f.m_dEnd = 2.5;
         f.m_nSteps = 100;
     },
     std::string(s_szGstiffDefaults) + "SIMULATE/ DYNAMICS, END=2.5, STEPS=100\r\n"},
    {"FullType0IgnoresEndAndSteps", 0, 0,
     [](TControlFile& f) {
         f.m_dEnd = 9;
         f.m_nSteps = 9;
     },
     std::string(s_szGstiffDefaults) + "SIMULATE/ DYNAMICS, END=0, STEPS=0\r\n"},
    {"FullTypeMinus1", -1, 0, nullptr, std::string(s_szGstiffDefaults) + "SIMULATE/ \r\n"},
    // The short form writes the codes as the reader gives them, as the full form does.
    {"ShortType0", 0, 1,
     [](TControlFile& f) {
         f.m_dEnd = 3;
         f.m_nSteps = 7;
     },
     "SIMULATE/ DYNAMICS, END=0, STEPS=0\r\n"},
    {"ShortType1", 1, 1,
     [](TControlFile& f) {
         f.m_dEnd = 1;
         f.m_nSteps = 10;
     },
     "SIMULATE/ STATICS\r\n"},
    {"ShortType2", 2, 1,
     [](TControlFile& f) {
         f.m_dEnd = 0.5;
         f.m_nSteps = -3;
     },
     "SIMULATE/ DYNAMICS, END=0.5, STEPS=-3\r\n"},
    {"ShortType3", 3, 1,
     [](TControlFile& f) {
         f.m_dEnd = 4;
         f.m_nSteps = 40;
     },
     "SIMULATE/ STATICS\r\nSIMULATE/ DYNAMICS, END=4, STEPS=40\r\n"},
    {"ShortTypeNone", -1, 1, nullptr, "SIMULATE/ \r\n"},
    {"NumberFormats", 2, 0,
     [](TControlFile& f) {
         f.m_dKmax = 5.9;
         f.m_dEnd = 1234567;
         f.m_dHinit = 0.0;
         f.m_dError = 0.0001;
         f.m_dHmax = 123456;
         f.m_nMaxit = -4;
         f.m_nSteps = 10;
     },
     "GSTIFF/ ERROR=0.0001, HINIT=0, HMAX=123456, HMIN=1e-006, KMAX=5, MAXIT=-4\r\n"
     "SIMULATE/ DYNAMICS, END=1.23457e+006, STEPS=10\r\n"},
    {"KmaxSaturatesAndNanIsZero", 2, 0,
     [](TControlFile& f) {
         f.m_dKmax = NAN;
         f.m_dHmin = 1e-300;
         f.m_dHmax = -2.5e300;
         f.m_nSteps = 1;
     },
     "GSTIFF/ ERROR=0.01, HINIT=0.05, HMAX=-2.5e+300, HMIN=1e-300, KMAX=0, MAXIT=0\r\n"
     "SIMULATE/ DYNAMICS, END=0, STEPS=1\r\n"},
    {"KmaxBeyondIntRange", -1, 0, [](TControlFile& f) { f.m_dKmax = -1e12; },
     "GSTIFF/ ERROR=0.01, HINIT=0.05, HMAX=1, HMIN=1e-006, KMAX=-2147483648, MAXIT=0\r\n"
     "SIMULATE/ \r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Writing, ::testing::ValuesIn(s_writeCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return info.param.name;
                         });

TEST_F(ControlFileTest, ExampleFileIsExactlyEightLines) {
    const std::string path = PathOf("example.acf");
    TControlFile f(path.c_str(), nullptr);
    std::snprintf(f.m_szTitle, sizeof f.m_szTitle, "T");
    f.m_nAnalysisType = 3;
    f.m_bShortForm = 0;
    f.Write();
    EXPECT_EQ(Bytes(path),
              "T\r\n"
              "\r\n"
              "\r\n"
              "EQUILIBRIUM/ ALIMIT=3.14159, ERROR=0.01, MAXIT=0, TLIMIT=10\r\n"
              "GSTIFF/ ERROR=0.01, HINIT=0.05, HMAX=1, HMIN=1e-006, KMAX=3, MAXIT=0\r\n"
              "SIMULATE/ STATICS\r\n"
              "SIMULATE/ DYNAMICS, END=0, STEPS=0\r\n"
              "STOP\r\n");
}

// --- Round trips -------------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    std::string original;
    std::function<void(const TControlFile&)> check;
};
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrips : public ControlFileTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTrips, ReadWriteRead) {
    const std::string path = Put("rt.acf", GetParam().original);
    TControlFile first(path.c_str(), nullptr);
    first.Read();
    first.Write();
    TControlFile second(path.c_str(), nullptr);
    second.Read();
    GetParam().check(second);
}

const RoundTrip s_roundTrips[] = {
    {"FullStaticsAndDynamicsKeepsEverythingWritten",
     Lines({"My model", "comment two", "comment three",
            "EQUILIBRIUM/ ALIMIT=0.5, ERROR=1.0E-4, MAXIT=25, TLIMIT=20",
            "GSTIFF/ ERROR=0.001, HINIT=0.01, HMAX=0.1, HMIN=1e-8, KMAX=6.7, MAXIT=10",
            "OUTPUT/ REQSAVE", "SIMULATE/ STATICS",
            "SIMULATE/ DYNAMICS, END=2.123456789, STEPS=100", "STOP"}),
     [](const TControlFile& f) {
         EXPECT_STREQ(f.m_szTitle, "My model");
         EXPECT_EQ(f.m_bShortForm, 0);
         EXPECT_EQ(f.m_nAnalysisType, 3);
         EXPECT_DOUBLE_EQ(f.m_dAlimit, 0.5);
         EXPECT_DOUBLE_EQ(f.m_dError, 0.001);
         EXPECT_EQ(f.m_nMaxit, 10);
         EXPECT_DOUBLE_EQ(f.m_dTlimit, 20);
         EXPECT_DOUBLE_EQ(f.m_dHmin, 1e-8);
         EXPECT_DOUBLE_EQ(f.m_dKmax, 6.0);    // the fraction is lost
         EXPECT_DOUBLE_EQ(f.m_dEnd, 2.12346); // six significant digits
         EXPECT_EQ(f.m_nSteps, 100);
     }},
    {"FullDynamicsLosesAlimitAndTlimit",
     Lines({"M", "", "", "EQUILIBRIUM/ ALIMIT=0.5, TLIMIT=20",
            "SIMULATE/ DYNAMICS, END=3, STEPS=30", "STOP"}),
     [](const TControlFile& f) {
         EXPECT_EQ(f.m_nAnalysisType, 2);
         EXPECT_DOUBLE_EQ(f.m_dAlimit, 3.1415926);
         EXPECT_DOUBLE_EQ(f.m_dTlimit, 10.0);
     }},
    {"FullStaticsLosesIntegratorSettings",
     Lines({"M", "", "", "GSTIFF/ HINIT=0.01, HMAX=0.1, HMIN=1e-8, KMAX=6", "SIMULATE/ STATICS",
            "STOP"}),
     [](const TControlFile& f) {
         EXPECT_EQ(f.m_nAnalysisType, 1);
         EXPECT_DOUBLE_EQ(f.m_dHinit, 0.05);
         EXPECT_DOUBLE_EQ(f.m_dHmax, 1.0);
         EXPECT_DOUBLE_EQ(f.m_dHmin, 1e-6);
         EXPECT_DOUBLE_EQ(f.m_dKmax, 3.0);
     }},
    {"ShortDynamicsStaysDynamics",
     Lines({"M", "", "", "SIMULATE/ DYNAMICS, END=2.5, STEPS=100", "STOP"}),
     [](const TControlFile& f) {
         EXPECT_EQ(f.m_bShortForm, 1);
         EXPECT_EQ(f.m_nAnalysisType, 2);
         EXPECT_DOUBLE_EQ(f.m_dEnd, 2.5);
     }},
    // Every analysis the short form can hold comes back as it was read.
    {"ShortStaticsStaysStatics", Lines({"M", "", "", "SIMULATE/ STATICS", "STOP"}),
     [](const TControlFile& f) {
         EXPECT_EQ(f.m_bShortForm, 1);
         EXPECT_EQ(f.m_nAnalysisType, 1);
     }},
    {"ShortStaticsThenDynamicsStaysBoth",
     Lines({"M", "", "", "SIMULATE/ STATICS", "SIMULATE/ DYNAMICS, END=4, STEPS=40", "STOP"}),
     [](const TControlFile& f) {
         EXPECT_EQ(f.m_bShortForm, 1);
         EXPECT_EQ(f.m_nAnalysisType, 3);
         EXPECT_DOUBLE_EQ(f.m_dEnd, 4.0);
         EXPECT_EQ(f.m_nSteps, 40);
     }},
    {"ShortZeroDynamicsStaysZeroDynamics", Lines({"M", "", "", "SIMULATE/ DYNAMICS", "STOP"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, 0); }},
    {"OldShortKinematicsStillReadsAsNoAnalysis",
     Lines({"M", "", "", "SIMULATE/ KINEMATICS, END=0, STEPS=0", "STOP"}),
     [](const TControlFile& f) { EXPECT_EQ(f.m_nAnalysisType, -1); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrips, ::testing::ValuesIn(s_roundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             return info.param.name;
                         });

TEST_F(ControlFileTest, RegeneratedFileDropsWhatTheReaderDoesNotKeep) {
    const std::string path = Put(
        "lost.acf", Lines({"M", "line two", "line three", "GSTIFF/ ERROR=0.001", "OUTPUT/ REQSAVE",
                           "SIMULATE/ DYNAMICS, END=1, STEPS=10", "STOP", "after stop"}));
    TControlFile f(path.c_str(), nullptr);
    f.Read();
    f.Write();
    EXPECT_EQ(Bytes(path),
              "M\r\n\r\n\r\n"
              "GSTIFF/ ERROR=0.001, HINIT=0.05, HMAX=1, HMIN=1e-006, KMAX=3, MAXIT=0\r\n"
              "SIMULATE/ DYNAMICS, END=1, STEPS=10\r\n"
              "STOP\r\n");
}

// --- Failed writes keep the old contents -------------------------------------------------------

TEST_F(ControlFileTest, ReadOnlyFileKeepsItsContents) {
    const std::string path = Put("ro.acf", "old\r\n");
    chmod(path.c_str(), 0444);
    TControlFile f(path.c_str(), nullptr);
    EXPECT_EQ(f.Write(), 1);
    EXPECT_EQ(f.m_nWriteError, EACCES);
    EXPECT_STRNE(f.WriteErrorText(), "");
    EXPECT_EQ(Bytes(path), "old\r\n");
}

TEST_F(ControlFileTest, FolderAndBadPathAreRefused) {
    TControlFile folder(m_dir.string().c_str(), nullptr);
    folder.Write();
    EXPECT_EQ(folder.m_nWriteError, EISDIR);
    EXPECT_TRUE(fs::is_directory(m_dir));

    TControlFile bad(PathOf("no/such/folder/x.acf").c_str(), nullptr);
    bad.Write();
    EXPECT_EQ(bad.m_nWriteError, ENOENT);
    EXPECT_FALSE(fs::exists(PathOf("no")));
}

TEST_F(ControlFileTest, WriteLeavesNoTemporaryFileAndCreatesAMissingOne) {
    TControlFile f(PathOf("new.acf").c_str(), nullptr);
    f.m_nAnalysisType = 1;
    f.m_bShortForm = 0;
    f.Write();
    EXPECT_EQ(f.m_nWriteError, 0);
    EXPECT_STREQ(f.WriteErrorText(), "");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(fs::exists(PathOf("new.acf")));
}

// Links and permission bits are POSIX; Windows keeps its read-only attribute rule above.
#if !defined(_WIN32)
TEST_F(ControlFileTest, WritesThroughASymbolicLinkAndKeepsPermissionBits) {
    const std::string target = Put("target.acf", "old\r\n");
    chmod(target.c_str(), 0640);
    fs::create_symlink("target.acf", PathOf("link.acf"));
    TControlFile f(PathOf("link.acf").c_str(), nullptr);
    f.m_nAnalysisType = 1;
    f.m_bShortForm = 1;
    f.Write();
    EXPECT_EQ(f.m_nWriteError, 0);
    EXPECT_TRUE(fs::is_symlink(PathOf("link.acf")));
    EXPECT_EQ(Bytes(target), "\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

// --- Locale ------------------------------------------------------------------------------------

// Restores the numeric locale after a test that switches it.
class DecimalCommaLocale : public ControlFileTest {
protected:
    void SetUp() override {
        ControlFileTest::SetUp();
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr)
                break;
        }
        if (std::localeconv()->decimal_point[0] != ',')
            GTEST_SKIP() << "no locale with a decimal comma on this machine";
    }
    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        ControlFileTest::TearDown();
    }
};

TEST_F(DecimalCommaLocale, NumbersReadAndWriteInTheCLocale) {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    ASSERT_STREQ(probe, "2,5");
    const std::string path = Put("c.acf", Lines({"T", "", "", "GSTIFF/ ERROR=0.25",
                                                 "SIMULATE/ DYNAMICS, END=2.5, STEPS=4", "STOP"}));
    TControlFile f(path.c_str(), nullptr);
    f.Read();
    EXPECT_DOUBLE_EQ(f.m_dError, 0.25);
    EXPECT_DOUBLE_EQ(f.m_dEnd, 2.5);
    f.m_dHmin = 1.5e-7;
    f.Write();
    const std::string bytes = Bytes(path);
    EXPECT_NE(bytes.find("ERROR=0.25, HINIT=0.05, HMAX=1, HMIN=1.5e-007"), std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find("END=2.5, STEPS=4"), std::string::npos) << bytes;
}

} // namespace

namespace {

// Every example through an edit that changes nothing: the analysis, its END and STEPS and the
// form come back as they were; a file already in the writer's layout comes back byte for byte.
struct ExampleCase {
    const char* file;
    bool bSameBytes; // both-full's two ERROR values become the one the reader kept
};
void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.file;
}

class ExampleRoundTrip : public ControlFileTest,
                         public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(ExampleRoundTrip, KeepsTheAnalysis) {
    const std::string original = Bytes((fs::path(KV_EXAMPLES_DIR) / GetParam().file).string());
    const std::string path = Put(GetParam().file, original);
    TControlFile before(path.c_str(), nullptr);
    before.Read();
    ASSERT_NE(before.m_nAnalysisType, -1);
    before.Write();
    ASSERT_EQ(before.m_nWriteError, 0);
    TControlFile after(path.c_str(), nullptr);
    after.Read();
    EXPECT_EQ(after.m_nAnalysisType, before.m_nAnalysisType);
    EXPECT_EQ(after.m_bShortForm, before.m_bShortForm);
    EXPECT_EQ(after.m_dEnd, before.m_dEnd);
    EXPECT_EQ(after.m_nSteps, before.m_nSteps);
    if (GetParam().bSameBytes) {
        EXPECT_EQ(Bytes(path), original);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRoundTrip,
                         ::testing::Values(ExampleCase{"statics-short.acf", true},
                                           ExampleCase{"dynamics-short.acf", true},
                                           ExampleCase{"both-short.acf", true},
                                           ExampleCase{"statics-full.acf", true},
                                           ExampleCase{"dynamics-full.acf", true},
                                           ExampleCase{"both-full.acf", false}),
                         [](const ::testing::TestParamInfo<ExampleCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// --- Rewrites that must lose nothing ------------------------------------------------------------

// Six-digit values make the GSTIFF line longer than a read keeps: it is written as continuation
// lines, none longer than a read keeps, and every value reads back as written.
TEST_F(ControlFileTest, ALongSettingsLineIsContinuedAndReadsBackWhole) {
    const std::string path = PathOf("long.acf");
    TControlFile f(path.c_str(), nullptr);
    std::snprintf(f.m_szTitle, sizeof f.m_szTitle, "T");
    f.m_nAnalysisType = 3;
    f.m_bShortForm = 0;
    f.m_dAlimit = -1.23457e+300;
    f.m_dError = 1.23457e-005;
    f.m_dTlimit = -9.87654e-300;
    f.m_dHinit = 0.000123456;
    f.m_dHmax = 0.00012345;
    f.m_dHmin = 1.2345e-010;
    f.m_dKmax = -2147483648.0;
    f.m_nMaxit = -2147483647;
    f.m_dEnd = 1.5;
    f.m_nSteps = 10;
    f.Write();
    ASSERT_EQ(f.m_nWriteError, 0);
    const std::string bytes = Bytes(path);
    EXPECT_NE(bytes.find("HMIN=1.2345e-010\r\n, KMAX=-2147483648, MAXIT=-2147483647\r\n"),
              std::string::npos)
        << bytes;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 89u + 1u) << line; // with its CR

    TControlFile back(path.c_str(), nullptr);
    back.Read();
    EXPECT_EQ(back.m_bShortForm, 0);
    EXPECT_EQ(back.m_nAnalysisType, 3);
    EXPECT_EQ(back.m_dAlimit, f.m_dAlimit);
    EXPECT_EQ(back.m_dError, f.m_dError);
    EXPECT_EQ(back.m_dTlimit, f.m_dTlimit);
    EXPECT_EQ(back.m_dHinit, f.m_dHinit);
    EXPECT_EQ(back.m_dHmax, f.m_dHmax);
    EXPECT_EQ(back.m_dHmin, f.m_dHmin);
    EXPECT_EQ(back.m_dKmax, f.m_dKmax);
    EXPECT_EQ(back.m_nMaxit, f.m_nMaxit);
    // Written again, the continued file stays as it is.
    back.Write();
    EXPECT_EQ(Bytes(path), bytes);
}

// A file that a rewrite would damage is not edited: the title a read would cut, a file that
// exists but cannot be read. Its bytes stay as they were, and the refusal says why.
TEST_F(ControlFileTest, AFileARewriteWouldDamageIsNotEdited) {
    const std::string title(120, 't');
    const std::string original = title + "\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n";
    const std::string longTitle = Put("title.acf", original);
    TControlFile f(longTitle.c_str(), nullptr);
    int runAfter = 0;
    f.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(f.m_nRefusal, TControlFile::kTitleTooLong);
    EXPECT_EQ(Bytes(longTitle), original);

#if !defined(_WIN32)
    // A link that loops exists but cannot be opened, even by a process that may read anything.
    const std::string loop = PathOf("loop.acf");
    ASSERT_EQ(symlink("loop.acf", loop.c_str()), 0);
    TControlFile g(loop.c_str(), nullptr);
    g.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(g.m_nRefusal, TControlFile::kUnreadable);
    EXPECT_EQ(g.m_nReadError, ELOOP);
#endif

    // A file that is not there yet is edited (and made).
    TControlFile h(PathOf("new.acf").c_str(), nullptr);
    h.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(h.m_nRefusal, TControlFile::kNotRefused);
    EXPECT_EQ(h.m_nReadError, ENOENT);
    // A title of exactly what a read keeps is whole.
    const std::string exact = Put("exact.acf", std::string(89, 't') + "\r\n\r\n\r\nSTOP\r\n");
    TControlFile e(exact.c_str(), nullptr);
    e.EditParameters(nullptr, &runAfter);
    EXPECT_EQ(e.m_nRefusal, TControlFile::kNotRefused);
}

} // namespace
