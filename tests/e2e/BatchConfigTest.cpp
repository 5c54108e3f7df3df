// The batch processor's settings: the durations its time limit takes, and `kvbatch config`
// showing what the file and the environment make, and where each came from.
#include "engine/BatchConfig.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TDuration {
    const char* text;
    long long seconds; // -1: refused
};

TEST(BatchConfigDuration, TakesUnitsAndSlurmsFormsAndRefusesTheRest) {
    const TDuration cases[] = {
        {"90", 90},
        {"90s", 90},
        {"30m", 1800},
        {"2h", 7200},
        {"1d", 86400},
        {" 5m ", 300},
        {"1:30", 90},
        {"1:00:05", 3605},
        {"2-0", 172800},
        {"1-02:03", 93780},
        {"1-02:03:04", 93784},
        {"0", -1},
        {"0:00", -1},
        {"", -1},
        {"-5", -1},
        {"5x", -1},
        {"1.5h", -1},
        {"1:2:3:4", -1},
        {"h", -1},
        {"1::2", -1},
        {"1:", -1},
        {"99999999999999", -1},
    };
    for (const TDuration& c : cases)
        EXPECT_EQ(ParseDuration(c.text), c.seconds) << '"' << c.text << '"';
}

// What `kvbatch config` printed on standard output and error, and its exit status.
struct TConfigRun {
    std::string output;
    int status = -1;
};

TConfigRun ConfigWith(const std::map<std::string, std::string>& env, const char* mode = "config") {
    TConfigRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        for (const char* name : {"KVSOLV_BATCH_TIME_LIMIT", "KVSOLV_SLURM_PARTITION",
                                 "KVSOLV_SLURM_ACCOUNT", "KVSOLV_SLURM_TIME", "KVSOLV_SLURM_MEMORY",
                                 "KVSOLV_SLURM_ARGS", "KVSOLV_SLURM_KEEP_OUTPUT"})
            unsetenv(name);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        const std::string program = std::string(KV_BIN_DIR) + "/kvbatch";
        execl(program.c_str(), program.c_str(), mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char chunk[4096];
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        run.output.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class BatchConfigShown : public ::testing::Test {
protected:
    std::string Config() const { return m_scratch.PathOf("config"); }
    std::string File() const { return Config() + "/kvsolv/kvbatch.conf"; }
    void Write(const std::string& text) const { m_scratch.Put("config/kvsolv/kvbatch.conf", text); }
    TScratchFolder m_scratch{"kvconfig"};
};

TEST_F(BatchConfigShown, WithoutAFileEverySettingIsTheDefault) {
    const TConfigRun run = ConfigWith({{"XDG_CONFIG_HOME", Config()}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "configuration file: " + File() +
                  " (not there)\n"
                  "time-limit = (no time limit; KVSOLV_BATCH_TIME_LIMIT)\n"
                  "slurm-partition = (Slurm's default partition; KVSOLV_SLURM_PARTITION)\n"
                  "slurm-account = (Slurm's default account; KVSOLV_SLURM_ACCOUNT)\n"
                  "slurm-time = (the time limit, else the partition's; KVSOLV_SLURM_TIME)\n"
                  "slurm-memory = (Slurm's default memory; KVSOLV_SLURM_MEMORY)\n"
                  "slurm-keep-output = (no: a finished job's output file is removed; "
                  "KVSOLV_SLURM_KEEP_OUTPUT)\n"
                  "slurm-arg = (none; KVSOLV_SLURM_ARGS)\n"
                  "sbatch is given: (nothing of these)\n");
}

// The file's settings, the environment's over them; the time limit becomes sbatch's --time
// unless the file gives one of Slurm's own.
TEST_F(BatchConfigShown, TheEnvironmentGoesOverTheFileAndEachSaysWhereItCameFrom) {
    std::filesystem::create_directories(Config() + "/kvsolv");
    Write("# the cluster's settings\n"
          "time-limit = 90m\n"
          "\n"
          "slurm-partition = short\n"
          "slurm-memory=2G\n"
          "slurm-arg = --qos=low\n"
          "slurm-arg = --comment=two words\n"
          "slurm-keep-output = yes\n");
    TConfigRun run = ConfigWith({{"XDG_CONFIG_HOME", Config()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("time-limit = 90m  (from " + File() + ":2)\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("slurm-memory = 2G  (from " + File() + ":5)\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("slurm-keep-output = yes  (from " + File() + ":8)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("sbatch is given: --partition=short --time=0-01:30:00 --mem=2G "
                              "--qos=low --comment=two words\n"),
              std::string::npos)
        << run.output;

    run = ConfigWith({{"XDG_CONFIG_HOME", Config()},
                      {"KVSOLV_SLURM_PARTITION", "long"},
                      {"KVSOLV_SLURM_TIME", "10:00"},
                      {"KVSOLV_SLURM_ARGS", "--nice=5  --exclusive"}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("slurm-partition = long  (from KVSOLV_SLURM_PARTITION)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("slurm-arg = --exclusive  (from KVSOLV_SLURM_ARGS)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("sbatch is given: --partition=long --time=10:00 --mem=2G "
                              "--nice=5 --exclusive\n"),
              std::string::npos)
        << run.output;
}

struct TBadSetting {
    const char* name;
    const char* file; // the configuration file
    const char* said; // after "kvbatch: FILE:"
};

void PrintTo(const TBadSetting& c, std::ostream* os) {
    *os << c.name;
}

class BatchConfigRefused : public BatchConfigShown,
                           public ::testing::WithParamInterface<TBadSetting> {};

// A setting that is not understood is refused with its line, by `kvbatch config` as by the
// processor, rather than left out without a word.
TEST_P(BatchConfigRefused, NamesTheLine) {
    std::filesystem::create_directories(Config() + "/kvsolv");
    Write(GetParam().file);
    const TConfigRun run = ConfigWith({{"XDG_CONFIG_HOME", Config()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "kvbatch: " + File() + ":" + GetParam().said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BatchConfigRefused,
    ::testing::Values(
        TBadSetting{"Unknown", "# x\nslurm-partiton = short\n",
                    "2: unknown setting \"slurm-partiton\""},
        TBadSetting{"NoEquals", "slurm-partition short\n", "1: not a \"key = value\" line"},
        TBadSetting{"BadTime", "time-limit = soon\n",
                    "1: \"soon\" is not a time limit (say 90s, 30m, 2h, 1d or HH:MM:SS)"},
        TBadSetting{"BadKeep", "\nslurm-keep-output = maybe\n",
                    "2: \"maybe\" is neither yes nor no"},
        TBadSetting{"Blank", "slurm-account = my group\n", "1: \"my group\" holds a blank"}),
    [](const ::testing::TestParamInfo<TBadSetting>& info) { return info.param.name; });

// The processor does not start with settings it cannot read: it says why, as Batch > Start
// shows, rather than run without them.
TEST_F(BatchConfigShown, TheProcessorDoesNotStartWithASettingItDoesNotKnow) {
    std::filesystem::create_directories(Config() + "/kvsolv");
    Write("slurm-memroy = 2G\n");
    std::filesystem::create_directory(m_scratch.PathOf("run"));
    std::filesystem::permissions(m_scratch.PathOf("run"), std::filesystem::perms::owner_all);
    std::filesystem::create_directory(m_scratch.PathOf("state"));
    const TConfigRun run = ConfigWith({{"XDG_CONFIG_HOME", Config()},
                                       {"XDG_RUNTIME_DIR", m_scratch.PathOf("run")},
                                       {"XDG_STATE_HOME", m_scratch.PathOf("state")}},
                                      "serve");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "kvbatch: its settings cannot be read (" + File() +
                              ":1: unknown setting \"slurm-memroy\")\n");
}

} // namespace
