// The Slurm back end: each analysis is a Slurm job that runs the worker program (`kvbatch run
// FILE OUTCOME`) wherever the cluster puts it, named after its control file (kv-NAME), in the
// control file's folder, its output in NAME.slurm-<job>.out beside the results. The worker leaves
// its outcome in a file of its own in the shared state folder before it exits, so that the
// processor learns the truth even after Slurm has forgotten the job (MinJobAge) or the processor
// was down meanwhile. sbatch runs as a child of its own, its output collected as it comes, so a
// submission never holds up the processor. Each round asks Slurm once for all the jobs (squeue),
// and only about those that left it without an outcome (sacct where there is accounting, else
// scontrol); scancel ends them. The Slurm commands find the cluster as they always do
// (SLURM_CONF or their default).
#pragma once

#include "engine/BatchBackend.h"
#include "engine/BatchConfig.h"

#include <chrono>
#include <map>
#include <sys/types.h>

// True when KVSOLV_BATCH_BACKEND asks for Slurm.
bool SlurmWanted();

// What a job's worker leaves for the processor.
struct TJobOutcome {
    std::string job;  // the Slurm job's id, as the worker saw it ($SLURM_JOB_ID)
    int nStatus = -1; // the worker's exit status: 0 done
    std::string time; // when it ended, UTC
    std::string host; // where it ran
    std::string text; // done: the results' path; failed: the engine's message
};
// Writes the outcome to the file whole (a temporary file renamed in its place, synced);
// 0 or the errno of the failure.
int WriteJobOutcome(const std::string& path, const TJobOutcome& outcome);
// Reads an outcome the file holds; false when there is none (yet) or it is not one.
bool ReadJobOutcome(const std::string& path, TJobOutcome& outcome);

// How long a round of following lasts with that many jobs in flight: half a second for a few,
// growing to a few seconds for thousands, so that the cluster's controller is not flooded.
std::chrono::milliseconds SlurmRoundPeriod(size_t nJobs);

class TSlurmBackend : public TBatchBackend {
public:
    // The job script and the jobs' outcomes go to the folder, which the compute nodes share;
    // the jobs are given the user's settings.
    TSlurmBackend(const std::string& folder, const TBatchConfig& config);
    // Makes the folder and the job script that starts the program; false, with the reason,
    // when it could not.
    bool Prepare(const std::string& program, std::string& why);
    // Ends the sbatch commands still under way (what they submitted is found again by the next
    // processor).
    ~TSlurmBackend() override;

    bool HasRoom() const override;
    TSubmitted Submit(TBatchJob& job, std::string& note) override;
    void AddWaits(std::vector<pollfd>& fds) const override;
    void Follow(std::vector<TBatchEnd>& ended) override;
    void TakeNews(std::vector<TBatchNews>& news) override;
    bool HasStarted(const TBatchJob& job) const override;
    void Cancel(const TBatchJob& job) override;
    void Forget(const TBatchJob& job) override;

private:
    struct TSlurmJob {
        long long nSeq = 0;
        std::string file;        // the control file
        std::string token;       // names its outcome file, and marks it in Slurm (--comment)
        std::string id;          // the Slurm job's id; empty while sbatch runs
        std::string outputFile;  // where its standard output goes, beside the results
        std::string outcomeFile; // where its worker leaves its outcome
        bool bStarted = false;   // Slurm no longer holds it pending
        bool bForgotten = false; // cancelled while sbatch ran: scancelled once it has an id
        // When a round first found it gone from Slurm's queue without an outcome, but not
        // failed: its outcome may still be on its way through the shared file system.
        std::chrono::steady_clock::time_point gone{};
        // sbatch, while it runs: its pid, its standard output and error, what they gave
        pid_t sbatch = -1;
        int fds[2] = {-1, -1};
        std::string said[2];
    };

    std::string OutcomeFileOf(const std::string& token) const;
    std::string HandleOf(const TSlurmJob& job) const;
    bool StartSbatch(TSlurmJob& job, std::string& why);
    // Reads what the sbatch commands wrote; those that ended tell their job's id, or fail it.
    void CollectSbatch(std::vector<TBatchEnd>& ended);
    // The job an earlier processor had submitted with that token, from its outcome file or
    // squeue; empty when there is none.
    std::string FindSubmitted(const std::string& token, const std::string& outcomeFile);
    // Whether Slurm keeps accounting records here (asked once).
    bool HasAccounting();
    // The jobs squeue lists, by id, with their state code (PD, R, CG...); false when Slurm
    // could not be asked.
    bool Listed(std::map<std::string, std::string>& states);
    // How the jobs that left Slurm's queue ended, by id, as "STATE EXIT REASON NODES" fields:
    // from sacct where there is accounting, else from scontrol; unknown ones are missing.
    void AskEnded(const std::vector<TSlurmJob*>& jobs,
                  std::vector<std::vector<std::string>>& states);
    // The end of a job that has no outcome file, or false while it is not known yet.
    bool EndWithoutOutcome(TSlurmJob& job, const std::vector<std::string>& state,
                           TBatchEnd& end);
    void CancelNow();

    std::string m_folder;
    std::string m_script;
    TBatchConfig m_config;
    std::vector<TSlurmJob> m_jobs;
    std::vector<TBatchNews> m_news;
    std::vector<std::string> m_toCancel; // job ids to scancel in the next round
    std::vector<std::string> m_reported; // outcome files told in the last round
    std::map<std::string, std::string> m_submitted; // token -> job id, as squeue lists them
    bool m_bAskedSubmitted = false;
    std::chrono::steady_clock::time_point m_lastFollow{};
    int m_accounting = -1; // unknown, no, yes
};
