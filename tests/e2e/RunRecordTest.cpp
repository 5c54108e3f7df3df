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

TEST_F(RunRecord, EveryLineOfARunGoesToTheLogBesideItsControlFile) {
    // Started from another folder, with the control file named by its path.
    fs::create_directory(m_dir / "elsewhere");
    Session kvsolve((m_dir / "elsewhere").string(), {PathOf("dynamics-full.acf")});
    kvsolve.Send("3\n1\n");
    ASSERT_TRUE(kvsolve.WaitFor(" finished: results in ")) << kvsolve.Output();
    kvsolve.CloseInput();
    EXPECT_EQ(kvsolve.Wait(), 0) << kvsolve.Output();
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "KVSOLV32.log"))
        << ReadFile((m_dir / "elsewhere" / "KVSOLV32.log").string());
    const std::vector<std::string> lines = LinesOf(ReadFile(PathOf("KVSOLV32.log")));
    const std::string run = "Interactive analysis of " + PathOf("dynamics-full.acf");
    ASSERT_EQ(lines.size(), 3u) << ReadFile(PathOf("KVSOLV32.log"));
    EXPECT_NE(lines[0].find(run + " started."), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(run + " finished in "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Results written to " + PathOf("dynamics-full.csv")), std::string::npos)
        << lines[2];
}

} // namespace
