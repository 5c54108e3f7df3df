// GETSTRING: the texts behind every message number the shell fetches.
#include "engine/Engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TText {
    int32_t nMessage;
    const char* pszText;
};

// Pane labels are followed directly by a file name or a run state; box texts 28007 and
// 28008/28010 are shown one after the other.
const TText s_texts[] = {
    {28001, "Analysis: "},
    {28002, "not run yet"},
    {28003, "running"},
    {28004, "ended"},
    {28005, "File: "},
    {28006, "none chosen"},
    {28007, "No control file is chosen. "},
    {28008, "Choose one with File > Open, then run it."},
    {28009, "Execute"},
    {28010, "Choose one with File > Open, then change its parameters."},
    {28011, "Parameters"},
    {28025, "The batch processor is running an analysis. Abort it and drop the queue?"},
    {27392, "Batch Status"},
    {27393, "The batch processor is not running."},
    {27394, "The batch processor is running and idle."},
    {27395, "The batch processor is running an analysis."},
    {27396, "The batch processor is already running."},
    {27397, "The batch processor has started."},
    {27398, "Batch Start"},
    {27399, "Batch Stop"},
    {27400, "The batch processor will stop once the current analysis is done."},
    {27401, "The batch processor has stopped."},
    {27402, "Batch Abort"},
};

// "1 analysis" or "N analyses".
std::string Analyses(long n) {
    return std::to_string(n) + (n == 1 ? " analysis" : " analyses");
}

// What the latest start and stop did to the queue, after their texts.
std::string QueueSentence(int32_t nMessage) {
    TBatchState& b = BatchState();
    std::lock_guard<std::mutex> guard(b.lock);
    if (nMessage == 27397 && b.nTakenUp > 0)
        return " It took up again " + Analyses(b.nTakenUp) + " that an earlier processor left.";
    if (nMessage == 27400 && b.nStopDropped == 0)
        return " No analysis waited.";
    if (nMessage == 27400 && b.nStopDropped > 0)
        return " It dropped the " + Analyses(b.nStopDropped) + " that waited.";
    return std::string();
}

// " Running: a, b and N more." with as many of the files, in order, as fit in nRoom
// characters; empty when not even one does. Measured, not built, for each count: a cluster may
// run thousands.
std::string RunningText(const std::vector<std::string>& files, size_t nRoom) {
    const std::string head = " Running: ";
    size_t nShown = 0;
    size_t nNames = 0; // the characters of the first files, with the ", " between them
    for (size_t k = 1; k <= files.size(); ++k) {
        nNames += files[k - 1].size() + (k > 1 ? 2 : 0);
        if (head.size() + nNames > nRoom)
            break;
        size_t size = head.size() + nNames + 1;
        if (k < files.size())
            size += 5 + std::to_string(files.size() - k).size() + 5; // " and N more"
        else if (k > 1)
            size += 3; // the last ", " is " and "
        if (size <= nRoom)
            nShown = k;
    }
    if (nShown == 0)
        return std::string();
    std::vector<std::string> items(files.begin(), files.begin() + nShown);
    if (nShown < files.size())
        items.push_back(std::to_string(files.size() - nShown) + " more");
    return head + ListedText(items) + ".";
}

// The text of a message number; a few say what the engine knows now.
std::string TextOf(int32_t nMessage) {
    if (nMessage == 28003) {
        const std::string running = RunningFile();
        if (!running.empty())
            return "running " + running;
    }
    if (nMessage == 28004) {
        const std::string outcome = LastRunOutcome();
        if (!outcome.empty())
            return outcome;
    }
    if (nMessage == 27395)
        return BatchBusyText();
    for (const TText& t : s_texts)
        if (t.nMessage == nMessage)
            return t.pszText + QueueSentence(nMessage);
    return std::string();
}

} // namespace

ENGINE_API int32_t WINAPI GETSTRING(int32_t nMessage, char* pszText, int32_t nSize) {
    if (pszText == nullptr || nSize <= 0)
        return 0;
    const std::string text = TextOf(nMessage);
    const size_t n = std::min(text.size(), static_cast<size_t>(nSize) - 1);
    std::memcpy(pszText, text.data(), n);
    pszText[n] = '\0';
    return text.empty() ? 0 : 1;
}
ENGINE_ENTRY_MATCHES(GETSTRING);

std::string ListedText(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string BatchCountsText(size_t nRunning, size_t nWaiting, long nDone, long nFailed,
                            const std::vector<std::string>& running, size_t nLimit) {
    // The counts come first, so that no name can push them out of the text.
    std::string text = "The batch processor: " + std::to_string(nRunning) + " running, " +
                       std::to_string(nWaiting) + " waiting, " + std::to_string(nDone) +
                       " finished, " + std::to_string(nFailed) + " failed";
    if (nDone + nFailed > 0)
        text += " (see KVSOLV32.log)";
    text += ".";
    // As many paths as fit, in order, with "and N more" for the rest; where not even one does
    // (a study deep in a cluster's folders), the files' names alone, so that the user still
    // sees which.
    std::string names = RunningText(running, nLimit - std::min(nLimit, text.size()));
    if (names.empty()) {
        std::vector<std::string> bare;
        for (const std::string& path : running)
            bare.push_back(path.substr(path.find_last_of("/\\") + 1));
        names = RunningText(bare, nLimit - std::min(nLimit, text.size()));
    }
    return text + names;
}

void TellBatchNotRunning(HWND hWindow) {
    MessageBoxA(hWindow,
                "The batch processor is not running. Start it with Batch > Start, then submit "
                "the analysis again.",
                g_szEngineCaption, MB_ICONSTOP | MB_OK);
}

void TellBatchStopping(HWND hWindow) {
    MessageBoxA(hWindow,
                "The batch processor is stopping and takes no more analyses. Start it again "
                "once it has stopped.",
                g_szEngineCaption, MB_ICONSTOP | MB_OK);
}

void TellBatchSubmitted(HWND hWindow, const std::string& file, long nAhead, bool bBehindSame) {
    std::string text =
        "The analysis of " + file + " was handed to the batch processor" +
        (nAhead == 0   ? "; it starts at once."
         : nAhead == 1 ? ", after 1 analysis ahead of it."
                       : ", after " + std::to_string(nAhead) + " analyses ahead of it.");
    if (bBehindSame)
        text.append(" The same control file is already waiting or running: this analysis waits "
                    "until that one is done, so that one run at a time writes its results.");
    MessageBoxA(hWindow, text.c_str(), g_szEngineCaption, MB_ICONINFORMATION | MB_OK);
}
