// The Slurm back end: each analysis is a Slurm job that runs the worker program (`kvbatch run
// FILE`) wherever the cluster puts it; squeue and scontrol follow the jobs and scancel ends
// them. The Slurm commands find the cluster as they always do (SLURM_CONF or their default).
#pragma once

#include "engine/BatchBackend.h"
#include "engine/BatchConfig.h"

#include <chrono>

// True when KVSOLV_BATCH_BACKEND asks for Slurm.
bool SlurmWanted();

class TSlurmBackend : public TBatchBackend {
public:
    // The job script and the jobs' output go to the folder; the jobs are given the user's
    // settings.
    TSlurmBackend(const std::string& folder, const TBatchConfig& config);
    // Makes the folder and the job script that starts the program; false, with the reason,
    // when it could not.
    bool Prepare(const std::string& program, std::string& why);

    bool HasRoom() const override { return true; }
    TSubmitted Submit(TBatchJob& job, std::string& note) override;
    void AddWaits(std::vector<pollfd>&) const override {}
    void Follow(std::vector<TBatchEnd>& ended) override;
    void Cancel(const TBatchJob& job) override;
    void Forget(const TBatchJob& job) override;

private:
    struct TSlurmJob {
        long long nSeq = 0;
        std::string id;         // the Slurm job's id
        std::string outputFile; // where its standard output goes
    };

    std::string m_folder;
    TBatchConfig m_config;
    std::vector<TSlurmJob> m_jobs;
    std::chrono::steady_clock::time_point m_lastFollow{};
};
