// Chat latency and load through real doors and the real nodeweaver: keystroke and posted-line
// latency from one caller's line to another caller's screen with 2, 10 and 49 nodes in one room,
// the highest line rate a room of 49 sustains without loss, the CPU of 49 idle nodes and the peak
// memory of one door. Prints a table.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness/door.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/nodeweaver.h"
#include "tests/e2e/harness/record_readers.h"
#include "tests/e2e/harness/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using gbe2e::Millis;

// Builds one 76-byte alias entry. The number goes in low byte first, so 300 is stored as 0x2C,
// 0x01. The name is copied to offsets 2 and 38 and cut at 35 bytes, so the two copies cannot
// overlap and unused bytes stay zero.
std::string aliasRecord(int number, const std::string& name) {
    std::string r(76, '\0');
    r[0] = char(number & 0xFF);
    r[1] = char(number >> 8);
    std::memcpy(&r[2], name.data(), std::min<size_t>(name.size(), 35));
    std::memcpy(&r[38], name.data(), std::min<size_t>(name.size(), 35));
    r[74] = 'M';
    r[75] = 3;
    return r;
}

// Pads to two digits, so 7 gives "CALLER 07" and no name up to 99 is the beginning of another. The
// alias file, USERON.BBS and the arrival text searched for in start must all carry this same
// spelling.
std::string nodeName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "CALLER %02d", n);
    return name;
}

// Members are destroyed in reverse order: the doors go first, then the nodeweaver, and last the
// directory they all work in. Keep this order when adding members.
struct Room {
    gbe2e::TempDir dir;
    std::unique_ptr<gbe2e::Nodeweaver> weaver;
    std::vector<std::unique_ptr<gbe2e::Door>> doors;  // index 0 is node 1

    // Starts nodes 1..count in PUBLIC; lineMode for every door when asked.
    bool start(int count, bool lineMode) {
        weaver = std::make_unique<gbe2e::Nodeweaver>(dir);
        if (!weaver->start()) return false;
        std::map<int, gbe2e::UseronEntry> useron;
        for (int n = 1; n <= count; ++n) {
            // Entries are appended in node order and numbered from 0, so node n gets number n - 1,
            // which is also its position in the file.
            gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(n - 1, nodeName(n)));
            gbe2e::UseronEntry e;
            e.name = nodeName(n);
            useron[n] = e;
        }
        // Written once with all nodes, before the first door starts.
        gbe2e::writeUseron(dir.file("USERON.BBS"), useron);
        for (int n = 1; n <= count; ++n) {
            auto door = std::make_unique<gbe2e::Door>(dir);
            std::vector<std::string> options = {
                "N" + std::to_string(n), "P1", "A1", "T60", "F0", "U0", "Z60"};
            if (lineMode) options.push_back("L");
            door->startRemote(options);
            // The number of minutes stands between the two texts, so they are waited for
            // separately.
            if (!door->caller().waitForText("You have ", Millis(20000)) ||
                !door->caller().waitForText(" minutes.", Millis(20000))) {
                std::fprintf(stderr, "node %d did not start:\n%s\n", n, door->describe().c_str());
                return false;
            }
            // A door joins the list only once it is up, so index n - 1 stays node n, and a door
            // that failed is destroyed on return.
            doors.push_back(std::move(door));
        }
        // Everybody has seen everybody arrive.
        if (!gbe2e::waitUntil(
                [&] {
                    return doors[0]->caller().printed().find("*** " + nodeName(count) +
                                                             " has entered the room.") != std::string::npos;
                },
                Millis(20000))) {
            std::fprintf(stderr, "node 1 did not see node %d arrive:\n%s\n", count,
                         doors[0]->describe().c_str());
            return false;
        }
        return true;
    }
    // Turns a node number into an index without a range check: n must lie between 1 and the number
    // of doors start has brought up.
    gbe2e::Terminal& term(int n) { return doors[n - 1]->caller(); }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Time from a key typed on node 1's line to its byte on node 2's line, in microseconds.
std::vector<double> keystrokeLatency(Room& room, int samples) {
    std::vector<double> us;
    auto& from = room.term(1);
    auto& to = room.term(2);
    for (int i = 0; i < samples; ++i) {
        // Every 50th pass sends Enter instead of a timed key, which keeps the line under 50
        // characters. 200 passes therefore give at most 196 samples.
        if (i % 50 == 49) {
            from.type("\r");
            // The condition never holds, so this is a plain 20 ms pause that goes through the
            // harness's own wait.
            gbe2e::waitUntil([&] { return false; }, Millis(20));
            continue;
        }
        const char c = char('a' + i % 26);
        // Printed text: a lower-case letter inside a colour sequence must not count as the key.
        const size_t before = to.printed().size();
        const auto t0 = Clock::now();
        from.type(std::string(1, c));
        bool ok =
            gbe2e::waitUntil([&] { return to.printed().find(c, before) != std::string::npos; }, Millis(5000));
        const auto t1 = Clock::now();
        // A key not seen within 5 seconds adds no sample; the loss shows only in the samples
        // column.
        if (ok) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    from.type("\r");
    return us;
}

// Time from Enter of a line typed in line mode on node 1 to the line on node 2's screen.
std::vector<double> postedLatency(Room& room, int samples) {
    std::vector<double> us;
    auto& from = room.term(1);
    auto& to = room.term(2);
    for (int i = 0; i < samples; ++i) {
        const std::string text = "posted " + std::to_string(i) + " end";
        from.type(text);
        // Waits until node 1 shows its own text, so that typing time stays out of the measurement.
        // Only the last 200 characters are searched, and the size test keeps the subtraction from
        // wrapping on a shorter screen. The result is not used: Enter is sent even after a
        // time-out.
        gbe2e::waitUntil(
            [&] {
                return from.printed().find(text, from.printed().size() > 200 ? from.printed().size() - 200
                                                                             : 0) != std::string::npos;
            },
            Millis(5000));
        const size_t before = to.printed().size();
        const auto t0 = Clock::now();
        from.type("\r");
        bool ok = gbe2e::waitUntil([&] { return to.printed().find(text, before) != std::string::npos; },
                                   Millis(5000));
        const auto t1 = Clock::now();
        if (ok) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return us;
}

// Node 1 posts `lines` lines at `rate` lines per second; true when every other node showed all.
bool burstWithoutLoss(Room& room, int rate, int lines, int tag) {
    const int count = int(room.doors.size());
    std::vector<size_t> before;
    // Entry n - 1 is where node n's text ended before the burst; later searches start there.
    for (int n = 1; n <= count; ++n) before.push_back(room.term(n).printed().size());
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) {
        const auto due = start + std::chrono::microseconds(int64_t(1e6 * i / rate));
        while (Clock::now() < due) gbe2e::pumpSources(Millis(1));
        room.term(1).type("b" + std::to_string(tag) + "x" + std::to_string(i) + "\r");
    }
    // The newline is part of the text, so a line number cannot match the beginning of a longer
    // one.
    const std::string last = "b" + std::to_string(tag) + "x" + std::to_string(lines - 1) + "\n";
    // Wait until the traffic has settled (the last line shown everywhere, or a quiet second).
    gbe2e::waitUntil(
        [&] {
            for (int n = 2; n <= count; ++n) {
                if (room.term(n).printed().find(last, before[n - 1]) == std::string::npos) return false;
            }
            return true;
        },
        Millis(5000));
    // This check alone decides the result; the wait above may simply have timed out. Each line
    // must appear whole, from "> " to the newline, so "x1" does not pass for "x10". The order of
    // lines is not checked.
    for (int n = 2; n <= count; ++n) {
        const std::string seen = room.term(n).printed().substr(before[n - 1]);
        for (int i = 0; i < lines; ++i) {
            const std::string text = "> b" + std::to_string(tag) + "x" + std::to_string(i) + "\n";
            if (seen.find(text) == std::string::npos) return false;
        }
    }
    return true;
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself hold spaces or parentheses, so counting starts
    // after the last one. The text at close + 2 is field 3, which is why the loop below begins at
    // 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Both fields are in clock ticks: 150 + 50 ticks at 100 per second make 2.0 seconds.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long peakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Offset 6 skips the label; atol passes over the blanks and stops before the unit. The -1
        // returned when the line is missing never wins the std::max in main.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The column widths must match the heading printed in main. With no samples both percentiles print
// as 0.
void printRow(const char* what, int nodes, const std::vector<double>& us) {
    std::printf("%-28s %5d %8zu %12.0f %12.0f\n", what, nodes, us.size(), percentile(us, 0.5),
                percentile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 200;
    if (argc > 1) samples = std::max(10, std::atoi(argv[1]));
    if (!gbe2e::Nodeweaver::available()) {
        std::fprintf(stderr, "nodeweaver not built\n");
        return 1;
    }
    // The second argument picks the parts by letter, in any mix: "lc" runs latencies and idle CPU.
    // Without it all three run.
    const bool latencies = argc <= 2 || std::strchr(argv[2], 'l');
    const bool rate = argc <= 2 || std::strchr(argv[2], 'r');
    const bool idleCpu = argc <= 2 || std::strchr(argv[2], 'c');
    // Line buffering makes each row appear as soon as it is ready, even when the output goes to a
    // file or pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%-28s %5s %8s %12s %12s\n", "latency (microseconds)", "nodes", "samples", "median", "p99");
    long doorPeak = 0;
    for (int nodes : {2, 10, 49}) {
        if (!latencies) break;
        Room keys;
        if (!keys.start(nodes, false)) {
            std::fprintf(stderr, "could not start %d nodes\n", nodes);
            return 1;
        }
        printRow("keystroke, character mode", nodes, keystrokeLatency(keys, samples));
        // The first room lives until the end of the pass, so its doors are still running while
        // line mode is measured.
        Room lines;
        if (!lines.start(nodes, true)) {
            std::fprintf(stderr, "could not start %d nodes in line mode\n", nodes);
            return 1;
        }
        printRow("posted line, line mode", nodes, postedLatency(lines, samples / 2));
        doorPeak = std::max(doorPeak, peakKb(lines.doors[0]->process().pid()));
    }

    if (rate) {
        Room full;
        if (!full.start(49, true)) {
            std::fprintf(stderr, "could not start the room of 49\n");
            return 1;
        }
        int sustained = 0;
        int tag = 0;
        for (int rate : {25, 50, 100, 200, 400, 800, 1600, 3200}) {
            // At least 100 lines are sent, so 25 a second lasts about 4 seconds and rates from 100
            // up about one. The new tag keeps lines of earlier bursts in the same room from
            // matching.
            if (!burstWithoutLoss(full, rate, std::max(100, rate), ++tag)) break;
            sustained = rate;
        }
        std::printf("\nlines per second, room of 49, nothing lost: %d (steps 25..3200, one sender)\n",
                    sustained);
    }
    if (!idleCpu) return 0;

    // CPU of 49 idle doors (and the service) over 10 seconds.
    Room idle;
    if (!idle.start(49, false)) {
        std::fprintf(stderr, "could not start the 49 idle nodes\n");
        return 1;
    }
    // One second to settle, so that start-up work falls before the first reading.
    gbe2e::waitUntil([] { return false; }, Millis(1000));
    std::vector<pid_t> pids;
    for (auto& d : idle.doors) pids.push_back(d->process().pid());
    // The nodeweaver is read first and the doors after it, both here and after the wait, so each
    // process is measured over about the same 10 seconds.
    double before = 0, weaverBefore = cpuSeconds(idle.weaver->process()->pid());
    for (pid_t p : pids) before += cpuSeconds(p);
    gbe2e::waitUntil([] { return false; }, Millis(10000));
    double after = 0, weaverAfter = cpuSeconds(idle.weaver->process()->pid());
    for (pid_t p : pids) after += cpuSeconds(p);
    // Seconds used in 10 seconds, times 100 for percent, leaves a factor of 10: 0.05 s is 0.5%.
    std::printf("CPU of 49 idle doors over 10 s: %.2f s (%.2f%% of one core); nodeweaver: %.2f s\n",
                after - before, (after - before) * 10.0, weaverAfter - weaverBefore);
    for (pid_t p : pids) doorPeak = std::max(doorPeak, peakKb(p));
    std::printf("peak memory of one door (VmHWM, largest seen): %ld kB\n", doorPeak);
    return 0;
}
