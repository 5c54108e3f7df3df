// The batch processor on POSIX systems: BATCHSTART starts kvbatch, the processor program beside
// this library, as a process of its own that outlives the shell, and BATCHSTATUS finds a running
// one again after a restart. The window handed to the shell relays its three messages to the
// processor over the channel of BatchChannel.h.
#include "engine/BatchChannel.h"
#include "engine/BatchHost.h"
#include "engine/Engine.h"
#include "engine/MessagePane.h"
#include "interfaces/SolverEngineApi.h"
#include "platform/files/WholeFile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char s_szRelayClass[] = "KvBatchRelay";

bool ProcessorAnswers() {
    std::string reply;
    return BatchRequest("PING", reply) && reply == "OK";
}

// A processor that serves this user's queue from another login host of the cluster (its record
// in the shared state folder refreshed lately) is named, rather than said not to run.
bool TellProcessorElsewhere(HWND hWindow) {
    const std::string state = BatchStateFolder();
    TProcessorHost where;
    if (state.empty() || !ReadProcessorHost(ProcessorHostRecord(state), where) ||
        where.host == ThisHostName() || where.nAge >= kProcessorHostLive)
        return false;
    const std::string text = "The batch processor runs on " + where.Text() +
                             ", not on this host: submit the analysis there.";
    MessageBoxA(hWindow, text.c_str(), g_szEngineCaption, MB_ICONSTOP | MB_OK);
    return true;
}

// kvbatch, beside the library this code is in.
std::string ProcessorProgram() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ProcessorAnswers), &info) == 0 || info.dli_fname == nullptr)
        return "kvbatch";
    return FolderOf(info.dli_fname) + "/kvbatch";
}

// Starts the processor detached from this process: its own session, no terminal, none of
// this process's descriptors, so that it runs on when the shell ends. Its standard error is a
// pipe read here until it answers: a processor that cannot serve says why there and ends, and
// false comes with that reason.
bool SpawnProcessor(std::string& why) {
    const std::string program = ProcessorProgram();
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) {
        why = std::string("no pipe for its word: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        dup2(errors[1], STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execl(program.c_str(), program.c_str(), "serve", static_cast<char*>(nullptr));
        const std::string text = program + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, text.data(), text.size());
        _exit(127);
    }
    close(errors[1]);
    if (child < 0) {
        close(errors[0]);
        why = std::string("no process for it: ") + std::strerror(errno);
        return false;
    }
    waitpid(child, nullptr, 0);
    // What it says until it answers, or until it has ended (the pipe's end) without answering.
    std::string said;
    bool bEnded = false;
    bool bAnswers = false;
    for (int i = 0; i < 100 && !bAnswers && !bEnded; ++i) {
        pollfd p{errors[0], POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char chunk[1024];
            const ssize_t n = read(errors[0], chunk, sizeof chunk);
            if (n > 0)
                said.append(chunk, static_cast<size_t>(n));
            bEnded = n <= 0;
        }
        bAnswers = ProcessorAnswers();
    }
    close(errors[0]);
    if (bAnswers)
        return true;
    // Its own words, without the program's name and the line end.
    if (said.rfind("kvbatch: ", 0) == 0)
        said.erase(0, 9);
    while (!said.empty() && (said.back() == '\n' || said.back() == '.'))
        said.pop_back();
    why = !said.empty() ? said
          : bEnded      ? std::string("it ended without a word")
                        : std::string("it did not answer within 5 seconds");
    return false;
}

LRESULT CALLBACK RelayProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::string reply;
    switch (message) {
    case WM_BATCH_BUSY:
        return BatchBusy() ? 1 : 0;
    case WM_BATCH_STOP: {
        // OK <waiting analyses dropped>, for the stop's box.
        const bool bAnswered = BatchRequest("STOP", reply);
        const std::vector<std::string> fields = SplitFields(reply);
        TBatchState& b = BatchState();
        std::lock_guard<std::mutex> guard(b.lock);
        b.nStopDropped = bAnswered && fields.size() >= 2 ? std::atol(fields[1].c_str()) : -1;
        return 0;
    }
    case WM_BATCH_ABORT:
        BatchRequest("ABORT", reply);
        return 0;
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

void DestroyRelay() {
    TBatchState& b = BatchState();
    if (b.hWindow != nullptr && IsWindow(b.hWindow))
        DestroyWindow(b.hWindow);
    b.hWindow = nullptr;
}

HWND Relay() {
    TBatchState& b = BatchState();
    if (b.hWindow != nullptr && IsWindow(b.hWindow))
        return b.hWindow;
    WNDCLASSA wc{};
    wc.lpfnWndProc = RelayProc;
    wc.lpszClassName = s_szRelayClass;
    RegisterClassA(&wc);
    b.hWindow = CreateWindowExA(0, s_szRelayClass, "Kinovo Batch Processor", 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
    return b.hWindow;
}

} // namespace

std::string BatchBusyText() {
    TBatchStatus status;
    if (!QueryBatchStatus(status))
        return "The batch processor is running an analysis.";
    return BatchCountsText(status.running.size(), static_cast<size_t>(status.nWaiting),
                           status.nDone, status.nFailed, status.running);
}

bool BatchBusy() {
    TBatchStatus status;
    return QueryBatchStatus(status) && (!status.running.empty() || status.nWaiting > 0);
}

bool BatchBlocksInteractiveRuns() {
    return false;
}

void ShutDownBatch() {
    // The processor runs on; only the relay goes with the library.
    DestroyRelay();
    UnregisterClassA(s_szRelayClass, nullptr);
}

ENGINE_API HWND WINAPI BATCHSTATUS() {
    if (!ProcessorAnswers()) {
        DestroyRelay();
        return nullptr;
    }
    return Relay();
}
ENGINE_ENTRY_MATCHES(BATCHSTATUS);

ENGINE_API int32_t WINAPI BATCHSTART(HWND hWindow) {
    if (ProcessorAnswers())
        return 0;
    if (std::string why; !SpawnProcessor(why)) {
        const std::string text = "The batch processor could not be started: " + why + ".";
        MessageBoxA(hWindow, text.c_str(), g_szEngineCaption, MB_ICONSTOP | MB_OK);
        return 0;
    }
    // What it took up of the queue an earlier processor left, for the start's box.
    TBatchStatus status;
    const long nTakenUp = QueryBatchStatus(status) ? status.nTakenUp : 0;
    {
        TBatchState& b = BatchState();
        std::lock_guard<std::mutex> guard(b.lock);
        b.nTakenUp = nTakenUp;
    }
    return Relay() != nullptr ? 1 : 0;
}
ENGINE_ENTRY_MATCHES(BATCHSTART);

ENGINE_API int32_t WINAPI SUBMITBATCH(int32_t, int32_t, const char* pszFile, HWND hWindow) {
    if (pszFile == nullptr)
        return 0;
    // No processor's socket: nothing is followed or sent. (Where there is one, the submission
    // itself finds out whether a processor answers: no round trip of its own for that.)
    if (const std::string socket = BatchSocketPath();
        socket.empty() || access(socket.c_str(), F_OK) != 0) {
        DestroyRelay();
        if (!TellProcessorElsewhere(hWindow))
            TellBatchNotRunning(hWindow);
        return 0;
    }
    // The processor runs elsewhere: it is given the file's full path.
    std::string file = pszFile;
    if (!IsAbsolutePath(file)) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            file = std::string(cwd) + "/" + file;
    }
    // The frame's message pane follows the processor's lines of this file from its submission.
    EnsureNotifier();
    PaneFollow(hWindow, file);
    std::string reply;
    const bool bAnswered =
        file.find_first_of("\t\n") == std::string::npos && BatchRequest("SUBMIT\t" + file, reply);
    PaneCatchUp();
    if (!bAnswered && !ProcessorAnswers()) {
        // A socket left by a processor that has gone.
        DestroyRelay();
        if (!TellProcessorElsewhere(hWindow))
            TellBatchNotRunning(hWindow);
        return 0;
    }
    const std::vector<std::string> fields = SplitFields(reply);
    if (bAnswered && fields[0] == "STOPPING") {
        TellBatchStopping(hWindow);
        return 0;
    }
    if (!bAnswered || fields[0] != "QUEUED" || fields.size() < 2) {
        const std::string text = "The batch processor could not take the analysis of " +
                                 std::string(pszFile) +
                                 (fields.size() >= 2 ? ": " + fields[1] + "." : ".");
        MessageBoxA(hWindow, text.c_str(), g_szEngineCaption, MB_ICONSTOP | MB_OK);
        return 0;
    }
    const long nAhead = std::atol(fields[1].c_str());
    const bool bBehindSame = fields.size() >= 3 && fields[2] == "SAME";
    TellBatchSubmitted(hWindow, pszFile, static_cast<long>(nAhead), bBehindSame);
    return 1;
}
ENGINE_ENTRY_MATCHES(SUBMITBATCH);
