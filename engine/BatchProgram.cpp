// kvbatch: the engine's batch processor, a process of its own that keeps running when the shell
// ends. It listens on the channel of BatchChannel.h, keeps its queue on disk (BatchQueue.h), and
// runs each analysis in a worker process of its own (its own KVUSER), several at once.
//   kvbatch serve      the processor (one per user: a second one ends at once); with
//                      KVSOLV_BATCH_BACKEND=slurm each analysis is a Slurm job instead
//   kvbatch run FILE [OUTCOME]
//                      one analysis: results beside the control file; exit status 0 when done,
//                      1 when it failed, with the reason on standard output; a Slurm job's
//                      worker also leaves its outcome in the file OUTCOME (BatchSlurm.h)
//   kvbatch run-task LIST
//                      a task of a Slurm job array: its line of LIST names the analysis
//   kvbatch submit FILE..., kvbatch status [--json], kvbatch wait: BatchCommands.h
//   kvbatch config     prints the user's settings (BatchConfig.h) and where each came from
//   kvbatch cancel FILE..., kvbatch outcomes [--keep]
//                      act on single analyses of the running processor (BatchOutcomes.h)
#include "engine/Analysis.h"
#include "engine/BatchChannel.h"
#include "engine/BatchCommands.h"
#include "engine/BatchConfig.h"
#include "engine/BatchHost.h"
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
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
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

// The analysis; its exit status (0 done, 1 failed) and, in text, the results' path or why it
// failed.
int Analyse(const std::string& file, std::string& text) {
    PassGate();
    TFileReplacement out(ResultsPath(file));
    TAnalysisError error;
    if (!RunAnalysis(file, out, error, TRunControl{})) {
        // The results of an earlier run stay as they were; only a finished run replaces them.
        out.Discard();
        std::string kept = KeptResultsText(file);
        if (!kept.empty())
            kept = " T" + kept.substr(1) + ".";
        text = error.Text() + kept;
        return 1;
    }
    std::string reason;
    if (!CommitResults(out, reason)) {
        text = "the results could not be written: " + reason + ".";
        return 1;
    }
    text = ResultsPath(file);
    return 0;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "an unknown host";
    return name;
}

// A node that does not see the control file (a folder not shared with it) says so, with its
// name, rather than leave a bare failure to open it.
bool SeesControlFile(const std::string& file, std::string& text) {
    if (access(file.c_str(), R_OK) == 0)
        return true;
    text = "the control file " + file + " cannot be read on " + HostName() + ": " +
           std::strerror(errno) + " (is its folder shared with that node?)";
    return false;
}

// One analysis. With an outcome file (a Slurm job's), the outcome is also left there whole
// before the worker exits, for a processor that may have restarted or whose cluster has
// forgotten the job by the time it looks.
int RunOne(const std::string& file, const std::string& outcomeFile) {
    std::string text;
    const int status = outcomeFile.empty() || SeesControlFile(file, text) ? Analyse(file, text) : 1;
    std::printf("%s", text.c_str());
    std::fflush(stdout);
    if (outcomeFile.empty())
        return status;
    TJobOutcome outcome;
    // As squeue names it: "<array>_<task>" for a task of a job array.
    const char* job = std::getenv("SLURM_JOB_ID");
    const char* array = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    outcome.job = array != nullptr && task != nullptr ? std::string(array) + "_" + task
                  : job != nullptr                    ? job
                                                      : "";
    outcome.nStatus = status;
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    outcome.time = stamp;
    outcome.host = HostName();
    outcome.text = text;
    if (const int error = WriteJobOutcome(outcomeFile, outcome); error != 0) {
        std::fprintf(stderr, "\nkvbatch: the outcome cannot be left in %s on %s: %s\n",
                     outcomeFile.c_str(), outcome.host.c_str(), std::strerror(error));
        return status == 0 ? 3 : status;
    }
    return status;
}

// A task of a Slurm job array: its line of the list ("FILE<tab>OUTCOME<tab>TOKEN", the task's
// number counting from 0) names its analysis; its output goes to NAME.slurm-<array>_<task>.out
// beside the control file, as a job's of its own would.
int RunTask(const std::string& list) {
    const char* array = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    if (array == nullptr || task == nullptr) {
        std::fprintf(stderr, "kvbatch: run-task runs as a task of a Slurm job array\n");
        return 2;
    }
    std::ifstream in(list);
    std::string line;
    for (long n = std::atol(task); n >= 0 && std::getline(in, line); --n) {
        if (n == 0)
            break;
    }
    const size_t tab = line.find('\t');
    const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (!in || tab2 == std::string::npos) {
        std::fprintf(stderr, "kvbatch: %s on %s holds no task %s\n", list.c_str(),
                     HostName().c_str(), task);
        return 2;
    }
    const std::string file = line.substr(0, tab);
    const std::string outcome = line.substr(tab + 1, tab2 - tab - 1);
    std::string base = BaseOf(file);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    const std::string output =
        FolderOf(file) + "/" + base + ".slurm-" + array + "_" + task + ".out";
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    return RunOne(file, outcome);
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
    const std::string record = ProcessorHostRecord(state);
    TProcessorHost where;
    const bool bRecord = ReadProcessorHost(record, where);
    switch (queue.Open(state, why)) {
    case TQueueOpen::Opened:
        // The queue's lock is ours, but a processor on another login host refreshed its record
        // lately: a shared file system that does not carry the lock between hosts.
        if (bRecord && where.host != ThisHostName() && where.nAge < kProcessorHostLive) {
            server.Unlisten();
            return CannotServe("the batch processor runs on " + where.Text() +
                               " and serves the queue in " + state);
        }
        break;
    case TQueueOpen::Taken:
        server.Unlisten();
        // A processor on another login host of the cluster, sharing the state folder.
        if (bRecord && where.host != ThisHostName())
            return CannotServe("the batch processor runs on " + where.Text() +
                               " and serves the queue in " + state);
        // Two sessions of the user's, two runtime folders, one queue: the other serves it.
        std::fprintf(stderr,
                     "kvbatch: another batch processor of the user's serves the queue "
                     "in %s\n",
                     state.c_str());
        return 0;
    case TQueueOpen::Failed:
        server.Unlisten();
        return CannotServe("the queue cannot be kept (" + why + ")");
    }
    if (const int error = RecordProcessorHost(record); error != 0) {
        server.Unlisten();
        return CannotServe(record + ": " + std::strerror(error));
    }
    server.KeepHostRecord(record);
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
    if (mode == "run" && (argc == 3 || argc == 4))
        return RunOne(argv[2], argc == 4 ? argv[3] : "");
    if (mode == "run-task" && argc == 3)
        return RunTask(argv[2]);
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
    std::fprintf(stderr,
                 "usage: kvbatch serve | kvbatch run CONTROL-FILE [OUTCOME-FILE] | kvbatch submit "
                 "CONTROL-FILE... | kvbatch status [--json] | kvbatch wait | kvbatch "
                 "config | kvbatch cancel CONTROL-FILE... | kvbatch outcomes [--keep]\n");
    return 2;
}
