#include "tests/desktop/Desktop.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts the program with the environment changed as given and the standard streams where
// told (-1: inherited, -2: /dev/null); its pid, or -1.
int Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          int nOut, const std::string& folder = "", int nKeepFd = -1) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int nNull = open("/dev/null", O_RDWR);
    dup2(nNull, 0);
    if (nOut != -1) {
        dup2(nOut == -2 ? nNull : nOut, 1);
        dup2(nOut == -2 ? nNull : nOut, 2);
    }
    // Our own process group: a test that fails still ends all it started.
    setpgid(0, 0);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != nKeepFd && fd != 1 && fd != 2)
            close(fd);
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        _exit(126);
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    std::vector<std::string> copies = argv;
    for (std::string& arg : copies)
        args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void Stop(int& pid) {
    if (pid <= 0)
        return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

void Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

TDesktop::TDesktop() {
    for (const char* sub : {"home", "runtime", "state", "config", "tmp", "cache"})
        fs::create_directories(m_folder.Path() / sub);
    fs::permissions(m_folder.Path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    m_env = {{"HOME", PathOf("home")},
             {"XDG_RUNTIME_DIR", PathOf("runtime")},
             {"XDG_STATE_HOME", PathOf("state")},
             {"XDG_CONFIG_HOME", PathOf("config")},
             {"XDG_CACHE_HOME", PathOf("cache")},
             {"TMPDIR", PathOf("tmp")}};
    // The display: the server picks a free one and names it on a pipe. Two servers started at
    // once (tests side by side) may pick the same one: the second then ends, or names a display
    // the window manager cannot open. Either way both are started again, a little later.
    const int nLog = open(PathOf("desktop.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    for (int attempt = 0; attempt < 5 && !m_bReady; ++attempt) {
        if (attempt > 0) {
            Stop(m_nManager);
            Stop(m_nServer);
            Pause(100 + 150 * attempt + static_cast<int>(getpid() % 100));
        }
        const std::string number = StartServer(nLog);
        if (number.empty())
            continue;
        m_env["DISPLAY"] = ":" + number;
        m_nManager = Spawn({"openbox", "--sm-disable"}, m_env, nLog);
        for (int i = 0; i < 200 && !m_bReady; ++i) {
            if (!Running(m_nManager)) { // it ended, and is reaped
                m_nManager = -1;
                break;
            }
            int status = -1;
            m_bReady = Tool({"wmctrl", "-m"}, &status).find("Openbox") != std::string::npos;
            if (!m_bReady)
                Pause(50);
        }
    }
    close(nLog);
}

std::string TDesktop::StartServer(int nLog) {
    int named[2];
    if (pipe(named) != 0)
        return {};
    m_nServer = Spawn({"Xvfb", "-displayfd", std::to_string(named[1]), "-screen", "0",
                       "1280x1024x24", "-nolisten", "tcp"},
                      m_env, nLog, "", named[1]);
    close(named[1]);
    std::string number;
    pollfd fd{named[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&fd, 1, 20000) > 0) {
        char chunk[32];
        const ssize_t n = read(named[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        number.append(chunk, static_cast<size_t>(n));
    }
    close(named[0]);
    const size_t nEnd = number.find('\n');
    return nEnd == std::string::npos ? std::string() : number.substr(0, nEnd);
}

TDesktop::~TDesktop() {
    Stop(m_nSolver);
    Stop(m_nManager);
    Stop(m_nServer);
}

std::string TDesktop::Log() const {
    return "desktop:\n" + TScratchFolder::Bytes(PathOf("desktop.log")) + "\nkvsolve:\n" +
           TScratchFolder::Bytes(PathOf("kvsolve.log"));
}

int TDesktop::StartSolver(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all = m_env;
    all["KVSOLVE_DISPLAY"] = "qt";
    all["QT_QPA_PLATFORM"] = "xcb";
    for (const auto& [name, value] : env)
        all[name] = value;
    std::vector<std::string> argv = {std::string(KV_BIN_DIR) + "/kvsolve"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int nLog = open(PathOf("kvsolve.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    m_nSolver = Spawn(argv, all, nLog, m_folder.Path().string());
    close(nLog);
    return m_nSolver;
}

int TDesktop::WaitSolver(int seconds) {
    const int status = WaitSolver(m_nSolver, seconds);
    if (status != -1)
        m_nSolver = -1;
    return status;
}

int TDesktop::WaitSolver(int pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        Pause(20);
    }
}

bool TDesktop::Running(int pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

void TDesktop::Signal(int nSignal) {
    if (m_nSolver > 0)
        kill(m_nSolver, nSignal);
}

std::string TDesktop::Tool(const std::vector<std::string>& argv, int* pStatus) const {
    int out[2];
    if (pipe(out) != 0)
        return std::string();
    const int pid = Spawn(argv, m_env, out[1]);
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (pStatus != nullptr)
        *pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

std::string TDesktop::WaitWindow(const std::string& title, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::string ids = Tool({"xdotool", "search", "--onlyvisible", "--name", title});
        if (!ids.empty())
            return ids.substr(0, ids.find('\n'));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::string();
        Pause(50);
    }
}

bool TDesktop::WaitGone(const std::string& title, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (Tool({"xdotool", "search", "--onlyvisible", "--name", title}).empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Pause(50);
    }
}

void TDesktop::Keys(const std::string& window, const std::vector<std::string>& keys) const {
    Tool({"xdotool", "windowactivate", "--sync", window});
    // The window manager gives the focus a moment after it raised the window.
    Pause(150);
    for (const std::string& key : keys) {
        Tool({"xdotool", "key", "--clearmodifiers", key});
        Pause(150);
    }
}

void TDesktop::CloseByManager(const std::string& window) const {
    Tool({"wmctrl", "-i", "-c", window});
}

void TDesktop::Screenshot(const std::string& name) const {
    fs::create_directories(KV_ARTIFACTS_DIR);
    Tool({"import", "-window", "root", (fs::path(KV_ARTIFACTS_DIR) / (name + ".png")).string()});
}
