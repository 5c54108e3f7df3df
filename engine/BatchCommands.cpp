#include "engine/BatchCommands.h"

#include "engine/BatchChannel.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The longest request line sent, its line end included: within the 64 KiB the processor reads
// of one, with room to spare.
constexpr size_t kRequestMax = 60000;
// How long a submission's answer may take: the processor writes each analysis to its queue on
// disk, durably, before it answers.
constexpr int kSubmitSeconds = 120;

int NotRunning() {
    std::fprintf(stderr, "kvbatch: the batch processor is not running (Batch > Start in kvsolve, "
                         "or kvbatch serve, starts it)\n");
    return 2;
}

// "1 analysis" or "N analyses".
std::string Analyses(long n) {
    return std::to_string(n) + (n == 1 ? " analysis" : " analyses");
}

// Why the file cannot be queued, or empty when it can.
std::string Unfit(const std::string& path) {
    if (path.find_first_of("\t\n\r") != std::string::npos)
        return "its name holds a tab or a line end";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a file";
    return std::string();
}

// What the processor's answer to one file says, after the file's name.
std::string Answer(const std::string& reply, bool& bQueued) {
    const std::vector<std::string> fields = SplitFields(reply);
    bQueued = fields[0] == "QUEUED" && fields.size() >= 2;
    if (fields[0] == "STOPPING")
        return "not queued: the batch processor is stopping.";
    if (!bQueued)
        return "not queued: " + (fields.size() >= 2 ? fields[1] : std::string("no answer")) + ".";
    const long nAhead = std::atol(fields[1].c_str());
    std::string text = nAhead == 0 ? "queued; it starts at once."
                                   : "queued, after " + Analyses(nAhead) + " ahead of it.";
    if (fields.size() >= 3 && fields[2] == "SAME")
        text += " It waits behind another analysis of the same control file.";
    return text;
}

// The lower-case word of a listed state.
std::string Word(const std::string& state) {
    std::string word = state;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

std::string Line(const TBatchListed& analysis) {
    std::string line = Word(analysis.state) + "\t" + analysis.file;
    if (analysis.state == "FINISHED")
        line += "\tresults in " + analysis.text;
    else if (!analysis.text.empty())
        line += "\t" + analysis.text;
    return line;
}

std::string CountsLine(const TBatchListing& listing) {
    std::string line = std::to_string(listing.nRunning) + " running, " +
                       std::to_string(listing.nWaiting) + " waiting, " +
                       std::to_string(listing.nFinished) + " finished, " +
                       std::to_string(listing.nFailed) + " failed";
    if (listing.nDropped > 0)
        line += ", " + std::to_string(listing.nDropped) + " dropped";
    return line + (listing.bStopping ? "; the processor is stopping." : ".");
}

// The text as a JSON string, quotes included; bytes that are no UTF-8 become U+FFFD.
std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
            ++i;
        } else if (c < 0x80) {
            json += static_cast<char>(c);
            ++i;
        } else {
            // A UTF-8 sequence: its lead byte says how long, each byte after it 10xxxxxx, and
            // no overlong form, surrogate or value past U+10FFFF.
            const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
            bool bValid = n > 0 && i + n <= text.size();
            for (size_t k = 1; bValid && k < n; ++k)
                bValid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (bValid && n >= 3) {
                const unsigned char d = static_cast<unsigned char>(text[i + 1]);
                bValid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) &&
                         !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
            }
            if (bValid) {
                json.append(text, i, n);
                i += n;
            } else {
                json += "\\ufffd";
                ++i;
            }
        }
    }
    return json + "\"";
}

void PrintJson(const TBatchListing& listing) {
    std::printf("{\"stopping\": %s, \"running\": %d, \"waiting\": %d, \"finished\": %d, "
                "\"failed\": %d, \"dropped\": %d, \"analyses\": [",
                listing.bStopping ? "true" : "false", listing.nRunning, listing.nWaiting,
                listing.nFinished, listing.nFailed, listing.nDropped);
    for (size_t i = 0; i < listing.analyses.size(); ++i) {
        const TBatchListed& a = listing.analyses[i];
        std::string entry = "{\"id\": " + std::to_string(a.nSeq) +
                            ", \"state\": " + JsonString(Word(a.state)) +
                            ", \"file\": " + JsonString(a.file);
        if (!a.text.empty())
            entry += std::string(a.state == "FINISHED" ? ", \"results\": " : ", \"reason\": ") +
                     JsonString(a.text);
        std::printf("%s\n  %s}", i == 0 ? "" : ",", entry.c_str());
    }
    std::printf("%s]}\n", listing.analyses.empty() ? "" : "\n");
}

// The analyses in the order they were submitted.
void InOrder(TBatchListing& listing) {
    std::stable_sort(listing.analyses.begin(), listing.analyses.end(),
                     [](const TBatchListed& a, const TBatchListed& b) { return a.nSeq < b.nSeq; });
}

} // namespace

int SubmitCommand(const std::vector<std::string>& files) {
    // The processor may run elsewhere than here: it is given each file's full path.
    std::string cwd;
    if (char here[PATH_MAX]; getcwd(here, sizeof here) != nullptr)
        cwd = here;
    std::vector<std::string> answers(files.size());
    std::vector<size_t> toSend; // the files fit to be queued, by their place in files
    std::vector<std::string> paths(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        paths[i] = IsAbsolutePath(files[i]) || cwd.empty() ? files[i] : cwd + "/" + files[i];
        if (const std::string why = Unfit(paths[i]); !why.empty())
            answers[i] = "not queued: " + why + ".";
        else
            toSend.push_back(i);
    }
    // As few requests as the processor's longest line allows: one for a study of hundreds.
    bool bAllQueued = toSend.size() == files.size();
    for (size_t first = 0; first < toSend.size();) {
        std::string request = "SUBMITMANY";
        size_t last = first;
        while (
            last < toSend.size() &&
            (last == first || request.size() + 1 + paths[toSend[last]].size() + 1 <= kRequestMax))
            request += "\t" + paths[toSend[last++]];
        std::vector<std::string> lines;
        if (!BatchRequestLines(request, lines, kSubmitSeconds) || lines.size() != last - first) {
            if (first == 0)
                return NotRunning();
            // What was answered is told; the rest did not reach a processor.
            for (size_t k = first; k < toSend.size(); ++k)
                answers[toSend[k]] = "not queued: the batch processor did not answer.";
            bAllQueued = false;
            break;
        }
        for (size_t k = first; k < last; ++k) {
            bool bQueued = false;
            answers[toSend[k]] = Answer(lines[k - first], bQueued);
            bAllQueued = bAllQueued && bQueued;
        }
        first = last;
    }
    for (size_t i = 0; i < files.size(); ++i)
        std::printf("%s: %s\n", files[i].c_str(), answers[i].c_str());
    return bAllQueued ? 0 : 1;
}

int StatusCommand(bool bJson) {
    TBatchListing listing;
    if (!QueryBatchListing(listing))
        return NotRunning();
    InOrder(listing);
    if (bJson) {
        PrintJson(listing);
        return 0;
    }
    for (const TBatchListed& analysis : listing.analyses)
        std::printf("%s\n", Line(analysis).c_str());
    std::printf("%s\n", CountsLine(listing).c_str());
    return 0;
}

int WaitCommand() {
    TBatchListing listing;
    if (!QueryBatchListing(listing))
        return NotRunning();
    int nUnanswered = 0;
    while (listing.nRunning > 0 || listing.nWaiting > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (QueryBatchListing(listing)) {
            nUnanswered = 0;
        } else if (++nUnanswered == 3) {
            // A stop ends the processor once what ran is done: what became of the last of them
            // is in the log.
            std::fprintf(stderr, "kvbatch: the batch processor ended before its queue was empty "
                                 "(see KVSOLV32.log beside the control files)\n");
            return 2;
        }
    }
    InOrder(listing);
    for (const TBatchListed& analysis : listing.analyses)
        if (analysis.state == "FAILED" || analysis.state == "DROPPED")
            std::printf("%s\n", Line(analysis).c_str());
    std::printf("%s\n", CountsLine(listing).c_str());
    return listing.nFailed + listing.nDropped > 0 ? 1 : 0;
}
