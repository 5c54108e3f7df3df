// A file replaced by a text given in parts: the file changes only when the replace is committed,
// and whatever way it ends, no temporary file is left beside it. On POSIX systems and on Windows.
#include "platform/files/WholeFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The names in the folder, in no order that matters.
std::vector<std::string> Names(const TScratchFolder& scratch) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.Path()))
        names.push_back(entry.path().filename().string());
    return names;
}

// A text of many lines, more than the stream's own buffer takes, given in parts of odd sizes.
std::string LongText() {
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i)
        text += "dynamics," + std::to_string(i) + ",0.25,-1.5e-07,3\r\n";
    return text;
}

void WriteInParts(TFileReplacement& replacement, const std::string& text) {
    for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 65521 + 1)
        replacement.Write(text.data() + at, std::min(n, text.size() - at));
}

TEST(FileReplacement, TheFileChangesOnlyWhenCommittedAndHoldsEveryPart) {
    TScratchFolder scratch("kvreplace");
    const std::string path = scratch.Put("a.csv", "old\r\n");
    const std::string text = LongText();
    TFileReplacement replacement(path);
    ASSERT_EQ(replacement.Error(), 0);
    WriteInParts(replacement, text);
    EXPECT_EQ(replacement.Error(), 0);
    EXPECT_EQ(TScratchFolder::Bytes(path), "old\r\n");
    // The parts so far are in a temporary file beside it.
    EXPECT_EQ(Names(scratch).size(), 2u);
    EXPECT_EQ(replacement.Commit(), 0);
    EXPECT_EQ(TScratchFolder::Bytes(path), text);
    EXPECT_EQ(Names(scratch), std::vector<std::string>{"a.csv"});
    // Once only.
    EXPECT_NE(replacement.Commit(), 0);
    EXPECT_EQ(TScratchFolder::Bytes(path), text);
}

// A replace that ends without its commit, by a discard or by its end, or whose commit fails,
// leaves the file as it was (or no file) and nothing else.
struct EndCase {
    const char* name;
    bool bExisting;
    enum { Discarded, Dropped, TargetBecameAFolder } how;
};
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class Ended : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ended, LeavesTheFileAsItWasAndNoTemporary) {
    const EndCase& c = GetParam();
    TScratchFolder scratch("kvreplace");
    const std::string path =
        c.bExisting ? scratch.Put("a.csv", "old\r\n") : scratch.PathOf("a.csv");
    {
        TFileReplacement replacement(path);
        ASSERT_EQ(replacement.Error(), 0);
        WriteInParts(replacement, LongText());
        if (c.how == EndCase::Discarded) {
            replacement.Discard();
            EXPECT_NE(replacement.Commit(), 0);
        } else if (c.how == EndCase::TargetBecameAFolder) {
            // Something took the name while the text was being written: the rename fails.
            fs::remove(path);
            fs::create_directory(path);
            scratch.Put("a.csv/kept", "kept");
            EXPECT_NE(replacement.Commit(), 0);
        }
    }
    if (c.how == EndCase::TargetBecameAFolder) {
        EXPECT_EQ(TScratchFolder::Bytes(path + "/kept"), "kept");
        EXPECT_EQ(Names(scratch), std::vector<std::string>{"a.csv"});
    } else if (c.bExisting) {
        EXPECT_EQ(TScratchFolder::Bytes(path), "old\r\n");
        EXPECT_EQ(Names(scratch), std::vector<std::string>{"a.csv"});
    } else {
        EXPECT_TRUE(Names(scratch).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ended,
    ::testing::Values(EndCase{"DiscardedKeepsTheOldFile", true, EndCase::Discarded},
                      EndCase{"DiscardedMakesNoNewFile", false, EndCase::Discarded},
                      EndCase{"DroppedUncommittedKeepsTheOldFile", true, EndCase::Dropped},
                      EndCase{"DroppedUncommittedMakesNoNewFile", false, EndCase::Dropped},
                      EndCase{"FailedRenameLeavesNoTemporary", false,
                              EndCase::TargetBecameAFolder}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(FileReplacement, AFolderThatIsNotThereIsSaidAtOnceAndNothingIsMade) {
    TScratchFolder scratch("kvreplace");
    TFileReplacement replacement(scratch.PathOf("missing/a.csv"));
    EXPECT_EQ(replacement.Error(), ENOENT);
    replacement.Write("row\r\n");
    EXPECT_EQ(replacement.Commit(), ENOENT);
    EXPECT_TRUE(Names(scratch).empty());
}

} // namespace
