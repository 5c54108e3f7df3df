// Interactive runs, the busy signal, the log, and the engine's load and unload.
#include "engine/Analysis.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/MessagePane.h"
#include "engine/Numbers.h"
#include "engine/ResultsWriter.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/display/TDisplay.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

const char g_szEngineCaption[] = "Kinovo Solver";

namespace {

const char s_szNotifierClass[] = "KvSolverNotifier";
const UINT WM_ENGINE_NOTIFY = WM_USER + 1;
// The framework's message that brings a frame's panes up to date: the run keeps the frame's
// own idle time away, so the frame is asked once the run-state text names the file.
const UINT WM_FRAME_IDLE_UPDATE = 0x0363;

struct TEngineState {
    std::mutex analysis;
    std::mutex log;
    std::string lastLogFolder = "."; // where a line of no control file goes
    int nNextRun = 1;
    std::map<int, HWND> runs; // run handle -> the window that registered it
    std::mutex outcome;
    std::string lastOutcome; // LastRunOutcome's text
    std::string running;     // RunningFile's text
    // The results writer of the latest interactive run.
    std::thread writer;
    std::atomic<bool> bWriting{false};
    // Texts for the user from other threads, shown by the notifier window.
    std::mutex notes;
    std::vector<std::string> pending;
    HWND hNotifier = nullptr;
    TBatchState batch;
};

// Constructed before and destroyed after s_unload below.
TEngineState s_state;

TEngineState& State() {
    return s_state;
}

void JoinWriter() {
    if (State().writer.joinable())
        State().writer.join();
}

LRESULT CALLBACK NotifierProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPaneWake) {
        PaneShowPending();
        return 0;
    }
#if defined(_WIN32)
    if (message == WM_TIMER && wParam == kPaneTimer) {
        PaneCatchUp();
        return 0;
    }
#endif
    if (message != WM_ENGINE_NOTIFY)
        return DefWindowProcA(hWnd, message, wParam, lParam);
    std::vector<std::string> notes;
    {
        std::lock_guard<std::mutex> guard(State().notes);
        notes.swap(State().pending);
    }
    for (const std::string& note : notes)
        MessageBoxA(nullptr, note.c_str(), g_szEngineCaption, MB_ICONSTOP | MB_OK);
    return 0;
}

// Unloading the engine waits for its threads and leaves no window procedure behind.
struct TUnload {
    ~TUnload() {
        ShutDownPane();
        ShutDownBatch();
        JoinWriter();
        if (State().hNotifier != nullptr && IsWindow(State().hNotifier))
            DestroyWindow(State().hNotifier);
        UnregisterClassA(s_szNotifierClass, nullptr);
    }
} s_unload;

} // namespace

TBatchState& BatchState() {
    return State().batch;
}

bool RunInTurn(const std::string& controlFile, TFileReplacement& out, TAnalysisError& error,
               const TRunControl& control, std::vector<TResultRow>* pRows, TSpringCurve* pSpring) {
    std::lock_guard<std::mutex> guard(State().analysis);
    return RunAnalysis(controlFile, out, error, control, pRows, pSpring);
}

void AppendLog(const std::string& controlFile, const std::string& line) {
    std::lock_guard<std::mutex> guard(State().log);
    if (!controlFile.empty())
        State().lastLogFolder = FolderOf(controlFile);
    AppendLogTo(State().lastLogFolder, line);
}

std::string LastRunOutcome() {
    std::lock_guard<std::mutex> guard(State().outcome);
    return State().lastOutcome;
}

std::string RunningFile() {
    std::lock_guard<std::mutex> guard(State().outcome);
    return State().running;
}

namespace {

// Names the file of the interactive run for the run-state pane while the run is under way.
class TRunningFile {
public:
    explicit TRunningFile(const std::string& file) { Set(BaseOf(file)); }
    ~TRunningFile() { Set(std::string()); }
    TRunningFile(const TRunningFile&) = delete;
    TRunningFile& operator=(const TRunningFile&) = delete;

private:
    static void Set(const std::string& name) {
        std::lock_guard<std::mutex> guard(State().outcome);
        State().running = name;
    }
};

void SetOutcome(const std::string& file, const std::string& how) {
    std::lock_guard<std::mutex> guard(State().outcome);
    State().lastOutcome = BaseOf(file) + " " + how;
}

} // namespace

void EnsureNotifier() {
    TEngineState& s = State();
    if (s.hNotifier != nullptr && IsWindow(s.hNotifier))
        return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifierProc;
    wc.lpszClassName = s_szNotifierClass;
    RegisterClassA(&wc);
    s.hNotifier = CreateWindowExA(0, s_szNotifierClass, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    PaneUseNotifier(s.hNotifier);
}

void NotifyUser(const std::string& controlFile, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(State().notes);
        State().pending.push_back(text);
    }
    AppendLog(controlFile, text);
    if (State().hNotifier != nullptr)
        PostMessageA(State().hNotifier, WM_ENGINE_NOTIFY, 0, 0);
}

int DelayMs(const char* pszVariable) {
    const char* delay = std::getenv(pszVariable);
    return delay != nullptr ? std::max(0, std::atoi(delay)) : 0;
}

ENGINE_API int32_t WINAPI ISSOLVERBUSY() {
    if (State().bWriting.load())
        return 1;
    JoinWriter();
    return 0;
}
ENGINE_ENTRY_MATCHES(ISSOLVERBUSY);

ENGINE_API int32_t WINAPI CANSOLVERRUN(HWND hWindow) {
    if (ISSOLVERBUSY() != 0) {
        MessageBoxA(hWindow,
                    "The solver is still writing the results of the previous analysis. Run "
                    "again once it is done.",
                    g_szEngineCaption, MB_ICONSTOP | MB_OK);
        return 0;
    }
    if (BatchBlocksInteractiveRuns()) {
        MessageBoxA(hWindow,
                    "The batch processor is running an analysis. Run interactively once it is "
                    "done, or submit this one to the batch processor.",
                    g_szEngineCaption, MB_ICONSTOP | MB_OK);
        return 0;
    }
    return 1;
}
ENGINE_ENTRY_MATCHES(CANSOLVERRUN);

ENGINE_API int32_t WINAPI REGISTERKV(HWND hWindow, int32_t, int32_t, int32_t) {
    const int nRun = State().nNextRun++;
    State().runs[nRun] = hWindow;
    return nRun;
}
ENGINE_ENTRY_MATCHES(REGISTERKV);

ENGINE_API int32_t WINAPI TERMINATEKV(int32_t nRun) {
    return State().runs.erase(nRun) > 0 ? 1 : 0;
}
ENGINE_ENTRY_MATCHES(TERMINATEKV);

namespace {

// Dispatches the frame's waiting messages, so that the window stays alive during a run. A quit
// request is left for the program's own loop.
void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// How a run ended, followed (after the separator) by what is kept of an earlier run's results,
// if anything.
std::string WithKept(const std::string& how, const char* pszSeparator, const std::string& kept) {
    return kept.empty() ? how : how + pszSeparator + kept;
}

// The text with its first letter in capitals and a full stop, as a sentence of a box.
std::string Sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

std::string Seconds(std::chrono::steady_clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0);
    return text;
}

// "1 row", "2 rows".
std::string Counted(size_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// The results window of a finished run: the curves of a dynamics run against time, the
// equilibrium of a statics run, and the summary of both.
TDisplayResults ResultsOf(const std::string& file, const std::vector<TResultRow>& rows,
                          const TSpringCurve& spring) {
    TDisplayResults results;
    results.title = "Results of " + BaseOf(file);
    results.resultsPath = ResultsPath(file);
    results.xLabel = "time";
    TDisplaySeries displacement{"displacement", {}, {}, false, ""};
    TDisplaySeries velocity{"velocity", {}, {}, false, ""};
    TDisplaySeries force{"spring force", {}, {}, true, ""};
    // One precision for each quantity across the summary, from the largest of its values.
    double xLargest = 0.0, vLargest = 0.0, fLargest = 0.0;
    for (const TResultRow& r : rows) {
        xLargest = std::max(xLargest, std::fabs(r.x));
        vLargest = std::max(vLargest, std::fabs(r.v));
        fLargest = std::max(fLargest, std::fabs(r.f));
    }
    const auto X = [n = DecimalsFor(xLargest)](double value) { return FormatFixed(value, n); };
    const auto V = [n = DecimalsFor(vLargest)](double value) { return FormatFixed(value, n); };
    const auto F = [n = DecimalsFor(fLargest)](double value) { return FormatFixed(value, n); };
    size_t nDynamics = 0;
    double xMin = 0.0, xMax = 0.0;
    for (const TResultRow& r : rows) {
        if (std::string(r.analysis) == "statics") {
            results.summary += "Statics: equilibrium at displacement " + X(r.x) +
                               ", spring force " + F(r.f) + ".\n";
            results.spring.equilibriumX.push_back(r.x);
            results.spring.equilibriumY.push_back(r.f);
            continue;
        }
        xMin = nDynamics == 0 ? r.x : std::min(xMin, r.x);
        xMax = nDynamics == 0 ? r.x : std::max(xMax, r.x);
        ++nDynamics;
        for (auto [series, value] :
             {std::pair{&displacement, r.x}, std::pair{&velocity, r.v}, std::pair{&force, r.f}}) {
            series->x.push_back(r.t);
            series->y.push_back(value);
        }
    }
    if (nDynamics > 0) {
        const TResultRow& last = rows.back();
        // The times are the start and END, as the file gives them.
        results.summary += "Dynamics: " + Counted(nDynamics, "output", "outputs") + " from time " +
                           FormatNumber(displacement.x.front()) + " to " + FormatNumber(last.t) +
                           "; at the end displacement " + X(last.x) + ", velocity " + V(last.v) +
                           "; displacement between " + X(xMin) + " and " + X(xMax) + ".\n";
        results.series = {displacement, velocity, force};
    }
    // The equilibrium is shown on the spring's table and its fit.
    if (!results.spring.equilibriumX.empty()) {
        for (size_t i = 0; i + 1 < spring.table.size(); i += 2) {
            results.spring.tableX.push_back(spring.table[i]);
            results.spring.tableY.push_back(spring.table[i + 1]);
        }
        results.spring.curveX = spring.x;
        results.spring.curveY = spring.f;
    }
    results.summary += Counted(rows.size(), "row", "rows") + " written.";
    return results;
}

} // namespace

ENGINE_API int32_t WINAPI SUBMITANALYSIS(int32_t nRun, const char* pszFile) {
    auto run = State().runs.find(nRun);
    HWND owner = run != State().runs.end() ? run->second : nullptr;
    if (pszFile == nullptr)
        return 0;
    EnsureNotifier();
    const std::string file = pszFile;
    const TRunningFile running(file);
    if (owner != nullptr)
        SendMessageA(owner, WM_FRAME_IDLE_UPDATE, TRUE, 0);
    // The frame's message pane follows what the log says of this file from now on.
    PaneFollow(owner, file);
    AppendLog(file, "Interactive analysis of " + file + " started.");
    PaneCatchUp();

    // The window stays alive: between steps the frame's messages are dispatched and the
    // progress is shown, and Cancel ends the run at its next step.
    TDisplay* display = KvGetDisplay();
    const auto started = std::chrono::steady_clock::now();
    auto shown = started - std::chrono::seconds(1);
    const int nStepDelay = DelayMs("KVSOLV_STEP_DELAY_MS");
    double reached = 0.0;
    int nQuarters = 0; // the quarters of END the pane has been told of
    TRunControl control;
    control.step = [&](double t, double end) {
        reached = t;
        if (nStepDelay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(nStepDelay));
        const auto now = std::chrono::steady_clock::now();
        // The time with the digits that change as the progress moves by a thousandth.
        const std::string time = "time " + FormatFixed(t, DecimalsForStep(end / 1000.0)) +
                                 " of END " + FormatNumber(end);
        if (end > 0.0 && nQuarters < 3 && t >= end * (nQuarters + 1) / 4.0) {
            while (nQuarters < 3 && t >= end * (nQuarters + 1) / 4.0)
                ++nQuarters;
            PaneNote(owner, BaseOf(file) + ": " + std::to_string(nQuarters * 25) + "% done, " +
                                time + ", " + Seconds(now - started) + " elapsed.");
        }
        if (now - shown < std::chrono::milliseconds(50))
            return true;
        shown = now;
        PumpMessages();
        return display->UpdateProgress("Dynamics: " + time + ", " + Seconds(now - started) +
                                           " elapsed",
                                       end > 0.0 ? t / end : 0.0);
    };
    display->BeginProgress(owner, "Running " + BaseOf(file));
    // The rows go on to a temporary file beside the results as they are computed; only a
    // finished run puts it in the results' place.
    auto out = std::make_unique<TFileReplacement>(ResultsPath(file));
    TAnalysisError error;
    std::vector<TResultRow> rows;
    TSpringCurve spring;
    const bool bRan = RunInTurn(file, *out, error, control, &rows, &spring);
    display->EndProgress();

    if (!bRan) {
        // A run that did not finish leaves the results of an earlier one as they were: only a
        // finished run replaces them.
        out->Discard();
        JoinWriter();
        const std::string kept = KeptResultsText(file);
        if (error.stop == TAnalysisStop::Cancelled) {
            SetOutcome(file, WithKept("cancelled", ": ", kept));
            AppendLog(file, "Interactive analysis of " + file + " cancelled at time " +
                                FormatNumber(reached) + ".");
            PaneCatchUp();
            const std::string text = "The analysis of " + file + " was cancelled at time " +
                                     FormatNumber(reached) + ". " +
                                     (kept.empty() ? "No results were written." : Sentence(kept));
            MessageBoxA(owner, text.c_str(), g_szEngineCaption, MB_ICONINFORMATION | MB_OK);
            return 0;
        }
        std::string text = "The analysis did not run.\n" + error.Text();
        // A dynamics run that stopped part-way leaves what it computed, under a name that says so.
        std::string partial;
        if (rows.size() > 1 &&
            WriteResults(PartialResultsPath(file), ComposeResults(rows), partial)) {
            text = "The analysis stopped part-way.\n" + error.Text() +
                   "\nThe rows computed before it stopped are in " + PartialResultsPath(file) + ".";
        }
        if (!kept.empty())
            text.append("\n").append(Sentence(kept));
        SetOutcome(file, WithKept("failed: see the message", "; ", kept));
        AppendLog(file, "Interactive analysis of " + file + " failed: " + error.Text());
        PaneCatchUp();
        MessageBoxA(owner, text.c_str(), g_szEngineCaption, MB_ICONSTOP | MB_OK);
        return 0;
    }
    SetOutcome(file, "finished: results in " + BaseOf(ResultsPath(file)));
    AppendLog(file, "Interactive analysis of " + file + " finished in " +
                        Seconds(std::chrono::steady_clock::now() - started) + ".");
    PaneCatchUp();

    // The run is done; its results are flushed to the disk and put in place while the shell
    // goes on.
    JoinWriter();
    std::remove(PartialResultsPath(file).c_str());
    State().bWriting = true;
    State().writer = std::thread([file, out = std::move(out)] {
        if (int delay = DelayMs("KVSOLV_WRITE_DELAY_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::string reason;
        const std::string path = ResultsPath(file);
        if (!CommitResults(*out, reason))
            NotifyUser(file, "The results file " + path + " could not be written: " + reason + ".");
        else
            AppendLog(file, "Results written to " + path + ".");
        State().bWriting = false;
    });
    display->ShowResults(owner, ResultsOf(file, rows, spring));
    return 1;
}
ENGINE_ENTRY_MATCHES(SUBMITANALYSIS);

ENGINE_API int32_t WINAPI LOGMESSAGE(int32_t nFirst, int32_t nSecond) {
    AppendLog(std::string(),
              "LOGMESSAGE " + std::to_string(nFirst) + " " + std::to_string(nSecond));
    return 1;
}
ENGINE_ENTRY_MATCHES(LOGMESSAGE);
