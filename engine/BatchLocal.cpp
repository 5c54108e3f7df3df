#include "engine/BatchLocal.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

int LocalWorkerCount() {
    if (const char* text = std::getenv("KVSOLV_BATCH_WORKERS"))
        if (const int n = std::atoi(text); n > 0)
            return n;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

TLocalBackend::TLocalBackend(const std::string& program, int nWorkers, long long nTimeLimit)
    : m_program(program), m_nWorkers(nWorkers), m_nTimeLimit(nTimeLimit) {}

TLocalBackend::~TLocalBackend() {
    for (TWorker& worker : m_workers) {
        if (worker.pid > 0)
            kill(worker.pid, SIGKILL);
        if (worker.fdOutput >= 0)
            close(worker.fdOutput);
    }
}

bool TLocalBackend::HasRoom() const {
    return static_cast<int>(m_workers.size()) < m_nWorkers;
}

TSubmitted TLocalBackend::Submit(TBatchJob& job, std::string&) {
    // The worker's place is taken now, and its process started at the next Launch: after the
    // answers of the round, which need not wait for a process to start.
    TWorker worker;
    worker.nSeq = job.nSeq;
    worker.file = job.file;
    m_workers.push_back(std::move(worker));
    return TSubmitted::Started;
}

bool TLocalBackend::Start(TWorker& worker) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return false;
    // The worker's process shares the processor's memory until it has exec'd the worker
    // program, which it does at once: the processor's pages are neither copied nor made
    // copy-on-write for every analysis (vfork). In between it only makes system calls.
    const char* program = m_program.c_str();
    const char* file = worker.file.c_str();
    const int fdWrite = output[1];
    [[maybe_unused]] const pid_t processor = getpid();
    const pid_t pid = vfork();
    if (pid == 0) {
#if defined(__linux__)
        // A worker ends with its processor: the next processor runs its analysis again. One
        // whose processor has already gone does not start.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != processor)
            _exit(127);
#endif
        dup2(fdWrite, STDOUT_FILENO);
        execl(program, program, "run", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        return false;
    }
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    worker.pid = pid;
    worker.fdOutput = output[0];
    worker.started = std::chrono::steady_clock::now();
    return true;
}

void TLocalBackend::Launch() {
    // One that cannot start now (no process or pipe to be had) is tried again next round.
    for (TWorker& worker : m_workers)
        if (worker.pid <= 0 && !worker.bCancelled)
            Start(worker);
}

void TLocalBackend::AddWaits(std::vector<pollfd>& fds) const {
    for (const TWorker& worker : m_workers)
        if (worker.fdOutput >= 0)
            fds.push_back({worker.fdOutput, POLLIN, 0});
}

void TLocalBackend::Follow(std::vector<TBatchEnd>& ended) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->pid <= 0) {
            ++it; // not started: nothing of it to follow
            continue;
        }
        ReadToEnd(it->fdOutput, it->output);
        if (m_nTimeLimit > 0 && !it->bTimedOut &&
            now - it->started >= std::chrono::seconds(m_nTimeLimit)) {
            // Its time is up: it ends now, and is told once it has.
            kill(it->pid, SIGKILL);
            it->bTimedOut = true;
        }
        int status = 0;
        if (waitpid(it->pid, &status, WNOHANG) != it->pid) {
            ++it;
            continue;
        }
        // What the worker wrote last, now that it has ended.
        ReadToEnd(it->fdOutput, it->output);
        close(it->fdOutput);
        TBatchEnd end{it->nSeq, WIFEXITED(status) && WEXITSTATUS(status) == 0, it->output};
        if (it->bTimedOut && !end.bDone)
            end.text = "time limit of " + std::to_string(m_nTimeLimit) + " s reached";
        else if (WIFSIGNALED(status))
            end.text = "its worker ended with signal " + std::to_string(WTERMSIG(status));
        else if (!end.bDone && end.text.empty())
            end.text = "its worker ended with status " + std::to_string(WEXITSTATUS(status));
        ended.push_back(end);
        it = m_workers.erase(it);
    }
}

void TLocalBackend::Cancel(const TBatchJob& job) {
    for (TWorker& worker : m_workers) {
        if (worker.nSeq != job.nSeq)
            continue;
        if (worker.pid > 0)
            kill(worker.pid, SIGKILL);
        worker.bCancelled = true;
    }
}

void TLocalBackend::Forget(const TBatchJob& job) {
    const auto it = std::find_if(m_workers.begin(), m_workers.end(),
                                 [&](const TWorker& worker) { return worker.nSeq == job.nSeq; });
    if (it == m_workers.end())
        return;
    if (it->pid > 0)
        waitpid(it->pid, nullptr, 0);
    if (it->fdOutput >= 0)
        close(it->fdOutput);
    m_workers.erase(it);
}
