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

// An analysis that left the queue since it was last empty, as kvbatch status and wait tell it.
struct TBatchEnded {
    enum TKind { Finished, Failed, Dropped }; // dropped: aborted, or dropped by a stop
    long long nSeq = 0;
    std::string file;
    TKind kind = Finished;
    std::string text; // finished: the results' path; else why
};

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
    // A connection being served: what it sent so far, then what is left of its reply.
    struct TClient {
        int fd = -1;
        std::string received;
        std::string reply; // not empty once its request has been answered
        std::chrono::steady_clock::time_point deadline;
        // Its request was handled in this round, and is answered once what the round wrote is
        // durable (CommitRound): a submission queued (its answer made then), or the reply held.
        bool bAwaitsCommit = false;
        bool bSubmitted = false;
        TBatchJob job;
        bool bBehindSame = false;
        std::string held;
        bool bDone = false; // answered, or gone: closed at the end of the round
    };

    void TakeUp();
    // Logs the line in the folder of the file (empty: of the latest analysis); false, with the
    // reason in *pWhy (when given), when it could not be written.
    bool Log(const std::string& file, const std::string& line, std::string* pWhy = nullptr);
    // Takes every connection that waits, of this user's processes only.
    void Accept();
    // Reads what the client sent and, once its request is whole, handles it (its answer waits
    // for the round's commit), or sends what is left of its answer; false when the connection
    // is done with (answered, or gone).
    bool ServeClient(TClient& client);
    // Sends what it can of the client's answer; false when it is done with.
    bool SendReply(TClient& client);
    // The round's group commit: what the round queued, kept and changed is made durable at once
    // (one sync for all of it), then the analyses whose outcomes were kept leave the queue, the
    // new ones are handed over, and each connection the round handled gets its answer. The
    // outcomes of analyses that ended are held, for at most kHoldTime (20 ms): a commit takes
    // them once that time is up, and a request that may tell of them commits them first.
    void CommitRound();
    // Commits the queue's group (what it holds only with bHeld); on failure, keeps the reason
    // for the round. The analyses whose outcomes it kept leave the queue once it is durable.
    bool CommitGroup(std::string& why, bool bHeld = true);
    // Commits what the queue holds (a request that may tell of it, the processor's end).
    void CommitHeld();
    // As the processor ends: what is held, and the job files of the queue's intake.
    void CommitAtEnd();
    // Writes the log line of an analysis whose held outcome is now durable; where it cannot be
    // written, the outcome says so.
    struct THeldEnd;
    void TellHeld(THeldEnd& end);
    // The milliseconds the loop may wait: until the nearest deadline, at most a round.
    int WaitMilliseconds() const;
    void CloseClients();
    // The reply line to a request (without its line end).
    std::string Handle(const TBatchRequest& request);
    void Submit(const std::string& file, std::string& reply);
    // SUBMITMANY: the files' analyses queued together, handed over together, one answer line
    // for each, as SUBMIT answers, then END.
    std::string SubmitMany(const std::vector<std::string>& files);
    // Queues an analysis of the file, on disk first; false, with the reply, when it could not.
    bool Enqueue(const std::string& file, TBatchJob& job, bool& bBehindSame, std::string& reply);
    // The answer to a submission queued, once the back end has had its chance to take it.
    std::string QueuedReply(const TBatchJob& job, bool bBehindSame) const;
    std::string StatusReply() const;
    // LIST: the counts, then every analysis in the queue and every one that left it since it
    // was last empty, a line each, then END.
    std::string ListReply() const;
    // Keeps what became of an analysis that left the queue, for LIST.
    void Record(const TBatchJob& job, TBatchEnded::TKind kind, const std::string& text);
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
    // Takes the analysis out of the queue; a removal that fails is logged. bSync false: its
    // outcome is kept (see TBatchQueue::Remove).
    void Unqueue(const TBatchJob& job, bool bSync = true);
    // How many analyses must end before the job, submitted last, is handed over: 0 once it
    // has been.
    size_t EndsBefore(const TBatchJob& job) const;
    // Drops the analyses waiting, saying why in the log; returns how many it dropped.
    size_t DropWaiting(const char* pszWhy);
    // Drops what the back end holds but has not started: a stop cancels it there. Returns how
    // many it dropped.
    size_t DropNotStarted();
    // Keeps the handles the back end learnt and logs what it says of them.
    void TakeNews();
    void AbortAll();
    bool SocketStillOurs() const;
    void RefreshHostRecord();

    TBatchQueue* m_pQueue = nullptr;
    TBatchBackend* m_pBackend = nullptr;
    std::string m_socket;
    int m_listen = -1;
    std::vector<TClient> m_clients;
    struct stat m_socketStat {};
    std::deque<TBatchJob> m_waiting;
    std::vector<TBatchJob> m_running;      // handed to the back end, in the order they were
    std::vector<TBatchOutcome> m_outcomes; // kept until a client clears them, in their order
    // What left the queue since it was last empty (the latest ones, when there were very many),
    // and how many finished, failed and were dropped.
    std::deque<TBatchEnded> m_ended;
    int m_nDone = 0;
    int m_nFailed = 0;
    int m_nDropped = 0;
    int m_nTakenUp = 0; // left by an earlier processor, taken up at the start
    bool m_bStopping = false;
    std::string m_hostRecord;
    std::chrono::steady_clock::time_point m_lastRefresh{};
    std::string m_lastFolder; // the folder of the latest analysis: where the processor's own
                              // lines go
    // The analyses whose outcomes the open group keeps: they leave the queue once it commits.
    std::vector<TBatchJob> m_unqueueAfterCommit;
    // The analyses whose outcomes the queue holds, with their log lines: they are told and
    // leave the queue once a commit takes what is held.
    struct THeldEnd {
        TBatchJob job;
        TBatchOutcome outcome;
        std::string line;
    };
    std::vector<THeldEnd> m_heldEnds;
    std::string m_roundWhy; // why a commit of this round failed; empty while none did
    std::chrono::steady_clock::time_point m_heldSince{}; // when the first of m_heldEnds ended
};
