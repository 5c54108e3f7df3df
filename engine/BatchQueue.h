// The batch processor's queue on disk: one file per analysis in the queue folder of the user's
// state folder, written before a submission is answered and removed once its outcome is logged,
// so that a processor killed at any moment leaves every analysis it took for the next one.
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

// The analyses a queue folder holds ("<seq>.job" files: the control file, then the back end's
// handle, if any), in the order they were submitted. Files of other names are left alone.
std::vector<TBatchJob> ReadQueueFolder(const std::string& folder);

class TBatchQueue {
public:
    // Opens the queue in the state folder and takes its lock, held as long as this process
    // runs; an empty state folder gives a queue in memory only. False when another processor
    // owns the queue.
    bool Open(const std::string& stateFolder);
    // The analyses an earlier processor left, in order; new ones are numbered after them.
    std::vector<TBatchJob> TakeUp();
    // A new analysis of the control file, numbered after every other.
    TBatchJob NewJob(const std::string& file);
    // Writes the analysis (its file and handle) to the queue; false when it could not.
    bool Put(const TBatchJob& job);
    // Takes the analysis out of the queue: its outcome is told.
    void Remove(const TBatchJob& job);

private:
    std::string PathOf(const TBatchJob& job) const;

    std::string m_folder; // empty: in memory only
    long long m_nNextSeq = 1;
};
