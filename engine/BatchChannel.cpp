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

bool BatchRequest(const std::string& request, std::string& reply) {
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
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char chunk[4096];
            while (Ready(fd, POLLIN, 5000)) {
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                reply.append(chunk, static_cast<size_t>(n));
                if (reply.find('\n') != std::string::npos) {
                    reply.resize(reply.find('\n'));
                    bAnswered = true;
                    break;
                }
            }
        }
    }
    close(fd);
    return bAnswered;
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
