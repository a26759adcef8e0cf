// What a benchmark reads of a process from /proc: CPU time and anonymous memory.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchstats {

// Time the process has run on a CPU, in nanoseconds (/proc/<pid>/schedstat); -1 when it cannot
// be read. Clock ticks of /proc/<pid>/stat are too coarse: an idle door uses less than one.
inline long long cpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns)) return -1;
    return ns;
}

// Anonymous resident memory in kB (RssAnon: no shared library pages); -1 when unreadable.
inline long rssAnonKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    }
    return -1;
}

}  // namespace benchstats
