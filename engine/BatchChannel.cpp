#include "engine/BatchChannel.h"

#include "platform/files/PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Waits until the descriptor is ready for the events, at most the milliseconds.
bool Ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & events) != 0;
}

} // namespace

std::string BatchRuntimeFolder(std::string* pWhy) {
    return PrivateSessionFolder("kvsolv", pWhy);
}

std::string BatchStateFolder(std::string* pWhy) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        base = state;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            if (pWhy != nullptr)
                *pWhy = "no home folder";
            return std::string();
        }
        base = home + "/.local/state";
        for (const std::string& folder : {home + "/.local", base}) {
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                if (pWhy != nullptr)
                    *pWhy = folder + ": " + std::strerror(errno);
                return std::string();
            }
        }
    }
    const std::string folder = base + "/kvsolv";
    return MakePrivateFolder(folder, pWhy) ? folder : std::string();
}

std::string BatchSocketPath() {
    const std::string folder = BatchRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/kvbatch.socket";
}

namespace {

// Sends the request line and reads the reply until bComplete says it is all there, each wait
// for more at most the milliseconds; false when no processor answers so.
template <typename TComplete>
bool Exchange(const std::string& request, std::string& reply, int ms, TComplete bComplete) {
    reply.clear();
    const std::string path = BatchSocketPath();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bAnswered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = request + "\n";
        size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        char chunk[65536];
        while (sent == line.size() && Ready(fd, POLLIN, ms)) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            reply.append(chunk, static_cast<size_t>(n));
            if (bComplete(reply)) {
                bAnswered = true;
                break;
            }
        }
    }
    close(fd);
    return bAnswered;
}

} // namespace

bool BatchRequest(const std::string& request, std::string& reply) {
    const bool bAnswered = Exchange(request, reply, 5000, [](const std::string& text) {
        return text.find('\n') != std::string::npos;
    });
    if (bAnswered)
        reply.resize(reply.find('\n'));
    return bAnswered;
}

bool BatchRequestLines(const std::string& request, std::vector<std::string>& lines, int nSeconds) {
    lines.clear();
    std::string reply;
    // Looked for from where the last read began, so that a long reply is not searched again.
    size_t searched = 0;
    const bool bAnswered =
        Exchange(request, reply, nSeconds * 1000, [&searched](const std::string& text) {
            const size_t from = searched > 4 ? searched - 4 : 0;
            searched = text.size();
            return text.rfind("END\n", 0) == 0 || text.find("\nEND\n", from) != std::string::npos;
        });
    if (!bAnswered)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = reply.find('\n', start);
        std::string line = reply.substr(start, end - start);
        if (line == "END")
            return true;
        lines.push_back(std::move(line));
        start = end + 1;
    }
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool QueryBatchStatus(TBatchStatus& status) {
    std::string reply;
    if (!BatchRequest("STATUS", reply))
        return false;
    // STATUS <waiting> <done> <failed> <stopping> <taken up> <running file>...
    const std::vector<std::string> fields = SplitFields(reply);
    if (fields.size() < 6 || fields[0] != "STATUS")
        return false;
    status = TBatchStatus{};
    status.nWaiting = std::atoi(fields[1].c_str());
    status.nDone = std::atoi(fields[2].c_str());
    status.nFailed = std::atoi(fields[3].c_str());
    status.bStopping = fields[4] == "1";
    status.nTakenUp = std::atoi(fields[5].c_str());
    status.running.assign(fields.begin() + 6, fields.end());
    return true;
}

bool QueryBatchListing(TBatchListing& listing) {
    std::vector<std::string> lines;
    if (!BatchRequestLines("LIST", lines) || lines.empty())
        return false;
    // COUNTS <running> <waiting> <finished> <failed> <dropped> <stopping>, then
    // <state> <seq> <file> [<text>] for each analysis.
    const std::vector<std::string> counts = SplitFields(lines[0]);
    if (counts.size() < 7 || counts[0] != "COUNTS")
        return false;
    listing = TBatchListing{};
    listing.nRunning = std::atoi(counts[1].c_str());
    listing.nWaiting = std::atoi(counts[2].c_str());
    listing.nFinished = std::atoi(counts[3].c_str());
    listing.nFailed = std::atoi(counts[4].c_str());
    listing.nDropped = std::atoi(counts[5].c_str());
    listing.bStopping = counts[6] == "1";
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitFields(lines[i]);
        if (fields.size() < 3)
            continue;
        listing.analyses.push_back(TBatchListed{fields[0], std::atoll(fields[1].c_str()), fields[2],
                                                fields.size() > 3 ? fields[3] : ""});
    }
    return true;
}
