// The local back end: each analysis runs in a worker process of its own (`kvbatch run FILE`,
// with its own KVUSER), as many at once as there are workers, each for at most the time limit
// when there is one.
#pragma once

#include "engine/BatchBackend.h"

#include <chrono>
#include <sys/types.h>

// The number of workers: KVSOLV_BATCH_WORKERS when it is a positive number, else the cores.
int LocalWorkerCount();

class TLocalBackend : public TBatchBackend {
public:
    // Workers run the program (kvbatch itself), at most nWorkers at once; a worker still
    // running after nTimeLimit seconds (0: no limit) is ended, and its analysis fails.
    TLocalBackend(const std::string& program, int nWorkers, long long nTimeLimit = 0);
    // Ends the workers still running: the next processor runs their analyses again.
    ~TLocalBackend() override;

    bool HasRoom() const override;
    TSubmitted Submit(TBatchJob& job, std::string& note) override;
    void Launch() override;
    void AddWaits(std::vector<pollfd>& fds) const override;
    void Follow(std::vector<TBatchEnd>& ended) override;
    void Cancel(const TBatchJob& job) override;
    void Forget(const TBatchJob& job) override;

private:
    struct TWorker {
        long long nSeq = 0;
        std::string file;   // its control file
        pid_t pid = -1;     // none yet: taken, to start at the next Launch
        int fdOutput = -1;  // its standard output, read without blocking
        std::string output; // what it wrote
        std::chrono::steady_clock::time_point started;
        bool bTimedOut = false;  // ended for its time limit
        bool bCancelled = false; // cancelled before it started: it never does
    };

    // Starts the worker's process; false, leaving it to a later Launch, when it cannot now.
    bool Start(TWorker& worker);

    std::string m_program;
    int m_nWorkers = 1;
    long long m_nTimeLimit = 0;
    std::vector<TWorker> m_workers;
};
