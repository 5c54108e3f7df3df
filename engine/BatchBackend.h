// What runs the batch processor's analyses: local worker processes or a Slurm cluster, behind
// one interface. The processor decides what to hand over and when; a back end runs what it is
// given and tells how each analysis ended.
#pragma once

#include "engine/BatchQueue.h"

#include <poll.h>
#include <string>
#include <vector>

// How an analysis a back end had ended.
struct TBatchEnd {
    long long nSeq = 0; // the analysis, as its TBatchJob numbers it
    bool bDone = false; // its results were written
    std::string text;   // done: the results' path; failed: the reason
};

// What a back end learnt of an analysis under way besides its end: the handle a submission that
// took its time gave it (to keep in the queue), with what to log of it.
struct TBatchNews {
    long long nSeq = 0;
    std::string handle;
    std::string note;
};

// What Submit made of an analysis.
enum class TSubmitted {
    Started, // the back end has it: Follow tells how it ends
    Later,   // it could not be handed over now: it waits for another try
    Failed,  // it can never run here: the text says why
};

class TBatchBackend {
public:
    virtual ~TBatchBackend() = default;

    // True while the back end takes another analysis now.
    virtual bool HasRoom() const = 0;
    // Hands the analysis over. A job with a handle, handed over by an earlier processor, is
    // followed again where the back end can, not handed over twice. On Started, job.handle is
    // the back end's name for it (for the queue) and note, when not empty, what to log of it;
    // on Failed, note is the reason.
    virtual TSubmitted Submit(TBatchJob& job, std::string& note) = 0;
    // Starts what Submit took but left to start (a process of its own, say), once the round's
    // answers are out, so that no answer waits for it. Called at the start of every round.
    virtual void Launch() {}
    // The descriptors whose readiness means there is something to follow (added to fds).
    virtual void AddWaits(std::vector<pollfd>& fds) const = 0;
    // Follows one round: what ended since the last one is appended to ended, and forgotten.
    virtual void Follow(std::vector<TBatchEnd>& ended) = 0;
    // Appends what the back end learnt of the analyses under way since the last call.
    virtual void TakeNews(std::vector<TBatchNews>&) {}
    // False while the analysis waits inside the back end for its turn (a job pending in Slurm):
    // it is listed as waiting, and a stop cancels it.
    virtual bool HasStarted(const TBatchJob&) const { return true; }
    // Of the analyses given, cancels those that have not started, and only those: one that
    // starts meanwhile goes on. Returns the sequence numbers of those it cancelled, which it no
    // longer follows. Where every analysis starts as it is handed over, none.
    virtual std::vector<long long> CancelNotStarted(const std::vector<TBatchJob>&) { return {}; }
    // Ends the analysis at once, without an outcome of its own.
    virtual void Cancel(const TBatchJob& job) = 0;
    // Lets go of a cancelled analysis: the back end no longer follows it.
    virtual void Forget(const TBatchJob& job) = 0;
};

// Appends what the descriptor gives, up to its end (or, when it does not block, up to what
// there is).
void ReadToEnd(int fd, std::string& text);
