#include "engine/MessagePane.h"

#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/ResultsWriter.h"
#include "platform/display/TDisplay.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#if defined(_WIN32)
#include <direct.h>
#else
#include "engine/BatchChannel.h"
#include <climits>
#include <unistd.h>
#endif

namespace {

// The files remembered for the next start, and the lines it shows of them.
constexpr size_t kRememberedFiles = 8;
constexpr size_t kRestoredLines = 50;
// A restart reads at most this much of the end of each log.
constexpr std::streamoff kRestoreBytes = 256 * 1024;
// How often the follower looks at the logs.
constexpr auto kFollowEvery = std::chrono::milliseconds(250);

struct TLog {
    std::streamoff offset = 0;
    std::string partial; // a line not yet ended
    std::vector<std::string> names;
};

struct TPaneState {
    std::mutex lock;
    std::condition_variable wake;
    HWND hWindow = nullptr;
    std::map<std::string, TLog> logs; // by path
    std::deque<TPaneLine> pending;
    std::thread follower;
    bool bStop = false;
    std::atomic<HWND> hNotifier{nullptr};
    // The files followed since the record was last written, oldest first: the follower writes
    // them, so that a submission waits for no write of the record (a sync of it and its folder).
    std::vector<std::string> toRemember;
    std::mutex record; // one writer of the record at a time
};

// Made on first use, on the interface thread, and freed by the engine's unload once the
// follower has ended (ShutDownPane), whatever the order in which the library's objects go.
TPaneState* s_pPane = nullptr;

TPaneState& Pane() {
    if (s_pPane == nullptr)
        s_pPane = new TPaneState();
    return *s_pPane;
}

std::string Today() {
    return LocalTimeText(std::time(nullptr), "%Y-%m-%d");
}

std::string Absolute(const std::string& path) {
    if (IsAbsolutePath(path))
        return path;
#if defined(_WIN32)
    char cwd[1024];
    if (_getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "\\" + path;
#else
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
#endif
}

std::string LogPathOf(const std::string& controlFile) {
    return FolderOf(controlFile) + "/KVSOLV32.log";
}

std::streamoff SizeOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// The record of the files followed, newest first.
std::string RecordPath() {
#if defined(_WIN32)
    const char* data = std::getenv("LOCALAPPDATA");
    if (data == nullptr || *data == '\0')
        return std::string();
    const std::string folder = std::string(data) + "\\Kinovo";
    _mkdir(folder.c_str());
    return folder + "\\kvsolve-pane.txt";
#else
    const std::string folder = BatchStateFolder();
    return folder.empty() ? std::string() : folder + "/kvsolve-pane";
#endif
}

std::vector<std::string> RememberedFiles() {
    std::vector<std::string> files;
    const std::string record = RecordPath();
    if (record.empty())
        return files;
    std::ifstream in(record, std::ios::binary);
    std::string line;
    while (std::getline(in, line) && files.size() < kRememberedFiles) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && std::find(files.begin(), files.end(), line) == files.end())
            files.push_back(line);
    }
    return files;
}

// Puts the files, followed in this order, first in the record, the latest first.
void Remember(const std::vector<std::string>& followed) {
    const std::string record = RecordPath();
    if (record.empty() || followed.empty())
        return;
    std::vector<std::string> files = RememberedFiles();
    const std::vector<std::string> before = files;
    for (const std::string& file : followed) {
        files.erase(std::remove(files.begin(), files.end(), file), files.end());
        files.insert(files.begin(), file);
    }
    if (files.size() > kRememberedFiles)
        files.resize(kRememberedFiles);
    if (files == before)
        return;
    std::string text;
    for (const std::string& f : files)
        text += f + "\n";
    (void)ReplaceFileWhole(record, text);
}

// Under the lock: the log follows the names of the file from its present end.
void FollowLocked(TPaneState& s, const std::string& controlFile, const std::string& given) {
    const std::string path = LogPathOf(controlFile);
    auto [it, bNew] = s.logs.try_emplace(path);
    if (bNew)
        it->second.offset = SizeOf(path);
    // The file as the log names it, and its results, which a line may name alone: by its
    // whole path, as the program named it, and by its name alone, as a program run in the
    // file's own folder names it.
    const std::string results = ResultsPath(controlFile);
    for (const std::string& name :
         {controlFile, given, results, ResultsPath(given), BaseOf(controlFile), BaseOf(results)})
        if (std::find(it->second.names.begin(), it->second.names.end(), name) ==
            it->second.names.end())
            it->second.names.push_back(name);
}

// Under the lock: the new whole lines of each log that name its files, queued for the pane.
// True when some were.
bool PollLocked(TPaneState& s) {
    const std::string today = Today();
    bool bFound = false;
    for (auto& [path, log] : s.logs) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in)
            continue;
        const std::streamoff size = in.tellg();
        if (size < log.offset) { // the log was cut or replaced: read it from its start
            log.offset = 0;
            log.partial.clear();
        }
        if (size == log.offset)
            continue;
        in.seekg(log.offset);
        std::string chunk(static_cast<size_t>(size - log.offset), '\0');
        in.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<size_t>(in.gcount()));
        log.offset += static_cast<std::streamoff>(chunk.size());
        log.partial += chunk;
        size_t start = 0;
        for (size_t end; (end = log.partial.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string line = log.partial.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (LogLineNames(line, log.names)) {
                s.pending.push_back(PaneLineOf(line, today));
                bFound = true;
            }
        }
        log.partial.erase(0, start);
    }
    return bFound;
}

// Writes the files followed since the last write to the record, all at once.
void RememberFollowed(TPaneState& s) {
    std::lock_guard<std::mutex> writing(s.record);
    std::vector<std::string> followed;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        followed.swap(s.toRemember);
    }
    Remember(followed);
}

[[maybe_unused]] void FollowerLoop() {
    TPaneState& s = Pane();
    std::unique_lock<std::mutex> guard(s.lock);
    while (!s.bStop) {
        s.wake.wait_for(guard, kFollowEvery, [&s] { return s.bStop; });
        if (s.bStop)
            break;
        if (!s.toRemember.empty()) {
            guard.unlock();
            RememberFollowed(s);
            guard.lock();
        }
        if (PollLocked(s)) {
            guard.unlock();
            if (HWND notifier = s.hNotifier.load())
                PostMessageA(notifier, kPaneWake, 0, 0);
            guard.lock();
        }
    }
}

#if defined(_WIN32)
// On Windows the interface thread follows the logs, at the notifier's timer: a thread of the
// library could not be waited for when the library is freed, under the loader's lock.
void StartFollower(TPaneState& s) {
    if (HWND notifier = s.hNotifier.load())
        SetTimer(notifier, kPaneTimer, static_cast<UINT>(kFollowEvery.count()), nullptr);
}
#else
void StartFollower(TPaneState& s) {
    if (!s.follower.joinable())
        s.follower = std::thread(FollowerLoop);
}
#endif

} // namespace

void PaneUseNotifier(HWND hNotifier) {
    Pane().hNotifier = hNotifier;
}

void PaneFollow(HWND hWindow, const std::string& controlFile) {
    const std::string file = Absolute(controlFile);
    TPaneState& s = Pane();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (hWindow != nullptr)
            s.hWindow = hWindow;
        FollowLocked(s, file, controlFile);
        StartFollower(s);
        s.toRemember.push_back(file);
    }
#if defined(_WIN32)
    // No follower thread here: the record is written now.
    RememberFollowed(s);
#endif
}

void PaneRestore(HWND hWindow) {
    TPaneState& s = Pane();
    RememberFollowed(s);
    const std::vector<std::string> files = RememberedFiles();
    std::vector<std::string> lines;
    std::map<std::string, std::vector<std::string>> names; // by log
    for (const std::string& file : files)
        for (const std::string& name :
             {file, ResultsPath(file), BaseOf(file), BaseOf(ResultsPath(file))})
            names[LogPathOf(file)].push_back(name);
    for (const auto& [path, logNames] : names) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in)
            continue;
        const std::streamoff size = in.tellg();
        const std::streamoff from = std::max<std::streamoff>(0, size - kRestoreBytes);
        in.seekg(from);
        std::string line;
        if (from > 0)
            std::getline(in, line); // a part of a line
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (LogLineNames(line, logNames))
                lines.push_back(line);
        }
    }
    // The logs' lines in the order of their times, the last of them.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return a.compare(0, 19, b, 0, 19) < 0;
    });
    if (lines.size() > kRestoredLines)
        lines.erase(lines.begin(), lines.end() - kRestoredLines);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.hWindow = hWindow;
        const std::string today = Today();
        for (const std::string& line : lines)
            s.pending.push_back(PaneLineOf(line, today));
        for (const std::string& file : files)
            FollowLocked(s, file, file);
        if (!files.empty())
            StartFollower(s);
    }
    PaneShowPending();
}

void PaneShowPending() {
    TPaneState& s = Pane();
    std::deque<TPaneLine> lines;
    HWND hWindow = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        lines.swap(s.pending);
        hWindow = s.hWindow;
    }
    if (hWindow == nullptr)
        return;
    for (const TPaneLine& line : lines)
        KvGetDisplay()->AppendMessageLine(hWindow, line.text, line.link);
}

void PaneCatchUp() {
    {
        std::lock_guard<std::mutex> guard(Pane().lock);
        PollLocked(Pane());
    }
    PaneShowPending();
}

void PaneNote(HWND hWindow, const std::string& text) {
    PaneCatchUp();
    if (hWindow == nullptr) {
        std::lock_guard<std::mutex> guard(Pane().lock);
        hWindow = Pane().hWindow;
    }
    if (hWindow != nullptr)
        KvGetDisplay()->AppendMessageLine(hWindow, LocalTimeText(std::time(nullptr), "%H:%M:%S") +
                                                       " " + text);
}

void ShutDownPane() {
    // A pane never used has nothing to end: none is made for it.
    if (s_pPane == nullptr)
        return;
    TPaneState& s = *s_pPane;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.bStop = true;
    }
    s.wake.notify_all();
    if (s.follower.joinable())
        s.follower.join();
    // What the follower had not written yet.
    RememberFollowed(s);
    delete s_pPane;
    s_pPane = nullptr;
}
