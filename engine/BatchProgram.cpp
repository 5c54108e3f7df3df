// kvbatch: the engine's batch processor, a process of its own that keeps running when the shell
// ends. It listens on the channel of BatchChannel.h, keeps its queue on disk (BatchQueue.h), and
// runs each analysis in a worker process of its own (its own KVUSER), several at once.
//   kvbatch serve      the processor (one per user: a second one ends at once); with
//                      KVSOLV_BATCH_BACKEND=slurm each analysis is a Slurm job instead
//   kvbatch run FILE   one analysis: results beside the control file; exit status 0 when done,
//                      1 when it failed, with the reason on standard output
//   kvbatch submit FILE..., kvbatch status [--json], kvbatch wait: BatchCommands.h
//   kvbatch config     prints the user's settings (BatchConfig.h) and where each came from
//   kvbatch cancel FILE..., kvbatch outcomes [--keep]
//                      act on single analyses of the running processor (BatchOutcomes.h)
#include "engine/Analysis.h"
#include "engine/BatchChannel.h"
#include "engine/BatchCommands.h"
#include "engine/BatchConfig.h"
#include "engine/BatchLocal.h"
#include "engine/BatchOutcomes.h"
#include "engine/BatchQueue.h"
#include "engine/BatchServer.h"
#include "engine/BatchSlurm.h"
#include "engine/ResultsWriter.h"
#include "platform/files/WholeFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// --- The worker ---

// A test may hold each analysis until a file exists (KVSOLV_BATCH_GATE names it), so that it
// sees the processor busy.
void PassGate() {
    const char* gate = std::getenv("KVSOLV_BATCH_GATE");
    if (gate == nullptr || *gate == '\0')
        return;
    struct stat st;
    while (stat(gate, &st) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int RunOne(const std::string& file) {
    PassGate();
    std::string results;
    TAnalysisError error;
    if (!RunAnalysis(file, results, error, TRunControl{})) {
        // The results of an earlier run stay as they were; only a finished run replaces them.
        std::string kept = KeptResultsText(file);
        if (!kept.empty())
            kept = " T" + kept.substr(1) + ".";
        std::printf("%s%s", error.Text().c_str(), kept.c_str());
        return 1;
    }
    std::string reason;
    if (!WriteResults(ResultsPath(file), results, reason)) {
        std::printf("the results could not be written: %s.", reason.c_str());
        return 1;
    }
    std::printf("%s", ResultsPath(file).c_str());
    return 0;
}

// --- The processor ---

std::string ThisProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "kvbatch";
    path[n] = '\0';
    return path;
}

// Says on standard error why the processor cannot serve; its exit status.
int CannotServe(const std::string& why) {
    std::fprintf(stderr, "kvbatch: %s\n", why.c_str());
    return 1;
}

// Whoever starts the processor with a pipe for its standard error (the engine's Batch > Start)
// reads it only until the processor serves: from then on nothing goes there, so that no worker
// writes into a pipe no one reads.
void LeaveStartersPipe() {
    struct stat st;
    if (fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    dup2(null, STDERR_FILENO);
    close(null);
}

int Serve() {
    // A reader of a reply or of standard error that has gone is no reason to end.
    std::signal(SIGPIPE, SIG_IGN);
    // A file that reaches the size limit fails its write rather than end the processor, or the
    // workers, which inherit this: the outcome says so.
    std::signal(SIGXFSZ, SIG_IGN);
    TBatchServer server;
    std::string why;
    if (!server.Listen(why))
        return why.empty() ? 0 : CannotServe(why); // empty: another processor serves
    const std::string program = ThisProgram();
    const std::string state = BatchStateFolder(&why);
    if (state.empty()) {
        server.Unlisten();
        return CannotServe("no state folder of the user's own for its queue (" + why + ")");
    }
    TBatchConfig config;
    if (!ReadBatchConfig(config, why)) {
        server.Unlisten();
        return CannotServe("its settings cannot be read (" + why + ")");
    }
    std::unique_ptr<TBatchBackend> backend;
    if (SlurmWanted()) {
        auto slurm = std::make_unique<TSlurmBackend>(state + "/slurm", config);
        if (!slurm->Prepare(program, why)) {
            server.Unlisten();
            return CannotServe("the Slurm job script cannot be written (" + why + ")");
        }
        backend = std::move(slurm);
    } else {
        backend = std::make_unique<TLocalBackend>(program, LocalWorkerCount(), config.nTimeLimit);
    }
    TBatchQueue queue;
    switch (queue.Open(state, why)) {
    case TQueueOpen::Opened:
        break;
    case TQueueOpen::Taken:
        // Two sessions of the user's, two runtime folders, one queue: the other serves it.
        server.Unlisten();
        std::fprintf(stderr,
                     "kvbatch: another batch processor of the user's serves the queue "
                     "in %s\n",
                     state.c_str());
        return 0;
    case TQueueOpen::Failed:
        server.Unlisten();
        return CannotServe("the queue cannot be kept (" + why + ")");
    }
    LeaveStartersPipe();
    return server.Serve(queue, *backend);
}

int ShowConfig() {
    TBatchConfig config;
    std::string why;
    if (!ReadBatchConfig(config, why)) {
        std::fprintf(stderr, "kvbatch: %s\n", why.c_str());
        return 1;
    }
    std::printf("%s", config.Text().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "run" && argc == 3)
        return RunOne(argv[2]);
    if (mode == "serve" && argc == 2)
        return Serve();
    if (mode == "submit" && argc >= 3)
        return SubmitCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (mode == "status" && (argc == 2 || (argc == 3 && std::string(argv[2]) == "--json")))
        return StatusCommand(argc == 3);
    if (mode == "wait" && argc == 2)
        return WaitCommand();
    if (mode == "config" && argc == 2)
        return ShowConfig();
    if (mode == "cancel" && argc >= 3)
        return CancelCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (mode == "outcomes")
        return OutcomesCommand(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "usage: kvbatch serve | kvbatch run CONTROL-FILE | kvbatch submit "
                         "CONTROL-FILE... | kvbatch status [--json] | kvbatch wait | kvbatch "
                         "config | kvbatch cancel CONTROL-FILE... | kvbatch outcomes [--keep]\n");
    return 2;
}
