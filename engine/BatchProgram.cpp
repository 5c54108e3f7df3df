// kvbatch: the engine's batch processor, a process of its own that keeps running when the shell
// ends. It listens on the channel of BatchChannel.h, keeps its queue on disk (BatchQueue.h), and
// runs each analysis in a worker process of its own (its own KVUSER), several at once.
//   kvbatch serve      the processor (one per user: a second one ends at once); with
//                      KVSOLV_BATCH_BACKEND=slurm each analysis is a Slurm job instead
//   kvbatch run FILE   one analysis: results beside the control file; exit status 0 when done,
//                      1 when it failed, with the reason on standard output
#include "engine/Analysis.h"
#include "engine/BatchChannel.h"
#include "engine/BatchLocal.h"
#include "engine/BatchQueue.h"
#include "engine/BatchServer.h"
#include "engine/BatchSlurm.h"
#include "engine/ResultsWriter.h"
#include "platform/files/WholeFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

int Serve() {
    TBatchServer server;
    if (!server.Listen())
        return 0; // another processor serves, or there is nowhere to listen
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = ThisProgram();
    const std::string state = BatchStateFolder();
    std::unique_ptr<TBatchBackend> backend;
    if (SlurmWanted()) {
        auto slurm = std::make_unique<TSlurmBackend>(
            (state.empty() ? FolderOf(BatchSocketPath()) : state) + "/slurm");
        if (!slurm->Prepare(program))
            return 1;
        backend = std::move(slurm);
    } else {
        backend = std::make_unique<TLocalBackend>(program, LocalWorkerCount());
    }
    TBatchQueue queue;
    std::string why;
    if (state.empty()) {
        why = "no state folder of the user's own for the queue";
    } else {
        const TQueueOpen opened = queue.Open(state, why);
        if (opened == TQueueOpen::Taken) {
            server.Unlisten();
            return 0; // another processor has the queue
        }
        if (opened == TQueueOpen::Opened)
            why.clear();
    }
    if (!why.empty()) {
        server.Unlisten();
        std::fprintf(stderr, "kvbatch: the queue cannot be kept: %s\n", why.c_str());
        return 1;
    }
    return server.Serve(queue, *backend);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "run" && argc == 3)
        return RunOne(argv[2]);
    if (mode == "serve" && argc == 2)
        return Serve();
    std::fprintf(stderr, "usage: kvbatch serve | kvbatch run CONTROL-FILE\n");
    return 2;
}
