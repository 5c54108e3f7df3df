// One request line to a batch processor over its socket, as the engine sends one: the reply
// line without its end, or empty when none came within the time.
#pragma once

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

inline std::string ChannelRequest(const std::string& socketPath, const std::string& line,
                                  int nTimeoutMs = 10000) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL) > 0) {
        pollfd p{fd, POLLIN, 0};
        char chunk[4096];
        while (reply.find('\n') == std::string::npos && poll(&p, 1, nTimeoutMs) == 1) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply.substr(0, reply.find('\n'));
}
