// Exchange benchmark: a real nodeweaver, one client process per node.
// Prints, for 2, 10 and 49 registered nodes, the median and 99th percentile of the time
// one event takes to reach every other node, and the CPU an idle client waiting in the door's
// idle wait (waitForInput) and the service use over 10 seconds.
// Usage: exchange_bench [path-to-nodeweaver]
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/exchange.h"
#include "platform/exchange_protocol.h"
#include "platform/idle.h"

namespace {

constexpr uint8_t INTERRUPT = 0x66;
// A round number travels as 8 bits in ax and 7 in dx, so this must not exceed 32768. It also sizes
// the table in Shared.
constexpr int ROUNDS = 2000;
constexpr int IDLE_SECONDS = 10;

// The monotonic clock is the same for all processes, so a receiver's stamp can be compared with
// the sender's.
int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Lives in memory mapped before the forks. Each receiver writes only its own column, indexed by
// node number, so columns 0 and 1 stay unused. Each run overwrites the stamps of the one before.
struct Shared {
    int64_t arrival[ROUNDS][EXCHANGE_MAX_NODE + 1];
};

// Packs the function into the high byte and the argument into the low byte: function 3 with byte
// 0x41 becomes 0x0341.
void call(uint8_t function, uint8_t byte, uint16_t dx, uint16_t& ax, uint16_t& dxOut) {
    exchangeCall(static_cast<uint16_t>(function << 8 | byte), dx, ax, dxOut);
}

bool connectAs(uint8_t node) {
    ExchangeHello hello;
    if (!exchangeConnect(INTERRUPT, hello) || hello.signature != EXCHANGE_SIGNATURE) return false;
    uint16_t ax, dx;
    call(EXCHANGE_REGISTER, 0, node, ax, dx);
    call(EXCHANGE_INFO, 0, node, ax, dx);  // returns once the registration is handled
    return ax != 0;
}

// A receiving node: waits like the door's idle wait, notes when each round arrives.
[[noreturn]] void receiver(uint8_t node, Shared* shared, int readyFd, int ackFd) {
    if (!connectAs(node)) _exit(1);
    char byte = 1;
    // Reported only after registration; otherwise the first round could be sent before this node
    // can receive it.
    if (write(readyFd, &byte, 1) != 1) _exit(1);
    for (;;) {
        if (!exchangePending()) {
            pollfd pfd = {exchangeFd(), POLLIN, 0};
            poll(&pfd, 1, 1000);
        }
        uint16_t ax, dx;
        // Takes everything that is waiting before sleeping again, since one wake-up may stand for
        // several events.
        for (call(EXCHANGE_POLL, 0, node, ax, dx); ax != EXCHANGE_NOTHING;
             call(EXCHANGE_POLL, 0, node, ax, dx)) {
            // The low byte of dx is the sending node; 0 is the stop signal from fanOut.
            if ((dx & 0xFF) == 0) _exit(0);
            // Undoes the packing in fanOut: round 1000 arrives as 232 in ax and 3 in the high byte
            // of dx, and 232 + 3 * 256 = 1000.
            int round = (ax & 0xFF) | ((dx >> 8) & 0x7F) << 8;
            // The stamp must be stored before the acknowledgement is written, because the sender
            // reads it as soon as all bytes are in.
            if (round < ROUNDS) shared->arrival[round][node] = nowNs();
            if (write(ackFd, &byte, 1) != 1) _exit(1);
        }
    }
}

// Counts bytes without regard to which child wrote them, and never asks for more than are still
// due, so it takes nothing that belongs to a later round.
bool readBytes(int fd, int count) {
    char buffer[64];
    while (count > 0) {
        ssize_t n = read(fd, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count)));
        if (n <= 0 && errno != EINTR) return false;
        if (n > 0) count -= static_cast<int>(n);
    }
    return true;
}

// Nearest rank on a sorted copy: 2000 values at 0.99 give index 1979. The list must not be empty;
// fanOut calls it only after all rounds have succeeded.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

bool fanOut(int nodes, Shared* shared) {
    int ready[2], ack[2];
    if (pipe(ready) != 0 || pipe(ack) != 0) return false;
    std::vector<pid_t> children;
    for (int node = 2; node <= nodes; ++node) {
        pid_t pid = fork();
        if (pid == 0) receiver(static_cast<uint8_t>(node), shared, ready[1], ack[1]);
        children.push_back(pid);
    }
    // Node 1 connects in this process, after the forks, so no child inherits its connection.
    bool ok = readBytes(ready[0], nodes - 1) && connectAs(1);
    std::vector<double> micros;
    for (int round = 0; ok && round < ROUNDS; ++round) {
        int64_t sent = nowNs();
        uint16_t ax, dx;
        call(EXCHANGE_SEND, static_cast<uint8_t>(round & 0xFF), static_cast<uint16_t>((round >> 8) << 8 | 1),
             ax, dx);
        // The next round starts only when all receivers have acknowledged this one, so events
        // never queue behind each other.
        ok = readBytes(ack[0], nodes - 1);
        int64_t last = sent;
        // A round counts as long as its slowest receiver took.
        for (int node = 2; node <= nodes; ++node) last = std::max(last, shared->arrival[round][node]);
        micros.push_back(static_cast<double>(last - sent) / 1000.0);
    }
    uint16_t ax, dx;
    call(EXCHANGE_SEND, 0, 0, ax, dx);  // fromNode 0: the receivers stop
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    exchangeDisconnect();
    for (int fd : {ready[0], ready[1], ack[0], ack[1]}) close(fd);
    if (!ok) return false;
    printf("%2d nodes: event to all %2d others: median %7.1f us, p99 %7.1f us (%d rounds)\n", nodes,
           nodes - 1, percentile(micros, 0.5), percentile(micros, 0.99), ROUNDS);
    return true;
}

double processCpuMs(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char text[1024] = {};
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = 0;
    // Parsing starts after the last parenthesis, as the process name may contain some. The format
    // then skips fields 3 to 13 and reads user and system ticks. At 100 ticks a second one tick is
    // 10 ms.
    const char* p = strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool idle(pid_t daemon) {
    int result[2];
    if (pipe(result) != 0) return false;
    // Read before the fork, so the service's figure includes handling the client's connection,
    // while the client's own reading starts after it.
    double daemonBefore = processCpuMs(daemon);
    pid_t pid = fork();
    if (pid == 0) {
        if (!connectAs(1)) _exit(1);
        rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        int64_t end = nowNs() + IDLE_SECONDS * 1000000000LL;
        long wakeups = 0;
        while (nowNs() < end) {
            // The door's own idle wait, watching the socket, waking for a 1 s timer.
            waitForInput(1000, true);
            uint16_t ax, dx;
            call(EXCHANGE_POLL, 0, 1, ax, dx);
            ++wakeups;
        }
        getrusage(RUSAGE_SELF, &after);
        // Microsecond differences may be negative, but the sum is right: from 1.9 s to 2.1 s is
        // 1000000 - 800000 = 200000 us.
        double ms = static_cast<double>((after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000000L +
                                        (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                                        (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000000L +
                                        (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) /
                    1000.0;
        dprintf(result[1], "%.3f %ld", ms, wakeups);
        _exit(0);
    }
    // With the parent's write end closed, a child that exits without a result makes the read
    // return 0 instead of blocking.
    close(result[1]);
    char text[64] = {};
    ssize_t n = read(result[0], text, sizeof text - 1);
    waitpid(pid, nullptr, 0);
    close(result[0]);
    double ms = 0;
    long wakeups = 0;
    if (n <= 0 || sscanf(text, "%lf %ld", &ms, &wakeups) != 2) return false;
    double daemonMs = processCpuMs(daemon) - daemonBefore;
    printf(
        "idle client, %d s in waitForInput on the exchange socket (1 s time-out, %ld wake-ups): %.3f ms "
        "CPU\n",
        IDLE_SECONDS, wakeups, ms);
    printf("nodeweaver over the same time: %.0f ms CPU (clock-tick resolution)\n", daemonMs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = argc > 1 ? argv[1] : GBNET_BIN_DIR "/nodeweaver";
    char pattern[] = "/tmp/nwbench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = std::string(pattern) + "/sock";
    // Set before the first fork, so the service and all clients inherit the same directory.
    setenv("NODEWEAVER_DIR", dir.c_str(), 1);
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    Shared* shared = static_cast<Shared*>(memory);

    pid_t daemon = fork();
    if (daemon == 0) {
        // Ends the service if the benchmark dies before it reaches its own kill.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    ExchangeHello hello;
    bool up = false;
    // Tries for about 5 seconds, 500 times 10 ms, as the service needs time to open its socket.
    for (int i = 0; i < 500 && !up; ++i) {
        up = exchangeConnect(INTERRUPT, hello);
        if (!up) usleep(10000);
    }
    // Drops the trial connection, so that the forked receivers do not inherit it and each makes
    // its own.
    exchangeDisconnect();
    if (!up) {
        fprintf(stderr, "exchange_bench: %s did not start\n", program.c_str());
        kill(daemon, SIGTERM);
        return 1;
    }
    printf("nodeweaver %u.%u, %d rounds per size, one client process per node\n", hello.major, hello.minor,
           ROUNDS);
    bool ok = true;
    // After a failure the remaining sizes are skipped, but the clean-up below still runs.
    for (int nodes : {2, 10, 49}) ok = ok && fanOut(nodes, shared);
    ok = ok && idle(daemon);
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    // The inner directory has to go first, and only after the service has ended.
    rmdir(dir.c_str());
    rmdir(pattern);
    return ok ? 0 : 1;
}
