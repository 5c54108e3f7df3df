// A Slurm cluster of a test's own, started as root on this one machine and stopped with the
// object: munged and slurmctld on ports and in a state folder of their own under the build
// folder, and either
// - one slurmd beside them, every address the loopback's (a single node), or
// - slurmctld and several compute nodes, each slurmd and the controller in namespaces of their
//   own: a network with one address of a private test subnet on a bridge in the host (whose
//   own address only routes the host's Slurm commands there), a host name, and a mount namespace
//   whose /tmp is its own. The build and source trees and the folders the test names are
//   shared: every node sees them at the same paths, as a cluster's shared file system.
// Names (bridge, links) carry the test program's pid, and the daemons and namespaces die with
// it, so a killed run leaves nothing the next one trips on, and two runs can go side by side.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class TSlurmCluster {
public:
    // Whether one can run here: as root, with Debian's slurm-wlm and munge installed.
    static bool Available();
    // Whether this machine lets a test make the nodes' namespaces and their network.
    static bool NamespacesWork();

    // nodes == 0: the single node on the loopback address. Otherwise that many compute nodes
    // in namespaces of their own, each with cpusPerNode CPUs; shared lists the folders under
    // /tmp that the nodes see too (by default the test program's own home and temporary
    // folders, where the tests keep their files).
    explicit TSlurmCluster(int nodes = 0, int cpusPerNode = 4,
                           std::vector<std::string> shared = DefaultShared());
    ~TSlurmCluster(); // stops every daemon, removes namespaces, links and the state folder
    TSlurmCluster(const TSlurmCluster&) = delete;
    TSlurmCluster& operator=(const TSlurmCluster&) = delete;

    // Starts the daemons and waits until every node is idle; false (with Log() saying why)
    // when the cluster did not come up.
    bool Start();
    // The configuration the Slurm commands are pointed at with SLURM_CONF.
    const std::string& Conf() const { return m_conf; }
    // "three-node cluster in namespaces" or "single-node cluster", for a test's output.
    std::string Kind() const;
    // The compute nodes' names, which are also their host names.
    const std::vector<std::string>& Nodes() const { return m_nodes; }
    // What the daemons wrote, for a failing test.
    std::string Log() const;
    // What a Slurm command prints, run against this cluster.
    std::string Command(const std::vector<std::string>& argv) const;
    // What a command prints (standard output and error) run on the compute node (its network,
    // mounts and host name); on the single node, on the host.
    std::string OnNode(size_t node, const std::vector<std::string>& argv) const;

    // Before Start: how long a finished job stays known to the controller (Slurm's MinJobAge,
    // 5 s by default here) and how long a node may not answer before it is down (SlurmdTimeout,
    // 20 s by default here). A test of a processor that restarts after Slurm forgot its jobs
    // wants the first short, one of a lost node the second.
    void SetMinJobAge(int seconds) { m_minJobAge = seconds; }
    void SetSlurmdTimeout(int seconds) { m_slurmdTimeout = seconds; }
    // Before Start: whether a batch job of a failed node is requeued (Slurm's JobRequeue, on by
    // default) or ends NODE_FAIL.
    void SetJobRequeue(bool bRequeue) { m_bJobRequeue = bRequeue; }

    // Kills everything on the compute node, as a node that fails does: its slurmd, the
    // slurmstepd of each job and the jobs themselves. Its namespaces (and /tmp) stay, so that
    // StartNode can bring it back. False when there is no such node.
    bool KillNode(size_t node);
    // Starts the node's slurmd again and waits (up to the seconds) until the node is idle.
    bool StartNode(size_t node, int seconds = 60);
    // Where each batch job was launched, as the nodes' slurmd logs tell: one entry per launch
    // (a job requeued and run again has two), in the order of each node's log.
    struct TLaunch {
        std::string job;
        std::string node;
    };
    std::vector<TLaunch> Launches() const;
    // The node's state as sinfo gives it ("idle", "alloc", "mix", "down*"...).
    std::string NodeState(size_t node) const;

    static std::vector<std::string> DefaultShared();

private:
    struct TSpawn;
    pid_t Spawn(const TSpawn& spawn) const;
    int Daemon(const std::vector<std::string>& argv, const std::string& output, pid_t within);
    bool StartNetwork();
    std::string WriteConf();

    const int m_nodeCount;
    const int m_cpusPerNode;
    int m_minJobAge = 5;
    int m_slurmdTimeout = 20;
    bool m_bJobRequeue = true;
    const std::vector<std::string> m_shared;
    std::string m_folder;
    std::string m_conf;
    std::string m_hosts; // the host table every daemon sees as /etc/hosts
    std::string m_tag;   // what this cluster's link names start with
    std::string m_bridge;
    std::string m_subnet; // "10.213.N." without the host part
    int m_subnetLock = -1;
    std::vector<std::string> m_nodes;
    pid_t m_controllerHolder = -1; // holds the controller's namespaces on several nodes
    std::vector<pid_t> m_holders;  // one per node: holds its namespaces
    std::vector<pid_t> m_pids;     // the daemons, in the order started
    std::vector<pid_t> m_slurmds;  // one per compute node: its slurmd, or -1 once killed
    std::string m_error;
};
