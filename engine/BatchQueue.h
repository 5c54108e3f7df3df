// The batch processor's queue on disk: one file per analysis in the queue folder of the user's
// state folder, written before a submission is answered and removed once its outcome is kept,
// so that a processor killed at any moment leaves every analysis it took for the next one. The
// outcome of each analysis that ran is kept in the outcomes folder beside it until a client has
// reported it, so that none is lost where the log cannot be written (a full disk). Each change
// is a rename (or a removal) followed by a sync of the folder, and every system call is
// checked: what the queue acknowledges survives a crash of the machine.
#pragma once

#include <string>
#include <utility>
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

// How an analysis ended, kept until a client has reported it.
struct TBatchOutcome {
    long long nSeq = 0;  // the analysis, as its TBatchJob numbered it
    std::string file;    // the control file
    bool bDone = false;  // its results were written
    std::string text;    // done: the results' path; failed: the reason
    long long nTime = 0; // when it ended, in seconds since the epoch
    std::string logNote; // empty when its line in the log was written; else why not
};

// Reads the outcomes an outcomes folder holds ("<seq>.outcome" files with a positive number)
// into outcomes, in the order of their analyses. Files of other names, and files the processor
// cannot have written, are left alone. False, with the reason, when the folder or one of its
// files cannot be read; outcomes then holds what was read.
bool ReadOutcomeFolder(const std::string& folder, std::vector<TBatchOutcome>& outcomes,
                       std::string& why);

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

    // Opens the queue in the state folder, making its queue and outcomes folders, and takes its
    // lock, held until the queue is destroyed; then reads what an earlier processor left (see
    // TakeUp and TakeUpOutcomes). An analysis left in the queue whose outcome was kept has ended:
    // it is taken out of the queue.
    TQueueOpen Open(const std::string& stateFolder, std::string& why);
    // The analyses an earlier processor left, in order; new ones are numbered after them.
    std::vector<TBatchJob> TakeUp();
    // The outcomes an earlier processor kept that no client has reported yet, in order.
    std::vector<TBatchOutcome> TakeUpOutcomes();
    // A new analysis of the control file, numbered after every other, outcomes kept included.
    TBatchJob NewJob(const std::string& file);
    // Writes the analysis (its file and handle) to the queue, durably; false, with the reason,
    // when it could not be written whole (the queue then holds it as it was before) or made
    // durable.
    //
    // With bIntake, a new analysis put in a group goes through the intake: a file beside the
    // queue, made once and written in place, which takes a record of the analysis with one
    // flush of its data, where a job file takes a flush of the file and one of the folder. The
    // group's commit writes the group's records, and that makes them durable submissions.
    // Their job files wait: one goes in place with a write of the analysis that is not
    // through the intake (its handle), with FileIntake, or with a commit that takes what is
    // held once the intake is half full; the intake is then begun afresh. An analysis that
    // leaves the queue first has none written. A next processor files the records whose job
    // files and outcomes it does not find. Where there is no intake, or no room in it, the
    // analysis is put as any other.
    bool Put(const TBatchJob& job, std::string& why, bool bIntake = false);
    // A group commit: the Puts and Keeps until CommitGroup are written but made durable
    // together (a sync of each file, or one of the file system for many, then one of each
    // folder), and none of them is in the queue (or kept) until then. Answer no submission of the
    // group, and take no analysis whose outcome the group keeps out of the queue, before
    // CommitGroup has returned true.
    void BeginGroup();
    bool InGroup() const { return m_bGroup; }
    // Ends the group for new writes but keeps what it wrote, still not in place, for a later
    // CommitGroup: until BeginGroup, each Put and Keep is durable on its own again.
    void DeferGroup() { m_bGroup = false; }
    // While on, what the group writes is held: a commit puts it in place only when told to
    // take what is held, so that a commit that answers someone does not wait for writes that
    // no one waits for (the outcomes of analyses that ended).
    void HoldWrites(bool bHold) { m_bHoldWrites = bHold; }
    bool HoldingWrites() const { return m_bHoldWrites; }
    // True while the group (open or deferred) has written what is held, not yet in place.
    bool HeldPending() const;
    // Makes the group's Puts and Keeps durable and puts them in place, those held only with
    // bHeld; false, with the reason, when it could not: then some may be in place, not
    // durably, and the caller removes those it does not answer for.
    bool CommitGroup(std::string& why, bool bHeld = true);
    // Takes the analysis out of the queue: its outcome is told. Durably, unless bSync is false,
    // which is for an analysis whose outcome is kept: a next processor that still finds it
    // there takes it out itself (see Open), and Forget makes its removal durable before the
    // outcome goes. False, with the reason, when it could not (the next processor would run it
    // again).
    bool Remove(const TBatchJob& job, std::string& why, bool bSync = true);

    // Keeps the outcome, durably, until Forget; false, with the reason, when it could not be
    // written whole (what was kept of the analysis before stays as it was) or made durable. In
    // a group, it is written now and made durable by CommitGroup.
    bool Keep(const TBatchOutcome& outcome, std::string& why);
    // Puts in place, durably, what the group and the holds have written, the job files of
    // the analyses the intake acknowledged among them, and then begins the intake afresh:
    // what leaves the queue for good goes only once no record can bring it back, and a
    // processor that ends leaves the queue folder as the queue is. False, with the reason,
    // when it could not (the next processor files what the intake holds).
    bool FileIntake(std::string& why);
    // Lets go of the outcomes of the analyses, durably: a client has reported them. An analysis
    // still in the queue (its outcome could be kept but it could not be taken out) goes too.
    // One sync of each folder for all of them. False, with the reason, when it could not (the
    // next processor would tell some of them again).
    bool Forget(const std::vector<long long>& seqs, std::string& why);

private:
    // A file the group wrote, to rename into place (in the outcomes folder or the queue's).
    struct TGroupWrite {
        std::string temp;
        std::string path;
        bool bOutcome = false;
        bool bHeld = false;
        long long nIntake = 0; // the analysis whose intake record stands for it, if any
        // A job file of the intake is written only when it goes in place: most analyses end,
        // and leave the queue, before then.
        bool bOnDisk = true;
        std::string text; // what is to be written, while not on the disk
    };

    std::string PathOf(const TBatchJob& job) const;
    // Opens the intake in the state folder, made when it is not there, and files what an
    // earlier processor acknowledged through it; false, with the reason, when an intake that
    // is there cannot be read or its analyses filed. An intake that cannot be made leaves none.
    bool OpenIntake(const std::string& stateFolder, std::string& why);
    // Begins the intake afresh, durably: the records written so far count no more.
    bool ResetIntake(std::string& why);
    // Syncs the group's temporaries and renames them into place, then syncs their folders.
    bool CommitWrites(std::vector<TGroupWrite>& group, std::string& why);
    // Spare files, in a folder of their own beside the queue: a file the queue no longer needs
    // (an analysis that left it) is kept there, and the next file the queue writes is made
    // from it, so that the file system neither frees nor takes a file for each analysis.
    void TakeUpSpares();
    // The temporaries of the folder ("." and a sequence number and the suffix) that an earlier
    // processor left, written in a group it did not commit: each becomes a spare, or goes.
    void TakeUpTemporaries(const std::string& folder, const std::string& suffix);
    // Writes the text to the temporary, unsynced, and notes it for the group's commit, which
    // renames it to the path.
    bool WriteInGroup(const std::string& temp, const std::string& path, const std::string& text,
                      bool bOutcome, std::string& why);
    // Renames a spare to the temporary about to be written, where there is one.
    void TakeSpare(const std::string& temp);
    // Renames the file to a spare; false when there is no room for one, or it could not be.
    bool KeepSpare(const std::string& path);

    std::string m_folder;
    std::string m_outcomeFolder;
    int m_fdFolder = -1;
    int m_fdOutcomes = -1;
    int m_fdLock = -1;
    std::vector<TBatchJob> m_left;         // what Open found
    std::vector<TBatchOutcome> m_outcomes; // what Open found
    long long m_nNextSeq = 1;
    bool m_bGroup = false;
    std::vector<TGroupWrite> m_group;
    // The intake (see Put): its file, the epoch its header gives (records of another are not
    // counted), where the next record goes, the records of the open group not yet written,
    // and the analyses whose records are written since it was last begun afresh.
    int m_fdIntake = -1;
    std::string m_intakePath;
    unsigned long long m_nIntakeEpoch = 0;
    long long m_nIntakeTail = 0;
    std::vector<std::pair<long long, std::string>> m_intakeBatch;
    std::vector<long long> m_intakeWritten;
    bool m_bIntakeStuck = false; // a commit failed: the records stay for the next processor
    bool m_bHoldWrites = false;
    std::string m_spareFolder;         // empty: none kept
    std::vector<std::string> m_spares; // their paths
    long long m_nSpare = 0;            // the number of the latest spare's name
};
