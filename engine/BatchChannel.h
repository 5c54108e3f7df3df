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

// The fields of a request or reply line, separated by tabs.
std::vector<std::string> SplitFields(const std::string& line);
