// The batch processor's loop: it serves the channel of BatchChannel.h, keeps the queue of
// BatchQueue.h and hands the analyses to a back end of BatchBackend.h, one round after another,
// until a stop has let the last analysis finish. One loop serves every connection at once, beside
// the back end: each connection is read and answered without blocking, and has a deadline for
// its request and for taking its reply, so that no client delays another or the workers.
#pragma once

#include "engine/BatchBackend.h"
#include "engine/BatchQueue.h"
#include "engine/BatchRequest.h"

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

private:
    // A connection being served: what it sent so far, then what is left of its reply.
    struct TClient {
        int fd = -1;
        std::string received;
        std::string reply; // not empty once its request has been answered
        std::chrono::steady_clock::time_point deadline;
    };

    void TakeUp();
    // Logs the line in the folder of the file (empty: of the latest analysis); false, with the
    // reason in *pWhy (when given), when it could not be written.
    bool Log(const std::string& file, const std::string& line, std::string* pWhy = nullptr);
    // Takes every connection that waits, of this user's processes only.
    void Accept();
    // Reads what the client sent and, once its request is whole, answers it; false when the
    // connection is done with (answered, or gone).
    bool ServeClient(TClient& client);
    // The milliseconds the loop may wait: until the nearest deadline, at most a round.
    int WaitMilliseconds() const;
    void CloseClients();
    // The reply line to a request (without its line end).
    std::string Handle(const TBatchRequest& request);
    void Submit(const std::string& file, std::string& reply);
    // Ends the running analyses of the control file and drops its waiting ones: each fails,
    // "cancelled". The number of them.
    size_t Cancel(const std::string& file);
    // The reply to OUTCOMES: every outcome kept, in order.
    std::string OutcomesReply() const;
    // Forgets the outcomes of the analyses (those there are); the number forgotten.
    size_t Clear(const std::vector<long long>& seqs);
    // Hands waiting analyses to the back end while it has room.
    void StartRuns();
    // True while an analysis of the same control file as the job is under way.
    bool SameFileRuns(const TBatchJob& job) const;
    // Counts and logs the outcome, keeps it until a client has reported it, and takes the
    // analysis out of the queue.
    void Finished(const TBatchEnd& end, const TBatchJob& job);
    // Takes the analysis out of the queue; a removal that fails is logged.
    void Unqueue(const TBatchJob& job);
    void DropWaiting(const char* pszWhy);
    void AbortAll();
    bool SocketStillOurs() const;

    TBatchQueue* m_pQueue = nullptr;
    TBatchBackend* m_pBackend = nullptr;
    std::string m_socket;
    int m_listen = -1;
    std::vector<TClient> m_clients;
    struct stat m_socketStat {};
    std::deque<TBatchJob> m_waiting;
    std::vector<TBatchJob> m_running;      // handed to the back end, in the order they were
    std::vector<TBatchOutcome> m_outcomes; // kept until a client clears them, in their order
    int m_nDone = 0;
    int m_nFailed = 0;
    bool m_bStopping = false;
    std::string m_lastFolder; // the folder of the latest analysis: where the processor's own
                              // lines go
};
