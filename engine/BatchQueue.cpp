#include "engine/BatchQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// "PATH: the system's reason", from errno.
std::string Why(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// The sequence number a job file's name gives, or 0 when it is not one: "<digits>.job".
long long SequenceOf(const std::string& name) {
    if (name.size() < 5 || name.size() > 22 || name.compare(name.size() - 4, 4, ".job") != 0)
        return 0;
    const std::string digits = name.substr(0, name.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoll(digits.c_str());
}

// The longest job file read: the processor writes a path and a handle, far less.
constexpr size_t kJobFileMax = 1 << 16;

// Reads a job file; false, with the reason, when it cannot be read. A file that is not one the
// processor writes (empty, not a regular file, too long, or whose first line no path can be)
// gives a job without a control file. A file of another kind is not waited on: a pipe put
// there opens without blocking and is left alone.
bool ReadJob(const std::string& path, TBatchJob& job, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = Why(path);
        return false;
    }
    struct stat st;
    bool bRead = fstat(fd, &st) == 0;
    std::string text;
    if (bRead && S_ISREG(st.st_mode)) {
        char chunk[4096];
        while (text.size() <= kJobFileMax) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                bRead = n == 0;
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    if (!bRead)
        why = Why(path);
    if (close(fd) != 0 && bRead) {
        why = Why(path);
        return false;
    }
    if (!bRead || text.size() > kJobFileMax)
        return bRead;
    // The control file, then the back end's handle, if any. Only the line end goes from the
    // file: a path may end in blanks.
    const size_t end = text.find('\n');
    std::string file = text.substr(0, end);
    if (file.find('\0') != std::string::npos)
        return true;
    job.file = std::move(file);
    if (end != std::string::npos) {
        const std::string rest = text.substr(end + 1);
        job.handle = Trimmed(rest.substr(0, rest.find('\n')));
    }
    return true;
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

bool ReadQueueFolder(const std::string& folder, std::vector<TBatchJob>& jobs, std::string& why) {
    jobs.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        why = Why(folder);
        return false;
    }
    bool bRead = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                why = Why(folder);
                bRead = false;
            }
            break;
        }
        TBatchJob job;
        job.nSeq = SequenceOf(entry->d_name);
        if (job.nSeq <= 0)
            continue;
        if (!ReadJob(folder + "/" + entry->d_name, job, why)) {
            bRead = false;
            break;
        }
        if (job.file.empty())
            continue;
        job.same = CanonicalOf(job.file);
        jobs.push_back(job);
    }
    if (closedir(dir) != 0 && bRead) {
        why = Why(folder);
        bRead = false;
    }
    std::sort(jobs.begin(), jobs.end(),
              [](const TBatchJob& a, const TBatchJob& b) { return a.nSeq < b.nSeq; });
    return bRead;
}

TBatchQueue::~TBatchQueue() {
    if (m_fdFolder >= 0)
        close(m_fdFolder);
    if (m_fdLock >= 0)
        close(m_fdLock);
}

TQueueOpen TBatchQueue::Open(const std::string& stateFolder, std::string& why) {
    m_folder = stateFolder + "/queue";
    if (mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Why(m_folder);
        return TQueueOpen::Failed;
    }
    m_fdFolder = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fdFolder < 0) {
        why = Why(m_folder);
        return TQueueOpen::Failed;
    }
    // One processor per queue, even where two sessions give it two runtime folders.
    const std::string lock = stateFolder + "/queue.lock";
    m_fdLock = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fdLock < 0) {
        why = Why(lock);
        return TQueueOpen::Failed;
    }
    if (flock(m_fdLock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return TQueueOpen::Taken;
        why = Why(lock);
        return TQueueOpen::Failed;
    }
    if (!ReadQueueFolder(m_folder, m_left, why))
        return TQueueOpen::Failed;
    for (const TBatchJob& job : m_left)
        m_nNextSeq = std::max(m_nNextSeq, job.nSeq + 1);
    return TQueueOpen::Opened;
}

std::vector<TBatchJob> TBatchQueue::TakeUp() {
    std::vector<TBatchJob> jobs;
    jobs.swap(m_left);
    return jobs;
}

TBatchJob TBatchQueue::NewJob(const std::string& file) {
    return TBatchJob{m_nNextSeq++, file, std::string(), CanonicalOf(file)};
}

bool TBatchQueue::SyncFolder(std::string& why) {
    if (fsync(m_fdFolder) == 0 || errno == EINVAL) // EINVAL: a file system that cannot sync
        return true;
    why = Why(m_folder);
    return false;
}

bool TBatchQueue::Put(const TBatchJob& job, std::string& why) {
    const std::string text = job.handle.empty() ? job.file : job.file + "\n" + job.handle + "\n";
    const std::string path = PathOf(job);
    // Only this processor writes the queue (it holds the lock): one temporary name per job.
    const std::string temp = m_folder + "/." + std::to_string(job.nSeq) + ".job.tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = Why(temp);
        return false;
    }
    size_t done = 0;
    bool bWritten = true;
    while (bWritten && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        bWritten = n > 0;
        if (bWritten)
            done += static_cast<size_t>(n);
        else
            why = n < 0 ? Why(temp) : temp + ": nothing could be written";
    }
    if (bWritten && fsync(fd) != 0 && errno != EINVAL) {
        why = Why(temp);
        bWritten = false;
    }
    if (close(fd) != 0 && bWritten) {
        why = Why(temp);
        bWritten = false;
    }
    if (bWritten && rename(temp.c_str(), path.c_str()) != 0) {
        why = Why(path);
        bWritten = false;
    }
    if (!bWritten) {
        unlink(temp.c_str()); // what was not written whole is not a job; it may not be there
        return false;
    }
    return SyncFolder(why);
}

bool TBatchQueue::Remove(const TBatchJob& job, std::string& why) {
    if (unlink(PathOf(job).c_str()) != 0 && errno != ENOENT) {
        why = Why(PathOf(job));
        return false;
    }
    return SyncFolder(why);
}

std::string TBatchQueue::PathOf(const TBatchJob& job) const {
    return m_folder + "/" + std::to_string(job.nSeq) + ".job";
}
