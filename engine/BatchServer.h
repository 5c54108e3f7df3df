// The batch processor's loop: it serves the channel of BatchChannel.h, keeps the queue of
// BatchQueue.h and hands the analyses to a back end of BatchBackend.h, one round after another,
// until a stop has let the last analysis finish.
#pragma once

#include "engine/BatchBackend.h"
#include "engine/BatchQueue.h"

#include <chrono>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

class TBatchServer {
public:
    // Takes the user's processor lock in the runtime folder and listens on the channel's
    // socket there; false when another processor serves (why empty), or there is nowhere to
    // listen (why says why).
    bool Listen(std::string& why);
    // Removes the socket Listen made: this processor will not serve.
    void Unlisten();
    // Takes up what the queue holds and serves until a stop has let every analysis finish, or
    // the socket is gone (the session ended: what waits stays on disk for the next processor).
    // Returns the program's exit status.
    int Serve(TBatchQueue& queue, TBatchBackend& backend);
    // Refreshes the record of where the processor runs (BatchHost.h) while it serves, and
    // removes it when it stops.
    void KeepHostRecord(const std::string& record) { m_hostRecord = record; }

private:
    void TakeUp();
    void Log(const std::string& file, const std::string& line);
    void Handle(int client);
    void Submit(const std::string& file, std::string& reply);
    // Hands waiting analyses to the back end while it has room.
    void StartRuns();
    // True while an analysis of the same control file as the job is under way.
    bool SameFileRuns(const TBatchJob& job) const;
    void Finished(const TBatchEnd& end, const TBatchJob& job);
    // Takes the analysis out of the queue; a removal that fails is logged.
    void Unqueue(const TBatchJob& job);
    void DropWaiting(const char* pszWhy);
    // Drops what the back end holds but has not started: a stop cancels it there.
    void DropNotStarted();
    // Keeps the handles the back end learnt and logs what it says of them.
    void TakeNews();
    void AbortAll();
    bool SocketStillOurs() const;
    void RefreshHostRecord();

    TBatchQueue* m_pQueue = nullptr;
    TBatchBackend* m_pBackend = nullptr;
    std::string m_socket;
    int m_listen = -1;
    struct stat m_socketStat {};
    std::deque<TBatchJob> m_waiting;
    std::vector<TBatchJob> m_running; // handed to the back end, in the order they were
    int m_nDone = 0;
    int m_nFailed = 0;
    bool m_bStopping = false;
    std::string m_hostRecord;
    std::chrono::steady_clock::time_point m_lastRefresh{};
    std::string m_lastFolder; // the folder of the latest analysis: where the processor's own
                              // lines go
};
