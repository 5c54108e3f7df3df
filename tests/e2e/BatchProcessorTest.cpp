// The batch processor's parts on their own: the queue on disk as the processor reads and writes
// it, and kvbatch serve where its folders cannot be had.
#include "engine/BatchQueue.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The descriptors this process has open.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class BatchQueueFolder : public ::testing::Test {
protected:
    std::string State() const { return m_scratch.Path().string(); }
    std::string Queue() const { return State() + "/queue"; }
    TScratchFolder m_scratch{"kvqueue"};
};

// Only "<positive number>.job" files are analyses; the rest are left alone, and none of them
// keeps a descriptor open.
TEST_F(BatchQueueFolder, ReadsOnlyJobFilesOfPositiveNumbersAndLeavesNothingOpen) {
    fs::create_directory(Queue());
    for (const char* name : {"0.job", "-1.job", "x.job", "1x.job", ".2.job.tmp", "2.jobs"})
        m_scratch.Put(std::string("queue/") + name, "/somewhere/else.acf");
    m_scratch.Put("queue/12.job", "/b.acf\n7731\n");
    m_scratch.Put("queue/3.job", "/a.acf ");
    m_scratch.Put("queue/4.job", "");
    const size_t before = OpenDescriptors();
    std::vector<TBatchJob> jobs;
    std::string why;
    ASSERT_TRUE(ReadQueueFolder(Queue(), jobs, why)) << why;
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].nSeq, 3);
    EXPECT_EQ(jobs[0].file, "/a.acf "); // a path's blanks stay
    EXPECT_EQ(jobs[0].handle, "");
    EXPECT_EQ(jobs[1].nSeq, 12);
    EXPECT_EQ(jobs[1].file, "/b.acf");
    EXPECT_EQ(jobs[1].handle, "7731");
}

// What one queue puts is what the next one takes up, numbering on after it; what it removes is
// gone, and no temporary file is left.
TEST_F(BatchQueueFolder, KeepsWhatItPutsAcrossProcessorsAndForgetsWhatItRemoves) {
    std::string why;
    {
        TBatchQueue queue;
        ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
        EXPECT_TRUE(queue.TakeUp().empty());
        TBatchJob first = queue.NewJob("/a.acf");
        const TBatchJob second = queue.NewJob("/b.acf");
        ASSERT_TRUE(queue.Put(first, why)) << why;
        ASSERT_TRUE(queue.Put(second, why)) << why;
        first.handle = "42";
        ASSERT_TRUE(queue.Put(first, why)) << why;
        // A second processor finds the queue taken while this one holds it.
        TBatchQueue other;
        EXPECT_EQ(other.Open(State(), why), TQueueOpen::Taken);
        ASSERT_TRUE(queue.Remove(second, why)) << why;
    }
    TBatchQueue queue;
    ASSERT_EQ(queue.Open(State(), why), TQueueOpen::Opened) << why;
    const std::vector<TBatchJob> jobs = queue.TakeUp();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file, "/a.acf");
    EXPECT_EQ(jobs[0].handle, "42");
    EXPECT_EQ(queue.NewJob("/c.acf").nSeq, 2); // after the last one left
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Queue()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"1.job"});
}

// A queue folder that cannot be made is told with the system's reason, not taken for a queue
// another processor holds.
TEST_F(BatchQueueFolder, SaysWhyItsFolderCannotBeMade) {
    const std::string file = m_scratch.Put("state", "a file, not a folder");
    TBatchQueue queue;
    std::string why;
    EXPECT_EQ(queue.Open(file, why), TQueueOpen::Failed);
    EXPECT_EQ(why, file + "/queue: Not a directory");
}

} // namespace
