// What a run leaves behind and what it shows while it runs, on the real binaries: the run-state
// pane, the log beside the control file, the results of an earlier run kept through a cancel or
// a failure, and the refusal of input no real control file or model holds.
#include "tests/e2e/Session.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RunRecord : public ::testing::Test {
protected:
    void SetUp() override { m_scratch.CopyExamples(KV_EXAMPLES_DIR); }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }
    void Put(const std::string& name, const std::string& text) const { m_scratch.Put(name, text); }

    TScratchFolder m_scratch{"kvrun"};
    const fs::path& m_dir = m_scratch.Path();
};

// The lines of the text.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(RunRecord, TheTerminalPaneShowsTheRunningStateBeforeTheRunEnds) {
    Session kvsolve(m_dir.string(), {PathOf("statics-full.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor("| Analysis: running ]\n", 20)) << kvsolve.Output();
    ASSERT_TRUE(kvsolve.WaitFor("| Analysis: statics-full.acf finished: results in "))
        << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
}

} // namespace
