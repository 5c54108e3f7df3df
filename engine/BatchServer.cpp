#include "engine/BatchServer.h"

#include "engine/BatchChannel.h"
#include "engine/BatchHost.h"
#include "engine/EngineLog.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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

bool TBatchServer::Log(const std::string& file, const std::string& line, std::string* pWhy) {
    if (!file.empty())
        m_lastFolder = FolderOf(file);
    return !m_lastFolder.empty() && AppendLogTo(m_lastFolder, line, pWhy);
}

void TBatchServer::TakeUp() {
    for (const TBatchJob& job : m_pQueue->TakeUp()) {
        ++m_nTakenUp;
        m_waiting.push_back(job);
        Log(job.file, "Batch analysis of " + job.file + " taken up again by a new processor.");
    }
}

namespace {

// The most analyses that left the queue LIST tells of; the counts go on beyond.
constexpr size_t kEndedKept = 100000;

// A text as one field of a reply line: no tab or line end in it.
std::string OneField(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

// What an outcome says of a log line that could not be written.
std::string LogLineNote(const std::string& why) {
    return "its log line could not be written (" + why + ")";
}

// The log line of an analysis whose outcome could not be kept.
std::string NotKeptLine(const std::string& file, const std::string& why) {
    return "Batch analysis of " + file + ": its outcome could not be kept (" + why +
           "); it stays in the queue.";
}

} // namespace

bool TBatchServer::Enqueue(const std::string& file, TBatchJob& job, bool& bBehindSame,
                           std::string& reply) {
    if (m_bStopping) {
        reply = "STOPPING";
        return false;
    }
    // A submission to an empty queue begins a new batch: what Status counts and LIST tells.
    if (m_running.empty() && m_waiting.empty()) {
        m_ended.clear();
        m_nDone = m_nFailed = m_nDropped = 0;
    }
    job = m_pQueue->NewJob(file);
    // On disk before it is answered: a processor killed now still has it at its next start.
    // Through the intake, which takes one flush of its data.
    if (std::string why; !m_pQueue->Put(job, why, true)) {
        reply = "FAILED\tthe queue could not be written (" + OneField(why) + ")";
        return false;
    }
    // One control file runs at most once at a time: a second analysis of it waits behind the
    // first, since both would write the same results.
    bBehindSame = SameFileRuns(job);
    for (const TBatchJob& waiting : m_waiting)
        bBehindSame = bBehindSame || waiting.same == job.same;
    m_waiting.push_back(job);
    Log(file, "Batch analysis of " + file + " submitted" +
                  (bBehindSame ? ", behind another analysis of the same file." : "."));
    return true;
}

std::string TBatchServer::QueuedReply(const TBatchJob& job, bool bBehindSame) const {
    const bool bHandedOver = std::none_of(m_waiting.begin(), m_waiting.end(),
                                          [&](const TBatchJob& w) { return w.nSeq == job.nSeq; });
    if (bHandedOver && std::none_of(m_running.begin(), m_running.end(),
                                    [&](const TBatchJob& r) { return r.nSeq == job.nSeq; })) {
        // It ended as it was handed over: the back end could not take it.
        for (auto it = m_ended.rbegin(); it != m_ended.rend(); ++it)
            if (it->nSeq == job.nSeq && it->kind != TBatchEnded::Finished)
                return "FAILED\t" + OneField(it->text);
    }
    return "QUEUED\t" + std::to_string(EndsBefore(job)) + (bBehindSame ? "\tSAME" : "");
}

void TBatchServer::Submit(const std::string& file, std::string& reply) {
    TBatchJob job;
    bool bBehindSame = false;
    if (!Enqueue(file, job, bBehindSame, reply))
        return;
    // Handed over now if it can be, so that the answer says what became of it.
    StartRuns();
    reply = QueuedReply(job, bBehindSame);
}

std::string TBatchServer::SubmitMany(const std::vector<std::string>& files) {
    struct TTaken {
        bool bQueued;
        TBatchJob job;
        bool bBehindSame;
        std::string reply;
    };
    std::vector<TTaken> taken(files.size());
    // One group commit for all of them: each is on the disk before any is answered. Within a
    // round, the round's group goes with it, and a new one is opened for the rest of the round.
    const bool bInRound = m_pQueue->InGroup();
    m_pQueue->BeginGroup();
    for (size_t i = 0; i < files.size(); ++i) {
        TTaken& t = taken[i];
        t.bQueued = !files[i].empty() && Enqueue(files[i], t.job, t.bBehindSame, t.reply);
        if (files[i].empty())
            t.reply = "FAILED\tno control file named";
    }
    if (std::string why; !CommitGroup(why)) {
        for (TTaken& t : taken) {
            if (!t.bQueued)
                continue;
            t.bQueued = false;
            t.reply = "FAILED\tthe queue could not be written (" + OneField(why) + ")";
            std::erase_if(m_waiting, [&](const TBatchJob& w) { return w.nSeq == t.job.nSeq; });
            Unqueue(t.job);
            Log(t.job.file, "Batch analysis of " + t.job.file + " not queued: " + why + ".");
        }
    }
    // All of them queued before any is handed over, so that the back end sees them together;
    // what the back end writes of them (their handles) is made durable together too.
    m_pQueue->BeginGroup();
    StartRuns();
    if (std::string why; !CommitGroup(why))
        Log(std::string(), "The batch queue could not keep the handles of the analyses just "
                           "handed over (" +
                               why + "); a restart may hand them over again.");
    if (bInRound)
        m_pQueue->BeginGroup();
    std::string reply;
    for (const TTaken& t : taken)
        reply += (t.bQueued ? QueuedReply(t.job, t.bBehindSame) : t.reply) + "\n";
    return reply + "END";
}

std::string TBatchServer::StatusReply() const {
    // What the back end holds but has not started (pending in Slurm) waits too.
    std::string running;
    size_t nWaiting = m_waiting.size();
    for (const TBatchJob& job : m_running) {
        if (m_pBackend->HasStarted(job))
            running += "\t" + job.file;
        else
            ++nWaiting;
    }
    return "STATUS\t" + std::to_string(nWaiting) + "\t" + std::to_string(m_nDone) + "\t" +
           std::to_string(m_nFailed) + "\t" + (m_bStopping ? "1" : "0") + "\t" +
           std::to_string(m_nTakenUp) + running;
}

std::string TBatchServer::ListReply() const {
    // COUNTS <running> <waiting> <finished> <failed> <dropped> <stopping>; what the back end
    // holds but has not started (pending in Slurm) waits.
    std::string running;
    std::string pending;
    size_t nRunning = 0;
    for (const TBatchJob& job : m_running) {
        if (m_pBackend->HasStarted(job)) {
            running += "RUNNING\t" + std::to_string(job.nSeq) + "\t" + job.file + "\n";
            ++nRunning;
        } else {
            pending += "WAITING\t" + std::to_string(job.nSeq) + "\t" + job.file + "\n";
        }
    }
    std::string reply = "COUNTS\t" + std::to_string(nRunning) + "\t" +
                        std::to_string(m_waiting.size() + (m_running.size() - nRunning)) + "\t" +
                        std::to_string(m_nDone) + "\t" + std::to_string(m_nFailed) + "\t" +
                        std::to_string(m_nDropped) + "\t" + (m_bStopping ? "1" : "0") + "\n" +
                        running + pending;
    for (const TBatchJob& job : m_waiting)
        reply += "WAITING\t" + std::to_string(job.nSeq) + "\t" + job.file + "\n";
    static const char* const kKinds[] = {"FINISHED", "FAILED", "DROPPED"};
    for (const TBatchEnded& ended : m_ended)
        reply += std::string(kKinds[ended.kind]) + "\t" + std::to_string(ended.nSeq) + "\t" +
                 ended.file + "\t" + OneField(ended.text) + "\n";
    return reply + "END";
}

void TBatchServer::Record(const TBatchJob& job, TBatchEnded::TKind kind, const std::string& text) {
    (kind == TBatchEnded::Finished ? m_nDone
     : kind == TBatchEnded::Failed ? m_nFailed
                                   : m_nDropped) += 1;
    m_ended.push_back(TBatchEnded{job.nSeq, job.file, kind, text});
    if (m_ended.size() > kEndedKept)
        m_ended.pop_front();
}

size_t TBatchServer::EndsBefore(const TBatchJob& job) const {
    const auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const TBatchJob& waiting) {
        return waiting.nSeq == job.nSeq;
    });
    if (it == m_waiting.end())
        return 0;
    // Every analysis of its control file before it must end first; with no room, so must one
    // for each analysis waiting before it, and one more for its own place.
    size_t nSame = 0;
    for (const TBatchJob& running : m_running)
        nSame += running.same == job.same ? 1 : 0;
    for (auto before = m_waiting.begin(); before != it; ++before)
        nSame += before->same == job.same ? 1 : 0;
    const size_t nForRoom =
        m_pBackend->HasRoom() ? 0 : static_cast<size_t>(it - m_waiting.begin()) + 1;
    return std::max(nSame, nForRoom);
}

size_t TBatchServer::DropWaiting(const char* pszWhy) {
    for (const TBatchJob& job : m_waiting) {
        Log(job.file, "Batch analysis of " + job.file + " " + pszWhy + ".");
        Record(job, TBatchEnded::Dropped, pszWhy);
        Unqueue(job);
    }
    const size_t nDropped = m_waiting.size();
    m_waiting.clear();
    return nDropped;
}

size_t TBatchServer::DropNotStarted() {
    std::vector<TBatchJob> waiting;
    for (const TBatchJob& job : m_running)
        if (!m_pBackend->HasStarted(job))
            waiting.push_back(job);
    if (waiting.empty())
        return 0;
    const std::vector<long long> dropped = m_pBackend->CancelNotStarted(waiting);
    std::vector<TBatchJob> kept;
    for (const TBatchJob& job : m_running) {
        if (std::find(dropped.begin(), dropped.end(), job.nSeq) == dropped.end()) {
            kept.push_back(job);
            continue;
        }
        Log(job.file, "Batch analysis of " + job.file +
                          " dropped by a stop before it started (cancelled in the back end).");
        Record(job, TBatchEnded::Dropped, "dropped by a stop");
        Unqueue(job);
    }
    m_running = kept;
    return dropped.size();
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
        Record(job, TBatchEnded::Dropped, "aborted");
        Unqueue(job);
    }
    m_running.clear();
    DropWaiting("aborted before it began");
}

namespace {

using TClock = std::chrono::steady_clock;

// The time a connection has to send its request line, and then to take its reply.
constexpr auto kRequestTime = std::chrono::seconds(2);
// The connections served at once; more wait in the listening socket's backlog.
constexpr size_t kMaxClients = 256;
// The longest wait of the loop: a back end follows its analyses at least this often.
constexpr int kRoundMilliseconds = 200;

// The longest the outcomes of analyses that ended are held before a commit takes them. No one
// waits for them, and a submission answered meanwhile need not wait for their sync: those of
// many analyses go to the disk together. A processor killed meanwhile loses nothing, since the
// analyses stay in the queue until their outcomes are durable, and the next one runs them again.
constexpr auto kHoldTime = std::chrono::milliseconds(20);

} // namespace

void TBatchServer::Accept() {
    while (m_clients.size() < kMaxClients) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Only this user's processes give orders, whatever the folder's permissions say.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            close(fd);
            continue;
        }
        TClient client;
        client.fd = fd;
        client.deadline = TClock::now() + kRequestTime;
        m_clients.push_back(std::move(client));
    }
}

bool TBatchServer::ServeClient(TClient& client) {
    if (client.bAwaitsCommit)
        return true; // answered at the end of the round
    if (client.reply.empty()) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true; // the rest of its request is still to come
            if (n < 0)
                return false;
            if (n == 0)
                break; // it sent all it will: that is its request
            client.received.append(chunk, static_cast<size_t>(n));
            if (client.received.find('\n') != std::string::npos ||
                client.received.size() >= kBatchRequestMax)
                break;
        }
        const bool bTooLong = client.received.find('\n') == std::string::npos &&
                              client.received.size() >= kBatchRequestMax;
        // Answered once what the round wrote is durable: a submission, and whatever a request
        // changed (a cancelled analysis's outcome, say), is on the disk before it is told.
        client.bAwaitsCommit = true;
        const TBatchRequest request =
            bTooLong ? TBatchRequest{} : ParseBatchRequest(client.received);
        std::string reply;
        if (bTooLong)
            client.held = "UNKNOWN";
        else if (request.verb != TBatchVerb::Submit) {
            // An answer may tell of the outcomes held: they go to the disk, and are told, first.
            if (!m_heldEnds.empty()) {
                CommitHeld();
                m_pQueue->BeginGroup();
            }
            client.held = Handle(request);
        } else if (Enqueue(request.file, client.job, client.bBehindSame, reply))
            client.bSubmitted = true;
        else
            client.held = reply;
        return true;
    }
    return SendReply(client);
}

bool TBatchServer::SendReply(TClient& client) {
    const ssize_t n =
        send(client.fd, client.reply.data(), client.reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.reply.erase(0, static_cast<size_t>(n));
    return !client.reply.empty();
}

int TBatchServer::WaitMilliseconds() const {
    auto wait = std::chrono::milliseconds(kRoundMilliseconds);
    const TClock::time_point now = TClock::now();
    for (const TClient& client : m_clients) {
        // Rounded up: a wait that ends just before the deadline would only wait again.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(client.deadline - now, {}));
        wait = std::min(wait, left);
    }
    if (!m_heldEnds.empty())
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(m_heldSince + kHoldTime - now, {})));
    return static_cast<int>(wait.count());
}

void TBatchServer::CloseClients() {
    for (const TClient& client : m_clients)
        close(client.fd);
    m_clients.clear();
}

size_t TBatchServer::Cancel(const std::string& file) {
    const std::string same = CanonicalOf(file);
    const auto named = [&](const TBatchJob& job) { return job.same == same || job.file == file; };
    size_t nCancelled = 0;
    // What runs is ended, then forgotten by the back end: it tells no outcome of its own.
    std::vector<TBatchJob> running;
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (!named(*it)) {
            ++it;
            continue;
        }
        m_pBackend->Cancel(*it);
        m_pBackend->Forget(*it);
        running.push_back(*it);
        it = m_running.erase(it);
    }
    for (const TBatchJob& job : running) {
        Finished(TBatchEnd{job.nSeq, false, "cancelled"}, job);
        ++nCancelled;
    }
    // What waits is dropped, in its order.
    std::vector<TBatchJob> waiting;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (named(*it)) {
            waiting.push_back(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const TBatchJob& job : waiting) {
        Finished(TBatchEnd{job.nSeq, false, "cancelled"}, job);
        ++nCancelled;
    }
    return nCancelled;
}

namespace {

// A text as one field of a reply line: no tab or line end in it.
std::string AsField(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

std::string TBatchServer::OutcomesReply() const {
    // OUTCOMES <n>, then for each: <seq> DONE|FAILED <time> <file> <text> <log note>. Appended
    // field by field: GCC 12 warns falsely of an overlap for "\t" + std::to_string(n).
    std::string reply = "OUTCOMES\t";
    reply += std::to_string(m_outcomes.size());
    for (const TBatchOutcome& outcome : m_outcomes) {
        for (const std::string& field :
             {std::to_string(outcome.nSeq), std::string(outcome.bDone ? "DONE" : "FAILED"),
              std::to_string(outcome.nTime), AsField(outcome.file), AsField(outcome.text),
              AsField(outcome.logNote)}) {
            reply += '\t';
            reply += field;
        }
    }
    return reply;
}

size_t TBatchServer::Clear(const std::vector<long long>& seqs) {
    // Those kept, once each (the outcomes are in the order of their numbers).
    const auto before = [](const TBatchOutcome& outcome, long long nSeq) {
        return outcome.nSeq < nSeq;
    };
    std::vector<long long> kept;
    for (const long long nSeq : seqs) {
        const auto it = std::lower_bound(m_outcomes.begin(), m_outcomes.end(), nSeq, before);
        if (it != m_outcomes.end() && it->nSeq == nSeq &&
            std::find(kept.begin(), kept.end(), nSeq) == kept.end())
            kept.push_back(nSeq);
    }
    if (kept.empty())
        return 0;
    if (std::string why; !m_pQueue->Forget(kept, why)) {
        Log(std::string(),
            "The batch processor could not forget outcomes it has told: " + why + ".");
        return 0;
    }
    for (const long long nSeq : kept)
        m_outcomes.erase(std::lower_bound(m_outcomes.begin(), m_outcomes.end(), nSeq, before));
    return kept.size();
}

std::string TBatchServer::Handle(const TBatchRequest& request) {
    std::string reply = "UNKNOWN";
    if (request.verb == TBatchVerb::Ping) {
        reply = "OK";
    } else if (request.verb == TBatchVerb::Submit) {
        Submit(request.file, reply);
    } else if (request.verb == TBatchVerb::SubmitMany) {
        reply = SubmitMany(request.files);
    } else if (request.verb == TBatchVerb::Status) {
        reply = StatusReply();
    } else if (request.verb == TBatchVerb::List) {
        reply = ListReply();
    } else if (request.verb == TBatchVerb::Stop) {
        // What runs is finished; what waits is dropped, in the back end too.
        m_bStopping = true;
        const size_t nNotStarted = DropNotStarted();
        reply = "OK\t" + std::to_string(nNotStarted + DropWaiting("dropped by a stop"));
    } else if (request.verb == TBatchVerb::Abort) {
        // Every analysis under way ends at once and the queue is dropped; the processor stays
        // for more.
        AbortAll();
        reply = "OK";
    } else if (request.verb == TBatchVerb::Cancel) {
        const size_t nCancelled = Cancel(request.file);
        reply = nCancelled == 0 ? std::string("NONE") : "OK\t" + std::to_string(nCancelled);
    } else if (request.verb == TBatchVerb::Outcomes) {
        reply = OutcomesReply();
    } else if (request.verb == TBatchVerb::Clear) {
        reply = "OK\t" + std::to_string(Clear(request.seqs));
    }
    return reply;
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
    TBatchOutcome outcome;
    outcome.nSeq = job.nSeq;
    outcome.file = file;
    outcome.bDone = end.bDone;
    outcome.text = end.text;
    outcome.nTime = static_cast<long long>(std::time(nullptr));
    const std::string line =
        "Batch analysis of " + file +
        (end.bDone ? " done: results in " + end.text + "." : " failed: " + end.text);
    // A held outcome is told (its log line) once it is durable: a processor killed before that
    // runs the analysis again, and no line has said otherwise.
    const bool bHeld = m_pQueue->InGroup() && m_pQueue->HoldingWrites();
    std::string why;
    if (!bHeld && !Log(file, line, &why))
        outcome.logNote = LogLineNote(why);
    Record(job, end.bDone ? TBatchEnded::Finished : TBatchEnded::Failed, end.text);
    // In the order of the analyses, as the next processor reads them.
    m_outcomes.insert(std::upper_bound(m_outcomes.begin(), m_outcomes.end(), outcome,
                                       [](const TBatchOutcome& a, const TBatchOutcome& b) {
                                           return a.nSeq < b.nSeq;
                                       }),
                      outcome);
    // The outcome is kept before the analysis leaves the queue: where it cannot be kept, the
    // analysis stays, and the next processor runs it again rather than lose it.
    if (!m_pQueue->Keep(outcome, why)) {
        if (bHeld)
            Log(file, line);
        Log(file, NotKeptLine(file, why));
        return;
    }
    // In a group, the outcome is durable once the group commits, and only then does the
    // analysis leave the queue.
    if (bHeld) {
        if (m_heldEnds.empty())
            m_heldSince = TClock::now();
        m_heldEnds.push_back(THeldEnd{job, outcome, line});
    } else if (m_pQueue->InGroup())
        m_unqueueAfterCommit.push_back(job);
    else
        Unqueue(job, false);
}

bool TBatchServer::CommitGroup(std::string& why, bool bHeld) {
    std::vector<TBatchJob> leaving;
    leaving.swap(m_unqueueAfterCommit);
    std::vector<THeldEnd> ends;
    if (bHeld)
        ends.swap(m_heldEnds);
    if (!m_pQueue->CommitGroup(why, bHeld)) {
        if (m_roundWhy.empty())
            m_roundWhy = why;
        for (const TBatchJob& job : leaving)
            Log(job.file, NotKeptLine(job.file, why));
        for (const THeldEnd& end : ends) {
            Log(end.job.file, end.line);
            Log(end.job.file, NotKeptLine(end.job.file, why));
        }
        return false;
    }
    for (const TBatchJob& job : leaving)
        Unqueue(job, false);
    for (THeldEnd& end : ends) {
        TellHeld(end);
        Unqueue(end.job, false);
    }
    return true;
}

void TBatchServer::TellHeld(THeldEnd& end) {
    std::string why;
    if (Log(end.job.file, end.line, &why))
        return;
    // The outcome says its line is missing, as one told at once would.
    end.outcome.logNote = LogLineNote(why);
    for (TBatchOutcome& outcome : m_outcomes)
        if (outcome.nSeq == end.outcome.nSeq)
            outcome.logNote = end.outcome.logNote;
    if (!m_pQueue->Keep(end.outcome, why))
        Log(end.job.file, "Batch analysis of " + end.job.file +
                              ": the note that its log line is missing could not be kept (" + why +
                              ").");
}

void TBatchServer::CommitRound() {
    // What is held (outcomes no one waits for) goes with this commit when its time is up; a
    // commit that answers submissions leaves it for later. (A request that may tell of it has
    // had it committed before its answer was composed.)
    const bool bAnswers = std::any_of(m_clients.begin(), m_clients.end(),
                                      [](const TClient& client) { return client.bAwaitsCommit; });
    const bool bHeldDue =
        m_heldEnds.empty() || TClock::now() - m_heldSince >= kHoldTime || !m_roundWhy.empty();
    if (!bAnswers && !bHeldDue) {
        m_pQueue->DeferGroup();
        return;
    }
    std::string why;
    bool bCommitted = CommitGroup(why, bHeldDue);
    if (!m_roundWhy.empty()) {
        bCommitted = false;
        why = m_roundWhy;
    }
    bool bQueued = false;
    for (TClient& client : m_clients) {
        if (!client.bAwaitsCommit || !client.bSubmitted)
            continue;
        if (bCommitted) {
            bQueued = true;
            continue;
        }
        const TBatchJob& job = client.job;
        client.bSubmitted = false;
        client.held = "FAILED\tthe queue could not be written (" + OneField(why) + ")";
        std::erase_if(m_waiting, [&](const TBatchJob& w) { return w.nSeq == job.nSeq; });
        Unqueue(job);
        Log(job.file, "Batch analysis of " + job.file + " not queued: " + why + ".");
    }
    // Handed over now if they can be, so that the answers say what became of them; what the
    // back end writes of them (their handles) is durable before they are answered too.
    if (bQueued) {
        m_pQueue->BeginGroup();
        StartRuns();
        if (!CommitGroup(why, false))
            Log(std::string(), "The batch queue could not keep the handles of the analyses just "
                               "handed over (" +
                                   why + "); a restart may hand them over again.");
    }
    m_roundWhy.clear();
    for (TClient& client : m_clients) {
        if (!client.bAwaitsCommit)
            continue;
        client.bAwaitsCommit = false;
        client.reply =
            (client.bSubmitted ? QueuedReply(client.job, client.bBehindSame) : client.held) + "\n";
        client.bSubmitted = false;
        client.held.clear();
        client.deadline = TClock::now() + kRequestTime;
        client.bDone = !SendReply(client);
    }
}

void TBatchServer::CommitHeld() {
    std::string why;
    CommitGroup(why, true);
}

void TBatchServer::CommitAtEnd() {
    CommitHeld();
    // The job files of the analyses still waiting, in place as the processor ends; where they
    // cannot be, the next processor files them from the intake.
    if (std::string why; !m_pQueue->FileIntake(why))
        Log(std::string(), "The batch queue could not file the analyses still waiting (" + why +
                               "); the next processor will.");
}

void TBatchServer::Unqueue(const TBatchJob& job, bool bSync) {
    if (std::string why; !m_pQueue->Remove(job, why, bSync))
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
    m_outcomes = m_pQueue->TakeUpOutcomes();
    TakeUp();
    for (;;) {
        StartRuns();
        m_pBackend->Launch();
        // The listening socket, every connection, and whatever the back end waits on.
        const short listenFor = m_clients.size() < kMaxClients ? POLLIN : 0;
        std::vector<pollfd> fds{{m_listen, listenFor, 0}};
        for (const TClient& client : m_clients)
            fds.push_back(
                {client.fd, static_cast<short>(client.reply.empty() ? POLLIN : POLLOUT), 0});
        m_pBackend->AddWaits(fds);
        poll(fds.data(), fds.size(), WaitMilliseconds());
        // One round, one group commit: what the requests of the ready connections write goes to
        // the disk together, before any of them is answered (what the analyses that ended
        // write is held for a later one).
        std::vector<TBatchEnd> ended;
        m_pBackend->Follow(ended);
        // The places the ended analyses left are taken at once by analyses queued in earlier
        // rounds, before what ended is told and kept, and before the requests and the round's
        // commit: the workers are what bounds a batch. Outside the round's group, as at the
        // start of a round, what that writes is durable at once. (An ended analysis still
        // counts as under way here, so one of the same control file waits for the next round.)
        StartRuns();
        m_pBackend->Launch();
        m_pQueue->BeginGroup();
        TakeNews();
        // The outcomes of the analyses that ended are held for a later commit: no one waits
        // for them, and a submission answered this round need not wait for their sync.
        m_pQueue->HoldWrites(true);
        for (const TBatchEnd& end : ended) {
            const auto it =
                std::find_if(m_running.begin(), m_running.end(),
                             [&](const TBatchJob& job) { return job.nSeq == end.nSeq; });
            if (it == m_running.end())
                continue;
            Finished(end, *it);
            m_running.erase(it);
        }
        m_pQueue->HoldWrites(false);
        for (size_t i = 0; i < m_clients.size(); ++i)
            if (fds[i + 1].revents != 0 && !ServeClient(m_clients[i]))
                m_clients[i].bDone = true;
        CommitRound();
        // A connection is dropped when it is done or its time is up.
        const TClock::time_point now = TClock::now();
        std::erase_if(m_clients, [now](const TClient& client) {
            if (!client.bDone && now < client.deadline)
                return false;
            close(client.fd);
            return true;
        });
        if (fds[0].revents & POLLIN)
            Accept();
        RefreshHostRecord();
        if (m_bStopping && m_running.empty())
            break;
        // A runtime folder that is gone (the session ended) ends the processor; what waits is
        // still on disk for the next one.
        if (!SocketStillOurs()) {
            CommitAtEnd();
            CloseClients();
            return 0;
        }
    }
    CommitAtEnd();
    CloseClients();
    Log(std::string(), "Batch processor stopped.");
    if (!m_hostRecord.empty())
        unlink(m_hostRecord.c_str());
    Unlisten();
    return 0;
}
