#include "engine/BatchOutcomes.h"

#include "engine/BatchChannel.h"
#include "engine/EngineLog.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The file as an absolute path: the processor runs in another folder.
std::string Absolute(const std::string& file) {
    if (!file.empty() && file[0] == '/')
        return CanonicalOf(file);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return file;
    return CanonicalOf(std::string(cwd) + "/" + file);
}

int NoProcessor() {
    std::fprintf(stderr, "kvbatch: the batch processor is not running\n");
    return 1;
}

// The most analyses one CLEAR request names, so that it stays well within a request's length.
constexpr size_t kClearedAtOnce = 1000;

} // namespace

bool ParseOutcomesReply(const std::string& reply, std::vector<TBatchOutcome>& outcomes) {
    outcomes.clear();
    const std::vector<std::string> fields = SplitFields(reply);
    if (fields.size() < 2 || fields[0] != "OUTCOMES")
        return false;
    const size_t n = std::strtoull(fields[1].c_str(), nullptr, 10);
    if (fields.size() != 2 + 6 * n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const std::string* f = &fields[2 + 6 * i];
        TBatchOutcome outcome;
        outcome.nSeq = std::atoll(f[0].c_str());
        outcome.bDone = f[1] == "DONE";
        outcome.nTime = std::atoll(f[2].c_str());
        outcome.file = f[3];
        outcome.text = f[4];
        outcome.logNote = f[5];
        outcomes.push_back(outcome);
    }
    return true;
}

std::string OutcomeLine(const TBatchOutcome& outcome) {
    std::string line =
        "Batch analysis of " + outcome.file +
        (outcome.bDone ? " done: results in " + outcome.text + "." : " failed: " + outcome.text);
    if (!outcome.logNote.empty())
        line += " [" + outcome.logNote + "]";
    return line;
}

int CancelCommand(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        const std::string path = Absolute(file);
        std::string reply;
        if (!BatchRequest("CANCEL\t" + path, reply))
            return NoProcessor();
        const std::vector<std::string> fields = SplitFields(reply);
        if (fields[0] == "OK" && fields.size() == 2) {
            const bool bOne = fields[1] == "1";
            std::printf("%s: %s %s cancelled\n", path.c_str(), bOne ? "one" : fields[1].c_str(),
                        bOne ? "analysis" : "analyses");
        } else {
            std::fprintf(stderr, "kvbatch: %s: no analysis of it in the queue\n", path.c_str());
            status = 1;
        }
    }
    return status;
}

int OutcomesCommand(const std::vector<std::string>& args) {
    const bool bKeep = args.size() == 1 && args[0] == "--keep";
    if (!args.empty() && !bKeep) {
        std::fprintf(stderr, "usage: kvbatch outcomes [--keep]\n");
        return 2;
    }
    std::string reply;
    std::vector<TBatchOutcome> outcomes;
    if (!BatchRequest("OUTCOMES", reply))
        return NoProcessor();
    if (!ParseOutcomesReply(reply, outcomes)) {
        std::fprintf(stderr, "kvbatch: the batch processor's answer was not understood\n");
        return 1;
    }
    for (const TBatchOutcome& outcome : outcomes)
        std::printf(
            "%s %s\n",
            LocalTimeText(static_cast<std::time_t>(outcome.nTime), "%Y-%m-%d %H:%M:%S").c_str(),
            OutcomeLine(outcome).c_str());
    // Only what has been told is forgotten: output that could not be written keeps them all.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "kvbatch: the outcomes could not be written; the processor keeps "
                             "them\n");
        return 1;
    }
    if (bKeep)
        return 0;
    for (size_t first = 0; first < outcomes.size(); first += kClearedAtOnce) {
        std::string request = "CLEAR";
        for (size_t i = first; i < outcomes.size() && i < first + kClearedAtOnce; ++i)
            (request += '\t') += std::to_string(outcomes[i].nSeq);
        if (!BatchRequest(request, reply))
            return NoProcessor();
    }
    return 0;
}
