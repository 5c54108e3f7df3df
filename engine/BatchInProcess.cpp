// The batch processor on Windows: a window that answers the shell's three messages, and a
// worker thread in the engine that runs the queued control files one after the other. (POSIX
// systems run it as a process of its own: BatchRelay.cpp.)
#include "engine/AnalysisTypes.h"
#include "engine/Engine.h"
#include "engine/MessagePane.h"
#include "engine/ResultsWriter.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/files/WholeFile.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char s_szBatchClass[] = "KvBatchProcessor";
// Posted by the worker when it has ended.
const UINT WM_BATCH_ENDED = WM_USER + 110;

// A test may hold each batch analysis until a file exists (KVSOLV_BATCH_GATE names it), so
// that it sees the processor busy. Returns false when the analysis was aborted meanwhile.
bool PassGate(TBatchState& b) {
    const char* gate = std::getenv("KVSOLV_BATCH_GATE");
    if (gate == nullptr || *gate == '\0')
        return true;
    struct stat st;
    while (stat(gate, &st) != 0) {
        if (b.bAbort.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What is kept of an earlier run's results, as a sentence of its own after a failure's reason.
std::string KeptSentence(const std::string& file) {
    std::string kept = KeptResultsText(file);
    return kept.empty() ? kept : "\nT" + kept.substr(1) + ".";
}

void RunQueue() {
    TBatchState& b = BatchState();
    for (;;) {
        std::string file;
        {
            std::unique_lock<std::mutex> guard(b.lock);
            b.wake.wait(guard, [&] { return !b.queue.empty() || b.bStop; });
            // A stop leaves at most the analysis it found in progress in the queue.
            if (b.queue.empty())
                break;
            file = b.queue.front();
            b.queue.pop_front();
            b.current = file;
            b.bRunning = true;
            b.bAbort = false;
        }
        // Counted as Status tells them: an aborted analysis is neither.
        bool bDone = false;
        bool bFailed = false;
        if (!PassGate(b)) {
            AppendLog(file, "Batch analysis of " + file + " aborted before it began.");
        } else {
            TFileReplacement out(ResultsPath(file));
            TAnalysisError error;
            const bool ok = RunInTurn(file, out, error, TRunControl{&b.bAbort, {}, {}});
            // Only a finished run replaces the results of an earlier one.
            if (!ok)
                out.Discard();
            std::string reason;
            if (ok && !CommitResults(out, reason)) {
                bFailed = true;
                NotifyUser(file, "The batch results of " + file +
                                     " could not be written: " + reason + ".");
            } else if (!ok && error.stop == TAnalysisStop::Aborted) {
                AppendLog(file, "Batch analysis of " + file + " aborted.");
            } else if (!ok) {
                bFailed = true;
                NotifyUser(file,
                           "The batch analysis did not run.\n" + error.Text() + KeptSentence(file));
            } else {
                bDone = true;
                AppendLog(file, "Batch analysis of " + file + " done: results in " +
                                    ResultsPath(file) + ".");
            }
        }
        std::lock_guard<std::mutex> guard(b.lock);
        b.nDone += bDone ? 1 : 0;
        b.nFailed += bFailed ? 1 : 0;
        b.bRunning = false;
        if (b.bStop)
            break;
    }
    if (b.hWindow != nullptr)
        PostMessageA(b.hWindow, WM_BATCH_ENDED, 0, 0);
    AppendLog(std::string(), "Batch processor stopped.");
}

// Drops what is queued, saying so in the log. Called with the lock held.
void DropQueue(TBatchState& b) {
    for (const std::string& file : b.queue)
        AppendLog(file, "Batch analysis of " + file + " aborted before it began.");
    b.queue.clear();
}

LRESULT CALLBACK BatchProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    TBatchState& b = BatchState();
    switch (message) {
    case WM_BATCH_BUSY:
        return BatchBusy() ? 1 : 0;
    case WM_BATCH_STOP: {
        // The analysis in progress is finished: the one running, or else the first queued,
        // which counts as in progress from the moment it was submitted.
        std::lock_guard<std::mutex> guard(b.lock);
        b.bStop = true;
        const size_t nQueued = b.queue.size();
        if (b.bRunning)
            DropQueue(b);
        else
            while (b.queue.size() > 1) {
                AppendLog(b.queue.back(),
                          "Batch analysis of " + b.queue.back() + " dropped by a stop.");
                b.queue.pop_back();
            }
        b.nStopDropped = static_cast<long>(nQueued - b.queue.size());
        b.wake.notify_all();
        return 0;
    }
    case WM_BATCH_ABORT: {
        std::lock_guard<std::mutex> guard(b.lock);
        DropQueue(b);
        b.bAbort = true;
        b.wake.notify_all();
        return 0;
    }
    case WM_BATCH_ENDED:
        if (b.worker.joinable())
            b.worker.join();
        b.hWindow = nullptr;
        DestroyWindow(hWnd);
        return 0;
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

} // namespace

std::string BatchBusyText() {
    TBatchState& b = BatchState();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!b.bRunning && b.queue.empty())
        return "The batch processor is running an analysis.";
    // The first analysis queued is under way from the moment it was submitted.
    const std::string current = b.bRunning ? b.current : b.queue.front();
    const size_t waiting = b.queue.size() - (b.bRunning ? 0 : 1);
    return BatchCountsText(1, waiting, b.nDone, b.nFailed, {current});
}

bool BatchBlocksInteractiveRuns() {
    return BatchBusy();
}

bool BatchBusy() {
    TBatchState& b = BatchState();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.bRunning || !b.queue.empty();
}

void ShutDownBatch() {
    TBatchState& b = BatchState();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        b.queue.clear();
        b.bStop = true;
        b.bAbort = true;
        b.wake.notify_all();
    }
    if (b.worker.joinable())
        b.worker.join();
    if (b.hWindow != nullptr && IsWindow(b.hWindow))
        DestroyWindow(b.hWindow);
    b.hWindow = nullptr;
    UnregisterClassA(s_szBatchClass, nullptr);
}

ENGINE_API HWND WINAPI BATCHSTATUS() {
    HWND hWindow = BatchState().hWindow;
    return hWindow != nullptr && IsWindow(hWindow) ? hWindow : nullptr;
}
ENGINE_ENTRY_MATCHES(BATCHSTATUS);

ENGINE_API int32_t WINAPI BATCHSTART(HWND) {
    TBatchState& b = BatchState();
    if (BATCHSTATUS() != nullptr)
        return 0;
    EnsureNotifier();
    WNDCLASSA wc{};
    wc.lpfnWndProc = BatchProc;
    wc.lpszClassName = s_szBatchClass;
    RegisterClassA(&wc);
    b.hWindow = CreateWindowExA(0, s_szBatchClass, "Kinovo Batch Processor", 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
    if (b.hWindow == nullptr)
        return 0;
    {
        std::lock_guard<std::mutex> guard(b.lock);
        b.queue.clear();
        b.bStop = false;
        b.bAbort = false;
        b.bRunning = false;
        b.nDone = 0;
        b.nFailed = 0;
        b.nStopDropped = -1;
        b.nTakenUp = 0; // nothing outlives a processor in the engine
    }
    b.worker = std::thread(RunQueue);
    return 1;
}
ENGINE_ENTRY_MATCHES(BATCHSTART);

ENGINE_API int32_t WINAPI SUBMITBATCH(int32_t, int32_t, const char* pszFile, HWND hWindow) {
    TBatchState& b = BatchState();
    if (pszFile == nullptr)
        return 0;
    if (BATCHSTATUS() == nullptr) {
        TellBatchNotRunning(hWindow);
        return 0;
    }
    // The frame's message pane follows the processor's lines of this file from its submission.
    EnsureNotifier();
    PaneFollow(hWindow, pszFile);
    // Decided under the lock, told after it: a box pumps messages, and the processor's window
    // answers them by taking the lock.
    bool bStopping = false;
    size_t nAhead = 0;
    {
        std::lock_guard<std::mutex> guard(b.lock);
        bStopping = b.bStop;
        if (!bStopping) {
            // A submission to an empty queue begins a new batch: what Status counts.
            if (!b.bRunning && b.queue.empty())
                b.nDone = b.nFailed = 0;
            nAhead = b.queue.size() + (b.bRunning ? 1 : 0);
            b.queue.push_back(pszFile);
            b.wake.notify_all();
        }
    }
    if (bStopping) {
        TellBatchStopping(hWindow);
        return 0;
    }
    AppendLog(pszFile, "Batch analysis of " + std::string(pszFile) + " submitted.");
    PaneCatchUp();
    TellBatchSubmitted(hWindow, pszFile, static_cast<long>(nAhead));
    return 1;
}
ENGINE_ENTRY_MATCHES(SUBMITBATCH);
