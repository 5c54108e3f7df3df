#include "engine/BatchSlurm.h"

#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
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

} // namespace

bool SlurmWanted() {
    const char* backend = std::getenv("KVSOLV_BATCH_BACKEND");
    return backend != nullptr && std::strcmp(backend, "slurm") == 0;
}

TSlurmBackend::TSlurmBackend(const std::string& folder, const TBatchConfig& config)
    : m_folder(folder), m_config(config) {}

bool TSlurmBackend::Prepare(const std::string& program, std::string& why) {
    if (mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = m_folder + ": " + std::strerror(errno);
        return false;
    }
    // What the job script starts, through the environment the jobs are given.
    if (setenv("KVBATCH_PROGRAM", program.c_str(), 1) != 0) {
        why = std::string("KVBATCH_PROGRAM: ") + std::strerror(errno);
        return false;
    }
    const std::string script = m_folder + "/kvbatch-job.sh";
    if (const int error =
            ReplaceFileWhole(script, "#!/bin/sh\nexec \"$KVBATCH_PROGRAM\" run \"$1\"\n");
        error != 0) {
        why = script + ": " + std::strerror(error);
        return false;
    }
    return true;
}

// The job is the worker program, started by a two-line script (sbatch takes scripts only) that
// passes the control file as an argument, never through a shell command line.
TSubmitted TSlurmBackend::Submit(TBatchJob& job, std::string& note) {
    const std::string outputFile = m_folder + "/" + std::to_string(job.nSeq) + ".out";
    // A job an earlier processor handed over is followed, not handed over again.
    if (!job.handle.empty()) {
        m_jobs.push_back(TSlurmJob{job.nSeq, job.handle, outputFile});
        return TSubmitted::Started;
    }
    unlink(outputFile.c_str());
    std::vector<std::string> argv = {"sbatch", "--parsable", "--job-name=kvsolv",
                                     "--output=" + outputFile, "--export=ALL"};
    for (const std::string& arg : m_config.SlurmArguments())
        argv.push_back(arg);
    argv.insert(argv.end(), {m_folder + "/kvbatch-job.sh", job.file});
    std::string output;
    const int status = RunCommand(argv, output);
    const std::string id = Trimmed(output.substr(0, output.find(';')));
    if (status != 0 || id.empty()) {
        note = "Slurm did not take it (sbatch failed)";
        return TSubmitted::Failed;
    }
    job.handle = id;
    note = "handed to Slurm as job " + id;
    m_jobs.push_back(TSlurmJob{job.nSeq, id, outputFile});
    return TSubmitted::Started;
}

// A job squeue no longer lists has ended; scontrol tells how, and its output what it said.
void TSlurmBackend::Follow(std::vector<TBatchEnd>& ended) {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastFollow < std::chrono::milliseconds(500))
        return;
    m_lastFollow = now;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        std::string output;
        if (RunCommand({"squeue", "-h", "-j", it->id, "-o", "%T"}, output) == 0 &&
            !Trimmed(output).empty()) {
            ++it;
            continue;
        }
        RunCommand({"scontrol", "-o", "show", "job", it->id}, output);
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
            said = "Slurm job " + it->id + " ended " +
                   (state == std::string::npos
                        ? std::string("unseen")
                        : output.substr(state + 9, output.find(' ', state) - state - 9));
        }
        ended.push_back(TBatchEnd{it->nSeq, bCompleted, said});
        it = m_jobs.erase(it);
    }
}

void TSlurmBackend::Cancel(const TBatchJob& job) {
    std::string output;
    for (const TSlurmJob& slurmJob : m_jobs)
        if (slurmJob.nSeq == job.nSeq)
            RunCommand({"scancel", slurmJob.id}, output);
}

void TSlurmBackend::Forget(const TBatchJob& job) {
    m_jobs.erase(
        std::remove_if(m_jobs.begin(), m_jobs.end(),
                       [&](const TSlurmJob& slurmJob) { return slurmJob.nSeq == job.nSeq; }),
        m_jobs.end());
}
