// The test cluster itself: three compute nodes, each slurmd in namespaces of its own, on which
// every job runs on the node Slurm chose, sees the shared folders and keeps its /tmp to itself.
#include "tests/e2e/SlurmCluster.h"
#include "tests/e2e/Session.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

class SlurmNodes : public ::testing::Test {
protected:
    // One cluster for the cases here: starting one takes a few seconds.
    static void SetUpTestSuite() {
        if (!TSlurmCluster::Available() || !TSlurmCluster::NamespacesWork())
            return;
        s_cluster = std::make_unique<TSlurmCluster>(3, 4);
        s_bStarted = s_cluster->Start();
    }
    static void TearDownTestSuite() { s_cluster.reset(); }
    void SetUp() override {
        if (!TSlurmCluster::Available())
            GTEST_SKIP() << "a Slurm cluster of its own needs root and slurm-wlm and munge";
        if (!s_cluster)
            GTEST_SKIP() << "this machine refuses the nodes' namespaces: only the single-node "
                            "cluster runs here (see BatchQueue)";
        ASSERT_TRUE(s_bStarted) << s_cluster->Log();
    }
    TSlurmCluster& Cluster() { return *s_cluster; }

    static std::unique_ptr<TSlurmCluster> s_cluster;
    static bool s_bStarted;
    TScratchFolder m_scratch{"kvnodes"};
};
std::unique_ptr<TSlurmCluster> SlurmNodes::s_cluster;
bool SlurmNodes::s_bStarted = false;

// The three nodes are idle, each with its own host name, network address and /tmp, and each
// sees the shared scratch folder.
TEST_F(SlurmNodes, ThreeNodesComeUpIdleEachWithItsOwnHostAndTmp) {
    EXPECT_EQ(Cluster().Command({"sinfo", "-h", "-N", "-o", "%N %t"}),
              "kvnode1 idle\nkvnode2 idle\nkvnode3 idle\n");
    const std::string shared = m_scratch.Put("shared.txt", "seen by all");
    std::set<std::string> addresses;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(Cluster().Nodes()[i]);
        EXPECT_EQ(Cluster().OnNode(i, {"/bin/hostname"}), Cluster().Nodes()[i] + "\n");
        EXPECT_EQ(Cluster().OnNode(i, {"/bin/cat", shared}), "seen by all");
        // Its network: the loopback and one address of the test subnet, no route elsewhere.
        const std::string links =
            Cluster().OnNode(i, {"/bin/sh", "-c", "PATH=/usr/sbin:/sbin:$PATH; ip -o -4 address"});
        const std::vector<std::string> lines = Lines(links);
        ASSERT_EQ(lines.size(), 2u) << links;
        EXPECT_NE(lines[0].find("lo    inet 127.0.0.1/8"), std::string::npos) << links;
        const size_t at = lines[1].find("eth0    inet 10.213.");
        ASSERT_NE(at, std::string::npos) << links;
        addresses.insert(lines[1].substr(at, lines[1].find(' ', at + 15) - at));
        EXPECT_EQ(Cluster().OnNode(i, {"/bin/sh", "-c",
                                       "PATH=/usr/sbin:/sbin:$PATH; ip route | grep -c default"}),
                  "0\n");
        // Its /tmp: empty but for the shared folders put back in it.
        const std::string home = fs::path(std::getenv("HOME")).parent_path().string();
        if (home.rfind("/tmp/", 0) == 0) {
            const std::string top =
                "/tmp/" + fs::path(home).lexically_relative("/tmp").begin()->string();
            EXPECT_EQ(Cluster().OnNode(i, {"/bin/ls", "-A", "/tmp"}),
                      fs::path(top).filename().string() + "\n");
        }
    }
    EXPECT_EQ(addresses.size(), 3u);
}

// An array of 12 jobs fills the 3 nodes' 12 CPUs; each task runs on the node Slurm placed it
// on, and what it leaves in /tmp is seen on that node alone, not on the others or the host.
TEST_F(SlurmNodes, AJobArraySpreadsOverTheNodesAndEachKeepsItsTmp) {
    const std::string dir = m_scratch.Path().string();
    const std::string tag = "kvmark-" + std::to_string(getpid()) + "-";
    const std::string script = m_scratch.Put("job.sh", "#!/bin/sh\n"
                                                       "task=$SLURM_ARRAY_TASK_ID\n"
                                                       "echo \"$(hostname) $SLURMD_NODENAME\" > " +
                                                           dir +
                                                           "/host.$task\n"
                                                           "echo $task > /tmp/" +
                                                           tag +
                                                           "$task\n"
                                                           "while [ ! -e " +
                                                           dir +
                                                           "/gate ]; do sleep 0.1; done\n"
                                                           "ls /tmp | grep " +
                                                           tag + " > " + dir + "/seen.$task\n");
    chmod(script.c_str(), 0755);
    const std::string submitted =
        Cluster().Command({"sbatch", "--parsable", "--array=0-11", "--job-name=kvspread",
                           "--chdir=" + dir, "--output=" + dir + "/out.%a", script});
    ASSERT_FALSE(submitted.empty()) << Cluster().Log();
    const std::string job = submitted.substr(0, submitted.find_first_of(";\n"));

    // All twelve run at once (4 a node), each on the node squeue names.
    std::map<std::string, std::string> placed; // task -> node
    for (int i = 0; i < 600; ++i) {
        const std::vector<std::string> running =
            Lines(Cluster().Command({"squeue", "-h", "-j", job, "-t", "R", "-o", "%K %N"}));
        if (running.size() == 12) {
            for (const std::string& line : running)
                placed[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
            bool bAll = true;
            for (int task = 0; task < 12; ++task)
                bAll = bAll && fs::exists(dir + "/host." + std::to_string(task));
            if (bAll)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(placed.size(), 12u) << Cluster().Command({"squeue"}) << Cluster().Log();
    std::map<std::string, int> perNode;
    for (const auto& [task, node] : placed) {
        EXPECT_EQ(ReadFile(dir + "/host." + task), node + " " + node + "\n") << "task " << task;
        ++perNode[node];
    }
    EXPECT_EQ(perNode,
              (std::map<std::string, int>{{"kvnode1", 4}, {"kvnode2", 4}, {"kvnode3", 4}}));
    // Each node's /tmp holds the markers of its own tasks; the host's holds none.
    for (size_t i = 0; i < 3; ++i) {
        std::set<std::string> expected;
        for (const auto& [task, node] : placed)
            if (node == Cluster().Nodes()[i])
                expected.insert(tag + task);
        const std::vector<std::string> seen =
            Lines(Cluster().OnNode(i, {"/bin/sh", "-c", "ls /tmp | grep " + tag + " || true"}));
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected)
            << Cluster().Nodes()[i];
    }
    for (int task = 0; task < 12; ++task)
        EXPECT_FALSE(fs::exists("/tmp/" + tag + std::to_string(task)));

    std::ofstream(dir + "/gate") << "open";
    for (int i = 0; i < 300 && !Cluster().Command({"squeue", "-h", "-j", job}).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Cluster().Command({"squeue", "-h", "-j", job}), "");
    // What each task saw in its /tmp as it ended: the markers of its node's tasks only.
    for (const auto& [task, node] : placed) {
        std::set<std::string> expected;
        for (const auto& [other, otherNode] : placed)
            if (otherNode == node)
                expected.insert(tag + other);
        const std::vector<std::string> seen = Lines(ReadFile(dir + "/seen." + task));
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected) << "task " << task;
    }
}

} // namespace
