#include "engine/BatchQueue.h"

#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace

std::string CanonicalOf(const std::string& file) {
    char* resolved = realpath(file.c_str(), nullptr);
    if (resolved == nullptr)
        return file;
    std::string path = resolved;
    std::free(resolved);
    return path;
}

std::vector<TBatchJob> ReadQueueFolder(const std::string& folder) {
    std::vector<TBatchJob> jobs;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".job") != 0)
                continue;
            TBatchJob job;
            job.nSeq = std::atoll(name.c_str());
            std::FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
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
                    job.handle = Trimmed(line);
                job.same = CanonicalOf(job.file);
                jobs.push_back(job);
            }
            std::fclose(f);
        }
        closedir(dir);
    }
    std::sort(jobs.begin(), jobs.end(),
              [](const TBatchJob& a, const TBatchJob& b) { return a.nSeq < b.nSeq; });
    return jobs;
}

bool TBatchQueue::Open(const std::string& stateFolder) {
    if (stateFolder.empty())
        return true; // a queue in memory only
    m_folder = stateFolder + "/queue";
    mkdir(m_folder.c_str(), 0700);
    // One processor per queue, even where two sessions give it two runtime folders.
    const int lock = open((stateFolder + "/queue.lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
}

std::vector<TBatchJob> TBatchQueue::TakeUp() {
    if (m_folder.empty())
        return {};
    std::vector<TBatchJob> jobs = ReadQueueFolder(m_folder);
    for (const TBatchJob& job : jobs)
        m_nNextSeq = std::max(m_nNextSeq, job.nSeq + 1);
    return jobs;
}

TBatchJob TBatchQueue::NewJob(const std::string& file) {
    return TBatchJob{m_nNextSeq++, file, std::string(), CanonicalOf(file)};
}

bool TBatchQueue::Put(const TBatchJob& job) {
    if (m_folder.empty())
        return true;
    const std::string text = job.handle.empty() ? job.file : job.file + "\n" + job.handle + "\n";
    return ReplaceFileWhole(PathOf(job), text) == 0;
}

void TBatchQueue::Remove(const TBatchJob& job) {
    if (!m_folder.empty())
        unlink(PathOf(job).c_str());
}

std::string TBatchQueue::PathOf(const TBatchJob& job) const {
    return m_folder + "/" + std::to_string(job.nSeq) + ".job";
}
