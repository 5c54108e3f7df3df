// The whole-file replace where it can go wrong: a write in place that fails, a replace in parts
// that fails midway, a folder that allows no new file (on POSIX systems, where a limit on the
// file size can make a write fail and a process can give up its privileges).
#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The names in the folder.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A replace whose temporary file meets a full disk midway ends there: its temporary file goes at
// once, the later parts are dropped, and the commit says why and leaves the old file whole.
TEST(FileReplacementMidway, AFullDiskLeavesTheOldFileWholeAndNoTemporary) {
    TScratchFolder scratch("kvreplace");
    const std::string path = scratch.Put("a.csv", "old\r\n");
    const std::string part(1 << 16, 'r');
    int error = 0;
    {
        TFileSizeLimit limit(1 << 20);
        TFileReplacement replacement(path);
        ASSERT_EQ(replacement.Error(), 0);
        for (int i = 0; i < 64 && replacement.Error() == 0; ++i)
            replacement.Write(part);
        EXPECT_EQ(replacement.Error(), EFBIG);
        EXPECT_EQ(Names(scratch.Path().string()), std::vector<std::string>{"a.csv"});
        replacement.Write(part);
        error = replacement.Commit();
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(TScratchFolder::Bytes(path), "old\r\n");
    EXPECT_EQ(Names(scratch.Path().string()), std::vector<std::string>{"a.csv"});
}

// Lets every user pass through the folders above a path that are this user's (the test's own
// home and scratch folders), while it lives; they stay unlisted to others.
class TPassableToOthers {
public:
    explicit TPassableToOthers(const std::filesystem::path& path) {
        for (std::filesystem::path p = path.parent_path(); p != p.parent_path();
             p = p.parent_path()) {
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & S_IXOTH) &&
                chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH) == 0)
                m_opened.emplace_back(p.string(), st.st_mode & 07777);
        }
    }
    ~TPassableToOthers() {
        for (const auto& [path, mode] : m_opened)
            chmod(path.c_str(), mode);
    }
    TPassableToOthers(const TPassableToOthers&) = delete;
    TPassableToOthers& operator=(const TPassableToOthers&) = delete;

private:
    std::vector<std::pair<std::string, mode_t>> m_opened;
};

// Runs the check in a child process that may not write the folder: an unprivileged user's, so
// that root's privileges do not pass over the folder's permissions. The check returns 0, or the
// number of the expectation it failed. Skips where such a user cannot reach the folder.
void InFolderThatCannotBeWritten(const std::string& folder, const std::function<int()>& check) {
    constexpr int kUnreachable = 98;
    const TPassableToOthers passable(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(kUnreachable);
        if (access(folder.c_str(), X_OK) != 0)
            _exit(kUnreachable);
        _exit(check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kUnreachable)
        GTEST_SKIP() << "no unprivileged user can reach " << folder;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

TEST(FileReplacementFolder, ANewFileIsRefusedAtOnceAndNothingIsMade) {
    TScratchFolder scratch("kvreplace");
    const std::string folder = scratch.PathOf("locked");
    std::filesystem::create_directory(folder);
    InFolderThatCannotBeWritten(folder, [&] {
        TFileReplacement replacement(folder + "/a.csv");
        if (replacement.Error() != EACCES)
            return 1;
        replacement.Write("row\r\n");
        if (replacement.Commit() != EACCES)
            return 2;
        return 0;
    });
    EXPECT_TRUE(Names(folder).empty());
}

// An existing file there is written in place, as ReplaceFileWhole writes it: the parts are held
// until the commit, so the file keeps its old text until then, and after a discard.
TEST(FileReplacementFolder, AnExistingFileIsWrittenInPlaceOnlyAtTheCommit) {
    TScratchFolder scratch("kvreplace");
    const std::string folder = scratch.PathOf("locked");
    std::filesystem::create_directory(folder);
    const std::string path = scratch.Put("locked/a.csv", "old\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    InFolderThatCannotBeWritten(folder, [&] {
        {
            TFileReplacement discarded(path);
            discarded.Write("new\r\n");
        }
        if (TScratchFolder::Bytes(path) != "old\r\n")
            return 1;
        TFileReplacement replacement(path);
        if (replacement.Error() != 0)
            return 2;
        replacement.Write("new\r\n");
        replacement.Write("and more\r\n");
        if (TScratchFolder::Bytes(path) != "old\r\n")
            return 3;
        bool bDamaged = false;
        if (replacement.Commit(&bDamaged) != 0 || bDamaged)
            return 4;
        return TScratchFolder::Bytes(path) == "new\r\nand more\r\n" ? 0 : 5;
    });
    EXPECT_EQ(Names(folder), std::vector<std::string>{"a.csv"});
}

} // namespace
