#include "platform/backends/DisplayChoice.h"

#if defined(_WIN32)
#include "platform/backends/win32/Win32Display.h"

std::unique_ptr<TDisplay> CreateProcessDisplay(int&, char**) {
    return std::make_unique<Win32Display>();
}

#else
#include "platform/backends/console/ConsoleDisplay.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(KV_HAVE_QT)
#include "platform/backends/qt/QtDisplay.h"

#include <QLibraryInfo>
#endif

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

#if defined(KV_HAVE_QT)
// True when something accepts a connection at the address within a moment.
bool Answers(const sockaddr* address, socklen_t length, int family) {
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bConnected = connect(fd, address, length) == 0;
    if (!bConnected && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        bConnected = poll(&wait, 1, 2000) == 1 &&
                     getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return bConnected;
}

// True when an X server answers at the DISPLAY given ("[host]:number[.screen]").
bool XServerAnswers(const std::string& display) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    const int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        for (bool bAbstract : {false, true}) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (bAbstract ? 1 : 0), path.c_str(), path.size());
            const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                            path.size() + (bAbstract ? 1 : 0));
            if (Answers(reinterpret_cast<sockaddr*>(&address), length, AF_UNIX))
                return true;
        }
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0)
        return false;
    bool bAnswers = false;
    for (addrinfo* a = found; a != nullptr && !bAnswers; a = a->ai_next)
        bAnswers = Answers(a->ai_addr, a->ai_addrlen, a->ai_family);
    freeaddrinfo(found);
    return bAnswers;
}

// Why the desktop window cannot open here, or empty: Qt would end the program instead.
std::string DesktopProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::string name = platform != nullptr && *platform != '\0' ? platform : "";
    name = name.substr(0, name.find(':'));
    if (name.empty())
        name = Set("WAYLAND_DISPLAY") && !Set("DISPLAY") ? "wayland" : "xcb";
    const std::string plugins =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libq" + name;
    struct stat st;
    if (stat((plugins + ".so").c_str(), &st) != 0 && !Set("QT_PLUGIN_PATH"))
        return "the desktop toolkit has no '" + name + "' platform plugin installed";
    if (name == "xcb") {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            return "DISPLAY is not set";
        if (!XServerAnswers(display))
            return std::string("no X server answers at DISPLAY ") + display;
    }
    return std::string();
}
#endif

} // namespace

std::unique_ptr<TDisplay> CreateProcessDisplay(int& argc, char** argv) {
    const char* choice = std::getenv("KVSOLVE_DISPLAY");
    bool desktop = Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    if (choice != nullptr && std::strcmp(choice, "qt") == 0)
        desktop = true;
    else if (choice != nullptr && std::strcmp(choice, "console") == 0)
        desktop = false;
    else if (choice != nullptr && *choice != '\0')
        std::fprintf(stderr, "KVSOLVE_DISPLAY is '%s'; it takes qt or console.\n", choice);
#if defined(KV_HAVE_QT)
    if (desktop) {
        const std::string problem = DesktopProblem();
        if (problem.empty())
            return std::make_unique<QtDisplay>(argc, argv);
        std::fprintf(stderr, "No desktop window: %s. kvsolve runs on the terminal.\n",
                     problem.c_str());
    }
#else
    (void)argc;
    (void)argv;
    if (desktop && choice != nullptr && std::strcmp(choice, "qt") == 0)
        std::fprintf(stderr, "This kvsolve was built without the desktop display; it runs on "
                             "the terminal.\n");
#endif
    return std::make_unique<ConsoleDisplay>();
}
#endif
