// The stand-in solver engine's own state, shared by its entry points, its dialogs and its
// batch processor. All of it lives in KVSOLV32.so.
#pragma once

#include "engine/AnalysisTypes.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/win32/Win32.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// The entry points are exported by their plain names (on Windows the linker drops the stdcall
// decoration).
#if defined(_WIN32)
#define ENGINE_API extern "C" __declspec(dllexport)
#else
#define ENGINE_API extern "C" __attribute__((visibility("default")))
#endif
// Placed after an entry point's definition: it must have its contract's type exactly.
#define ENGINE_ENTRY_MATCHES(name)                                                                 \
    static_assert(std::is_same_v<decltype(&name), name##_PROC>, #name " must match its contract")

// The caption of every box of the engine's own.
extern const char g_szEngineCaption[];

struct TAnalysisError;
class TFileReplacement;

// Runs the analysis of the control file once no other is running: one at a time, since USER
// keeps one spline for the whole process. The results text goes on to out as it is composed
// (see RunAnalysis).
bool RunInTurn(const std::string& controlFile, TFileReplacement& out, TAnalysisError& error,
               const TRunControl& control = TRunControl(), std::vector<TResultRow>* pRows = nullptr,
               TSpringCurve* pSpring = nullptr);
// Appends a line to the engine's log beside the control file it tells of, after the local date
// and time; safe from any thread. A line of no control file (empty) goes beside the control
// file of the latest line that had one, or to the current folder before any.
void AppendLog(const std::string& controlFile, const std::string& line);

// How the latest interactive run ended, for the run-state pane: the control file's name,
// followed by "finished: results in NAME.csv", "failed: see the message" or "cancelled", the
// last two followed by what is kept of an earlier run's results when there are any (see
// KeptResultsText). Empty before the first run.
std::string LastRunOutcome();
// The control file's name while an interactive run of it is under way, for the run-state
// pane ("running NAME.acf"); empty otherwise.
std::string RunningFile();
// The batch processor's busy text: the file it runs and how many wait.
std::string BatchBusyText();
// The processor's Status text in at most nLimit characters (a message text's, without its
// terminator): the counts first, then the control files under way, as many as fit, the rest
// told as "and N more" (their names alone where not even one path fits).
std::string BatchCountsText(size_t nRunning, size_t nWaiting, long nDone, long nFailed,
                            const std::vector<std::string>& running, size_t nLimit = 255);
// "a", "a and b", "a, b and c".
std::string ListedText(const std::vector<std::string>& items);

// The boxes of a batch submission, the same wherever the processor runs: it is not running;
// it is stopping; it took the file, with nAhead analyses ahead of it (bBehindSame: one of them
// is of the same control file, which this one waits for).
void TellBatchNotRunning(HWND hWindow);
void TellBatchStopping(HWND hWindow);
void TellBatchSubmitted(HWND hWindow, const std::string& file, long nAhead,
                        bool bBehindSame = false);

// Shows a box of the engine's on the user-interface thread, from any thread: posted to the
// engine's notifier window, created on first use on the calling (interface) thread.
void EnsureNotifier();
// The text is also logged, as AppendLog does for the control file.
void NotifyUser(const std::string& controlFile, const std::string& text);

// The batch processor's state. It lives with the rest of the engine's state, so that unloading
// ends the processor's thread before anything it uses is gone.
struct TBatchState {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::string> queue;   // control files waiting
    std::string current;             // the control file of the analysis under way
    bool bRunning = false;           // an analysis of the queue is under way
    long nDone = 0;                  // batch analyses finished since the processor started
    long nFailed = 0;                // and failed
    long nStopDropped = -1;          // the waiting analyses the latest stop dropped, or -1
    long nTakenUp = 0;               // the analyses its start took up from an earlier one
    bool bStop = false;              // finish the current analysis, then end
    std::atomic<bool> bAbort{false}; // stop the current analysis at its next step
    std::thread worker;
    HWND hWindow = nullptr;
};
TBatchState& BatchState();

// True while a batch analysis is running or queued.
bool BatchBusy();
// True while an interactive run must wait for the batch processor: where it runs in the
// engine's process, which holds one spline; never where it runs in processes of its own.
bool BatchBlocksInteractiveRuns();
// Ends the batch processor's thread and window; called at unload.
void ShutDownBatch();

// Milliseconds to hold, from the environment variable (0 without it): KVSOLV_WRITE_DELAY_MS
// before results are written, so a test sees the engine busy after SUBMITANALYSIS has
// returned; KVSOLV_STEP_DELAY_MS at each step of an interactive run, so it sees a run under way.
int DelayMs(const char* pszVariable);
