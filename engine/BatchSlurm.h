// The Slurm back end: each analysis is a Slurm job that runs the worker program (`kvbatch run
// FILE OUTCOME`) wherever the cluster puts it, named after its control file (kv-NAME), in the
// control file's folder, its output in NAME.slurm-<job>.out beside the results. The worker leaves
// its outcome in a file of its own in the shared state folder before it exits, so that the
// processor learns the truth even after Slurm has forgotten the job (MinJobAge) or the processor
// was down meanwhile. sbatch runs as a child of its own, its output collected as it comes, so a
// submission never holds up the processor; the analyses handed over together go as one job
// array for each folder. Each round asks Slurm once for all the jobs (squeue), and only about
// those that left it without an outcome (sacct where there is accounting, else scontrol);
// scancel ends them. The Slurm commands find the cluster as they always do (SLURM_CONF or
// their default).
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
    std::vector<long long> CancelNotStarted(const std::vector<TBatchJob>& jobs) override;
    void Cancel(const TBatchJob& job) override;
    void Forget(const TBatchJob& job) override;

private:
    // A Slurm command run beside the loop, its output collected as it comes: a controller that
    // is slow to answer never holds up the processor.
    struct TCommand {
        pid_t pid = -1;
        int fds[2] = {-1, -1};
        std::string said[2]; // its standard output and error
        int nStatus = -1;    // its exit status once it has ended; -1 for a signal
        bool Running() const { return pid >= 0; }
        bool Start(const std::vector<std::string>& argv, std::string& why);
        // Reads what there is without blocking; true once the command has ended.
        bool Ended();
        void AddWaits(std::vector<pollfd>& fds) const;
        // Waits for its end (killed first when bKill).
        void Finish(bool bKill);
    };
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
        bool bSubmitting = false; // gathered for sbatch, or sbatch runs
    };
    // One sbatch under way: of one job, or of a job array of several that share a folder.
    struct TSubmission {
        TCommand sbatch;
        std::vector<long long> seqs; // its jobs, in the order of their array tasks
        std::string list;            // an array's list of tasks (BatchSlurm.cpp)
    };
    // A round: squeue for all the jobs, then (once) the cluster's configuration, then sacct or
    // scontrol for those it no longer lists that left no outcome.
    enum class TRound { Idle, Listing, Configuring, Asking };

    std::string OutcomeFileOf(const std::string& token) const;
    std::string HandleOf(const TSlurmJob& job) const;
    TSlurmJob* JobOf(long long nSeq);
    // Hands the jobs gathered since the last round to sbatch: one array for each folder's
    // jobs where there are several, else one job.
    void StartSubmissions();
    bool StartSbatch(const std::vector<TSlurmJob*>& jobs, TSubmission& submission,
                     std::string& why);
    // Reads what the sbatch commands wrote; those that ended tell their job's id, or fail it.
    void CollectSbatch(std::vector<TBatchEnd>& ended);
    // The job an earlier processor had submitted with that token, from its outcome file or
    // squeue; empty when there is none.
    std::string FindSubmitted(const std::string& token, const std::string& outcomeFile);
    // Asks about the jobs gone from squeue without an outcome (first whether the cluster keeps
    // accounting, when that is not known yet and bMayConfigure).
    void StartAsking(bool bMayConfigure);
    // scontrol has told the cluster's configuration.
    void Configured();
    void StartListing();
    // squeue has answered: the outcomes are read, the state of the others noted, and those it
    // no longer lists are asked about.
    void Listed(std::vector<TBatchEnd>& ended);
    // sacct or scontrol has answered about the jobs gone without an outcome.
    void Asked(std::vector<TBatchEnd>& ended);
    // The end of a job that has no outcome file, or false while it is not known yet.
    bool EndWithoutOutcome(TSlurmJob& job, const std::vector<std::string>& state, TBatchEnd& end);
    void CancelNow();
    // Removes the job arrays' task lists and the outcomes no one will read: with nothing in
    // flight, every analysis in the queue has been taken up, and none of them needs them.
    void RemoveLeftovers();

    std::string m_folder;
    std::string m_script;
    TBatchConfig m_config;
    std::vector<TSlurmJob> m_jobs;
    std::vector<TBatchNews> m_news;
    std::vector<long long> m_gathering; // jobs for the next sbatch
    std::vector<TSubmission> m_submissions;
    std::vector<std::string> m_toCancel;            // job ids to scancel in the next round
    std::vector<TCommand> m_cancels;                // scancel commands under way
    std::vector<std::string> m_reported;            // outcome files told in the last round
    std::map<std::string, std::string> m_submitted; // token -> job id, as squeue lists them
    bool m_bAskedSubmitted = false;
    bool m_bLeftovers = true; // there may be files to remove (an earlier processor's too)
    TRound m_round = TRound::Idle;
    TCommand m_query;                 // the round's squeue, sacct or scontrol
    std::vector<std::string> m_asked; // the jobs sacct or scontrol is asked about
    std::chrono::steady_clock::time_point m_lastFollow{};
    int m_accounting = -1; // unknown, no, yes
};
