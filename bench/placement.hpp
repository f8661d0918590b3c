// Where a benchmark's processes run. Left to the scheduler, a client and its peer land on one
// CPU or on two as it happens, and on a virtual machine a wake-up across CPUs can cost twice a
// local one; medians over both would compare different things. So the benchmarks pin the client
// (its children inherit the CPU) and place every peer on the client's CPU or on another.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The CPUs this process may run on, lowest first.
inline std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        }
    }
    return cpus;
}

// `tid` 0 is the calling thread.
inline bool pin(pid_t tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Every thread of a running process; threads it starts later inherit their creator's CPU.
inline bool pin_process(pid_t pid, int cpu) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return false;
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ok = pin(static_cast<pid_t>(std::atoi(entry->d_name)), cpu) && ok;
    }
    closedir(dir);
    return ok;
}

// The CPUs a peer is placed on: the client's, and another when there is one.
struct Placement {
    const char* name;
    int cpu;
};

inline std::vector<Placement> placements(const std::vector<int>& cpus) {
    std::vector<Placement> p;
    if (!cpus.empty())
        p.push_back({"peer on the client's CPU", cpus[0]});
    if (cpus.size() > 1)
        p.push_back({"peer on another CPU", cpus[1]});
    return p;
}

}  // namespace bench
