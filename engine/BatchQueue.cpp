#include "engine/BatchQueue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// "PATH: the system's reason", from errno.
std::string Why(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// The sequence number a file's name gives, or 0 when it is not one: "<digits><suffix>".
long long SequenceOf(const std::string& name, const std::string& suffix) {
    if (name.size() <= suffix.size() || name.size() > suffix.size() + 18 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string digits = name.substr(0, name.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoll(digits.c_str());
}

// The longest file of the queue read: the processor writes a path and a few short lines.
constexpr size_t kFileMax = 1 << 16;

// The most spare files kept.
constexpr size_t kSpares = 64;

// The most files of a group commit synced one by one, rather than with one sync of the file
// system.
constexpr size_t kSyncEachMost = 4;

// Reads a file of the queue whole into text; false, with the reason, when it cannot be read.
// A file that is not one the processor writes (not a regular file, or too long) gives an empty
// text. A file of another kind is not waited on: a pipe put there opens without blocking.
bool ReadSmall(const std::string& path, std::string& text, std::string& why) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = Why(path);
        return false;
    }
    struct stat st;
    bool bRead = fstat(fd, &st) == 0;
    if (bRead && S_ISREG(st.st_mode)) {
        char chunk[4096];
        while (text.size() <= kFileMax) {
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
    if (text.size() > kFileMax)
        text.clear();
    return bRead;
}

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A first line that a path can be: the control file of an analysis.
bool IsPath(const std::string& line) {
    return !line.empty() && line.find('\0') == std::string::npos;
}

// The job a job file's text gives; without a control file when it is not one the processor
// can have written (empty, or whose first line no path can be).
void ParseJob(const std::string& text, TBatchJob& job) {
    // The control file, then the back end's handle, if any. Only the line end goes from the
    // file: a path may end in blanks.
    const std::vector<std::string> lines = LinesOf(text);
    if (lines.empty() || !IsPath(lines[0]))
        return;
    job.file = lines[0];
    if (lines.size() > 1)
        job.handle = Trimmed(lines[1]);
}

// The outcome an outcome file's text gives; false when it is not one the processor can have
// written.
bool ParseOutcome(const std::string& text, TBatchOutcome& outcome) {
    // The control file, DONE or FAILED, the time it ended, the text, and what became of its
    // log line.
    const std::vector<std::string> lines = LinesOf(text);
    if (lines.size() < 5 || !IsPath(lines[0]) || (lines[1] != "DONE" && lines[1] != "FAILED") ||
        lines[2].empty() || lines[2].size() > 18 ||
        lines[2].find_first_not_of("0123456789") != std::string::npos)
        return false;
    outcome.file = lines[0];
    outcome.bDone = lines[1] == "DONE";
    outcome.nTime = std::atoll(lines[2].c_str());
    outcome.text = lines[3];
    outcome.logNote = lines[4];
    return true;
}

// Reads each "<seq><suffix>" file of the folder with a positive number, in no order; false, with
// the reason, when the folder or one of the files cannot be read.
bool ReadNumbered(const std::string& folder, const std::string& suffix,
                  const std::function<void(long long, const std::string&)>& take,
                  std::string& why) {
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
        const long long nSeq = SequenceOf(entry->d_name, suffix);
        if (nSeq <= 0)
            continue;
        std::string text;
        if (!ReadSmall(folder + "/" + entry->d_name, text, why)) {
            bRead = false;
            break;
        }
        take(nSeq, text);
    }
    if (closedir(dir) != 0 && bRead) {
        why = Why(folder);
        bRead = false;
    }
    return bRead;
}

// A text on one line of a file: its line ends become blanks.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Writes the text to the path whole and, unless bSync is false, durably, through a temporary
// file of the name given and a rename (none when path is empty: the temporary is left for the
// caller to rename); false, with the reason, when it could not (the path is then as it was).
bool WriteWhole(const std::string& temp, const std::string& path, const std::string& text,
                std::string& why, bool bSync = true) {
    // A temporary there already (a spare file, see TBatchQueue::TakeSpare) is written over from
    // its start and cut to the text's length, not truncated first: its block is kept, and no
    // block has to be freed and taken again.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
    if (bWritten && ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        why = Why(temp);
        bWritten = false;
    }
    if (bWritten && bSync && fsync(fd) != 0 && errno != EINVAL) {
        why = Why(temp);
        bWritten = false;
    }
    if (close(fd) != 0 && bWritten) {
        why = Why(temp);
        bWritten = false;
    }
    if (bWritten && !path.empty() && rename(temp.c_str(), path.c_str()) != 0) {
        why = Why(path);
        bWritten = false;
    }
    if (!bWritten)
        unlink(temp.c_str()); // what was not written whole is nothing; it may not be there
    return bWritten;
}

// Syncs a folder, so that its latest rename or removal survives a crash.
bool SyncFolder(int fd, const std::string& folder, std::string& why) {
    if (fsync(fd) == 0 || errno == EINVAL) // EINVAL: a file system that cannot sync
        return true;
    why = Why(folder);
    return false;
}

// Makes the folder (when it is not there) and opens it for its syncs; -1, with the reason, when
// it cannot be had.
int OpenFolder(const std::string& folder, std::string& why) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Why(folder);
        return -1;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        why = Why(folder);
    return fd;
}

// The intake (see TBatchQueue::Put): a file of fixed size, made once, whose blocks are then
// only written over, so that a record is made durable by a flush of its data alone, with no
// change to the file system's own records. Two header slots at its start, the newer of which
// gives the epoch; then the records, one after another, each of its epoch, until one that is
// not (a record of an earlier epoch, or one whose write was cut short).
constexpr long long kIntakeSize = 256 * 1024;
constexpr long long kIntakeSlot = 512;
constexpr long long kIntakeRecords = 2 * kIntakeSlot;
constexpr char kIntakeMagic[8] = {'K', 'V', 'I', 'N', 'T', 'A', 'K', '1'};
constexpr uint32_t kRecordMagic = 0x5249564Bu; // "KVIR"
constexpr size_t kRecordHead = 32;             // magic, length, epoch, sequence, check, zero

// The CRC-32 (of zlib and PNG) of bytes, which tells a record or header written whole.
uint32_t Checksum(const char* bytes, size_t count) {
    static const auto table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

template <typename T> void PutField(std::string& out, size_t at, T value) {
    std::memcpy(&out[at], &value, sizeof value);
}

template <typename T> T FieldAt(const char* in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

// A header slot of the epoch.
std::string IntakeHeader(unsigned long long nEpoch) {
    std::string slot(kIntakeSlot, '\0');
    std::memcpy(&slot[0], kIntakeMagic, sizeof kIntakeMagic);
    PutField(slot, 8, nEpoch);
    PutField(slot, 16, Checksum(slot.data(), 16));
    return slot;
}

// The epoch a header slot gives, or 0 for a slot that is not one written whole.
unsigned long long EpochOf(const char* slot) {
    if (std::memcmp(slot, kIntakeMagic, sizeof kIntakeMagic) != 0 ||
        FieldAt<uint32_t>(slot + 16) != Checksum(slot, 16))
        return 0;
    return FieldAt<unsigned long long>(slot + 8);
}

// The check of a record whose head is at `head`: it covers the path's length, the epoch, the
// number and the path, so that a record written in part is not taken for one.
uint32_t RecordCheck(const char* head, const std::string& file) {
    const std::string checked = std::string(head + 4, 20) + file;
    return Checksum(checked.data(), checked.size());
}

// The record of an analysis of the control file, padded to 8 bytes.
std::string IntakeRecord(unsigned long long nEpoch, long long nSeq, const std::string& file) {
    std::string record(kRecordHead + (file.size() + 7) / 8 * 8, '\0');
    PutField(record, 0, kRecordMagic);
    PutField(record, 4, static_cast<uint32_t>(file.size()));
    PutField(record, 8, nEpoch);
    PutField(record, 16, nSeq);
    std::memcpy(&record[kRecordHead], file.data(), file.size());
    PutField(record, 24, RecordCheck(record.data(), file));
    return record;
}

// Writes the bytes at the offset, whole; false, with the reason, when it could not.
bool WriteAt(int fd, const std::string& bytes, long long at, const std::string& path,
             std::string& why) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(at + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? Why(path) : path + ": nothing could be written";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads bytes.size() bytes from the offset, whole; false, with the reason, when it could not.
bool ReadAt(int fd, std::string& bytes, long long at, const std::string& path, std::string& why) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, &bytes[done], bytes.size() - done,
                                static_cast<off_t>(at + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? Why(path) : path + ": cut short";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Flushes what was written of the file's data; the file system's own records of it did not
// change.
bool FlushData(int fd, const std::string& path, std::string& why) {
    if (fdatasync(fd) == 0 || errno == EINVAL)
        return true;
    why = Why(path);
    return false;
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
    const bool bRead = ReadNumbered(
        folder, ".job",
        [&jobs](long long nSeq, const std::string& text) {
            TBatchJob job;
            job.nSeq = nSeq;
            ParseJob(text, job);
            if (job.file.empty())
                return;
            job.same = CanonicalOf(job.file);
            jobs.push_back(job);
        },
        why);
    std::sort(jobs.begin(), jobs.end(),
              [](const TBatchJob& a, const TBatchJob& b) { return a.nSeq < b.nSeq; });
    return bRead;
}

bool ReadOutcomeFolder(const std::string& folder, std::vector<TBatchOutcome>& outcomes,
                       std::string& why) {
    outcomes.clear();
    const bool bRead = ReadNumbered(
        folder, ".outcome",
        [&outcomes](long long nSeq, const std::string& text) {
            TBatchOutcome outcome;
            outcome.nSeq = nSeq;
            if (ParseOutcome(text, outcome))
                outcomes.push_back(outcome);
        },
        why);
    std::sort(outcomes.begin(), outcomes.end(),
              [](const TBatchOutcome& a, const TBatchOutcome& b) { return a.nSeq < b.nSeq; });
    return bRead;
}

TBatchQueue::~TBatchQueue() {
    for (const int fd : {m_fdFolder, m_fdOutcomes, m_fdLock, m_fdIntake})
        if (fd >= 0)
            close(fd);
}

TQueueOpen TBatchQueue::Open(const std::string& stateFolder, std::string& why) {
    m_folder = stateFolder + "/queue";
    m_outcomeFolder = stateFolder + "/outcomes";
    m_fdFolder = OpenFolder(m_folder, why);
    if (m_fdFolder < 0)
        return TQueueOpen::Failed;
    m_fdOutcomes = OpenFolder(m_outcomeFolder, why);
    if (m_fdOutcomes < 0)
        return TQueueOpen::Failed;
    // Spares are an economy, not a need: a folder for them that cannot be had leaves none.
    m_spareFolder = stateFolder + "/spare";
    if (mkdir(m_spareFolder.c_str(), 0700) != 0 && errno != EEXIST)
        m_spareFolder.clear();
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
    if (!ReadQueueFolder(m_folder, m_left, why) ||
        !ReadOutcomeFolder(m_outcomeFolder, m_outcomes, why))
        return TQueueOpen::Failed;
    // An analysis whose outcome was kept, by a processor that ended before it could take the
    // analysis out of the queue, has ended: it is not run again.
    for (const TBatchOutcome& outcome : m_outcomes) {
        const auto ended = std::find_if(m_left.begin(), m_left.end(), [&](const TBatchJob& job) {
            return job.nSeq == outcome.nSeq;
        });
        if (ended != m_left.end()) {
            if (!Remove(*ended, why))
                return TQueueOpen::Failed;
            m_left.erase(ended);
        }
        m_nNextSeq = std::max(m_nNextSeq, outcome.nSeq + 1);
    }
    for (const TBatchJob& job : m_left)
        m_nNextSeq = std::max(m_nNextSeq, job.nSeq + 1);
    TakeUpSpares();
    TakeUpTemporaries(m_folder, ".job.tmp");
    TakeUpTemporaries(m_outcomeFolder, ".outcome.tmp");
    if (!OpenIntake(stateFolder, why))
        return TQueueOpen::Failed;
    return TQueueOpen::Opened;
}

bool TBatchQueue::OpenIntake(const std::string& stateFolder, std::string& why) {
    m_intakePath = stateFolder + "/queue.intake";
    int fd = open(m_intakePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    bool bMade = false;
    if (fd < 0 && errno == ENOENT) {
        // Made whole under another name, then renamed into place: an intake is there whole or
        // not at all. Written out, not merely given a size, so that no later write into it
        // changes the file system's records of it.
        const std::string temp = stateFolder + "/.queue.intake.tmp";
        std::string blank(kIntakeSize, '\0');
        blank.replace(0, kIntakeSlot, IntakeHeader(1));
        std::string ignored;
        const int fdState = open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bMade =
            fdState >= 0 && WriteWhole(temp, m_intakePath, blank, ignored) && fsync(fdState) == 0;
        if (fdState >= 0)
            close(fdState);
        // An intake that cannot be made leaves none: submissions take their job files.
        if (!bMade)
            return true;
        fd = open(m_intakePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd < 0) {
        why = Why(m_intakePath);
        return false;
    }
    m_fdIntake = fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kIntakeSize) {
        why = m_intakePath + ": not an intake the processor made";
        return false;
    }
    m_nIntakeTail = kIntakeRecords;
    // One just made holds no records: it is not read back.
    m_nIntakeEpoch = 1;
    if (bMade)
        return true;
    std::string bytes(kIntakeSize, '\0');
    if (!ReadAt(fd, bytes, 0, m_intakePath, why))
        return false;
    m_nIntakeEpoch = std::max(EpochOf(bytes.data()), EpochOf(bytes.data() + kIntakeSlot));
    if (m_nIntakeEpoch == 0) {
        m_nIntakeEpoch = 1;
        return true;
    }
    // The analyses acknowledged through it whose job files are not in the queue, nor their
    // outcomes kept, are filed now, as any other.
    for (long long at = kIntakeRecords; at + static_cast<long long>(kRecordHead) <= kIntakeSize;) {
        const char* head = bytes.data() + at;
        const uint32_t nLength = FieldAt<uint32_t>(head + 4);
        const long long nSize = static_cast<long long>(kRecordHead) + (nLength + 7ll) / 8 * 8;
        if (FieldAt<uint32_t>(head) != kRecordMagic ||
            FieldAt<unsigned long long>(head + 8) != m_nIntakeEpoch || at + nSize > kIntakeSize)
            break;
        const long long nSeq = FieldAt<long long>(head + 16);
        const std::string file(head + kRecordHead, nLength);
        if (FieldAt<uint32_t>(head + 24) != RecordCheck(head, file) || nSeq <= 0 || !IsPath(file))
            break;
        at += nSize;
        m_nNextSeq = std::max(m_nNextSeq, nSeq + 1);
        const auto same = [nSeq](const auto& item) { return item.nSeq == nSeq; };
        if (std::any_of(m_left.begin(), m_left.end(), same) ||
            std::any_of(m_outcomes.begin(), m_outcomes.end(), same))
            continue;
        const TBatchJob job{nSeq, file, std::string(), CanonicalOf(file)};
        if (!Put(job, why))
            return false;
        m_left.insert(std::upper_bound(
                          m_left.begin(), m_left.end(), job,
                          [](const TBatchJob& a, const TBatchJob& b) { return a.nSeq < b.nSeq; }),
                      job);
    }
    return ResetIntake(why);
}

bool TBatchQueue::ResetIntake(std::string& why) {
    if (m_fdIntake < 0 || m_bIntakeStuck)
        return true;
    const unsigned long long nEpoch = m_nIntakeEpoch + 1;
    if (!WriteAt(m_fdIntake, IntakeHeader(nEpoch), static_cast<long long>(nEpoch % 2) * kIntakeSlot,
                 m_intakePath, why) ||
        !FlushData(m_fdIntake, m_intakePath, why))
        return false;
    m_nIntakeEpoch = nEpoch;
    m_nIntakeTail = kIntakeRecords;
    m_intakeWritten.clear();
    return true;
}

bool TBatchQueue::FileIntake(std::string& why) {
    if (m_intakeWritten.empty() && m_intakeBatch.empty())
        return true;
    std::vector<TGroupWrite> all;
    all.swap(m_group);
    if (!all.empty() && !CommitWrites(all, why))
        return false;
    m_intakeBatch.clear();
    return ResetIntake(why);
}

std::vector<TBatchJob> TBatchQueue::TakeUp() {
    std::vector<TBatchJob> jobs;
    jobs.swap(m_left);
    return jobs;
}

std::vector<TBatchOutcome> TBatchQueue::TakeUpOutcomes() {
    std::vector<TBatchOutcome> outcomes;
    outcomes.swap(m_outcomes);
    return outcomes;
}

TBatchJob TBatchQueue::NewJob(const std::string& file) {
    return TBatchJob{m_nNextSeq++, file, std::string(), CanonicalOf(file)};
}

bool TBatchQueue::WriteInGroup(const std::string& temp, const std::string& path,
                               const std::string& text, bool bOutcome, std::string& why) {
    // A later write of the same file in the group rewrites the same temporary. A job file
    // held for the intake and written again, not held (its handle), takes its place with the
    // next commit.
    if (!WriteWhole(temp, std::string(), text, why, false))
        return false;
    const auto same = [&](const TGroupWrite& entry) { return entry.temp == temp; };
    const auto it = std::find_if(m_group.begin(), m_group.end(), same);
    if (it == m_group.end())
        m_group.push_back(TGroupWrite{temp, path, bOutcome, m_bHoldWrites, 0, true, {}});
    else if (it->nIntake != 0) {
        it->bHeld = it->bHeld && m_bHoldWrites;
        it->bOnDisk = true;
        it->text.clear();
    }
    return true;
}

bool TBatchQueue::HeldPending() const {
    return std::any_of(m_group.begin(), m_group.end(),
                       [](const TGroupWrite& entry) { return entry.bHeld && entry.nIntake == 0; });
}

bool TBatchQueue::Put(const TBatchJob& job, std::string& why, bool bIntake) {
    const std::string text = job.handle.empty() ? job.file : job.file + "\n" + job.handle + "\n";
    // Only this processor writes the queue (it holds the lock): one temporary name per job.
    const std::string temp = m_folder + "/." + std::to_string(job.nSeq) + ".job.tmp";
    if (m_bGroup && bIntake && m_fdIntake >= 0 && job.handle.empty()) {
        std::string record = IntakeRecord(m_nIntakeEpoch, job.nSeq, job.file);
        long long nEnd = m_nIntakeTail + static_cast<long long>(record.size());
        for (const auto& pending : m_intakeBatch)
            nEnd += static_cast<long long>(pending.second.size());
        const auto same = [&](const TGroupWrite& entry) { return entry.temp == temp; };
        if (nEnd <= kIntakeSize && std::none_of(m_group.begin(), m_group.end(), same)) {
            m_group.push_back(TGroupWrite{temp, PathOf(job), false, true, job.nSeq, false, text});
            m_intakeBatch.emplace_back(job.nSeq, std::move(record));
            return true;
        }
    }
    // Put in place now, it stands for what a group not yet committed had of it (the intake's
    // job file, say), which would otherwise be written over it later.
    if (!m_bGroup)
        std::erase_if(m_group, [&](const TGroupWrite& entry) { return entry.temp == temp; });
    TakeSpare(temp);
    if (m_bGroup)
        return WriteInGroup(temp, PathOf(job), text, false, why);
    return WriteWhole(temp, PathOf(job), text, why) && SyncFolder(m_fdFolder, m_folder, why);
}

void TBatchQueue::BeginGroup() {
    m_bGroup = true;
}

bool TBatchQueue::CommitGroup(std::string& why, bool bHeld) {
    m_bGroup = false;
    // What is held stays for a later commit, unless it goes too; the job files of the intake
    // go with what is held once it is half full.
    const bool bFileIntake = bHeld && m_nIntakeTail > kIntakeSize / 2;
    std::vector<TGroupWrite> group;
    std::vector<TGroupWrite> kept;
    for (TGroupWrite& entry : m_group) {
        const bool bGoes = !entry.bHeld || (bHeld && (entry.nIntake == 0 || bFileIntake));
        (bGoes ? group : kept).push_back(std::move(entry));
    }
    m_group.swap(kept);
    // The records of the group's new analyses make them durable; a commit that puts their job
    // files in place needs none.
    if (!m_intakeBatch.empty() && !bFileIntake) {
        std::string records;
        for (const auto& pending : m_intakeBatch)
            records += pending.second;
        if (!WriteAt(m_fdIntake, records, m_nIntakeTail, m_intakePath, why) ||
            !FlushData(m_fdIntake, m_intakePath, why)) {
            // Records that may be on the disk in part are of no epoch once the intake is begun
            // afresh; the analyses acknowledged before go in place first.
            m_intakeBatch.clear();
            std::string ignored;
            FileIntake(ignored);
            return false;
        }
        m_nIntakeTail += static_cast<long long>(records.size());
        for (const auto& pending : m_intakeBatch)
            m_intakeWritten.push_back(pending.first);
    }
    m_intakeBatch.clear();
    if (!group.empty() && !CommitWrites(group, why))
        return false;
    // Every job file of the intake is in place and durable: no record is needed any more.
    if (bFileIntake && !m_intakeWritten.empty())
        return ResetIntake(why);
    return true;
}

bool TBatchQueue::CommitWrites(std::vector<TGroupWrite>& group, std::string& why) {
    for (TGroupWrite& entry : group) {
        if (entry.bOnDisk)
            continue;
        TakeSpare(entry.temp);
        if (!WriteWhole(entry.temp, std::string(), entry.text, why, false)) {
            m_bIntakeStuck = true;
            return false;
        }
        entry.bOnDisk = true;
    }
    const auto inOutcomes = [](const TGroupWrite& entry) { return entry.bOutcome; };
    const bool bJobs = !std::all_of(group.begin(), group.end(), inOutcomes);
    const bool bOutcomes = std::any_of(group.begin(), group.end(), inOutcomes);
    // Every temporary's text on the disk before any takes its place. A few are synced one by
    // one: a sync of the whole file system the queue is on would also write out all that the
    // analyses under way have written, and the answers would wait for that. Many, where the
    // system has it, take that one sync instead of one each.
    bool bSynced = true;
#if defined(__linux__)
    if (group.size() > kSyncEachMost) {
        if (syncfs(m_fdFolder) != 0) {
            why = Why(m_folder);
            bSynced = false;
        }
    } else
#endif
        for (const TGroupWrite& entry : group) {
            const int fd = open(entry.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) {
                why = Why(entry.temp);
                bSynced = false;
            }
            if (fd >= 0)
                close(fd);
            if (!bSynced)
                break;
        }
    size_t nRenamed = 0;
    for (; bSynced && nRenamed < group.size(); ++nRenamed) {
        const TGroupWrite& entry = group[nRenamed];
        if (rename(entry.temp.c_str(), entry.path.c_str()) != 0) {
            why = Why(entry.path);
            bSynced = false;
            break;
        }
    }
    if (bSynced && (!bJobs || SyncFolder(m_fdFolder, m_folder, why)) &&
        (!bOutcomes || SyncFolder(m_fdOutcomes, m_outcomeFolder, why)))
        return true;
    // The temporaries not renamed go; the caller takes out what it cannot answer for. What
    // the intake holds may then stand for a file that is not in place: it is kept for the
    // next processor.
    for (size_t i = nRenamed; i < group.size(); ++i)
        unlink(group[i].temp.c_str());
    m_bIntakeStuck = true;
    return false;
}

bool TBatchQueue::Remove(const TBatchJob& job, std::string& why, bool bSync) {
    // A Put of it in a group not yet committed is withdrawn, so that the commit does not bring
    // it back.
    const std::string path = PathOf(job);
    std::erase_if(m_group, [&](const TGroupWrite& entry) {
        if (entry.path != path)
            return false;
        unlink(entry.temp.c_str());
        return true;
    });
    std::erase_if(m_intakeBatch, [&](const auto& pending) { return pending.first == job.nSeq; });
    // One that leaves for good, whose record the intake holds, goes once the intake is begun
    // afresh: the record would bring it back.
    if (bSync &&
        std::find(m_intakeWritten.begin(), m_intakeWritten.end(), job.nSeq) !=
            m_intakeWritten.end() &&
        !FileIntake(why))
        return false;
    // One that needs no sync is kept as a spare where there is room: a rename, cheaper than a
    // removal, where the file system is busy.
    if (!bSync && KeepSpare(path))
        return true;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = Why(path);
        return false;
    }
    return !bSync || SyncFolder(m_fdFolder, m_folder, why);
}

void TBatchQueue::TakeUpSpares() {
    if (m_spareFolder.empty())
        return;
    DIR* dir = opendir(m_spareFolder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const long long n = SequenceOf(entry->d_name, ".spare");
        if (n <= 0)
            continue;
        const std::string path = m_spareFolder + "/" + entry->d_name;
        struct stat st;
        // Only the processor's own: regular files, not links.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        m_nSpare = std::max(m_nSpare, n);
        if (m_spares.size() < kSpares)
            m_spares.push_back(path);
        else
            unlink(path.c_str());
    }
    closedir(dir);
}

void TBatchQueue::TakeUpTemporaries(const std::string& folder, const std::string& suffix) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> temps;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 1 && name[0] == '.' && SequenceOf(name.substr(1), suffix) > 0)
            temps.push_back(folder + "/" + name);
    }
    closedir(dir);
    for (const std::string& temp : temps) {
        struct stat st;
        if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !KeepSpare(temp))
            unlink(temp.c_str());
    }
}

void TBatchQueue::TakeSpare(const std::string& temp) {
    struct stat st;
    if (lstat(temp.c_str(), &st) == 0)
        return; // written over as it is (the same analysis again, in a group)
    while (!m_spares.empty()) {
        const std::string spare = m_spares.back();
        m_spares.pop_back();
        if (rename(spare.c_str(), temp.c_str()) == 0)
            return;
    }
}

bool TBatchQueue::KeepSpare(const std::string& path) {
    if (m_spareFolder.empty() || m_spares.size() >= kSpares)
        return false;
    const std::string spare = m_spareFolder + "/" + std::to_string(++m_nSpare) + ".spare";
    if (rename(path.c_str(), spare.c_str()) != 0)
        return errno == ENOENT; // not there: nothing to remove
    m_spares.push_back(spare);
    return true;
}

bool TBatchQueue::Keep(const TBatchOutcome& outcome, std::string& why) {
    const std::string text = outcome.file + "\n" + (outcome.bDone ? "DONE" : "FAILED") + "\n" +
                             std::to_string(outcome.nTime) + "\n" + OneLine(outcome.text) + "\n" +
                             OneLine(outcome.logNote) + "\n";
    const std::string name = std::to_string(outcome.nSeq) + ".outcome";
    const std::string temp = m_outcomeFolder + "/." + name + ".tmp";
    TakeSpare(temp);
    if (m_bGroup)
        return WriteInGroup(temp, m_outcomeFolder + "/" + name, text, true, why);
    return WriteWhole(temp, m_outcomeFolder + "/" + name, text, why) &&
           SyncFolder(m_fdOutcomes, m_outcomeFolder, why);
}

bool TBatchQueue::Forget(const std::vector<long long>& seqs, std::string& why) {
    // The analyses first: an outcome forgotten before its analysis has left the queue would let
    // the next processor run it again, while one told twice does no harm.
    const auto removed = [&](const std::string& path) {
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        why = Why(path);
        return false;
    };
    // No record of the intake may bring an analysis back once its outcome is gone.
    if (!FileIntake(why))
        return false;
    for (const long long nSeq : seqs)
        if (!removed(m_folder + "/" + std::to_string(nSeq) + ".job"))
            return false;
    if (!SyncFolder(m_fdFolder, m_folder, why))
        return false;
    for (const long long nSeq : seqs) {
        // A Keep of it in a group not yet committed is withdrawn, so that the commit does not
        // bring it back.
        const std::string path = m_outcomeFolder + "/" + std::to_string(nSeq) + ".outcome";
        std::erase_if(m_group, [&](const TGroupWrite& entry) {
            if (entry.path != path)
                return false;
            unlink(entry.temp.c_str());
            return true;
        });
        if (!removed(path))
            return false;
    }
    return SyncFolder(m_fdOutcomes, m_outcomeFolder, why);
}

std::string TBatchQueue::PathOf(const TBatchJob& job) const {
    return m_folder + "/" + std::to_string(job.nSeq) + ".job";
}
