// kvbatch: the engine's batch processor, a process of its own that keeps running when the shell
// ends. It listens on the channel of BatchChannel.h, keeps its queue on disk, and runs each
// analysis in a worker process of its own (its own KVUSER), several at once.
//   kvbatch serve      the processor (one per user: a second one ends at once); with
//                      KVSOLV_BATCH_BACKEND=slurm each analysis is a Slurm job instead
//   kvbatch run FILE   one analysis: results beside the control file; exit status 0 when done,
//                      1 when it failed, with the reason on standard output
#include "engine/Analysis.h"
#include "engine/BatchChannel.h"
#include "engine/EngineLog.h"
#include "engine/ResultsWriter.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

struct TJob {
    long long nSeq = 0;
    std::string file;
    std::string slurmJob; // the Slurm job it was handed to, kept across restarts
    std::string same;     // the file's canonical path: what tells two analyses of one file
};

// The canonical path of a control file, or the path itself where it has none (it is missing).
std::string CanonicalOf(const std::string& file) {
    char* resolved = realpath(file.c_str(), nullptr);
    if (resolved == nullptr)
        return file;
    std::string path = resolved;
    std::free(resolved);
    return path;
}

struct TWorker {
    pid_t pid = -1;     // a local worker's process
    int fdOutput = -1;  // its standard output
    std::string output; // what it wrote
    TJob job;
    std::string slurmJob;   // a Slurm job's id
    std::string outputFile; // where that job's standard output goes
};

// Appends what the descriptor gives, up to its end.
void ReadToEnd(int fd, std::string& text) {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
}

// Runs a command (no shell) and gives what it wrote; its exit status, or -1 when it could not
// run.
int RunCommand(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
    ReadToEnd(out[0], output);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string ThisProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "kvbatch";
    path[n] = '\0';
    return path;
}

// The back end the analyses go to: local workers, or a Slurm cluster when KVSOLV_BATCH_BACKEND
// is "slurm" (the cluster the Slurm commands find, through SLURM_CONF or their own default).
bool UseSlurm() {
    const char* backend = std::getenv("KVSOLV_BATCH_BACKEND");
    return backend != nullptr && std::strcmp(backend, "slurm") == 0;
}

int WorkerCount() {
    if (const char* text = std::getenv("KVSOLV_BATCH_WORKERS"))
        if (const int n = std::atoi(text); n > 0)
            return n;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

class TProcessor {
public:
    int Serve();

private:
    bool Listen();
    // Owns the queue on disk and takes up what an earlier processor left; false when another
    // processor owns it.
    bool TakeUpQueue();
    void Log(const std::string& file, const std::string& line);
    void Submit(const std::string& file, std::string& reply);
    void Handle(int client);
    void StartWorkers();
    // True while an analysis of the same control file as the job is under way.
    bool SameFileRuns(const TJob& job) const;
    void StartSlurmJobs();
    void FollowSlurmJobs();
    void Collect(TWorker& worker, int status);
    void Finished(const TWorker& worker, bool bDone, std::string reason);
    void DropWaiting(const char* pszWhy);
    void AbortAll();
    bool SocketStillOurs() const;
    std::string JobPath(const TJob& job) const {
        return m_queue + "/" + std::to_string(job.nSeq) + ".job";
    }

    std::string m_socket;
    std::string m_queue;
    int m_listen = -1;
    struct stat m_socketStat {};
    std::deque<TJob> m_waiting;
    std::vector<TWorker> m_running;
    long long m_nNextSeq = 1;
    int m_nDone = 0;
    int m_nFailed = 0;
    bool m_bStopping = false;
    bool m_bEnd = false;
    int m_nWorkers = 1;
    bool m_bSlurm = false;
    std::string m_slurmFolder; // the job script and the jobs' output
    std::chrono::steady_clock::time_point m_lastFollow{};
    std::string m_program;
    std::string m_lastFolder; // the folder of the latest analysis: where the processor's own
                              // lines go
};

void TProcessor::Log(const std::string& file, const std::string& line) {
    if (!file.empty())
        m_lastFolder = FolderOf(file);
    if (!m_lastFolder.empty())
        AppendLogTo(m_lastFolder, line);
}

bool TProcessor::Listen() {
    const std::string runtime = BatchRuntimeFolder();
    if (runtime.empty())
        return false;
    // One processor per user: the lock is the kernel's, dropped when its holder ends.
    const int lock =
        open((runtime + "/kvbatch.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0)
        return false;
    // The lock file names the processor, for whoever must end it by hand.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock, 0) != 0 || write(lock, pid.data(), pid.size()) < 0)
        return false;
    m_socket = runtime + "/kvbatch.socket";
    sockaddr_un address{};
    if (m_socket.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_socket.c_str(), m_socket.size() + 1);
    unlink(m_socket.c_str());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t mask = umask(0077); // only the user may connect
    const bool bBound =
        m_listen >= 0 && bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    return bBound && listen(m_listen, 16) == 0 && lstat(m_socket.c_str(), &m_socketStat) == 0;
}

bool TProcessor::SocketStillOurs() const {
    struct stat st;
    return lstat(m_socket.c_str(), &st) == 0 && st.st_ino == m_socketStat.st_ino &&
           st.st_dev == m_socketStat.st_dev;
}

bool TProcessor::TakeUpQueue() {
    const std::string state = BatchStateFolder();
    if (state.empty())
        return true; // a queue in memory only
    m_queue = state + "/queue";
    mkdir(m_queue.c_str(), 0700);
    // One processor per queue, even where two sessions give it two runtime folders.
    const int lock =
        open((state + "/queue.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0)
        return false;
    std::vector<TJob> jobs;
    if (DIR* dir = opendir(m_queue.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".job") != 0)
                continue;
            TJob job;
            job.nSeq = std::atoll(name.c_str());
            std::FILE* f = std::fopen((m_queue + "/" + name).c_str(), "rb");
            if (f == nullptr || job.nSeq <= 0)
                continue;
            // The control file, then the Slurm job it was handed to, if any.
            char line[4096];
            if (std::fgets(line, sizeof line, f) != nullptr) {
                // Only the line end goes: a path may end in blanks.
                job.file = line;
                if (!job.file.empty() && job.file.back() == '\n')
                    job.file.pop_back();
                if (std::fgets(line, sizeof line, f) != nullptr)
                    job.slurmJob = Trimmed(line);
                job.same = CanonicalOf(job.file);
                jobs.push_back(job);
            }
            std::fclose(f);
        }
        closedir(dir);
    }
    std::sort(jobs.begin(), jobs.end(),
              [](const TJob& a, const TJob& b) { return a.nSeq < b.nSeq; });
    for (const TJob& job : jobs) {
        m_waiting.push_back(job);
        m_nNextSeq = std::max(m_nNextSeq, job.nSeq + 1);
        Log(job.file, "Batch analysis of " + job.file + " taken up again by a new processor.");
    }
    return true;
}

void TProcessor::Submit(const std::string& file, std::string& reply) {
    if (m_bStopping) {
        reply = "STOPPING";
        return;
    }
    TJob job{m_nNextSeq++, file, std::string(), CanonicalOf(file)};
    // On disk before it is answered: a processor killed now still has it at its next start.
    if (!m_queue.empty() && ReplaceFileWhole(JobPath(job), file) != 0) {
        reply = "FAILED\tthe queue could not be written";
        return;
    }
    const size_t ahead = m_running.size() + m_waiting.size();
    // One control file runs at most once at a time: a second analysis of it waits behind the
    // first, since both would write the same results.
    bool bBehindSame = SameFileRuns(job);
    for (const TJob& waiting : m_waiting)
        bBehindSame = bBehindSame || waiting.same == job.same;
    m_waiting.push_back(job);
    Log(file, "Batch analysis of " + file + " submitted" +
                  (bBehindSame ? ", behind another analysis of the same file." : "."));
    reply = "QUEUED\t" + std::to_string(ahead) + (bBehindSame ? "\tSAME" : "");
}

void TProcessor::DropWaiting(const char* pszWhy) {
    for (const TJob& job : m_waiting) {
        Log(job.file, "Batch analysis of " + job.file + " " + pszWhy + ".");
        unlink(JobPath(job).c_str());
    }
    m_waiting.clear();
}

void TProcessor::AbortAll() {
    std::string output; // what it wrote
    for (TWorker& worker : m_running) {
        if (!worker.slurmJob.empty())
            RunCommand({"scancel", worker.slurmJob}, output);
        else
            kill(worker.pid, SIGKILL);
    }
    for (TWorker& worker : m_running) {
        if (worker.slurmJob.empty()) {
            waitpid(worker.pid, nullptr, 0);
            close(worker.fdOutput);
        }
        Log(worker.job.file, "Batch analysis of " + worker.job.file + " aborted.");
        unlink(JobPath(worker.job).c_str());
    }
    m_running.clear();
    DropWaiting("aborted before it began");
}

void TProcessor::Handle(int client) {
    // Only this user's processes give orders, whatever the folder's permissions say.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
        return;
    std::string request;
    char chunk[4096];
    pollfd p{client, POLLIN, 0};
    while (request.find('\n') == std::string::npos && request.size() < 65536 &&
           poll(&p, 1, 2000) == 1) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, static_cast<size_t>(n));
    }
    request = request.substr(0, request.find('\n'));
    const std::vector<std::string> fields = SplitFields(request);
    std::string reply = "UNKNOWN";
    if (fields[0] == "PING") {
        reply = "OK";
    } else if (fields[0] == "SUBMIT" && fields.size() == 2 && !fields[1].empty()) {
        Submit(fields[1], reply);
    } else if (fields[0] == "STATUS") {
        reply = "STATUS\t" + std::to_string(m_waiting.size()) + "\t" + std::to_string(m_nDone) +
                "\t" + std::to_string(m_nFailed) + "\t" + (m_bStopping ? "1" : "0");
        for (const TWorker& worker : m_running)
            reply += "\t" + worker.job.file;
    } else if (fields[0] == "STOP") {
        // What runs is finished; what waits is dropped.
        m_bStopping = true;
        DropWaiting("dropped by a stop");
        reply = "OK";
    } else if (fields[0] == "ABORT") {
        // Every worker ends at once and the queue is dropped; the processor stays for more.
        AbortAll();
        reply = "OK";
    }
    reply += "\n";
    (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

bool TProcessor::SameFileRuns(const TJob& job) const {
    for (const TWorker& worker : m_running)
        if (worker.job.same == job.same)
            return true;
    return false;
}

void TProcessor::StartWorkers() {
    while (!m_bStopping && static_cast<int>(m_running.size()) < m_nWorkers) {
        // The first waiting analysis whose control file is not under way already.
        auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [this](const TJob& job) { return !SameFileRuns(job); });
        if (next == m_waiting.end())
            return;
        TWorker worker;
        worker.job = *next;
        m_waiting.erase(next);
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            m_waiting.push_front(worker.job);
            return;
        }
        worker.pid = fork();
        if (worker.pid == 0) {
#if defined(__linux__)
            // A worker ends with its processor: the next processor runs its analysis again.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
            dup2(output[1], STDOUT_FILENO);
            execl(m_program.c_str(), m_program.c_str(), "run", worker.job.file.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(output[1]);
        if (worker.pid < 0) {
            close(output[0]);
            m_waiting.push_front(worker.job);
            return;
        }
        worker.fdOutput = output[0];
        m_running.push_back(worker);
    }
}

void TProcessor::Finished(const TWorker& worker, bool bDone, std::string reason) {
    const std::string& file = worker.job.file;
    if (bDone) {
        ++m_nDone;
        Log(file, "Batch analysis of " + file + " done: results in " + reason + ".");
    } else {
        ++m_nFailed;
        Log(file, "Batch analysis of " + file + " failed: " + reason);
    }
    unlink(JobPath(worker.job).c_str());
}

void TProcessor::Collect(TWorker& worker, int status) {
    // What the worker wrote last, now that it has ended.
    ReadToEnd(worker.fdOutput, worker.output);
    close(worker.fdOutput);
    const bool bDone = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string reason = worker.output;
    if (WIFSIGNALED(status))
        reason = "its worker ended with signal " + std::to_string(WTERMSIG(status));
    else if (!bDone && reason.empty())
        reason = "its worker ended with status " + std::to_string(WEXITSTATUS(status));
    Finished(worker, bDone, reason);
}

// Each waiting analysis becomes a Slurm job at once: the cluster decides when it runs. The job
// is the worker program, started by a two-line script (sbatch takes scripts only) that passes
// the control file as an argument, never through a shell command line.
void TProcessor::StartSlurmJobs() {
    const std::string script = m_slurmFolder + "/kvbatch-job.sh";
    while (!m_bStopping && !m_waiting.empty()) {
        TWorker job;
        job.job = m_waiting.front();
        m_waiting.pop_front();
        std::string output;
        const std::string outputFile = m_slurmFolder + "/" + std::to_string(job.job.nSeq) + ".out";
        job.outputFile = outputFile;
        // A job an earlier processor handed over is followed, not handed over again.
        if (!job.job.slurmJob.empty()) {
            job.slurmJob = job.job.slurmJob;
            m_running.push_back(job);
            continue;
        }
        unlink(outputFile.c_str());
        const int status =
            RunCommand({"sbatch", "--parsable", "--job-name=kvsolv", "--output=" + outputFile,
                        "--export=ALL", script, job.job.file},
                       output);
        job.slurmJob = Trimmed(output.substr(0, output.find(';')));
        if (status != 0 || job.slurmJob.empty()) {
            Finished(job, false, "Slurm did not take it (sbatch failed)");
            continue;
        }
        job.job.slurmJob = job.slurmJob;
        ReplaceFileWhole(JobPath(job.job), job.job.file + "\n" + job.slurmJob + "\n");
        Log(job.job.file,
            "Batch analysis of " + job.job.file + " handed to Slurm as job " + job.slurmJob + ".");
        m_running.push_back(job);
    }
}

// A job squeue no longer lists has ended; scontrol tells how, and its output what it said.
void TProcessor::FollowSlurmJobs() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastFollow < std::chrono::milliseconds(500))
        return;
    m_lastFollow = now;
    for (auto it = m_running.begin(); it != m_running.end();) {
        std::string output;
        if (RunCommand({"squeue", "-h", "-j", it->slurmJob, "-o", "%T"}, output) == 0 &&
            !Trimmed(output).empty()) {
            ++it;
            continue;
        }
        RunCommand({"scontrol", "-o", "show", "job", it->slurmJob}, output);
        const bool bCompleted = output.find("JobState=COMPLETED") != std::string::npos;
        std::string said;
        if (const int fd = open(it->outputFile.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ReadToEnd(fd, said);
            close(fd);
            unlink(it->outputFile.c_str());
        }
        said = Trimmed(said);
        if (!bCompleted && said.empty()) {
            const size_t state = output.find("JobState=");
            said = "Slurm job " + it->slurmJob + " ended " +
                   (state == std::string::npos
                        ? std::string("unseen")
                        : output.substr(state + 9, output.find(' ', state) - state - 9));
        }
        Finished(*it, bCompleted, said);
        it = m_running.erase(it);
    }
}

int TProcessor::Serve() {
    if (!Listen())
        return 0; // another processor serves, or there is nowhere to listen
    std::signal(SIGPIPE, SIG_IGN);
    m_program = ThisProgram();
    m_nWorkers = WorkerCount();
    m_bSlurm = UseSlurm();
    if (m_bSlurm) {
        const std::string state = BatchStateFolder();
        m_slurmFolder = (state.empty() ? FolderOf(m_socket) : state) + "/slurm";
        mkdir(m_slurmFolder.c_str(), 0700);
        // What the job script starts, through the environment the jobs are given.
        setenv("KVBATCH_PROGRAM", m_program.c_str(), 1);
        if (ReplaceFileWhole(m_slurmFolder + "/kvbatch-job.sh",
                             "#!/bin/sh\nexec \"$KVBATCH_PROGRAM\" run \"$1\"\n") != 0)
            return 1;
    }
    if (!TakeUpQueue()) {
        unlink(m_socket.c_str());
        return 0;
    }
    while (!m_bEnd) {
        if (m_bSlurm) {
            StartSlurmJobs();
            FollowSlurmJobs();
        } else {
            StartWorkers();
        }
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (const TWorker& worker : m_running)
            fds.push_back({worker.fdOutput, POLLIN, 0}); // -1 for a Slurm job: not polled
        poll(fds.data(), fds.size(), 200);
        if (fds[0].revents & POLLIN) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Handle(client);
                close(client);
            }
        }
        for (size_t i = 0; i < m_running.size() && i + 1 < fds.size(); ++i) {
            if (fds[i + 1].fd >= 0 && (fds[i + 1].revents & POLLIN)) {
                char chunk[4096];
                const ssize_t n = read(m_running[i].fdOutput, chunk, sizeof chunk);
                if (n > 0)
                    m_running[i].output.append(chunk, static_cast<size_t>(n));
            }
        }
        for (auto it = m_running.begin(); it != m_running.end();) {
            int status = 0;
            if (it->slurmJob.empty() && waitpid(it->pid, &status, WNOHANG) == it->pid) {
                Collect(*it, status);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
        if (m_bStopping && m_running.empty())
            m_bEnd = true;
        // A runtime folder that is gone (the session ended) ends the processor; what waits is
        // still on disk for the next one.
        if (!SocketStillOurs()) {
            for (TWorker& worker : m_running)
                if (worker.slurmJob.empty())
                    kill(worker.pid, SIGKILL);
            return 0;
        }
    }
    Log(std::string(), "Batch processor stopped.");
    unlink(m_socket.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "run" && argc == 3)
        return RunOne(argv[2]);
    if (mode == "serve" && argc == 2)
        return TProcessor().Serve();
    std::fprintf(stderr, "usage: kvbatch serve | kvbatch run CONTROL-FILE\n");
    return 2;
}
