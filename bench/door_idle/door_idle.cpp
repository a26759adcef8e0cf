// Starts a local door session on a pseudo-terminal, leaves it idle and prints the CPU time the
// door used meanwhile (from /proc/<pid>/schedstat) and its anonymous memory, once without and once
// with the exchange service. (The chat's own figures come from fanout_bench; this one covers a
// local session, which draws its local screen on a terminal.)
//
//   door_idle_bench [seconds]        (default 10)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench/process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string tempDir() {
    char pattern[] = "/tmp/gbidle-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    return dir;
}

// A caller the alias file already knows, so the session starts without the interview.
void writeAlias(const std::string& dir, const std::string& name) {
    std::string record(76, '\0');
    memcpy(&record[2], name.data(), name.size());
    memcpy(&record[38], name.data(), name.size());
    record[74] = 'M';
    record[75] = 3;
    std::ofstream(dir + "/GBNT!ALS.GBD", std::ios::binary) << record;
}

using benchstats::cpuNs;
using benchstats::rssAnonKb;

// Reads the terminal until the text shows or the time runs out; keeps draining it.
bool pump(int fd, std::string& seen, const char* text, Clock::time_point until) {
    while (Clock::now() < until) {
        if (text != nullptr && seen.find(text) != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(left > 0 ? left : 0)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, size_t(n));
    }
    return text != nullptr && seen.find(text) != std::string::npos;
}

pid_t startService(const std::string& socketDir) {
    const std::string program = std::string(GBNET_BIN_DIR) + "/nodeweaver";
    if (access(program.c_str(), X_OK) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("NODEWEAVER_DIR", socketDir.c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string socket = socketDir + "/int-66";
    for (int i = 0; i < 200; ++i) {
        struct stat st {};
        if (stat(socket.c_str(), &st) == 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// One idle session; prints its figures. False when the session did not start.
bool measure(const char* label, int seconds, bool withService) {
    const std::string dir = tempDir();
    const std::string socketDir = dir + "/nw";
    writeAlias(dir, "BENCH USER");
    pid_t service = -1;
    if (withService) {
        service = startService(socketDir);
        if (service < 0) {
            printf("%-28s skipped (nodeweaver not available)\n", label);
            std::system(("rm -rf '" + dir + "'").c_str());
            return true;
        }
    }

    struct winsize size = {25, 80, 0, 0};
    int master = -1;
    const pid_t door = forkpty(&master, nullptr, nullptr, &size);
    if (door == 0) {
        for (const char* name : {"G!NODE", "G!EXE", "GBNET_CONSOLE", "GBNET_FOSSIL", "GBNET_COM1"})
            unsetenv(name);
        setenv("G_NODE", (dir + "/").c_str(), 1);
        setenv("G_EXE", (dir + "/").c_str(), 1);
        setenv("NODEWEAVER_DIR", socketDir.c_str(), 1);
        setenv("TERM", "xterm", 1);
        const std::string program = std::string(GBNET_BIN_DIR) + "/GBNET!";
        execl(program.c_str(), program.c_str(), "&BENCH_USER", "N1", "T60", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (door < 0) {
        perror("forkpty");
        return false;
    }

    std::string seen;
    const bool started = pump(master, seen, "minutes.", Clock::now() + std::chrono::seconds(15));
    bool ok = started;
    if (started) {
        // Let the start-up settle (first status lines, first page check) before measuring.
        pump(master, seen, nullptr, Clock::now() + std::chrono::milliseconds(500));
        const long long before = cpuNs(door);
        const auto from = Clock::now();
        pump(master, seen, nullptr, from + std::chrono::seconds(seconds));
        const long long after = cpuNs(door);
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        const double us = double(after - before) / 1000.0;
        printf("%-28s idle %.1f s: CPU %.1f us (%.2f us/s), RssAnon %ld kB\n", label, wall, us, us / wall,
               rssAnonKb(door));
    } else {
        printf("%-28s the session did not start; the door showed:\n%s\n", label, seen.c_str());
    }

    kill(door, SIGTERM);
    pump(master, seen, nullptr, Clock::now() + std::chrono::milliseconds(300));
    int status = 0;
    struct rusage usage {};
    if (wait4(door, &status, 0, &usage) == door && started) {
        const double total = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        printf("%-28s whole run: CPU %.1f ms, exit code %d\n", "", total,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(master);
    if (service > 0) {
        kill(service, SIGTERM);
        waitpid(service, nullptr, 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    if (seconds <= 0) {
        fprintf(stderr, "usage: door_idle_bench [seconds]\n");
        return 2;
    }
    bool ok = measure("local session", seconds, false);
    ok = measure("local session + nodeweaver", seconds, true) && ok;
    return ok ? 0 : 1;
}
