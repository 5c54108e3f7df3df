#include "engine/BatchSlurm.h"

#include "platform/files/PrivateFolder.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a command (no shell) and gives what it wrote to its standard output and error; its exit
// status, or -1 when it could not run or was ended by a signal.
int RunCommand(const std::vector<std::string>& argv, std::string& output, std::string& errors) {
    output.clear();
    errors.clear();
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        const std::string why = argv[0] + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, why.data(), why.size());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return -1;
    }
    // Both at once: a command that fills one pipe while the other is read would never end.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&output, &errors};
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a command (no shell) with its standard output and error on pipes that do not block;
// its pid, or -1 with the errno in why.
pid_t Spawn(const std::vector<std::string>& argv, int fds[2], std::string& why) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execvp(args[0], args.data());
        const std::string text = argv[0] + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, text.data(), text.size());
        _exit(127);
    }
    const int error = errno;
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        why = std::strerror(error);
        close(out[0]);
        close(err[0]);
        return -1;
    }
    fds[0] = out[0];
    fds[1] = err[0];
    return pid;
}

// What a command's error output says, on one line.
std::string OneLine(const std::string& text) {
    std::string line = Trimmed(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

// The value of a "Key=value" field of scontrol's one-line output, or empty.
std::string FieldOf(const std::string& line, const std::string& key) {
    const std::string tag = key + "=";
    size_t at = line.find(tag);
    while (at != std::string::npos && at > 0 && line[at - 1] != ' ')
        at = line.find(tag, at + 1);
    if (at == std::string::npos)
        return std::string();
    at += tag.size();
    return line.substr(at, line.find_first_of(" \n", at) - at);
}

// The states in which a job has ended for good; any other (pending, running, completing,
// requeued...) means it is still on its way.
bool IsFinalState(const std::string& state) {
    static const char* const kFinal[] = {"COMPLETED",     "FAILED",    "CANCELLED",   "TIMEOUT",
                                         "NODE_FAIL",     "PREEMPTED", "BOOT_FAIL",   "DEADLINE",
                                         "OUT_OF_MEMORY", "REVOKED",   "SPECIAL_EXIT"};
    for (const char* final : kFinal)
        if (state == final)
            return true;
    return false;
}

// What a final state means for the analysis, when its name does not say it plainly.
std::string MeaningOf(const std::string& state) {
    static const std::pair<const char*, const char*> kMeanings[] = {
        {"TIMEOUT", ": its time limit was reached"}, {"NODE_FAIL", ": its node failed"},
        {"OUT_OF_MEMORY", ": it ran out of memory"}, {"PREEMPTED", ": another job preempted it"},
        {"BOOT_FAIL", ": its node did not boot"},    {"DEADLINE", ": its deadline passed"},
    };
    for (const auto& [name, meaning] : kMeanings)
        if (state == name)
            return meaning;
    return std::string();
}

// Slurm's file name patterns take '%' as the start of a replacement.
std::string PatternOf(const std::string& path) {
    std::string pattern;
    for (const char c : path) {
        if (c == '%')
            pattern += '%';
        pattern += c;
    }
    return pattern;
}

// The control file's name without its extension: what the job's output is named after.
std::string StemOf(const std::string& file) {
    const std::string base = BaseOf(file);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Where a job's output goes: NAME.slurm-<job>.out beside the results (Slurm's pattern for it
// when the id is "%j").
std::string OutputFileOf(const std::string& same, const std::string& id) {
    return FolderOf(same) + "/" + StemOf(same) + ".slurm-" + id + ".out";
}

// The state codes squeue shows for a job that has not started (pending, or requeued and
// pending again).
bool IsPending(const std::string& code) {
    return code == "PD";
}

constexpr size_t kMaxSbatch = 8;   // sbatch commands at once
constexpr size_t kMaxArray = 1000; // tasks in one job array (Slurm's MaxArraySize is 1001)

// Waits for a job's outcome that it has no file of: how long its file may take to show.
constexpr std::chrono::seconds kOutcomeGrace{3};

} // namespace

bool SlurmWanted() {
    const char* backend = std::getenv("KVSOLV_BATCH_BACKEND");
    return backend != nullptr && std::strcmp(backend, "slurm") == 0;
}

// --- Outcomes ---

// The first line says what the file is; the text, last, may hold any character.
int WriteJobOutcome(const std::string& path, const TJobOutcome& outcome) {
    return ReplaceFileWhole(path, "kvbatch outcome\njob " + outcome.job + "\nstatus " +
                                      std::to_string(outcome.nStatus) + "\ntime " + outcome.time +
                                      "\nhost " + outcome.host + "\n" + outcome.text);
}

bool ReadJobOutcome(const std::string& path, TJobOutcome& outcome) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream whole;
    whole << in.rdbuf();
    std::istringstream lines(whole.str());
    std::string line;
    if (!std::getline(lines, line) || line != "kvbatch outcome")
        return false;
    const char* const keys[] = {"job ", "status ", "time ", "host "};
    std::string values[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!std::getline(lines, line) || line.rfind(keys[i], 0) != 0)
            return false;
        values[i] = line.substr(std::strlen(keys[i]));
    }
    char* end = nullptr;
    const long status = std::strtol(values[1].c_str(), &end, 10);
    if (values[1].empty() || *end != '\0')
        return false;
    outcome.job = values[0];
    outcome.nStatus = static_cast<int>(status);
    outcome.time = values[2];
    outcome.host = values[3];
    const std::streamoff at = lines.tellg();
    outcome.text = at < 0 ? std::string() : whole.str().substr(static_cast<size_t>(at));
    return true;
}

std::chrono::milliseconds SlurmRoundPeriod(size_t nJobs) {
    // 5 ms a job past the first hundred, at most 5 s (a thousand jobs: 4.5 s).
    const size_t ms = 500 + (nJobs > 100 ? (nJobs - 100) * 5 : 0);
    return std::chrono::milliseconds(std::min<size_t>(ms, 5000));
}

// --- The commands beside the loop ---

bool TSlurmBackend::TCommand::Start(const std::vector<std::string>& argv, std::string& why) {
    said[0].clear();
    said[1].clear();
    nStatus = -1;
    pid = Spawn(argv, fds, why);
    return pid >= 0;
}

bool TSlurmBackend::TCommand::Ended() {
    if (pid < 0)
        return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0)
            continue;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fds[i], chunk, sizeof chunk)) > 0)
            said[i].append(chunk, static_cast<size_t>(n));
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
    if (fds[0] >= 0 || fds[1] >= 0)
        return false;
    // Both pipes at their end: the command is ending.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void TSlurmBackend::TCommand::AddWaits(std::vector<pollfd>& waits) const {
    for (const int fd : fds)
        if (fd >= 0)
            waits.push_back(pollfd{fd, POLLIN, 0});
}

void TSlurmBackend::TCommand::Finish(bool bKill) {
    if (pid < 0)
        return;
    if (bKill)
        kill(pid, SIGKILL);
    for (int& fd : fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- The back end ---

TSlurmBackend::TSlurmBackend(const std::string& folder, const TBatchConfig& config)
    : m_folder(folder), m_config(config) {}

TSlurmBackend::~TSlurmBackend() {
    // The sbatch commands under way are let finish (a job one submitted carries its token: the
    // next processor finds it again), and what was cancelled meanwhile is scancelled.
    m_query.Finish(true);
    std::vector<TBatchEnd> unheard;
    for (int i = 0; i < 300; ++i) {
        std::vector<pollfd> fds;
        for (const TSubmission& submission : m_submissions)
            submission.sbatch.AddWaits(fds);
        if (fds.empty())
            break;
        poll(fds.data(), fds.size(), 100);
        CollectSbatch(unheard);
    }
    CancelNow();
    for (TCommand& command : m_cancels)
        command.Finish(false);
    for (const std::string& file : m_reported)
        unlink(file.c_str());
}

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
    m_script = m_folder + "/kvbatch-job.sh";
    if (const int error =
            ReplaceFileWhole(m_script, "#!/bin/sh\nexec \"$KVBATCH_PROGRAM\" \"$@\"\n");
        error != 0) {
        why = m_script + ": " + std::strerror(error);
        return false;
    }
    if (chmod(m_script.c_str(), 0700) != 0) {
        why = m_script + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string TSlurmBackend::OutcomeFileOf(const std::string& token) const {
    return m_folder + "/" + token + ".outcome";
}

// The queue keeps "<job id>:<token>", and ":<token>" while sbatch runs: a processor killed
// then finds the job by its token rather than submit it twice.
std::string TSlurmBackend::HandleOf(const TSlurmJob& job) const {
    return job.id + ":" + job.token;
}

bool TSlurmBackend::HasRoom() const {
    return m_submissions.size() < kMaxSbatch && m_gathering.size() < kMaxArray;
}

TSlurmBackend::TSlurmJob* TSlurmBackend::JobOf(long long nSeq) {
    for (TSlurmJob& job : m_jobs)
        if (job.nSeq == nSeq)
            return &job;
    return nullptr;
}

// The job is the worker program, started by a two-line script (sbatch takes scripts only) that
// passes the control file and the outcome file as arguments, never through a shell command
// line: `kvbatch run FILE OUTCOME`. It runs in the control file's folder, where its output stays
// beside the results. A job array's tasks run `kvbatch run-task LIST`: each takes its line of
// the list ("FILE<tab>OUTCOME<tab>TOKEN") and writes its output to NAME.slurm-<array>_<task>.out
// itself, since one output pattern cannot name each task's control file.
bool TSlurmBackend::StartSbatch(const std::vector<TSlurmJob*>& jobs, TSubmission& submission,
                                std::string& why) {
    const TSlurmJob& first = *jobs.front();
    const std::string folder = FolderOf(first.file);
    const bool bArray = jobs.size() > 1;
    std::vector<std::string> argv = {"sbatch", "--parsable", "--chdir=" + folder, "--export=ALL"};
    if (!bArray) {
        argv.push_back("--job-name=kv-" + BaseOf(first.file));
        argv.push_back("--output=" + PatternOf(folder + "/" + StemOf(first.file)) +
                       ".slurm-%j.out");
        argv.push_back("--comment=kvbatch-" + first.token);
    } else {
        // The list is named after the first job's token, and so is the array in Slurm.
        submission.list = m_folder + "/" + first.token + ".tasks";
        std::string text;
        for (const TSlurmJob* job : jobs)
            text += job->file + "\t" + job->outcomeFile + "\t" + job->token + "\n";
        if (const int error = ReplaceFileWhole(submission.list, text); error != 0) {
            why = submission.list + ": " + std::strerror(error);
            return false;
        }
        argv.push_back("--array=0-" + std::to_string(jobs.size() - 1));
        argv.push_back("--job-name=kv-" + BaseOf(first.file) + "+" +
                       std::to_string(jobs.size() - 1));
        argv.push_back("--output=/dev/null");
        argv.push_back("--comment=kvarray-" + first.token);
    }
    for (const std::string& arg : m_config.SlurmArguments())
        argv.push_back(arg);
    if (bArray)
        argv.insert(argv.end(), {m_script, "run-task", submission.list});
    else
        argv.insert(argv.end(), {m_script, "run", first.file, first.outcomeFile});
    for (const TSlurmJob* job : jobs)
        submission.seqs.push_back(job->nSeq);
    return submission.sbatch.Start(argv, why);
}

void TSlurmBackend::StartSubmissions() {
    while (!m_gathering.empty() && m_submissions.size() < kMaxSbatch) {
        // The first gathered job and those of the same folder after it.
        TSlurmJob* first = JobOf(m_gathering.front());
        if (first == nullptr || first->bForgotten) {
            if (first != nullptr)
                m_jobs.erase(m_jobs.begin() + (first - m_jobs.data()));
            m_gathering.erase(m_gathering.begin());
            continue;
        }
        const std::string folder = FolderOf(first->file);
        std::vector<TSlurmJob*> jobs;
        std::vector<long long> rest;
        for (const long long nSeq : m_gathering) {
            TSlurmJob* job = JobOf(nSeq);
            if (job != nullptr && !job->bForgotten && FolderOf(job->file) == folder)
                jobs.push_back(job);
            else if (job != nullptr)
                rest.push_back(nSeq);
        }
        TSubmission submission;
        std::string why;
        if (!StartSbatch(jobs, submission, why)) {
            // Tried again next round.
            if (!submission.list.empty())
                unlink(submission.list.c_str());
            return;
        }
        m_gathering = rest;
        m_submissions.push_back(submission);
    }
}

std::string TSlurmBackend::FindSubmitted(const std::string& token, const std::string& outcomeFile) {
    TJobOutcome outcome;
    if (ReadJobOutcome(outcomeFile, outcome) && !outcome.job.empty())
        return outcome.job;
    if (!m_bAskedSubmitted) {
        // Once for all such jobs of this processor: they are taken up together.
        std::string output;
        std::string errors;
        if (RunCommand({"squeue", "-h", "-r", "-u", std::to_string(getuid()), "-o", "%i|%k"},
                       output, errors) == 0) {
            m_bAskedSubmitted = true;
            std::istringstream in(output);
            for (std::string line; std::getline(in, line);) {
                const size_t bar = line.find('|');
                if (bar == std::string::npos)
                    continue;
                const std::string id = Trimmed(line.substr(0, bar));
                if (line.compare(bar + 1, 8, "kvbatch-") == 0) {
                    m_submitted[Trimmed(line.substr(bar + 9))] = id;
                } else if (line.compare(bar + 1, 8, "kvarray-") == 0) {
                    // A task of an array ("<array>_<task>"): its line of the array's list
                    // holds its token.
                    const size_t under = id.find('_');
                    const std::string list =
                        m_folder + "/" + Trimmed(line.substr(bar + 9)) + ".tasks";
                    std::ifstream tasks(list);
                    size_t nTask = 0;
                    for (std::string task; std::getline(tasks, task); ++nTask) {
                        const size_t tab = task.rfind('\t');
                        if (under != std::string::npos && tab != std::string::npos)
                            m_submitted[task.substr(tab + 1)] =
                                id.substr(0, under) + "_" + std::to_string(nTask);
                    }
                }
            }
        }
    }
    const auto it = m_submitted.find(token);
    return it == m_submitted.end() ? std::string() : it->second;
}

TSubmitted TSlurmBackend::Submit(TBatchJob& job, std::string& note) {
    TSlurmJob slurmJob;
    slurmJob.nSeq = job.nSeq;
    slurmJob.file = job.same.empty() ? job.file : job.same;
    if (!job.handle.empty()) {
        // A job an earlier processor handed over is followed, not handed over again.
        const size_t colon = job.handle.find(':');
        slurmJob.id = job.handle.substr(0, colon);
        slurmJob.token = colon == std::string::npos ? std::string() : job.handle.substr(colon + 1);
        slurmJob.outcomeFile = OutcomeFileOf(slurmJob.token.empty() ? slurmJob.id : slurmJob.token);
        if (slurmJob.id.empty() && !slurmJob.token.empty())
            slurmJob.id = FindSubmitted(slurmJob.token, slurmJob.outcomeFile);
        if (!slurmJob.id.empty()) {
            slurmJob.outputFile = OutputFileOf(slurmJob.file, slurmJob.id);
            // Until squeue says otherwise: it is not dropped by a stop unseen.
            slurmJob.bStarted = true;
            job.handle = HandleOf(slurmJob);
            note = "followed again as Slurm job " + slurmJob.id;
            m_bLeftovers = true;
            m_jobs.push_back(slurmJob);
            return TSubmitted::Started;
        }
        // Its sbatch never gave it to Slurm: it is submitted now, under the same token.
    } else {
        // Unique to this submission, whatever number the queue gives it next time.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        slurmJob.token =
            std::to_string(job.nSeq) + "-" +
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        slurmJob.outcomeFile = OutcomeFileOf(slurmJob.token);
    }
    // Handed to sbatch with the others gathered by the next round.
    slurmJob.bSubmitting = true;
    m_bLeftovers = true;
    job.handle = HandleOf(slurmJob);
    m_jobs.push_back(slurmJob);
    m_gathering.push_back(slurmJob.nSeq);
    return TSubmitted::Started;
}

void TSlurmBackend::AddWaits(std::vector<pollfd>& fds) const {
    for (const TSubmission& submission : m_submissions)
        submission.sbatch.AddWaits(fds);
    m_query.AddWaits(fds);
    for (const TCommand& command : m_cancels)
        command.AddWaits(fds);
}

void TSlurmBackend::CollectSbatch(std::vector<TBatchEnd>& ended) {
    for (auto it = m_submissions.begin(); it != m_submissions.end();) {
        TSubmission& submission = *it;
        if (!submission.sbatch.Ended()) {
            ++it;
            continue;
        }
        const std::string& output = submission.sbatch.said[0];
        const std::string id = Trimmed(output.substr(0, output.find(';')));
        const bool bTaken = submission.sbatch.nStatus == 0 && !id.empty() &&
                            id.find_first_not_of("0123456789") == std::string::npos;
        std::string said = OneLine(submission.sbatch.said[1]);
        if (said.empty())
            said = submission.sbatch.nStatus >= 0
                       ? "sbatch ended with status " + std::to_string(submission.sbatch.nStatus)
                       : "sbatch was ended by a signal";
        const bool bArray = !submission.list.empty();
        for (size_t i = 0; i < submission.seqs.size(); ++i) {
            TSlurmJob* job = JobOf(submission.seqs[i]);
            if (job == nullptr)
                continue;
            job->bSubmitting = false;
            if (bTaken) {
                job->id = bArray ? id + "_" + std::to_string(i) : id;
                job->outputFile = OutputFileOf(job->file, job->id);
            }
            if (job->bForgotten) {
                // Cancelled while sbatch ran: Slurm is told now, and no one is.
                if (bTaken)
                    m_toCancel.push_back(job->id);
                m_jobs.erase(m_jobs.begin() + (job - m_jobs.data()));
            } else if (bTaken) {
                m_news.push_back(
                    TBatchNews{job->nSeq, HandleOf(*job), "handed to Slurm as job " + job->id});
            } else {
                ended.push_back(TBatchEnd{job->nSeq, false, "Slurm did not take it: " + said});
                m_jobs.erase(m_jobs.begin() + (job - m_jobs.data()));
            }
        }
        if (bArray && !bTaken)
            unlink(submission.list.c_str());
        it = m_submissions.erase(it);
    }
}

void TSlurmBackend::StartAsking(bool bMayConfigure) {
    std::string why;
    // Whether the cluster keeps accounting, asked once, beside the loop as every question.
    if (m_accounting < 0 && bMayConfigure && m_query.Start({"scontrol", "show", "config"}, why)) {
        m_round = TRound::Configuring;
        return;
    }
    std::string list;
    for (const std::string& id : m_asked)
        list += (list.empty() ? "" : ",") + id;
    // One question for them all: sacct where there is accounting, else scontrol of every job
    // the controller still holds.
    const bool bStarted = m_accounting == 1 ? m_query.Start({"sacct", "-n", "-P", "-X", "-j", list,
                                                             "-o", "JobID,State,ExitCode,NodeList"},
                                                            why)
                                            : m_query.Start({"scontrol", "-o", "show", "job"}, why);
    if (bStarted)
        m_round = TRound::Asking;
}

void TSlurmBackend::Configured() {
    m_round = TRound::Idle;
    if (m_query.nStatus == 0) {
        const std::string& output = m_query.said[0];
        const size_t at = output.find("AccountingStorageType");
        const std::string line =
            at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
        m_accounting =
            !line.empty() && line.find("accounting_storage/none") == std::string::npos ? 1 : 0;
    }
    // Unanswered: scontrol this time, the question again next time.
    StartAsking(false);
}

void TSlurmBackend::StartListing() {
    std::string list;
    for (const TSlurmJob& job : m_jobs)
        if (!job.id.empty())
            list += (list.empty() ? "" : ",") + job.id;
    std::string why;
    if (!list.empty() && m_query.Start({"squeue", "-h", "-r", "-j", list, "-o", "%i %t"}, why))
        m_round = TRound::Listing;
}

void TSlurmBackend::Listed(std::vector<TBatchEnd>& ended) {
    m_round = TRound::Idle;
    // Asked about jobs it knows none of, squeue refuses rather than list nothing.
    const bool bAsked =
        m_query.nStatus == 0 || m_query.said[1].find("Invalid job id") != std::string::npos;
    std::map<std::string, std::string> listed;
    if (m_query.nStatus == 0) {
        std::istringstream in(m_query.said[0]);
        for (std::string id, code; in >> id >> code;)
            listed[id] = code;
    }
    m_asked.clear();
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->id.empty()) {
            ++it;
            continue;
        }
        // Read after squeue: a job it no longer lists has left its outcome by then.
        TJobOutcome outcome;
        if (ReadJobOutcome(it->outcomeFile, outcome) &&
            (outcome.job.empty() || outcome.job == it->id)) {
            TBatchEnd end{it->nSeq, outcome.nStatus == 0, Trimmed(outcome.text)};
            if (end.bDone) {
                if (!m_config.bKeepOutput)
                    unlink(it->outputFile.c_str());
            } else {
                if (end.text.empty())
                    end.text = "its worker ended with status " + std::to_string(outcome.nStatus);
                end.text += " (Slurm job " + it->id + " on " + outcome.host +
                            "; its output: " + it->outputFile + ")";
            }
            ended.push_back(end);
            m_reported.push_back(it->outcomeFile);
            it = m_jobs.erase(it);
            continue;
        }
        if (const auto state = listed.find(it->id); state != listed.end())
            it->bStarted = !IsPending(state->second);
        else if (bAsked)
            m_asked.push_back(it->id);
        ++it;
    }
    if (!m_asked.empty())
        StartAsking(true);
}

void TSlurmBackend::Asked(std::vector<TBatchEnd>& ended) {
    m_round = TRound::Idle;
    // By id: "STATE EXIT REASON NODES"; missing for a job Slurm has no record of.
    std::map<std::string, std::vector<std::string>> states;
    std::istringstream in(m_query.said[0]);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("JobId=", 0) == 0) {
            // A task of an array by its "<array>_<task>" name, as the processor knows it.
            std::string id = FieldOf(line, "JobId");
            const std::string array = FieldOf(line, "ArrayJobId");
            const std::string task = FieldOf(line, "ArrayTaskId");
            if (!array.empty() && !task.empty() &&
                task.find_first_not_of("0123456789") == std::string::npos)
                id = array + "_" + task;
            states[id] = {FieldOf(line, "JobState"), FieldOf(line, "ExitCode"),
                          FieldOf(line, "Reason"), FieldOf(line, "NodeList")};
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');)
            fields.push_back(field);
        if (fields.size() < 4)
            continue;
        // "CANCELLED by 1000": the state first, then who did it, as the reason.
        const size_t blank = std::min(fields[1].find(' '), fields[1].size());
        states[fields[0]] = {fields[1].substr(0, blank), fields[2],
                             Trimmed(fields[1].substr(blank)), fields[3]};
    }
    // Without an answer at all, nothing is concluded: the next round asks again.
    if (m_query.nStatus != 0)
        return;
    std::vector<long long> finished;
    for (TSlurmJob& job : m_jobs) {
        if (std::find(m_asked.begin(), m_asked.end(), job.id) == m_asked.end())
            continue;
        const auto state = states.find(job.id);
        TBatchEnd end;
        if (EndWithoutOutcome(
                job, state == states.end() ? std::vector<std::string>{} : state->second, end)) {
            ended.push_back(end);
            finished.push_back(end.nSeq);
        }
    }
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [&](const TSlurmJob& job) {
                                    return std::find(finished.begin(), finished.end(), job.nSeq) !=
                                           finished.end();
                                }),
                 m_jobs.end());
}

bool TSlurmBackend::EndWithoutOutcome(TSlurmJob& job, const std::vector<std::string>& state,
                                      TBatchEnd& end) {
    const auto now = std::chrono::steady_clock::now();
    const bool bKnown = !state.empty() && !state[0].empty();
    if (bKnown && !IsFinalState(state[0]))
        return false; // between squeue and scontrol it is still on its way
    // Forgotten, or ended without an outcome: the worker's outcome may still be on its way to
    // this host through the shared file system.
    if (job.gone == std::chrono::steady_clock::time_point{})
        job.gone = now;
    if (now - job.gone < kOutcomeGrace)
        return false;
    TJobOutcome outcome;
    if (ReadJobOutcome(job.outcomeFile, outcome))
        return false; // it came: the next round tells it
    end.nSeq = job.nSeq;
    end.bDone = false;
    const std::string nodes =
        state.size() > 3 && !state[3].empty() && state[3] != "(null)" && state[3] != "None assigned"
            ? state[3]
            : std::string();
    if (!bKnown) {
        end.text = "Slurm has no record of job " + job.id +
                   " any more, and its worker left no outcome: the job was lost (cancelled, or "
                   "its node failed).";
    } else {
        end.text = "Slurm ended job " + job.id + " " + state[0] + MeaningOf(state[0]);
        if (state.size() > 2 && !state[2].empty() && state[2] != "None")
            end.text += " (" + state[2] + ")";
        if (!nodes.empty())
            end.text += " on " + nodes;
        if (state.size() > 1 && !state[1].empty() && state[1] != "0:0")
            end.text += ", exit code " + state[1];
        end.text += ", and its worker left no outcome";
        // A worker that ran to its end leaves one, unless the node does not see the folders.
        if (state[0] == "COMPLETED" || state[0] == "FAILED")
            end.text += ": does " + (nodes.empty() ? std::string("its node") : nodes) + " see " +
                        FolderOf(job.file) + " and " + m_folder + "?";
        else
            end.text += ".";
    }
    struct stat st;
    if (stat(job.outputFile.c_str(), &st) == 0)
        end.text += " Its output: " + job.outputFile + ".";
    return true;
}

void TSlurmBackend::RemoveLeftovers() {
    if (!m_bLeftovers)
        return;
    m_bLeftovers = false;
    DIR* dir = opendir(m_folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const auto endsWith = [&name](const char* end) {
            const size_t n = std::strlen(end);
            return name.size() > n && name.compare(name.size() - n, n, end) == 0;
        };
        if (endsWith(".tasks") || endsWith(".outcome"))
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

void TSlurmBackend::CancelNow() {
    for (auto it = m_cancels.begin(); it != m_cancels.end();)
        it = it->Ended() ? m_cancels.erase(it) : it + 1;
    if (m_toCancel.empty())
        return;
    std::vector<std::string> argv = {"scancel"};
    argv.insert(argv.end(), m_toCancel.begin(), m_toCancel.end());
    TCommand command;
    std::string why;
    if (command.Start(argv, why))
        m_cancels.push_back(command);
    m_toCancel.clear();
}

// Each call takes what the commands beside the loop have said; a round starts when its period
// has passed since the last one began.
void TSlurmBackend::Follow(std::vector<TBatchEnd>& ended) {
    // The outcomes told last round are logged and out of the queue by now.
    for (const std::string& file : m_reported)
        unlink(file.c_str());
    m_reported.clear();
    CancelNow();
    CollectSbatch(ended);
    StartSubmissions();
    if (m_jobs.empty() && m_submissions.empty())
        RemoveLeftovers();
    if (m_round != TRound::Idle && m_query.Ended()) {
        if (m_round == TRound::Listing)
            Listed(ended);
        else if (m_round == TRound::Configuring)
            Configured();
        else
            Asked(ended);
    }
    if (m_round != TRound::Idle)
        return;
    const auto now = std::chrono::steady_clock::now();
    const size_t nSubmitted = static_cast<size_t>(std::count_if(
        m_jobs.begin(), m_jobs.end(), [](const TSlurmJob& job) { return !job.id.empty(); }));
    if (nSubmitted == 0 || now - m_lastFollow < SlurmRoundPeriod(nSubmitted))
        return;
    m_lastFollow = now;
    StartListing();
}

void TSlurmBackend::TakeNews(std::vector<TBatchNews>& news) {
    news.insert(news.end(), m_news.begin(), m_news.end());
    m_news.clear();
}

bool TSlurmBackend::HasStarted(const TBatchJob& job) const {
    for (const TSlurmJob& slurmJob : m_jobs)
        if (slurmJob.nSeq == job.nSeq)
            return slurmJob.bStarted;
    return true;
}

// What the last round saw may be out of date: a job may have started since. So the controller
// decides, cancelling only what is still pending when the request reaches it; then one squeue
// tells which of them are gone. A stop is rare, so it waits for both.
std::vector<long long> TSlurmBackend::CancelNotStarted(const std::vector<TBatchJob>& jobs) {
    std::vector<long long> dropped;
    std::map<std::string, long long> asked; // by Slurm job id
    for (const TBatchJob& job : jobs) {
        for (TSlurmJob& slurmJob : m_jobs) {
            if (slurmJob.nSeq != job.nSeq || slurmJob.bStarted)
                continue;
            if (slurmJob.id.empty()) {
                // sbatch still runs: it cannot have started, and is scancelled once it has an id.
                Cancel(job);
                Forget(job);
                dropped.push_back(job.nSeq);
            } else {
                asked[slurmJob.id] = job.nSeq;
            }
            break;
        }
    }
    if (asked.empty())
        return dropped;
    std::vector<std::string> argv = {"scancel", "--state=PENDING"};
    for (const auto& [id, seq] : asked)
        argv.push_back(id);
    std::string output;
    std::string errors;
    RunCommand(argv, output, errors);
    // Every job of the user's that Slurm still holds, with its state.
    if (RunCommand({"squeue", "-h", "-r", "-u", std::to_string(getuid()), "-o", "%i %t"}, output,
                   errors) != 0)
        return dropped; // the rounds that follow tell what became of them
    std::map<std::string, std::string> states;
    std::istringstream in(output);
    for (std::string id, state; in >> id >> state;)
        states[id] = state;
    for (const auto& [id, seq] : asked) {
        const auto state = states.find(id);
        TSlurmJob* pJob = nullptr;
        for (TSlurmJob& slurmJob : m_jobs)
            if (slurmJob.nSeq == seq)
                pJob = &slurmJob;
        if (pJob == nullptr)
            continue;
        TJobOutcome outcome;
        const bool bLeftOutcome = ReadJobOutcome(pJob->outcomeFile, outcome);
        if (state == states.end() ? !bLeftOutcome : state->second == "CA") {
            unlink(pJob->outputFile.c_str());
            TBatchJob job;
            job.nSeq = seq;
            Forget(job);
            dropped.push_back(seq);
        } else if (state != states.end() && !IsPending(state->second)) {
            pJob->bStarted = true; // it started before the cancel reached it, and runs on
        }
    }
    return dropped;
}

void TSlurmBackend::Cancel(const TBatchJob& job) {
    for (TSlurmJob& slurmJob : m_jobs)
        if (slurmJob.nSeq == job.nSeq) {
            if (!slurmJob.id.empty())
                m_toCancel.push_back(slurmJob.id);
            else
                slurmJob.bForgotten = true; // scancelled once sbatch gives its id
        }
}

void TSlurmBackend::Forget(const TBatchJob& job) {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->nSeq != job.nSeq) {
            ++it;
            continue;
        }
        unlink(it->outcomeFile.c_str());
        if (it->bSubmitting) {
            it->bForgotten = true; // followed until sbatch has ended, then dropped
            ++it;
        } else {
            it = m_jobs.erase(it);
        }
    }
}
