#include "tests/e2e/SlurmCluster.h"

#include "tests/e2e/Session.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A TCP port nothing listens on now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string ShortHostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string host = name;
    return host.substr(0, host.find('.'));
}

} // namespace

bool TSlurmCluster::Available() {
    for (const char* program :
         {"/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/sbin/munged", "/usr/bin/sbatch"})
        if (access(program, X_OK) != 0)
            return false;
    return geteuid() == 0;
}

int TSlurmCluster::Daemon(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("SLURM_CONF", m_conf.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    m_pids.push_back(pid);
    return pid;
}

std::string TSlurmCluster::Command(const std::vector<std::string>& argv) const {
    std::string line = "SLURM_CONF='" + m_conf + "'";
    for (const std::string& arg : argv)
        line += " '" + arg + "'";
    line += " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        pclose(pipe);
    }
    return output;
}

bool TSlurmCluster::Start() {
    std::string pattern = std::string(KV_BIN_DIR) + "/../slurm-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    m_folder = std::filesystem::weakly_canonical(pattern).string();
    for (const char* sub : {"/state", "/spool"})
        mkdir((m_folder + sub).c_str(), 0700);
    // munge's key: random bytes only its owner may read.
    const std::string key = m_folder + "/munge.key";
    {
        std::mt19937_64 random(std::random_device{}());
        std::ofstream out(key, std::ios::binary);
        for (int i = 0; i < 128; ++i) {
            const unsigned long long word = random();
            out.write(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }
    chmod(key.c_str(), 0400);
    const std::string socketPath = m_folder + "/munge.socket";
    m_conf = m_folder + "/slurm.conf";
    const std::string host = ShortHostName();
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    std::ofstream(m_conf) << "ClusterName=kvtest\n"
                          // Every address is the loopback's: no name needs resolving.
                          << "SlurmctldHost=" << host << "(127.0.0.1)\n"
                          << "SlurmctldPort=" << FreePort() << "\n"
                          << "SlurmdPort=" << FreePort() << "\n"
                          << "AuthType=auth/munge\nCredType=cred/munge\n"
                          << "AuthInfo=socket=" << socketPath << "\n"
                          << "SlurmUser=root\nSlurmdUser=root\n"
                          << "StateSaveLocation=" << m_folder << "/state\n"
                          << "SlurmdSpoolDir=" << m_folder << "/spool\n"
                          << "SlurmctldPidFile=" << m_folder << "/slurmctld.pid\n"
                          << "SlurmdPidFile=" << m_folder << "/slurmd.pid\n"
                          << "SlurmctldLogFile=" << m_folder << "/slurmctld.log\n"
                          << "SlurmdLogFile=" << m_folder << "/slurmd.log\n"
                          << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                          << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
                          << "JobAcctGatherType=jobacct_gather/none\n"
                          << "AccountingStorageType=accounting_storage/none\n"
                          << "MpiDefault=none\nReturnToService=2\nMinJobAge=600\n"
                          << "NodeName=" << host << " NodeAddr=127.0.0.1 CPUs=" << cpus
                          << " State=UNKNOWN\n"
                          << "PartitionName=kv Nodes=" << host
                          << " Default=YES MaxTime=INFINITE State=UP\n";
    Daemon({"/usr/sbin/munged", "--force", "--foreground", "--socket=" + socketPath,
            "--key-file=" + key, "--log-file=" + m_folder + "/munged.log",
            "--pid-file=" + m_folder + "/munged.pid", "--seed-file=" + m_folder + "/munged.seed"},
           m_folder + "/munged.out");
    struct stat st;
    for (int i = 0; i < 100 && stat(socketPath.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Daemon({"/usr/sbin/slurmctld", "-D", "-f", m_conf}, m_folder + "/slurmctld.out");
    Daemon({"/usr/sbin/slurmd", "-D", "-f", m_conf}, m_folder + "/slurmd.out");
    for (int i = 0; i < 300; ++i) {
        if (Command({"sinfo", "-h", "-o", "%t"}).find("idle") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string TSlurmCluster::Log() const {
    std::string text;
    for (const char* name :
         {"/slurmctld.out", "/slurmctld.log", "/slurmd.out", "/slurmd.log", "/munged.out"})
        text += std::string("--- ") + name + "\n" + ReadFile(m_folder + name) + "\n";
    return text;
}

TSlurmCluster::~TSlurmCluster() {
    if (!m_conf.empty())
        Command({"scancel", "--full", "--partition=kv"});
    // The daemons in the reverse order of their start, each waited for.
    for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it) {
        kill(*it, SIGTERM);
        for (int i = 0; i < 100 && waitpid(*it, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(*it, nullptr, WNOHANG) == 0) {
            kill(*it, SIGKILL);
            waitpid(*it, nullptr, 0);
        }
    }
    // KV_KEEP_SLURM keeps the folder, with the daemons' logs, for a look after the test.
    if (!m_folder.empty() && std::getenv("KV_KEEP_SLURM") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}
