// The channel between the engine and its batch processor, a program of its own (kvbatch) that
// outlives the shell: a local socket in the user's private runtime folder, one request line and
// one reply line per connection. POSIX systems only; on Windows the processor runs inside the
// engine.
#pragma once

#include <string>
#include <vector>

// The user's private runtime folder for the processor's socket and lock: $XDG_RUNTIME_DIR when
// it is the user's own and closed to others, else $TMPDIR/kvsolv-<uid> (made so), else
// $HOME/.kvsolv. Empty when none can be had, and *pWhy (when given) then says why.
std::string BatchRuntimeFolder(std::string* pWhy = nullptr);
// Where the queue is kept across restarts: $XDG_STATE_HOME/kvsolv, else
// $HOME/.local/state/kvsolv (made, closed to others). Empty when none can be had, and *pWhy
// (when given) then says why.
std::string BatchStateFolder(std::string* pWhy = nullptr);
// The socket the processor listens on.
std::string BatchSocketPath();

// Sends one request line and reads the reply line; false when no processor answers.
bool BatchRequest(const std::string& request, std::string& reply);
// Sends one request line and reads a reply of many lines, up to its last, END (not kept);
// false when no processor answers, or not in full within the seconds.
bool BatchRequestLines(const std::string& request, std::vector<std::string>& lines,
                       int nSeconds = 5);

// The processor's answer to STATUS.
struct TBatchStatus {
    std::vector<std::string> running; // the control files of the analyses under way
    int nWaiting = 0;
    int nDone = 0;
    int nFailed = 0;
    bool bStopping = false;
    int nTakenUp = 0; // the analyses it took up at its start, left by an earlier processor
};
// Asks the processor; false when none answers.
bool QueryBatchStatus(TBatchStatus& status);

// The processor's answer to LIST: the counts, then each analysis in the queue and each one that
// left it since it was last empty.
struct TBatchListed {
    std::string state; // RUNNING, WAITING, FINISHED, FAILED or DROPPED
    long long nSeq = 0;
    std::string file;
    std::string text; // finished: the results' path; failed or dropped: why
};
struct TBatchListing {
    int nRunning = 0;
    int nWaiting = 0;
    int nFinished = 0;
    int nFailed = 0;
    int nDropped = 0;
    bool bStopping = false;
    std::vector<TBatchListed> analyses;
};
// Asks the processor; false when none answers.
bool QueryBatchListing(TBatchListing& listing);

// The fields of a request or reply line, separated by tabs.
std::vector<std::string> SplitFields(const std::string& line);
