// A single-node Slurm cluster of a test's own: munged, slurmctld and slurmd started as root on
// ports and in a state folder of their own under the build folder, and stopped with the object.
#pragma once

#include <string>
#include <vector>

class TSlurmCluster {
public:
    // Whether one can run here: as root, with Debian's slurm-wlm and munge installed.
    static bool Available();

    TSlurmCluster() = default;
    ~TSlurmCluster(); // stops every daemon it started
    TSlurmCluster(const TSlurmCluster&) = delete;
    TSlurmCluster& operator=(const TSlurmCluster&) = delete;

    // Starts the daemons and waits until the node is idle; false (with Log() saying why) when
    // the cluster did not come up.
    bool Start();
    // The configuration the Slurm commands are pointed at with SLURM_CONF.
    const std::string& Conf() const { return m_conf; }
    // What the daemons wrote, for a failing test.
    std::string Log() const;
    // What a Slurm command prints, run against this cluster.
    std::string Command(const std::vector<std::string>& argv) const;

private:
    int Daemon(const std::vector<std::string>& argv, const std::string& output);

    std::string m_folder;
    std::string m_conf;
    std::vector<int> m_pids; // in the order started
};
