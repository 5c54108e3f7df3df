#include "tests/e2e/Session.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

Session::Session(const std::string& folder, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        setenv("KVSOLVE_DISPLAY", "console", 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        // The batch processor's queue stays in the test's folder too.
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::string program = std::string(KV_BIN_DIR) + "/kvsolve";
        std::vector<char*> argv = {program.data()};
        std::vector<std::string> copies = args;
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
}

Session::~Session() {
    if (m_in >= 0)
        close(m_in);
    if (m_pid > 0 && m_status == -1) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

void Session::Send(const std::string& lines) {
    size_t done = 0;
    while (m_in >= 0 && done < lines.size()) {
        ssize_t n = write(m_in, lines.data() + done, lines.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

void Session::CloseInput() {
    if (m_in >= 0)
        close(m_in);
    m_in = -1;
}

void Session::Interrupt() {
    if (m_pid > 0)
        kill(m_pid, SIGINT);
}

bool Session::ReadSome(int milliseconds) {
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, milliseconds) <= 0)
        return true;
    char chunk[4096];
    ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    m_output.append(chunk, static_cast<size_t>(n));
    return true;
}

bool Session::WaitFor(const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        size_t at = m_output.find(text, m_seen);
        if (at != std::string::npos) {
            m_seen = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!ReadSome(100))
            return m_output.find(text, m_seen) != std::string::npos;
    }
}

int Session::Wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Reading keeps the program from blocking on a full pipe.
        const bool open = ReadSome(50);
        if (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            while (open && ReadSome(50)) {
                pollfd fd{m_out, POLLIN, 0};
                if (poll(&fd, 1, 0) <= 0)
                    break;
            }
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
    }
    return -1;
}

bool WaitForFile(const std::string& path, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream content;
            content << in.rdbuf();
            if (text.empty() || content.str().find(text) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}
