// kvbatch: the engine's batch processor, a process of its own that keeps running when the shell
// ends. It listens on the channel of BatchChannel.h, keeps its queue on disk, and runs each
// analysis in a worker process of its own (its own KVUSER), several at once.
//   kvbatch serve      the processor (one per user: a second one ends at once)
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
        std::printf("%s", error.Text().c_str());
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
};

struct TWorker {
    pid_t pid = -1;
    int fdOutput = -1; // the worker's standard output
    std::string output;
    TJob job;
};

std::string ThisProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "kvbatch";
    path[n] = '\0';
    return path;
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
    void Collect(TWorker& worker, int status);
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
            char line[4096];
            if (std::fgets(line, sizeof line, f) != nullptr) {
                job.file = line;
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
    TJob job{m_nNextSeq++, file};
    // On disk before it is answered: a processor killed now still has it at its next start.
    if (!m_queue.empty() && ReplaceFileWhole(JobPath(job), file) != 0) {
        reply = "FAILED\tthe queue could not be written";
        return;
    }
    const size_t ahead = m_running.size() + m_waiting.size();
    m_waiting.push_back(job);
    Log(file, "Batch analysis of " + file + " submitted.");
    reply = "QUEUED\t" + std::to_string(ahead);
}

void TProcessor::DropWaiting(const char* pszWhy) {
    for (const TJob& job : m_waiting) {
        Log(job.file, "Batch analysis of " + job.file + " " + pszWhy + ".");
        unlink(JobPath(job).c_str());
    }
    m_waiting.clear();
}

void TProcessor::AbortAll() {
    for (TWorker& worker : m_running)
        kill(worker.pid, SIGKILL);
    for (TWorker& worker : m_running) {
        waitpid(worker.pid, nullptr, 0);
        close(worker.fdOutput);
        Log(worker.job.file, "Batch analysis of " + worker.job.file + " aborted.");
        unlink(JobPath(worker.job).c_str());
    }
    m_running.clear();
    DropWaiting("aborted before it began");
}

void TProcessor::Handle(int client) {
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

void TProcessor::StartWorkers() {
    while (!m_bStopping && !m_waiting.empty() && static_cast<int>(m_running.size()) < m_nWorkers) {
        TWorker worker;
        worker.job = m_waiting.front();
        m_waiting.pop_front();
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

void TProcessor::Collect(TWorker& worker, int status) {
    // What the worker wrote last, now that it has ended.
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(worker.fdOutput, chunk, sizeof chunk)) > 0)
        worker.output.append(chunk, static_cast<size_t>(n));
    close(worker.fdOutput);
    const std::string& file = worker.job.file;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++m_nDone;
        Log(file, "Batch analysis of " + file + " done: results in " + worker.output + ".");
    } else {
        ++m_nFailed;
        std::string reason = worker.output;
        if (WIFSIGNALED(status))
            reason = "its worker ended with signal " + std::to_string(WTERMSIG(status));
        else if (reason.empty())
            reason = "its worker ended with status " + std::to_string(WEXITSTATUS(status));
        Log(file, "Batch analysis of " + file + " failed: " + reason);
    }
    unlink(JobPath(worker.job).c_str());
}

int TProcessor::Serve() {
    if (!Listen())
        return 0; // another processor serves, or there is nowhere to listen
    std::signal(SIGPIPE, SIG_IGN);
    m_program = ThisProgram();
    m_nWorkers = WorkerCount();
    if (!TakeUpQueue()) {
        unlink(m_socket.c_str());
        return 0;
    }
    while (!m_bEnd) {
        StartWorkers();
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (const TWorker& worker : m_running)
            fds.push_back({worker.fdOutput, POLLIN, 0});
        poll(fds.data(), fds.size(), 200);
        if (fds[0].revents & POLLIN) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Handle(client);
                close(client);
            }
        }
        for (size_t i = 0; i < m_running.size(); ++i) {
            if (fds[i + 1].revents & POLLIN) {
                char chunk[4096];
                const ssize_t n = read(m_running[i].fdOutput, chunk, sizeof chunk);
                if (n > 0)
                    m_running[i].output.append(chunk, static_cast<size_t>(n));
            }
        }
        for (auto it = m_running.begin(); it != m_running.end();) {
            int status = 0;
            if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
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
