#include "engine/BatchChannel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A folder of this user's that no one else may write to.
bool IsPrivate(const std::string& dir) {
    struct stat st;
    return !dir.empty() && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MadePrivate(const std::string& dir) {
    return (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivate(dir);
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value == '/' ? value : "";
}

std::string Home() {
    std::string home = Environment("HOME");
    if (home.empty())
        if (const passwd* entry = getpwuid(getuid()))
            home = entry->pw_dir != nullptr ? entry->pw_dir : "";
    return home;
}

// Waits until the descriptor is ready for the events, at most the milliseconds.
bool Ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & events) != 0;
}

} // namespace

std::string BatchRuntimeFolder() {
    if (const std::string runtime = Environment("XDG_RUNTIME_DIR"); IsPrivate(runtime))
        return runtime;
    const std::string temp = Environment("TMPDIR");
    const std::string shared =
        (temp.empty() ? std::string("/tmp") : temp) + "/kvsolv-" + std::to_string(getuid());
    if (MadePrivate(shared))
        return shared;
    const std::string home = Home();
    if (IsPrivate(home) && MadePrivate(home + "/.kvsolv"))
        return home + "/.kvsolv";
    return std::string();
}

std::string BatchStateFolder() {
    std::string base = Environment("XDG_STATE_HOME");
    if (base.empty()) {
        const std::string home = Home();
        if (home.empty())
            return std::string();
        base = home + "/.local/state";
        mkdir((home + "/.local").c_str(), 0700);
        mkdir(base.c_str(), 0700);
    }
    const std::string folder = base + "/kvsolv";
    return MadePrivate(folder) ? folder : std::string();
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
    // STATUS <waiting> <done> <failed> <stopping> <running file>...
    const std::vector<std::string> fields = SplitFields(reply);
    if (fields.size() < 5 || fields[0] != "STATUS")
        return false;
    status = TBatchStatus{};
    status.nWaiting = std::atoi(fields[1].c_str());
    status.nDone = std::atoi(fields[2].c_str());
    status.nFailed = std::atoi(fields[3].c_str());
    status.bStopping = fields[4] == "1";
    status.running.assign(fields.begin() + 5, fields.end());
    return true;
}
