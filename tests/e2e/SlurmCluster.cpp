#include "tests/e2e/SlurmCluster.h"

#include "tests/e2e/Session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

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

const char* IpProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

// A killed test program may stay a zombie a while before it is reaped: that one is gone too.
bool Alive(pid_t pid) {
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'Z';
}

// Runs the program and waits for it; its exit status (-1 when it did not end normally), with
// what it printed, both streams, in output.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteSmall(const std::string& path, const char* text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t length = std::strlen(text);
    const bool bOk = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    return bOk;
}

// Names of this machine's network links.
std::vector<std::string> Links() {
    std::string text;
    std::vector<std::string> names;
    if (const char* ip = IpProgram(); ip == nullptr || Run({ip, "-o", "link", "show"}, &text))
        return names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "7: name@peer: <FLAGS> ..."
        const size_t start = line.find(": ");
        if (start == std::string::npos)
            continue;
        const size_t end = line.find_first_of("@:", start + 2);
        names.push_back(line.substr(start + 2, end - start - 2));
    }
    return names;
}

// The pid a cluster's link name carries ("kv<pid>c<n>..."), or 0 when it is no such name.
pid_t OwnerOfLink(const std::string& name) {
    if (name.rfind("kv", 0) != 0 || name.size() < 4 ||
        !std::isdigit(static_cast<unsigned char>(name[2])))
        return 0;
    size_t at = 2;
    pid_t pid = 0;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
        pid = pid * 10 + (name[at++] - '0');
    return at < name.size() && name[at] == 'c' ? pid : 0;
}

// Ends every process that runs against the cluster of the folder (its environment points the
// Slurm commands at its configuration): jobs and their slurmstepd that outlived their slurmd.
void KillProcessesOf(const std::string& folder) {
    const std::string mark = "SLURM_CONF=" + folder + "/slurm.conf";
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
        if (pid == getpid())
            continue;
        const std::string environment = ReadFile(entry.path().string() + "/environ");
        for (size_t at = environment.find(mark); at != std::string::npos;
             at = environment.find(mark, at + 1))
            if ((at == 0 || environment[at - 1] == '\0') &&
                (at + mark.size() == environment.size() || environment[at + mark.size()] == '\0')) {
                kill(pid, SIGKILL);
                break;
            }
    }
}

// What a test run that was killed left: links of a pid that is gone (the nodes' ends went with
// their namespaces; the bridge stays), and state folders whose owner is gone.
void RemoveLeftovers(const std::string& parent) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
        if (entry.path().filename().string().rfind("slurm-", 0) != 0)
            continue;
        const std::string owner = ReadFile((entry.path() / "owner").string());
        if (!owner.empty() && !Alive(static_cast<pid_t>(std::atoi(owner.c_str())))) {
            KillProcessesOf(entry.path().string());
            stale.push_back(entry.path());
        }
    }
    // Their namespaces end with the last process in them, and the nodes' links with them.
    if (!stale.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const fs::path& folder : stale)
        fs::remove_all(folder, ec);
    if (const char* ip = IpProgram())
        for (const std::string& name : Links())
            if (const pid_t pid = OwnerOfLink(name); pid > 0 && !Alive(pid))
                Run({ip, "link", "delete", name});
}

int g_clusters = 0; // clusters this program made, for names unique within it

// The host name of the controller's namespaces on a cluster of several nodes.
const std::string kControllerHost = "kvctl";

} // namespace

// How a daemon or a command is started: inside a node's namespaces (those of its holder), or
// on the host, where the controller gets a mount namespace of its own for the host table.
struct TSlurmCluster::TSpawn {
    std::vector<std::string> argv;
    std::string output;         // the file its output goes to; empty: outputFd
    int outputFd = -1;          // with an empty output
    pid_t within = 0;           // a node holder's pid, or 0
    bool bOwnHostTable = false; // on the host: /etc/hosts replaced by the cluster's
    bool bDiesWithTest = true;
};

bool TSlurmCluster::Available() {
    for (const char* program :
         {"/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/sbin/munged", "/usr/bin/sbatch"})
        if (access(program, X_OK) != 0)
            return false;
    return geteuid() == 0;
}

bool TSlurmCluster::NamespacesWork() {
    // KV_SLURM_SINGLE_NODE stands for a machine that refuses them, to try the single node.
    const char* ip = IpProgram();
    if (ip == nullptr || !Available() || std::getenv("KV_SLURM_SINGLE_NODE") != nullptr)
        return false;
    const pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) == 0 ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return false;
    // A bridge and a veth pair can be made (and are removed at once).
    const std::string name = "kv" + std::to_string(getpid()) + "cp";
    if (Run({ip, "link", "add", name, "type", "veth", "peer", "name", name + "q"}) != 0)
        return false;
    Run({ip, "link", "delete", name});
    if (Run({ip, "link", "add", name, "type", "bridge"}) != 0)
        return false;
    Run({ip, "link", "delete", name});
    return true;
}

std::vector<std::string> TSlurmCluster::DefaultShared() {
    // The test home (see TestHome.cpp) holds HOME and TMPDIR: its parent folder is shared.
    std::vector<std::string> shared;
    if (const char* home = std::getenv("HOME"))
        shared.push_back(fs::path(home).parent_path().string());
    return shared;
}

TSlurmCluster::TSlurmCluster(int nodes, int cpusPerNode, std::vector<std::string> shared)
    : m_nodeCount(nodes), m_cpusPerNode(cpusPerNode), m_shared(std::move(shared)) {}

std::string TSlurmCluster::Kind() const {
    if (m_nodeCount == 0)
        return "single-node cluster";
    static const char* const kWords[] = {"zero", "one", "two", "three", "four", "five"};
    const std::string count = m_nodeCount < 6 ? kWords[m_nodeCount] : std::to_string(m_nodeCount);
    return count + "-node cluster in namespaces";
}

pid_t TSlurmCluster::Spawn(const TSpawn& spawn) const {
    std::vector<char*> args;
    for (const std::string& arg : spawn.argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int nsFds[3] = {-1, -1, -1};
    if (spawn.within > 0) {
        const std::string base = "/proc/" + std::to_string(spawn.within) + "/ns/";
        const char* kinds[] = {"net", "uts", "mnt"};
        for (int i = 0; i < 3; ++i)
            if ((nsFds[i] = open((base + kinds[i]).c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
                for (int fd : nsFds)
                    if (fd >= 0)
                        close(fd);
                return -1;
            }
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here on: the test program may have other threads.
        if (spawn.bDiesWithTest && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
            _exit(126);
        const int fd = spawn.output.empty()
                           ? spawn.outputFd
                           : open(spawn.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (spawn.within > 0) {
            for (int nsFd : nsFds)
                if (setns(nsFd, 0) != 0)
                    _exit(125);
            if (chdir("/") != 0)
                _exit(125);
        } else if (spawn.bOwnHostTable) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(m_hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                _exit(125);
        }
        setenv("SLURM_CONF", m_conf.c_str(), 1);
        execv(args[0], args.data());
        _exit(127);
    }
    for (int fd : nsFds)
        if (fd >= 0)
            close(fd);
    return pid;
}

int TSlurmCluster::Daemon(const std::vector<std::string>& argv, const std::string& output,
                          pid_t within) {
    TSpawn spawn;
    spawn.argv = argv;
    spawn.output = output;
    spawn.within = within;
    spawn.bOwnHostTable = m_nodeCount > 0 && within == 0;
    const pid_t pid = Spawn(spawn);
    if (pid > 0)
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

std::string TSlurmCluster::OnNode(size_t node, const std::vector<std::string>& argv) const {
    if (m_nodeCount == 0) {
        std::string output;
        Run(argv, &output);
        return output;
    }
    if (node >= m_holders.size())
        return "";
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return "";
    TSpawn spawn;
    spawn.argv = argv;
    spawn.outputFd = pipeFds[1];
    spawn.within = m_holders[node];
    const pid_t pid = Spawn(spawn);
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return text;
}

namespace {

// Starts a process that makes a node's namespaces and then only holds them: its own network
// (nothing but the loopback, brought up, and no IPv6), its own host name, and its own mounts,
// where /tmp is a fresh memory file system with the shared folders under /tmp put back at
// their paths, and /etc/hosts the cluster's table. It dies with the test program, and the
// namespaces with it and what runs in them. Its pid, or -1 with *error saying why.
pid_t StartHolder(const std::string& hostName, const std::string& hosts,
                  const std::vector<std::string>& sharedUnderTmp, std::string* error) {
    // Every folder to make in the fresh /tmp before a shared one is put back.
    std::vector<std::string> folders;
    for (const std::string& path : sharedUnderTmp)
        for (fs::path at = fs::path(path); at != "/tmp" && at != "/"; at = at.parent_path())
            folders.insert(folders.begin(), at.string());
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here on: the test program may have other threads.
        char step = 1;
        auto fail = [&] {
            const char code[2] = {'E', step};
            (void)!write(ready[1], code, 2);
            _exit(1);
        };
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0)
            fail();
        step = 2;
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail();
        step = 3;
        int keep[16];
        const size_t count = std::min<size_t>(sharedUnderTmp.size(), 16);
        for (size_t i = 0; i < count; ++i)
            if ((keep[i] = open(sharedUnderTmp[i].c_str(), O_PATH | O_DIRECTORY)) < 0)
                fail();
        step = 4;
        if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0)
            fail();
        step = 5;
        for (const std::string& folder : folders)
            if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                fail();
        step = 6;
        for (size_t i = 0; i < count; ++i) {
            char source[64];
            std::snprintf(source, sizeof source, "/proc/self/fd/%d", keep[i]);
            if (mount(source, sharedUnderTmp[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail();
            close(keep[i]);
        }
        step = 7;
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            fail();
        step = 8;
        if (sethostname(hostName.c_str(), hostName.size()) != 0)
            fail();
        step = 9;
        WriteSmall("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
        WriteSmall("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
        const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        if (sock < 0 || ioctl(sock, SIOCGIFFLAGS, &request) != 0)
            fail();
        request.ifr_flags |= IFF_UP;
        if (ioctl(sock, SIOCSIFFLAGS, &request) != 0)
            fail();
        close(sock);
        (void)!write(ready[1], "ok", 2);
        for (;;)
            pause();
    }
    close(ready[1]);
    char answer[2] = {};
    ssize_t n = 0;
    do
        n = read(ready[0], answer, 2);
    while (n < 0 && errno == EINTR);
    close(ready[0]);
    if (pid > 0 && n == 2 && answer[0] == 'o')
        return pid;
    *error = "the namespaces of node " + hostName + " could not be made (step " +
             std::to_string(n == 2 ? answer[1] : 0) + ")";
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

} // namespace

bool TSlurmCluster::StartNetwork() {
    const char* ip = IpProgram();
    if (ip == nullptr) {
        m_error = "no ip program";
        return false;
    }
    // A subnet of a private range that no other cluster (of this or another test run) holds:
    // each is claimed by a lock on a file of its own, which the kernel drops when the holder
    // dies, and skipped when an address of it is on the host already.
    mkdir("/run/kvtest-slurm", 0700);
    std::string addresses;
    Run({ip, "-4", "-o", "address", "show"}, &addresses);
    const int first = static_cast<int>(getpid() % 250);
    for (int i = 0; i < 250 && m_subnet.empty(); ++i) {
        const int n = (first + i) % 250 + 1;
        const std::string subnet = "10.213." + std::to_string(n) + ".";
        const std::string lockFile = "/run/kvtest-slurm/subnet-" + std::to_string(n);
        const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            addresses.find(" " + subnet) != std::string::npos) {
            close(fd);
            continue;
        }
        m_subnetLock = fd;
        m_subnet = subnet;
    }
    if (m_subnet.empty()) {
        m_error = "no free test subnet";
        return false;
    }
    std::string output;
    auto ipRun = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {ip};
        argv.insert(argv.end(), args.begin(), args.end());
        if (Run(argv, &output) == 0)
            return true;
        m_error = "ip";
        for (const std::string& arg : args)
            m_error += " " + arg;
        m_error += ": " + output;
        return false;
    };
    m_bridge = m_tag + "b";
    if (!ipRun({"link", "add", m_bridge, "type", "bridge"}))
        return false;
    WriteSmall("/proc/sys/net/ipv6/conf/" + m_bridge + "/disable_ipv6", "1");
    if (!ipRun({"address", "add", m_subnet + "1/24", "dev", m_bridge}) ||
        !ipRun({"link", "set", m_bridge, "up"}))
        return false;
    // The controller's host (link n0, address .2) and the nodes' (n1..., .11...); the bridge's
    // own address only routes the host's Slurm commands to them.
    std::vector<pid_t> holders = {m_controllerHolder};
    holders.insert(holders.end(), m_holders.begin(), m_holders.end());
    for (size_t i = 0; i < holders.size(); ++i) {
        const std::string link = m_tag + "n" + std::to_string(i);
        if (!ipRun({"link", "add", link, "type", "veth", "peer", "name", "eth0", "netns",
                    std::to_string(holders[i])}))
            return false;
        WriteSmall("/proc/sys/net/ipv6/conf/" + link + "/disable_ipv6", "1");
        if (!ipRun({"link", "set", link, "master", m_bridge, "up"}))
            return false;
        const std::string address = m_subnet + std::to_string(i == 0 ? 2 : 10 + i) + "/24";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{ip, "address", "add", address, "dev", "eth0"},
              std::vector<std::string>{ip, "link", "set", "eth0", "up"}}) {
            TSpawn spawn;
            spawn.argv = args;
            spawn.output = "/dev/null";
            spawn.within = holders[i];
            int status = 0;
            const pid_t pid = Spawn(spawn);
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                m_error = "the network of " + (i == 0 ? kControllerHost : m_nodes[i - 1]) +
                          " could not be set up";
                return false;
            }
        }
    }
    return true;
}

std::string TSlurmCluster::WriteConf() {
    const std::string host = ShortHostName();
    const bool bNodes = m_nodeCount > 0;
    std::ostringstream conf;
    conf << "ClusterName=kvtest\n"
         << "SlurmctldHost="
         << (bNodes ? kControllerHost + "(" + m_subnet + "2)" : host + "(127.0.0.1)") << "\n"
         << "SlurmctldPort=" << FreePort() << "\n"
         << "SlurmdPort=" << FreePort() << "\n"
         << "AuthType=auth/munge\nCredType=cred/munge\n"
         << "AuthInfo=socket=" << m_folder << "/munge.socket\n"
         << "SlurmUser=root\nSlurmdUser=root\n"
         << "StateSaveLocation=" << m_folder << "/state\n"
         << "SlurmctldPidFile=" << m_folder << "/slurmctld.pid\n"
         << "SlurmctldLogFile=" << m_folder
         << "/slurmctld.log\n"
         // Per node (%n is the node's name): spool, pid and log files.
         << "SlurmdSpoolDir=" << m_folder << "/spool-%n\n"
         << "SlurmdPidFile=" << m_folder << "/slurmd-%n.pid\n"
         << "SlurmdLogFile=" << m_folder << "/slurmd-%n.log\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
         << "JobAcctGatherType=jobacct_gather/none\n"
         << "AccountingStorageType=accounting_storage/none\n"
         << "MpiDefault=none\nReturnToService=2\n"
         // Fast tests: finished jobs forgotten after 5 s, the scheduler and the backfill
         // pass every second or two, a cancelled job killed 2 s after its SIGTERM; a node
         // that does not answer for 20 s is down (long enough for a loaded machine).
         << "MinJobAge=" << m_minJobAge
         << "\nSchedulerParameters=sched_interval=2,bf_interval=1\nKillWait=2\n"
         << "SlurmdTimeout=" << m_slurmdTimeout
         << "\nSlurmctldTimeout=10\nInactiveLimit=0\nWaittime=0\n"
         << "JobRequeue=" << (m_bJobRequeue ? 1 : 0) << "\n";
    if (!bNodes) {
        const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
        m_nodes = {host};
        conf << "NodeName=" << host << " NodeAddr=127.0.0.1 CPUs=" << cpus << " State=UNKNOWN\n"
             << "PartitionName=kv Nodes=" << host << " Default=YES MaxTime=INFINITE State=UP\n";
    } else {
        // The nodes claim the CPUs given, whatever this machine has.
        conf << "SlurmdParameters=config_overrides\n";
        std::string list;
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            conf << "NodeName=" << m_nodes[i] << " NodeHostname=" << m_nodes[i]
                 << " NodeAddr=" << m_subnet << 11 + i << " CPUs=" << m_cpusPerNode
                 << " State=UNKNOWN\n";
            list += (i ? "," : "") + m_nodes[i];
        }
        conf << "PartitionName=kv Nodes=" << list << " Default=YES MaxTime=INFINITE State=UP\n";
    }
    std::ofstream(m_conf) << conf.str();
    return conf.str();
}

bool TSlurmCluster::Start() {
    const std::string parent = fs::weakly_canonical(std::string(KV_BIN_DIR) + "/..").string();
    RemoveLeftovers(parent);
    std::string pattern = parent + "/slurm-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    m_folder = pattern;
    std::ofstream(m_folder + "/owner") << getpid() << "\n";
    mkdir((m_folder + "/state").c_str(), 0700);
    m_conf = m_folder + "/slurm.conf";
    m_tag = "kv" + std::to_string(getpid()) + "c" + std::to_string(++g_clusters);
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

    if (m_nodeCount > 0) {
        for (int i = 1; i <= m_nodeCount; ++i)
            m_nodes.push_back("kvnode" + std::to_string(i));
        // The folders under /tmp that the nodes share with the host: the test's own, and the
        // build and source trees where they lie there. A folder inside another one is shared
        // with it.
        std::vector<std::string> shared = m_shared;
        shared.push_back(parent);
#ifdef KV_EXAMPLES_DIR
        shared.push_back(fs::weakly_canonical(KV_EXAMPLES_DIR).parent_path().string());
#endif
        std::vector<std::string> underTmp;
        for (std::string& path : shared)
            path = fs::weakly_canonical(path).string();
        std::sort(shared.begin(), shared.end());
        for (const std::string& path : shared) {
            if (path.rfind("/tmp/", 0) != 0 || !fs::is_directory(path))
                continue;
            if (!underTmp.empty() && (path + "/").rfind(underTmp.back() + "/", 0) == 0)
                continue;
            underTmp.push_back(path);
        }
        // The host table of every daemon: no name is looked up anywhere else.
        m_hosts = m_folder + "/hosts";
        std::ofstream(m_hosts) << "127.0.0.1 localhost\n";
        // The controller has a host of its own as the nodes have: every address the daemons
        // talk to is one of the namespaces made here.
        m_controllerHolder = StartHolder(kControllerHost, m_hosts, underTmp, &m_error);
        if (m_controllerHolder < 0)
            return false;
        for (const std::string& node : m_nodes) {
            const pid_t holder = StartHolder(node, m_hosts, underTmp, &m_error);
            if (holder < 0)
                return false;
            m_holders.push_back(holder);
        }
        if (!StartNetwork())
            return false;
        std::ofstream table(m_hosts);
        table << "127.0.0.1 localhost\n" << m_subnet << "2 " << kControllerHost << "\n";
        for (size_t i = 0; i < m_nodes.size(); ++i)
            table << m_subnet << 11 + i << " " << m_nodes[i] << "\n";
    }
    WriteConf();

    Daemon({"/usr/sbin/munged", "--force", "--foreground", "--socket=" + socketPath,
            "--key-file=" + key, "--log-file=" + m_folder + "/munged.log",
            "--pid-file=" + m_folder + "/munged.pid", "--seed-file=" + m_folder + "/munged.seed"},
           m_folder + "/munged.out", 0);
    struct stat st;
    for (int i = 0; i < 100 && stat(socketPath.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Daemon({"/usr/sbin/slurmctld", "-D", "-f", m_conf}, m_folder + "/slurmctld.out",
           m_nodeCount > 0 ? m_controllerHolder : 0);
    if (m_nodeCount == 0) {
        mkdir((m_folder + "/spool-" + m_nodes[0]).c_str(), 0700);
        Daemon({"/usr/sbin/slurmd", "-D", "-f", m_conf}, m_folder + "/slurmd.out", 0);
    } else {
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            mkdir((m_folder + "/spool-" + m_nodes[i]).c_str(), 0700);
            m_slurmds.push_back(Daemon({"/usr/sbin/slurmd", "-D", "-N", m_nodes[i], "-f", m_conf},
                                       m_folder + "/slurmd-" + m_nodes[i] + ".out", m_holders[i]));
        }
    }
    // Every node idle.
    for (int i = 0; i < 600; ++i) {
        const std::string states = Command({"sinfo", "-h", "-N", "-o", "%t"});
        size_t idle = 0;
        for (size_t at = states.find("idle\n"); at != std::string::npos;
             at = states.find("idle\n", at + 1))
            ++idle;
        if (idle == m_nodes.size() && states.size() == idle * 5)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_error = "the nodes did not all come up idle: " + Command({"sinfo", "-N"});
    return false;
}

namespace {

// The identity of a process's network namespace, or empty when it is gone.
std::string NetworkOf(pid_t pid) {
    char target[128] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

} // namespace

bool TSlurmCluster::KillNode(size_t node) {
    if (m_nodeCount == 0 || node >= m_holders.size())
        return false;
    const std::string network = NetworkOf(m_holders[node]);
    if (network.empty())
        return false;
    // Whatever a job started may start more while this goes: a few passes, until none is left.
    for (int pass = 0; pass < 20; ++pass) {
        size_t killed = 0;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
                continue;
            const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
            if (pid == m_holders[node] || pid == getpid() || NetworkOf(pid) != network)
                continue;
            if (Alive(pid) && kill(pid, SIGKILL) == 0)
                ++killed;
        }
        if (killed == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (const pid_t slurmd = m_slurmds[node]; slurmd > 0) {
        waitpid(slurmd, nullptr, 0);
        m_pids.erase(std::remove(m_pids.begin(), m_pids.end(), slurmd), m_pids.end());
        m_slurmds[node] = -1;
    }
    return true;
}

bool TSlurmCluster::StartNode(size_t node, int seconds) {
    if (m_nodeCount == 0 || node >= m_holders.size())
        return false;
    if (m_slurmds[node] <= 0)
        m_slurmds[node] = Daemon({"/usr/sbin/slurmd", "-D", "-N", m_nodes[node], "-f", m_conf},
                                 m_folder + "/slurmd-" + m_nodes[node] + ".out", m_holders[node]);
    // A node that was down comes back by itself once its slurmd registers (ReturnToService=2).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (NodeState(node) == "idle")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::string TSlurmCluster::NodeState(size_t node) const {
    if (node >= m_nodes.size())
        return "";
    std::string state = Command({"sinfo", "-h", "-N", "-n", m_nodes[node], "-o", "%t"});
    while (!state.empty() && std::isspace(static_cast<unsigned char>(state.back())))
        state.pop_back();
    return state;
}

std::vector<TSlurmCluster::TLaunch> TSlurmCluster::Launches() const {
    // slurmd says "Launching batch job 12 for UID 0" as it starts each one.
    static const std::string kMark = "Launching batch job ";
    std::vector<TLaunch> launches;
    for (const std::string& node : m_nodes) {
        const std::string log = ReadFile(m_folder + "/slurmd-" + node + ".log");
        for (size_t at = log.find(kMark); at != std::string::npos; at = log.find(kMark, at + 1)) {
            const size_t start = at + kMark.size();
            const size_t end = log.find_first_not_of("0123456789", start);
            if (end != std::string::npos && end > start)
                launches.push_back(TLaunch{log.substr(start, end - start), node});
        }
    }
    return launches;
}

std::string TSlurmCluster::Log() const {
    std::string text = m_error.empty() ? "" : "--- cluster: " + m_error + "\n";
    std::vector<std::string> names = {"slurmctld.out", "slurmctld.log", "munged.out"};
    for (const std::string& node : m_nodes)
        for (const char* suffix : {".out", ".log"})
            names.push_back("slurmd-" + node + suffix);
    if (m_nodeCount == 0)
        names.push_back("slurmd.out");
    for (const std::string& name : names)
        text += "--- " + name + "\n" + ReadFile(m_folder + "/" + name) + "\n";
    return text;
}

TSlurmCluster::~TSlurmCluster() {
    if (!m_conf.empty() && !m_pids.empty())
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
    // What still runs on the nodes (a job whose slurmstepd outlived its slurmd), and the
    // nodes' namespaces with their holders; their links and the bridge are removed.
    if (!m_folder.empty())
        KillProcessesOf(m_folder);
    if (m_controllerHolder > 0) {
        kill(m_controllerHolder, SIGKILL);
        waitpid(m_controllerHolder, nullptr, 0);
    }
    for (const pid_t holder : m_holders) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    if (const char* ip = IpProgram(); ip != nullptr && !m_tag.empty())
        for (const std::string& name : Links())
            if (name.rfind(m_tag + "n", 0) == 0 || name == m_bridge)
                Run({ip, "link", "delete", name});
    if (m_subnetLock >= 0)
        close(m_subnetLock);
    // KV_KEEP_SLURM keeps the folder, with the daemons' logs, for a look after the test.
    if (!m_folder.empty() && std::getenv("KV_KEEP_SLURM") == nullptr) {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
}
