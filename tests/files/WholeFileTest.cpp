// The whole-file replace where it can go wrong: a write in place that fails (on POSIX systems,
// where a limit on the file size can make a write fail).
#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/resource.h>

namespace {

// Writes past limit bytes of any file fail with EFBIG while it is in force, for every user: a
// full disk that needs no file system of its own.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

struct InPlaceCase {
    const char* name;
    size_t oldSize;
    size_t newSize;
    rlim_t limit;
    int error;     // of the write
    bool bDamaged; // the old text could not be put back
    bool bNewText; // the file holds the new text, else the old
};
void PrintTo(const InPlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class InPlace : public ::testing::TestWithParam<InPlaceCase> {
protected:
    TScratchFolder m_scratch{"kvinplace"};
};

TEST_P(InPlace, KeepsTheOldTextUntilTheNewIsWrittenWhole) {
    const InPlaceCase& c = GetParam();
    const std::string oldText(c.oldSize, 'o');
    const std::string newText(c.newSize, 'n');
    const std::string path = m_scratch.Put("a.acf", oldText);
    bool bDamaged = false;
    int error = 0;
    {
        TFileSizeLimit limit(c.limit);
        error = RewriteInPlace(path, newText, &bDamaged);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(bDamaged, c.bDamaged);
    if (!c.bDamaged) {
        EXPECT_EQ(TScratchFolder::Bytes(path), c.bNewText ? newText : oldText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlace,
    ::testing::Values(InPlaceCase{"Longer", 100, 300, 1 << 20, 0, false, true},
                      InPlaceCase{"ShorterIsCutToItsLength", 300, 100, 1 << 20, 0, false, true},
                      InPlaceCase{"FullDiskPutsTheOldTextBack", 100, 300, 200, EFBIG, false, false},
                      InPlaceCase{"OldTextThatCannotGoBackIsSaid", 300, 400, 200, EFBIG, true,
                                  false}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.name); });

} // namespace
