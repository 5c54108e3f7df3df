// The user's settings for the batch processor: the file kvbatch.conf in the user's configuration
// folder ($XDG_CONFIG_HOME/kvsolv when XDG_CONFIG_HOME is a full path, else ~/.config/kvsolv),
// of "key = value" lines ('#' starts a comment line), and the environment over it. Read once
// when the processor starts; `kvbatch config` prints what it makes of them.
//
//   time-limit        = 2h        an analysis's time limit, on either back end (none: no limit)
//   slurm-partition   = NAME      sbatch --partition
//   slurm-account     = NAME      sbatch --account
//   slurm-time        = 1:30:00   sbatch --time (else the time limit, when there is one)
//   slurm-memory      = 4G        sbatch --mem
//   slurm-arg         = --qos=x   one further sbatch argument a line, as it stands
//   slurm-keep-output = yes       keep a finished job's output file (a failed one's always is)
//
// The variables: KVSOLV_BATCH_TIME_LIMIT, KVSOLV_SLURM_PARTITION, KVSOLV_SLURM_ACCOUNT,
// KVSOLV_SLURM_TIME, KVSOLV_SLURM_MEMORY, KVSOLV_SLURM_ARGS (split at blanks) and
// KVSOLV_SLURM_KEEP_OUTPUT.
#pragma once

#include <string>
#include <vector>

struct TBatchConfig {
    struct TSetting {
        std::string value; // as written; empty: not set
        std::string from;  // "FILE:LINE" or the environment variable it came from
    };
    std::string file;   // the configuration file, whether it is there or not
    bool bFile = false; // it was there and was read

    // An analysis's time limit in seconds, 0 for none.
    long long nTimeLimit = 0;
    TSetting timeLimit;

    TSetting partition;
    TSetting account;
    TSetting slurmTime;
    TSetting memory;
    std::vector<std::string> slurmArgs; // further sbatch arguments, each one argument
    std::string slurmArgsFrom;
    bool bKeepOutput = false;
    TSetting keepOutput;

    // The sbatch arguments the Slurm settings make, each one argument (a time limit without a
    // slurm-time of its own becomes --time).
    std::vector<std::string> SlurmArguments() const;
    // What `kvbatch config` prints: the file, each setting with where it came from, and what
    // sbatch is given.
    std::string Text() const;
};

// Where the configuration file is looked for.
std::string BatchConfigFile();
// Reads the file (when it is there), then the environment. False, with the reason naming the
// file's line or the variable, when the file cannot be read or a setting is not understood.
bool ReadBatchConfig(TBatchConfig& config, std::string& why);
// A duration of "90", "90s", "30m", "2h", "1d", or Slurm's "MM:SS", "HH:MM:SS", "D-HH[:MM[:SS]]",
// in seconds; -1 when it is none of those or not positive.
long long ParseDuration(const std::string& text);

// The text without the blanks and line ends at either end: how a setting's name and value, and
// what the Slurm commands print, are read.
std::string Trimmed(const std::string& text);
