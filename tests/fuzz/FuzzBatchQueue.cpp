// The batch processor's readers of its queue and outcomes folders: whatever files are found
// there, it reads the analyses of the job files among them as they are, in order, and leaves the
// rest, and reads only outcomes it can have written; and what the queue writes of an analysis or
// an outcome is read back as it was.
#include "engine/BatchQueue.h"
#include "tests/fuzz/FuzzFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Put(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0)
        std::abort();
}

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The names a queue folder may hold, job files among them, and the number each gives (0: not
// a job file).
struct TName {
    const char* name;
    long long nSeq;
};
constexpr TName kNames[] = {
    {"1.job", 1},
    {"2.job", 2},
    {"10.job", 10},
    {"007.job", 7},
    {"0.job", 0},
    {"-1.job", 0},
    {"x.job", 0},
    {"1x.job", 0},
    {".3.job.tmp", 0},
    {"4.jobs", 0},
    {".job", 0},
    {"123456789012345678.job", 123456789012345678},
    {"1234567890123456789.job", 0},
};

// Job files whose first line no path can be are no analyses.
bool IsPath(const std::string& line) {
    return !line.empty() && line.find('\0') == std::string::npos;
}

void CheckFolder(FuzzedDataProvider& data, const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    std::map<long long, TBatchJob> expected;
    const int nFiles = data.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < nFiles; ++i) {
        const TName& name = kNames[data.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
        const std::string text = data.ConsumeRandomLengthString(512);
        Put(folder + "/" + name.name, text);
        // The last file written under a name is the one there (no two names of the table give
        // one number).
        expected.erase(name.nSeq);
        const std::string first = text.substr(0, text.find('\n'));
        if (name.nSeq <= 0 || !IsPath(first))
            continue;
        TBatchJob job{name.nSeq, first, std::string(), std::string()};
        if (const size_t end = text.find('\n'); end != std::string::npos) {
            const std::string rest = text.substr(end + 1);
            job.handle = Trimmed(rest.substr(0, rest.find('\n')));
        }
        expected[name.nSeq] = job;
    }
    std::vector<TBatchJob> jobs;
    std::string why;
    if (!ReadQueueFolder(folder, jobs, why))
        std::abort(); // every file there can be read
    if (jobs.size() != expected.size())
        std::abort();
    size_t i = 0;
    for (const auto& [nSeq, job] : expected) {
        if (jobs[i].nSeq != nSeq || jobs[i].file != job.file || jobs[i].handle != job.handle)
            std::abort();
        ++i;
    }
}

// What Put writes of an analysis whose file a path can name, and whose handle is a word, is
// what the next processor reads.
void CheckRoundTrip(FuzzedDataProvider& data, TBatchQueue& queue, const std::string& folder) {
    const std::string file = data.ConsumeRandomLengthString(256);
    const std::string handle = data.ConsumeRandomLengthString(32);
    if (!IsPath(file) || file.find('\n') != std::string::npos ||
        handle.find_first_of(std::string("\n\0", 2)) != std::string::npos ||
        handle != Trimmed(handle))
        return;
    TBatchJob job = queue.NewJob(file);
    job.handle = handle;
    std::string why;
    if (!queue.Put(job, why))
        std::abort();
    std::vector<TBatchJob> jobs;
    if (!ReadQueueFolder(folder, jobs, why) || jobs.size() != 1 || jobs[0].nSeq != job.nSeq ||
        jobs[0].file != file || jobs[0].handle != handle)
        std::abort();
    if (!queue.Remove(job, why))
        std::abort();
}

// Whatever files an outcomes folder holds, the outcomes read from it are ones the processor can
// have written.
void CheckOutcomeFolder(FuzzedDataProvider& data, const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    const int nFiles = data.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < nFiles; ++i) {
        const char* names[] = {"1.outcome", "2.outcome", "0.outcome", "3.job", ".4.outcome.tmp"};
        Put(folder + "/" + names[data.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)],
            data.ConsumeRandomLengthString(512));
    }
    std::vector<TBatchOutcome> outcomes;
    std::string why;
    if (!ReadOutcomeFolder(folder, outcomes, why) || outcomes.size() > 2)
        std::abort();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const TBatchOutcome& outcome = outcomes[i];
        if ((outcome.nSeq != 1 && outcome.nSeq != 2) ||
            (i > 0 && outcomes[i - 1].nSeq >= outcome.nSeq) || !IsPath(outcome.file) ||
            outcome.nTime < 0)
            std::abort();
        for (const std::string* field : {&outcome.file, &outcome.text, &outcome.logNote})
            if (field->find('\n') != std::string::npos)
                std::abort();
    }
}

// What Keep writes of an outcome is what the next processor reads, its texts on one line.
void CheckOutcomeRoundTrip(FuzzedDataProvider& data, TBatchQueue& queue,
                           const std::string& folder) {
    TBatchOutcome outcome;
    outcome.nSeq = data.ConsumeIntegralInRange<long long>(1, 1000000);
    outcome.file = data.ConsumeRandomLengthString(256);
    outcome.bDone = data.ConsumeBool();
    outcome.nTime = data.ConsumeIntegralInRange<long long>(0, 4102444800);
    outcome.text = data.ConsumeRandomLengthString(256);
    outcome.logNote = data.ConsumeRandomLengthString(64);
    if (!IsPath(outcome.file) || outcome.file.find_first_of("\n\r") != std::string::npos)
        return;
    std::string why;
    if (!queue.Keep(outcome, why))
        std::abort();
    const auto oneLine = [](std::string text) {
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        return text;
    };
    std::vector<TBatchOutcome> outcomes;
    if (!ReadOutcomeFolder(folder, outcomes, why) || outcomes.size() != 1)
        std::abort();
    const TBatchOutcome& read = outcomes[0];
    if (read.nSeq != outcome.nSeq || read.file != outcome.file || read.bDone != outcome.bDone ||
        read.nTime != outcome.nTime || read.text != oneLine(outcome.text) ||
        read.logNote != oneLine(outcome.logNote))
        std::abort();
    if (!queue.Forget({outcome.nSeq}, why))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const std::string base = FuzzFolder("queue");
    static TBatchQueue queue;
    static const bool bOpened = [] {
        std::string why;
        fs::create_directory(base + "/state");
        return queue.Open(base + "/state", why) == TQueueOpen::Opened;
    }();
    if (!bOpened)
        std::abort();
    FuzzedDataProvider data(bytes, size);
    CheckFolder(data, base + "/queue");
    CheckRoundTrip(data, queue, base + "/state/queue");
    CheckOutcomeFolder(data, base + "/outcomes");
    CheckOutcomeRoundTrip(data, queue, base + "/state/outcomes");
    return 0;
}
