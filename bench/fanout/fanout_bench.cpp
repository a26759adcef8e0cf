// Side-by-side fan-out benchmark: one sender, 1, 9 and 48 receivers, each receiver a process of
// its own that stamps CLOCK_MONOTONIC when an event's bytes reach its line. Systems, interleaved
// run by run so machine noise hits all alike:
//   a bare Unix-socket relay (fanout_relay), the same relay with a forwarder process on each
//   receiver's line and on every line (the least the doors' shapes can cost), ngircd with its
//   flood penalty off (when installed),
//   nodeweaver alone with its client library, and the doors end to end (real GBNET! processes,
//   real nodeweaver, a temporary node directory) with keystrokes in character mode and posted
//   lines in line mode, the callers' lines on sockets and on pseudo-terminals.
// Prints, for one event every millisecond and for events back to back, the medians over the runs
// of p50, p99 and max from the key to the last receiver, with ratios to the relay, to the relay
// with forwarders on every line and to ngircd, and the CPU time of all the system's processes
// (receivers included) per event delivered to one receiver; then the line rate held (5-second
// steps: nothing lost and the last line delivered within 100 ms of the last send), idle CPU and
// anonymous memory.
//
// Paced events keep to their slots: a slot the sender reaches late is skipped and counted, so no
// two events go out closer than half an interval. Every receiver stamps right after the system
// call that brought the bytes (read on a line, recv for nodeweaver's own clients). None of the
// systems under test limits a sender's flood: the doors and nodeweaver have no such limit, and
// ngircd's penalty is turned off. With --load N, N busy processes run during every measured block.
//
//   fanout_bench [--runs N] [--events N] [--sizes 1,9,48] [--interval-us N] [--rate-seconds N]
//                [--rate-max N] [--rate-past N] [--no-rate] [--idle-seconds N] [--no-pty] [--load N]
//                [--only TEXT] [--smoke]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/fanout/board.h"
#include "bench/fanout/systems.h"

namespace fanout {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kSettle = 5 * kSecond;    // how long the last events may take before they count as lost
constexpr int64_t kRateLag = kSecond / 10;  // a rate is held only when delivery keeps up this closely

struct Options {
    int runs = 5;
    int events = 200;
    std::vector<int> sizes = {1, 9, 48};
    int64_t intervalNs = 1000000;
    int rateSeconds = 5;
    int rateMax = 12800;
    int ratePast = 0;  // steps still run after the first one not held
    bool rate = true;
    int idleSeconds = 60;  // a door has work once a minute
    bool pty = true;
    int load = 0;      // busy processes during the measured blocks
    std::string only;  // run only the systems whose label contains this
    bool smoke = false;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: fanout_bench [--runs N] [--events N] [--sizes 1,9,48] [--interval-us N]\n"
                 "                    [--rate-seconds N] [--rate-max N] [--rate-past N] [--no-rate] "
                 "[--idle-seconds N]\n"
                 "                    [--no-pty] [--load N] [--only TEXT] [--smoke]\n");
    std::exit(2);
}

// Accepts a whole decimal number in low..high and nothing else. An empty string leaves end at
// text, "12x" leaves end at the x, and both go to usage(). strtol saturates on overflow, and the
// saturated value falls outside the bounds the callers pass, so errno is not looked at.
int number(const char* text, int low, int high) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) usage();
    return int(v);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--runs") {
            o.runs = number(value(), 1, 100);
        } else if (a == "--events") {
            o.events = number(value(), 1, 5000);
        } else if (a == "--sizes") {
            o.sizes.clear();
            std::string list = value();
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                o.sizes.push_back(number(list.substr(at, comma - at).c_str(), 1, 48));
                at = comma + 1;
            }
        } else if (a == "--interval-us") {
            o.intervalNs = int64_t(number(value(), 1, 1000000)) * 1000;
        } else if (a == "--rate-seconds") {
            o.rateSeconds = number(value(), 1, 600);
        } else if (a == "--rate-max") {
            o.rateMax = number(value(), 1, 1000000);
        } else if (a == "--rate-past") {
            o.ratePast = number(value(), 0, 20);
        } else if (a == "--no-rate") {
            o.rate = false;
        } else if (a == "--idle-seconds") {
            o.idleSeconds = number(value(), 0, 3600);
        } else if (a == "--no-pty") {
            o.pty = false;
        } else if (a == "--load") {
            o.load = number(value(), 0, 256);
        } else if (a == "--only") {
            o.only = value();
        } else if (a == "--smoke") {
            o.smoke = true;
        } else {
            usage();
        }
    }
    std::sort(o.sizes.begin(), o.sizes.end());  // the line rate and idle figures use the largest
    o.sizes.erase(std::unique(o.sizes.begin(), o.sizes.end()), o.sizes.end());
    // Nodeweaver events carry their number in 16 bits.
    if (20 + 2 * int64_t(o.runs) * o.events > 65000) {
        std::fprintf(stderr, "fanout_bench: --runs times --events must stay below 32000\n");
        std::exit(2);
    }
    if (o.smoke) {
        o.runs = 1;
        o.events = 10;
        o.sizes = {2};
        o.rate = false;
        o.idleSeconds = 0;
    }
    return o;
}

// Tries the PATH entries in order and then two sbin directories. Empty entries are skipped, so
// they do not stand for the current directory as they would in a shell. An empty result makes
// main() leave ngircd out.
std::string findNgircd() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin";
    for (size_t at = 0; at <= path.size();) {
        const size_t colon = std::min(path.find(':', at), path.size());
        const std::string candidate = path.substr(at, colon - at) + "/ngircd";
        if (colon > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return "";
}

// Busy processes that compete for the CPUs while a block is measured; stopped in between.
class Load {
  public:
    explicit Load(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) {
                kill(pid, SIGSTOP);
                pids_.push_back(pid);
            }
        }
    }
    ~Load() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    void run(bool on) {
        for (pid_t pid : pids_) kill(pid, on ? SIGCONT : SIGSTOP);
    }

  private:
    std::vector<pid_t> pids_;
};

// Runs the load for as long as it lives.
class Loaded {
  public:
    explicit Loaded(Load& load) : load_(load) { load_.run(true); }
    ~Loaded() { load_.run(false); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

  private:
    Load& load_;
};

// CPU time of every process of the system, its receivers' included.
int64_t systemCpuNs(const System& s) {
    int64_t total = 0;
    for (const auto* pids : {&s.servers(), &s.receiverProcesses()})
        for (pid_t p : *pids) {
            const int64_t ns = cpuNs(p);
            if (ns > 0) total += ns;
        }
    return total;
}

uint64_t deliveredAll(Board& b) {
    uint64_t n = 0;
    for (int r = 0; r < b.receivers(); ++r) n += b.received(r);
    return n;
}

uint64_t wrongAll(Board& b) {
    uint64_t n = 0;
    for (int r = 0; r < b.receivers(); ++r) n += b.wrong(r) + b.repeats(r);
    return n;
}

// Sleeps until `due` while reading whatever comes back on the sender's line, so that the line does
// not fill up during the wait. The time left is worked out anew on each pass, so input or a signal
// that cuts a sleep short does not end the wait early.
void waitUntil(System& s, int64_t due) {
    for (;;) {
        const int64_t left = due - nowNs();
        if (left <= 0) return;
        const timespec timeout = {time_t(left / kSecond), long(left % kSecond)};
        // A system without a sender descriptor, such as the exchange one, has nothing to drain and
        // just sleeps.
        if (s.senderFd() < 0) {
            nanosleep(&timeout, nullptr);
            continue;
        }
        pollfd p = {s.senderFd(), POLLIN, 0};
        if (ppoll(&p, 1, &timeout, nullptr) > 0) s.drain();
    }
}

struct Sent {
    std::vector<uint32_t> seqs;
    int skipped = 0;  // slots the sender reached too late to keep
};

// Sends `count` events, one every `interval` (0: each as soon as every receiver has the one
// before); send times are in s.sentAt when timed.
// Paced, a slot already past when the sender comes to it, or one that would follow the last send
// by less than half an interval, is skipped (and counted): events never bunch. With catchUp (the
// line-rate steps) a sender held up keeps the schedule and sends what is due at once.
Sent sendEvents(System& s, int count, int64_t interval, bool catchUp = false, int64_t* first = nullptr,
                int64_t* last = nullptr) {
    Sent sent;
    int64_t slot = nowNs() + (interval > 0 ? interval : 0);
    int64_t previous = 0;  // the last send
    auto awaitSlot = [&] {
        if (!catchUp) {
            while (slot < nowNs() || (previous > 0 && slot - previous < interval / 2)) {
                slot += interval;
                ++sent.skipped;
            }
        }
        waitUntil(s, slot);
        slot += interval;
    };
    for (int i = 0; i < count; ++i) {
        const uint32_t seq = s.nextSeq++;
        if (s.fillerBefore(seq)) {
            if (interval > 0) awaitSlot();
            s.sendFiller();
            previous = nowNs();
        }
        s.sendPrefix(seq);
        if (interval > 0) awaitSlot();
        const int64_t t = nowNs();
        if (seq < s.sentAt.size()) s.sentAt[seq] = t;
        s.sendKey(seq);
        previous = t;
        if (first && i == 0) *first = t;
        if (last) *last = t;
        sent.seqs.push_back(seq);
        if (interval <= 0) {
            s.board().waitAll(seq, nowNs() + kSettle);
            s.drain();
        }
    }
    return sent;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    double cpuUs = NAN;      // CPU of all the system's processes per event delivered to one receiver
    double workersUs = NAN;  // the kernel's workers' CPU over the block, per event likewise
    int lost = 0;
    uint64_t wrong = 0;  // marks that were not the event expected, and repeats
    int skipped = 0;
};

// Nearest-rank percentile, with no interpolation: the rank is ceil(p * n) and the index one less.
// With 200 values p50 is index 99 and p99 is index 197. The vector is taken by value because it is
// sorted here.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = size_t(std::ceil(p * double(v.size()))) - (p > 0 ? 1 : 0);
    return v[std::min(i, v.size() - 1)];
}

Figures measure(System& s, int count, int64_t interval, Load& load) {
    Board& b = s.board();
    const uint64_t deliveredBefore = deliveredAll(b), wrongBefore = wrongAll(b);
    Figures f;
    std::vector<double> us;
    const Loaded loaded(load);
    const WorkerTimes workersBefore = kernelWorkerTimes();
    const int64_t cpuBefore = systemCpuNs(s);
    const Sent sent = sendEvents(s, count, interval);
    const int64_t deadline = nowNs() + kSettle;
    f.skipped = sent.skipped;
    for (uint32_t seq : sent.seqs) {
        if (!b.waitAll(seq, deadline)) {
            ++f.lost;
            continue;
        }
        int64_t latest = 0;
        for (int r = 0; r < b.receivers(); ++r) latest = std::max(latest, b.arrival(r, seq));
        us.push_back(double(latest - s.sentAt[seq]) / 1000.0);
    }
    s.drain();
    const int64_t cpuAfter = systemCpuNs(s);
    const int64_t workersNs = kernelWorkersCpuNs(workersBefore, kernelWorkerTimes());
    const uint64_t delivered = deliveredAll(b) - deliveredBefore;
    if (delivered > 0) {
        f.cpuUs = double(cpuAfter - cpuBefore) / 1000.0 / double(delivered);
        f.workersUs = double(workersNs) / 1000.0 / double(delivered);
    }
    f.wrong = wrongAll(b) - wrongBefore;
    f.p50 = percentile(us, 0.50);
    f.p99 = percentile(us, 0.99);
    f.max = us.empty() ? NAN : *std::max_element(us.begin(), us.end());
    return f;
}

double median(std::vector<double> v) {
    // NAN has to go before the sort, since it compares false with everything and would break the
    // ordering. A run in which nothing arrived thus has no say in the median.
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Cell {
    std::vector<Figures> runs;
    Figures summary() const {
        std::vector<double> a, b, c, d, e;
        Figures f;
        for (const auto& r : runs) {
            a.push_back(r.p50);
            b.push_back(r.p99);
            c.push_back(r.max);
            d.push_back(r.cpuUs);
            e.push_back(r.workersUs);
            f.lost += r.lost;
            f.wrong += r.wrong;
            f.skipped += r.skipped;
        }
        f.p50 = median(a);
        f.p99 = median(b);
        f.max = median(c);
        f.cpuUs = median(d);
        f.workersUs = median(e);
        return f;
    }
};

// table (0: paced, 1: back to back) -> size -> system label -> cell
using Results = std::map<int, std::map<int, std::map<std::string, Cell>>>;

std::string figure(double v, int decimals = 0) {
    if (std::isnan(v)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Shows "-" when either side has no figure, as happens in the ngircd columns when ngircd was not
// run.
std::string ratio(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

void printTable(const char* title, const std::map<int, std::map<std::string, Cell>>& bySize,
                const std::vector<std::string>& order, const std::string& relay, const std::string& forwarded,
                const std::string& irc) {
    std::printf("\n%s\n", title);
    std::printf("%-9s %-36s %6s %6s %6s  %6s %6s  %6s %6s  %6s %6s  %6s %6s %6s %6s  %5s %5s %7s\n",
                "receivers", "system", "p50", "p99", "max", "p50/rl", "p99/rl", "p50/fw", "p99/fw", "p50/ng",
                "p99/ng", "cpu us", "cpu/fw", "cpu/ng", "kw us", "lost", "wrong", "skipped");
    for (const auto& [size, sizeCells] : bySize) {
        const auto& cells = sizeCells;  // a structured binding cannot be captured before clang 16
        auto summary = [&](const std::string& label) {
            auto it = cells.find(label);
            Figures none;
            none.p50 = none.p99 = none.max = NAN;
            return it == cells.end() ? none : it->second.summary();
        };
        const Figures r = summary(relay), w = summary(forwarded), n = summary(irc);
        for (const auto& label : order) {
            if (!cells.count(label)) continue;
            const Figures f = summary(label);
            std::printf("%-9d %-36s %6s %6s %6s  %6s %6s  %6s %6s  %6s %6s  %6s %6s %6s %6s  %5d %5llu %7d\n",
                        size, label.c_str(), figure(f.p50).c_str(), figure(f.p99).c_str(),
                        figure(f.max).c_str(), ratio(f.p50, r.p50).c_str(), ratio(f.p99, r.p99).c_str(),
                        ratio(f.p50, w.p50).c_str(), ratio(f.p99, w.p99).c_str(), ratio(f.p50, n.p50).c_str(),
                        ratio(f.p99, n.p99).c_str(), figure(f.cpuUs, 1).c_str(),
                        ratio(f.cpuUs, w.cpuUs).c_str(), ratio(f.cpuUs, n.cpuUs).c_str(),
                        figure(f.workersUs, 1).c_str(), f.lost, (unsigned long long)f.wrong, f.skipped);
        }
    }
}

// The rows on pseudo-terminals against the forwarders' shape on pseudo-terminals: what the doors
// add to a caller's line where the kernel's share of a pty is the same for both. `cpu+kw` adds the
// kernel workers' time, which a pty moves out of the system's own processes, on both sides.
void printPtyTable(const char* title, const std::map<int, std::map<std::string, Cell>>& bySize,
                   const std::vector<std::string>& order, const std::string& ptyForwarded) {
    bool any = false;
    for (const auto& [size, cells] : bySize) any = any || cells.count(ptyForwarded);
    if (!any) return;
    std::printf("\n%s\n", title);
    std::printf("%-9s %-36s %6s %6s  %6s %6s  %6s %6s %6s %8s\n", "receivers", "system", "p50", "p99",
                "p50/fp", "p99/fp", "cpu us", "kw us", "cpu/fp", "cpu+kw/fp");
    for (const auto& [size, sizeCells] : bySize) {
        const auto& cells = sizeCells;
        auto it = cells.find(ptyForwarded);
        if (it == cells.end()) continue;
        const Figures w = it->second.summary();
        for (const auto& label : order) {
            if (label.find("pty lines") == std::string::npos || !cells.count(label)) continue;
            const Figures f = cells.at(label).summary();
            std::printf("%-9d %-36s %6s %6s  %6s %6s  %6s %6s %6s %8s\n", size, label.c_str(),
                        figure(f.p50).c_str(), figure(f.p99).c_str(), ratio(f.p50, w.p50).c_str(),
                        ratio(f.p99, w.p99).c_str(), figure(f.cpuUs, 1).c_str(),
                        figure(f.workersUs, 1).c_str(), ratio(f.cpuUs, w.cpuUs).c_str(),
                        ratio(f.cpuUs + f.workersUs, w.cpuUs + w.workersUs).c_str());
        }
    }
}

// The line-rate steps: 100, 150, 200, 300, ... up to --rate-max.
std::vector<int> rateSteps(const Options& o) {
    std::vector<int> steps;
    // Each doubling is followed by its one-and-a-half step, if that still fits. With the default
    // limit the list ends 6400, 9600, 12800, because 19200 is too high. A limit under 100 gives no
    // steps.
    for (int rate = 100; rate <= o.rateMax; rate *= 2) {
        steps.push_back(rate);
        if (rate * 3 / 2 <= o.rateMax) steps.push_back(rate * 3 / 2);
    }
    return steps;
}

// One line-rate step: `rate` events a second for `seconds`; loss per receiver.
struct Step {
    double reached = 0;
    double lagMs = NAN;  // from the last send to the last line's arrival at the last receiver
    double cpuUs = NAN;  // CPU of all the system's processes per line delivered to one receiver
    uint64_t lostTotal = 0;
    int receiversLosing = 0;
    uint64_t worst = 0;
    uint64_t repeats = 0;    // events shown again
    uint64_t reordered = 0;  // events shown after a later one
    uint64_t told = 0;       // lines the receivers were told they missed
    uint64_t untold = 0;     // lines a receiver neither showed nor was told it missed
};

Step rateStep(System& s, int rate, int seconds, Load& load) {
    Board& b = s.board();
    const Loaded loaded(load);
    const int64_t cpuBefore = systemCpuNs(s);
    const uint64_t deliveredBefore = deliveredAll(b);
    if (s.nextSeq < b.capacity()) s.nextSeq = b.capacity();  // untimed: only counted
    std::vector<uint64_t> before;
    uint64_t repeatsBefore = 0, reorderedBefore = 0;
    std::vector<uint64_t> toldBefore;
    for (int r = 0; r < b.receivers(); ++r) {
        before.push_back(b.received(r));
        toldBefore.push_back(b.toldMissed(r));
        repeatsBefore += b.repeats(r);
        reorderedBefore += b.reordered(r);
    }
    const int count = rate * seconds;
    int64_t first = 0, last = 0;
    sendEvents(s, count, kSecond / rate, true, &first, &last);
    Step step;
    step.reached = last > first ? double(count - 1) * double(kSecond) / double(last - first) : 0;
    // Wait for the stragglers: until everybody has all, or nothing has come for two seconds.
    uint64_t total = 0;
    int64_t quietSince = nowNs();
    for (;;) {
        uint64_t now = 0;
        bool all = true;
        for (int r = 0; r < b.receivers(); ++r) {
            const uint64_t got = b.received(r) - before[size_t(r)];
            now += got;
            all = all && got >= uint64_t(count);
        }
        if (all) break;
        if (now != total) {
            total = now;
            quietSince = nowNs();
        } else if (nowNs() - quietSince > 2 * kSecond) {
            break;
        }
        waitUntil(s, nowNs() + 10000000);
    }
    const uint64_t delivered = deliveredAll(b) - deliveredBefore;
    if (delivered > 0) step.cpuUs = double(systemCpuNs(s) - cpuBefore) / 1000.0 / double(delivered);
    int64_t lastArrival = 0;
    for (int r = 0; r < b.receivers(); ++r) lastArrival = std::max(lastArrival, b.lastArrival(r));
    if (lastArrival > 0) step.lagMs = double(lastArrival - last) / 1e6;
    for (int r = 0; r < b.receivers(); ++r) {
        const uint64_t got = b.received(r) - before[size_t(r)];
        const uint64_t lost = got >= uint64_t(count) ? 0 : uint64_t(count) - got;
        step.lostTotal += lost;
        step.worst = std::max(step.worst, lost);
        if (lost) ++step.receiversLosing;
        const uint64_t told = b.toldMissed(r) - toldBefore[size_t(r)];
        step.told += told;
        if (lost > told) step.untold += lost - told;
        step.repeats += b.repeats(r);
        step.reordered += b.reordered(r);
    }
    step.repeats -= repeatsBefore;
    step.reordered -= reorderedBefore;
    return step;
}

void lineRate(System& s, const Options& o, Load& load) {
    std::printf("\nline rate, %s, %d receivers, %d s per step\n", s.label().c_str(), s.board().receivers(),
                o.rateSeconds);
    std::printf("%8s %10s %10s %10s %10s %12s %8s %10s %7s %7s %7s\n", "target/s", "reached/s", "last +ms",
                "lost", "worst rcv", "rcvs losing", "repeats", "reordered", "cpu us", "told", "untold");
    int held = 0;
    int past = 0;  // steps not held so far
    for (int r : rateSteps(o)) {
        const Step step = rateStep(s, r, o.rateSeconds, load);
        std::printf("%8d %10.0f %10s %10llu %10llu %12d %8llu %10llu %7s %7llu %7llu\n", r, step.reached,
                    figure(step.lagMs, 1).c_str(), (unsigned long long)step.lostTotal,
                    (unsigned long long)step.worst, step.receiversLosing, (unsigned long long)step.repeats,
                    (unsigned long long)step.reordered, figure(step.cpuUs, 1).c_str(),
                    (unsigned long long)step.told, (unsigned long long)step.untold);
        // Held: the sender reached the rate, every receiver got every line, and the last line came
        // within 100 ms of the last send (delivery kept up in real time).
        const bool ok = step.lostTotal == 0 && step.reached >= 0.97 * r && !std::isnan(step.lagMs) &&
                        step.lagMs <= double(kRateLag) / 1e6;
        if (!ok) {
            if (past++ < o.ratePast) continue;
            std::printf("highest rate held in real time with nothing lost: %d lines/s\n", held);
            return;
        }
        if (past == 0) held = r;
    }
    if (past > 0)
        std::printf("highest rate held in real time with nothing lost: %d lines/s\n", held);
    else
        std::printf("highest rate held in real time with nothing lost: %d lines/s or more (--rate-max %d)\n",
                    held, o.rateMax);
}

// All systems idle over the same stretch of time, and each process is charged the difference
// between two CPU readings, so the work of the earlier runs does not count.
void idleAndMemory(const std::vector<std::unique_ptr<System>>& systems, int seconds) {
    std::printf("\nidle for %d s after the runs: CPU from /proc/<pid>/schedstat, memory RssAnon\n", seconds);
    std::map<pid_t, int64_t> before;
    for (const auto& s : systems)
        for (pid_t p : s->servers()) before[p] = cpuNs(p);
    const int64_t start = nowNs();
    const int64_t end = start + int64_t(seconds) * kSecond;
    while (nowNs() < end)
        for (const auto& s : systems) {
            s->drain();
            // Each system gets a slice of 100 ms in turn, after a drain of its sender's line. The
            // min() keeps the last slices from running past the end.
            waitUntil(*s, std::min(end, nowNs() + 100000000));
        }
    // The time that really passed is the divisor, as the loop can run a little over the seconds
    // asked for.
    const double wall = double(nowNs() - start) / double(kSecond);
    std::printf("%-48s %5s %14s %14s %11s\n", "processes", "count", "CPU us/s each", "CPU us/s all",
                "RssAnon kB");
    for (const auto& s : systems) {
        const auto& doors = s->doors();
        auto report = [&](const std::string& what, const std::vector<pid_t>& pids) {
            if (pids.empty()) return;
            int64_t total = 0;
            long memory = 0;
            for (pid_t p : pids) {
                const int64_t now = cpuNs(p);
                // A process with a negative reading at either end adds no CPU time, though it
                // still counts in the average. For two processes using 1200 us together in 60 s,
                // the row shows 10 us/s each and 20 for all.
                if (now >= 0 && before[p] >= 0) total += now - before[p];
                memory = std::max(memory, rssAnonKb(p));
            }
            const double all = double(total) / 1000.0 / wall;
            std::printf("%-48s %5zu %14.2f %14.2f %11ld%s\n", what.c_str(), pids.size(),
                        all / double(pids.size()), all, memory, pids.size() > 1 ? " (largest)" : "");
        };
        std::vector<pid_t> others;
        // servers() holds the door processes too; taking them out leaves the nodeweaver process
        // for a row of its own.
        for (pid_t p : s->servers())
            if (std::find(doors.begin(), doors.end(), p) == doors.end()) others.push_back(p);
        if (doors.empty()) {
            report(s->label(), others);
        } else {
            report(s->label() + ": doors", doors);
            report(s->label() + ": nodeweaver", others);
        }
    }
}

}  // namespace
}  // namespace fanout

int main(int argc, char** argv) {
    using namespace fanout;
    const Options o = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Programs programs;
    programs.door = std::string(GBNET_BIN_DIR) + "/GBNET!";
    programs.nodeweaver = std::string(GBNET_BIN_DIR) + "/nodeweaver";
    programs.relay = FANOUT_RELAY;
    programs.ngircd = findNgircd();
    for (const auto& p : {programs.door, programs.nodeweaver, programs.relay}) {
        if (access(p.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "fanout_bench: %s is not built\n", p.c_str());
            return 1;
        }
    }
    std::printf("fanout_bench: %ld cores online, %d interleaved runs of %d events per system and size\n",
                sysconf(_SC_NPROCESSORS_ONLN), o.runs, o.events);
    if (programs.ngircd.empty())
        std::printf("ngircd is not installed (scripts/install-deps installs it): its rows are skipped\n");

    if (o.load > 0) std::printf("load: %d busy processes run during every measured block\n", o.load);
    Load load(o.load);
    std::vector<std::string> order;
    auto makeAll = [&]() {
        std::vector<std::unique_ptr<System>> all;
        all.push_back(makeRelay(programs, RelayShape::Alone));
        all.push_back(makeRelay(programs, RelayShape::ReceiversForwarded));
        all.push_back(makeRelay(programs, RelayShape::DoorsShape));
        if (o.pty) all.push_back(makeRelay(programs, RelayShape::DoorsShapePty));
        if (!programs.ngircd.empty()) all.push_back(makeIrc(programs));
        all.push_back(makeExchange(programs));
        all.push_back(makeDoors(programs, false, false));
        if (o.pty) all.push_back(makeDoors(programs, true, false));
        all.push_back(makeDoors(programs, false, true));
        if (o.pty) all.push_back(makeDoors(programs, true, true));
        if (!o.only.empty())
            std::erase_if(all, [&](const auto& s) { return s->label().find(o.only) == std::string::npos; });
        return all;
    };
    const std::string relayLabel = makeRelay(programs, RelayShape::Alone)->label();
    const std::string forwardedLabel = makeRelay(programs, RelayShape::DoorsShape)->label();
    const std::string ptyForwardedLabel = makeRelay(programs, RelayShape::DoorsShapePty)->label();
    const std::string ircLabel = makeIrc(programs)->label();
    const int warmUp = 20;
    BoardSize capacity;
    capacity.timed = uint32_t(warmUp + 2 * o.runs * o.events);
    capacity.counted = capacity.timed;
    if (o.rate)
        for (int r : rateSteps(o)) capacity.counted += uint32_t(r) * uint32_t(o.rateSeconds);

    Results results;
    bool ok = true;
    for (size_t si = 0; si < o.sizes.size(); ++si) {
        const int size = o.sizes[si];
        auto systems = makeAll();
        order.clear();
        const int64_t startAt = nowNs();
        for (auto& s : systems) {
            std::string error;
            order.push_back(s->label());
            if (!s->start(size, capacity, error)) {
                std::fprintf(stderr, "fanout_bench: %s with %d receivers: %s\n", s->label().c_str(), size,
                             error.c_str());
                return 1;
            }
            s->sentAt.assign(capacity.timed, 0);
        }
        std::printf("%d receivers: %zu systems started in %.1f s\n", size, systems.size(),
                    double(nowNs() - startAt) / double(kSecond));
        for (auto& s : systems) sendEvents(*s, warmUp, 0);
        for (int table = 0; table < 2; ++table) {
            for (int run = 0; run < o.runs; ++run) {
                for (auto& s : systems) {
                    const Figures f = measure(*s, o.events, table == 0 ? o.intervalNs : 0, load);
                    results[table][size][s->label()].runs.push_back(f);
                    if (f.lost || f.wrong) ok = false;
                }
            }
        }
        const bool largest = si + 1 == o.sizes.size();
        if (largest && o.rate) {
            for (auto& s : systems) {
                if (s->label() == ircLabel || s->label() == "doors, posted line, socket lines")
                    lineRate(*s, o, load);
            }
        }
        if (largest && o.idleSeconds > 0) idleAndMemory(systems, o.idleSeconds);
    }

    char title[160];
    std::snprintf(
        title, sizeof title,
        "one event every %.0f us: microseconds from the key to the last receiver (medians of %d runs)",
        double(o.intervalNs) / 1000.0, o.runs);
    printTable(title, results[0], order, relayLabel, forwardedLabel, ircLabel);
    std::snprintf(title, sizeof title,
                  "one event every %.0f us, lines on pseudo-terminals against the forwarders on them",
                  double(o.intervalNs) / 1000.0);
    printPtyTable(title, results[0], order, ptyForwardedLabel);
    std::snprintf(
        title, sizeof title,
        "back to back (next event once every receiver has the last): microseconds, medians of %d runs",
        o.runs);
    printTable(title, results[1], order, relayLabel, forwardedLabel, ircLabel);
    printPtyTable("back to back, lines on pseudo-terminals against the forwarders on them", results[1], order,
                  ptyForwardedLabel);
    std::printf(
        "\nrl: ratio to the bare relay, fw: to the relay with forwarders on every line, ng: to ngircd,\n"
        "fp: to the relay with forwarders on every line, pty lines;\n"
        "cpu us: CPU of all the system's processes (receivers included) per event delivered to one\n"
        "receiver, median of the runs; kw us: CPU of the kernel's worker threads over the same blocks\n"
        "per event likewise (a pty's writes are passed on in them; the least they ran);\n"
        "lost: events some receiver never got; wrong: marks that were not\n"
        "the event expected, and repeats; skipped: paced slots the sender reached late, not sent;\n"
        "line rate: told: lines receivers were told they missed, untold: lines a receiver neither\n"
        "showed nor was told it missed\n");
    if (o.smoke)
        std::printf(ok ? "smoke: every receiver got every event\n" : "smoke: events were lost or wrong\n");
    return ok ? 0 : 1;
}
