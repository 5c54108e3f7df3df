// The batch processor's queue on disk: one file per analysis in the queue folder of the user's
// state folder, written before a submission is answered and removed once its outcome is logged,
// so that a processor killed at any moment leaves every analysis it took for the next one. Each
// change is a rename (or a removal) followed by a sync of the folder, and every system call is
// checked: what the queue acknowledges survives a crash of the machine.
#pragma once

#include <string>
#include <vector>

// One analysis in the queue.
struct TBatchJob {
    long long nSeq = 0; // its place in the queue, and the name of its file
    std::string file;   // the control file, as it was submitted
    std::string handle; // the back end's name for it once handed over (a Slurm job id), kept
                        // across restarts; empty for a local worker
    std::string same;   // the file's canonical path: what tells two analyses of one file
};

// The canonical path of a control file, or the path itself where it has none (it is missing).
std::string CanonicalOf(const std::string& file);

// Reads the analyses a queue folder holds ("<seq>.job" files with a positive number: the control
// file, then the back end's handle, if any) into jobs, in the order they were submitted. Files
// of other names, and job files the processor cannot have written (empty, not regular files,
// or without a path on their first line), are left alone. False, with the reason, when the
// folder or one of its job files cannot be read; jobs then holds what was read.
bool ReadQueueFolder(const std::string& folder, std::vector<TBatchJob>& jobs, std::string& why);

// How opening the queue went.
enum class TQueueOpen {
    Opened,
    Taken,  // another processor holds it
    Failed, // it cannot be had: the reason says why
};

class TBatchQueue {
public:
    TBatchQueue() = default;
    TBatchQueue(const TBatchQueue&) = delete;
    TBatchQueue& operator=(const TBatchQueue&) = delete;
    ~TBatchQueue();

    // Opens the queue in the state folder, making its queue folder, and takes its lock, held
    // until the queue is destroyed; then reads what an earlier processor left (see TakeUp).
    TQueueOpen Open(const std::string& stateFolder, std::string& why);
    // The analyses an earlier processor left, in order; new ones are numbered after them.
    std::vector<TBatchJob> TakeUp();
    // A new analysis of the control file, numbered after every other.
    TBatchJob NewJob(const std::string& file);
    // Writes the analysis (its file and handle) to the queue, durably; false, with the reason,
    // when it could not be written whole (the queue then holds it as it was before) or made
    // durable.
    bool Put(const TBatchJob& job, std::string& why);
    // Takes the analysis out of the queue, durably: its outcome is told. False, with the
    // reason, when it could not (the next processor would run it again).
    bool Remove(const TBatchJob& job, std::string& why);

private:
    std::string PathOf(const TBatchJob& job) const;
    // Syncs the queue folder, so that its latest rename or removal survives a crash.
    bool SyncFolder(std::string& why);

    std::string m_folder;
    int m_fdFolder = -1;
    int m_fdLock = -1;
    std::vector<TBatchJob> m_left; // what Open found
    long long m_nNextSeq = 1;
};
