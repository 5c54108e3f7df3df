// On Windows a file replaced whole keeps its attributes, as on POSIX systems it keeps its
// permissions: a hidden control file stays hidden after a rewrite.
#include "controlfile/TControlFile.h"
#include "platform/files/WholeFile.h"
#include "tests/support/ScratchFolder.h"

#include "interfaces/WindowsBase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Every case has Archive set before: some systems (Wine among them) report it on every file,
// so a file without it cannot be made to test that a rewrite sets it.
struct AttributeCase {
    const char* name;
    DWORD before;
    DWORD after;
};
void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.name;
}

class KeptAttributes : public ::testing::TestWithParam<AttributeCase> {
protected:
    TScratchFolder m_scratch{"kvattr"};
};

TEST_P(KeptAttributes, AfterAReplace) {
    const AttributeCase& c = GetParam();
    const std::string path = m_scratch.Put("a.acf", "old\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.before));
    ASSERT_EQ(GetFileAttributesA(path.c_str()), c.before);
    EXPECT_EQ(ReplaceFileWhole(path, "new\r\n"), 0);
    EXPECT_EQ(TScratchFolder::Bytes(path), "new\r\n");
    EXPECT_EQ(GetFileAttributesA(path.c_str()), c.after);
}

constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptAttributes,
    ::testing::Values(AttributeCase{"Hidden", kHidden | kArchive, kHidden | kArchive},
                      AttributeCase{"System", kSystem | kArchive, kSystem | kArchive},
                      AttributeCase{"HiddenSystem", kHidden | kSystem | kArchive,
                                    kHidden | kSystem | kArchive},
                      AttributeCase{"Plain", kArchive, kArchive}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
        return std::string(info.param.name);
    });

TEST(KeptAttributesOf, AControlFileRewrite) {
    TScratchFolder scratch("kvattr");
    const std::string path = scratch.Put("hidden.acf", "old\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), kHidden | kArchive));
    TControlFile f(path.c_str(), nullptr);
    f.m_nAnalysisType = 1;
    f.m_bShortForm = 1;
    EXPECT_EQ(f.Write(), 1);
    EXPECT_EQ(f.m_nWriteError, 0);
    EXPECT_EQ(TScratchFolder::Bytes(path), "\r\n\r\n\r\nSIMULATE/ STATICS\r\nSTOP\r\n");
    EXPECT_EQ(GetFileAttributesA(path.c_str()), kHidden | kArchive);
}

// The temporary file's name begins with a dot, which some systems take for hidden: the new file
// it becomes is not.
TEST(KeptAttributesOf, ANewFileIsPlain) {
    TScratchFolder scratch("kvattr");
    const std::string path = scratch.PathOf("new.acf");
    EXPECT_EQ(ReplaceFileWhole(path, "new\r\n"), 0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), kArchive);
}

// A read-only file is refused, and keeps its text and every attribute.
TEST(KeptAttributesOf, AReadOnlyFileThatIsRefused) {
    TScratchFolder scratch("kvattr");
    const std::string path = scratch.Put("ro.acf", "old\r\n");
    const DWORD before = FILE_ATTRIBUTE_READONLY | kHidden | kArchive;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), before));
    EXPECT_EQ(ReplaceFileWhole(path, "new\r\n"), EACCES);
    EXPECT_EQ(TScratchFolder::Bytes(path), "old\r\n");
    EXPECT_EQ(GetFileAttributesA(path.c_str()), before);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL); // so that the folder can go
}

} // namespace
