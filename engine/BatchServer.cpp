#include "engine/BatchServer.h"

#include "engine/BatchChannel.h"
#include "engine/BatchHost.h"
#include "engine/EngineLog.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool TBatchServer::Listen(std::string& why) {
    why.clear();
    const auto failed = [&why](const std::string& path) {
        why = path + ": " + std::strerror(errno);
        return false;
    };
    const std::string runtime = BatchRuntimeFolder(&why);
    if (runtime.empty()) {
        why = "no private runtime folder for its socket (" + why + ")";
        return false;
    }
    // One processor per user: the lock is the kernel's, dropped when its holder ends.
    const std::string lockPath = runtime + "/kvbatch.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return failed(lockPath);
    if (flock(lock, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? false : failed(lockPath);
    // The lock file names the processor, for whoever must end it by hand.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock, 0) != 0 || write(lock, pid.data(), pid.size()) < 0)
        return failed(lockPath);
    m_socket = runtime + "/kvbatch.socket";
    sockaddr_un address{};
    if (m_socket.size() >= sizeof address.sun_path) {
        why = m_socket + ": too long a path for a socket";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_socket.c_str(), m_socket.size() + 1);
    if (unlink(m_socket.c_str()) != 0 && errno != ENOENT)
        return failed(m_socket);
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        return failed(m_socket);
    const mode_t mask = umask(0077); // only the user may connect
    const bool bBound = bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    if (!bBound || listen(m_listen, 16) != 0 || lstat(m_socket.c_str(), &m_socketStat) != 0)
        return failed(m_socket);
    return true;
}

void TBatchServer::Unlisten() {
    unlink(m_socket.c_str());
}

bool TBatchServer::SocketStillOurs() const {
    struct stat st;
    return lstat(m_socket.c_str(), &st) == 0 && st.st_ino == m_socketStat.st_ino &&
           st.st_dev == m_socketStat.st_dev;
}

void TBatchServer::Log(const std::string& file, const std::string& line) {
    if (!file.empty())
        m_lastFolder = FolderOf(file);
    if (!m_lastFolder.empty())
        AppendLogTo(m_lastFolder, line);
}

void TBatchServer::TakeUp() {
    for (const TBatchJob& job : m_pQueue->TakeUp()) {
        m_waiting.push_back(job);
        Log(job.file, "Batch analysis of " + job.file + " taken up again by a new processor.");
    }
}

void TBatchServer::Submit(const std::string& file, std::string& reply) {
    if (m_bStopping) {
        reply = "STOPPING";
        return;
    }
    const TBatchJob job = m_pQueue->NewJob(file);
    // On disk before it is answered: a processor killed now still has it at its next start.
    if (std::string why; !m_pQueue->Put(job, why)) {
        reply = "FAILED\tthe queue could not be written (" + why + ")";
        return;
    }
    const size_t ahead = m_running.size() + m_waiting.size();
    // One control file runs at most once at a time: a second analysis of it waits behind the
    // first, since both would write the same results.
    bool bBehindSame = SameFileRuns(job);
    for (const TBatchJob& waiting : m_waiting)
        bBehindSame = bBehindSame || waiting.same == job.same;
    m_waiting.push_back(job);
    Log(file, "Batch analysis of " + file + " submitted" +
                  (bBehindSame ? ", behind another analysis of the same file." : "."));
    reply = "QUEUED\t" + std::to_string(ahead) + (bBehindSame ? "\tSAME" : "");
}

void TBatchServer::DropWaiting(const char* pszWhy) {
    for (const TBatchJob& job : m_waiting) {
        Log(job.file, "Batch analysis of " + job.file + " " + pszWhy + ".");
        Unqueue(job);
    }
    m_waiting.clear();
}

void TBatchServer::DropNotStarted() {
    std::vector<TBatchJob> kept;
    for (const TBatchJob& job : m_running) {
        if (m_pBackend->HasStarted(job)) {
            kept.push_back(job);
            continue;
        }
        m_pBackend->Cancel(job);
        m_pBackend->Forget(job);
        Log(job.file, "Batch analysis of " + job.file +
                          " dropped by a stop before it started (cancelled in the back end).");
        Unqueue(job);
    }
    m_running = kept;
}

void TBatchServer::TakeNews() {
    std::vector<TBatchNews> news;
    m_pBackend->TakeNews(news);
    for (const TBatchNews& item : news) {
        const auto it = std::find_if(m_running.begin(), m_running.end(),
                                     [&](const TBatchJob& job) { return job.nSeq == item.nSeq; });
        if (it == m_running.end())
            continue;
        if (std::string why; !item.handle.empty() && item.handle != it->handle) {
            it->handle = item.handle;
            if (!m_pQueue->Put(*it, why))
                Log(it->file, "Batch analysis of " + it->file +
                                  " could not be kept in the queue: " + why + ".");
        }
        if (!item.note.empty())
            Log(it->file, "Batch analysis of " + it->file + " " + item.note + ".");
    }
}

void TBatchServer::AbortAll() {
    for (const TBatchJob& job : m_running)
        m_pBackend->Cancel(job);
    for (const TBatchJob& job : m_running) {
        m_pBackend->Forget(job);
        Log(job.file, "Batch analysis of " + job.file + " aborted.");
        Unqueue(job);
    }
    m_running.clear();
    DropWaiting("aborted before it began");
}

void TBatchServer::Handle(int client) {
    // Only this user's processes give orders, whatever the folder's permissions say.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
        return;
    std::string request;
    char chunk[4096];
    pollfd p{client, POLLIN, 0};
    while (request.find('\n') == std::string::npos && request.size() < 65536 &&
           poll(&p, 1, 2000) == 1) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, static_cast<size_t>(n));
    }
    request = request.substr(0, request.find('\n'));
    const std::vector<std::string> fields = SplitFields(request);
    std::string reply = "UNKNOWN";
    if (fields[0] == "PING") {
        reply = "OK";
    } else if (fields[0] == "SUBMIT" && fields.size() == 2 && !fields[1].empty()) {
        Submit(fields[1], reply);
    } else if (fields[0] == "STATUS") {
        // What the back end holds but has not started (pending in Slurm) waits too.
        std::string running;
        size_t nWaiting = m_waiting.size();
        for (const TBatchJob& job : m_running) {
            if (m_pBackend->HasStarted(job))
                running += "\t" + job.file;
            else
                ++nWaiting;
        }
        reply = "STATUS\t" + std::to_string(nWaiting) + "\t" + std::to_string(m_nDone) + "\t" +
                std::to_string(m_nFailed) + "\t" + (m_bStopping ? "1" : "0") + running;
    } else if (fields[0] == "STOP") {
        // What runs is finished; what waits is dropped, in the back end too.
        m_bStopping = true;
        DropNotStarted();
        DropWaiting("dropped by a stop");
        reply = "OK";
    } else if (fields[0] == "ABORT") {
        // Every analysis under way ends at once and the queue is dropped; the processor stays
        // for more.
        AbortAll();
        reply = "OK";
    }
    reply += "\n";
    (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

bool TBatchServer::SameFileRuns(const TBatchJob& job) const {
    for (const TBatchJob& running : m_running)
        if (running.same == job.same)
            return true;
    return false;
}

void TBatchServer::StartRuns() {
    while (!m_bStopping && m_pBackend->HasRoom()) {
        // The first waiting analysis whose control file is not under way already, on every back
        // end: two analyses of one file would write the same results.
        auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [this](const TBatchJob& job) { return !SameFileRuns(job); });
        if (next == m_waiting.end())
            return;
        TBatchJob job = *next;
        m_waiting.erase(next);
        const std::string handle = job.handle;
        std::string note;
        switch (m_pBackend->Submit(job, note)) {
        case TSubmitted::Later:
            m_waiting.push_front(job);
            return;
        case TSubmitted::Failed:
            Finished(TBatchEnd{job.nSeq, false, note}, job);
            continue;
        case TSubmitted::Started:
            break;
        }
        // A new handle is kept, so that a later processor follows the job instead of handing
        // it over again.
        if (std::string why; job.handle != handle && !m_pQueue->Put(job, why))
            Log(job.file,
                "Batch analysis of " + job.file + " could not be kept in the queue: " + why + ".");
        if (!note.empty())
            Log(job.file, "Batch analysis of " + job.file + " " + note + ".");
        m_running.push_back(job);
    }
}

void TBatchServer::Finished(const TBatchEnd& end, const TBatchJob& job) {
    const std::string& file = job.file;
    if (end.bDone) {
        ++m_nDone;
        Log(file, "Batch analysis of " + file + " done: results in " + end.text + ".");
    } else {
        ++m_nFailed;
        Log(file, "Batch analysis of " + file + " failed: " + end.text);
    }
    Unqueue(job);
}

void TBatchServer::Unqueue(const TBatchJob& job) {
    if (std::string why; !m_pQueue->Remove(job, why))
        Log(job.file,
            "Batch analysis of " + job.file + " could not be taken out of the queue: " + why + ".");
}

void TBatchServer::RefreshHostRecord() {
    const auto now = std::chrono::steady_clock::now();
    if (m_hostRecord.empty() || now - m_lastRefresh < std::chrono::seconds(kProcessorHostRefresh))
        return;
    m_lastRefresh = now;
    RefreshProcessorHost(m_hostRecord);
}

int TBatchServer::Serve(TBatchQueue& queue, TBatchBackend& backend) {
    m_pQueue = &queue;
    m_pBackend = &backend;
    TakeUp();
    for (;;) {
        StartRuns();
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        m_pBackend->AddWaits(fds);
        poll(fds.data(), fds.size(), 200);
        if (fds[0].revents & POLLIN) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Handle(client);
                close(client);
            }
        }
        std::vector<TBatchEnd> ended;
        m_pBackend->Follow(ended);
        TakeNews();
        for (const TBatchEnd& end : ended) {
            const auto it =
                std::find_if(m_running.begin(), m_running.end(),
                             [&](const TBatchJob& job) { return job.nSeq == end.nSeq; });
            if (it == m_running.end())
                continue;
            Finished(end, *it);
            m_running.erase(it);
        }
        RefreshHostRecord();
        if (m_bStopping && m_running.empty())
            break;
        // A runtime folder that is gone (the session ended) ends the processor; what waits is
        // still on disk for the next one.
        if (!SocketStillOurs())
            return 0;
    }
    Log(std::string(), "Batch processor stopped.");
    if (!m_hostRecord.empty())
        unlink(m_hostRecord.c_str());
    Unlisten();
    return 0;
}
