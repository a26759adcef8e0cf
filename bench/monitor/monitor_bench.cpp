// What watching a door costs its callers: keystroke latency from node 2's line to node 1's line
// while node 1 is watched by nobody, by two monitors that read, and by one monitor that has
// stopped reading (SIGSTOP); and the CPU node 1 spends meanwhile. Real doors, nodeweaver and
// gbnet-monitor processes. Prints a table.
//
//   monitor_bench [samples]        (default 300 keystrokes per case)
#include <signal.h>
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
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"
#include "tests/e2e/harness/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using gbe2e::aliasRecord;
using gbe2e::Millis;

// gbnet-monitor attached to a node, on a terminal of its own.
struct Monitor {
    // Declared before proc because members are built in order and destroyed in reverse: the slave
    // must exist when the job is filled in, and the process object goes before the terminal does.
    gbe2e::Terminal term{gbe2e::TerminalOptions{25, gbe2e::Emulation::Ansi, gbe2e::Charset::Utf8, false}};
    std::unique_ptr<gbe2e::Process> proc;
    Monitor(const gbe2e::TempDir& dir, int node) {
        gbe2e::ProcessSpec job;
        job.program = GBNET_BIN_DIR "/gbnet-monitor";
        job.args = {std::to_string(node)};
        job.env = {{"NODEWEAVER_DIR", dir.file("nw")}, {"LC_ALL", "C.UTF-8"}, {"TERM", "xterm"}};
        job.fds = {{0, term.pty().slave()}, {1, term.pty().slave()}};
        job.controllingTerminal = 0;
        proc = std::make_unique<gbe2e::Process>(job);
    }
};

// Takes a copy, so sorting leaves the caller's samples in the order they were typed. The index is
// rounded to the nearest rank: with 295 samples, p 0.5 gives 0.5 * 294 + 0.5 = 147.5, so element
// 147, and p 0.95 gives element 279.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold blanks or a ")", so fields are
    // counted only from the last one. A stat file that cannot be read gives an empty text and ends
    // as 0 seconds.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The text now starts at the state, which is field 3 of the stat line; fields 14 and 15 are
    // the user and system time in clock ticks.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Keys typed on node 2's line until each shows on node 1's line, in microseconds; a line ends
// every 60 keys so that the chat window scrolls (every update of a monitor is then a big one).
std::vector<double> keystrokes(gbe2e::Terminal& from, gbe2e::Terminal& to, int samples, int& lost) {
    std::vector<double> us;
    for (int i = 0; i < samples; ++i) {
        // The key that ends a line is not measured, so 300 samples give 295 timings: i = 59, 119,
        // 179, 239 and 299 only send Enter.
        if (i % 60 == 59) {
            from.type("\r");
            // The condition is never true, so this is just a pause of 20 ms.
            gbe2e::waitUntil([] { return false; }, Millis(20));
            continue;
        }
        // 7 and 26 share no factor, so the letters run a, h, o, v, c and so on through the whole
        // alphabet before one repeats, and neighbouring keys differ.
        const char c = char('a' + (i * 7) % 26);
        // Taken before the key is sent: the search below starts here, so the same letter printed
        // earlier is not mistaken for this one.
        const size_t before = to.printed().size();
        const auto t0 = Clock::now();
        from.type(std::string(1, c));
        bool ok =
            gbe2e::waitUntil([&] { return to.printed().find(c, before) != std::string::npos; }, Millis(5000));
        // A key that does not show within five seconds is counted but gives no timing, so the
        // percentiles cover only the keys that arrived.
        if (ok)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        else
            ++lost;
    }
    from.type("\r");
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which becomes 60 here, as does any smaller count.
    const int samples = argc > 1 ? std::max(60, atoi(argv[1])) : 300;
    gbe2e::TempDir dir;
    gbe2e::Nodeweaver weaver(dir);
    if (!weaver.start()) {
        std::fprintf(stderr, "nodeweaver did not start\n");
        return 1;
    }
    std::map<int, gbe2e::UseronEntry> useron;
    for (int n = 1; n <= 2; ++n) {
        const std::string name = "CALLER " + std::to_string(n);
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(n - 1, name));
        useron[n].name = name;
    }
    gbe2e::writeUseron(dir.file("USERON.BBS"), useron);
    std::vector<std::unique_ptr<gbe2e::Door>> doors;
    for (int n = 1; n <= 2; ++n) {
        auto door = std::make_unique<gbe2e::Door>(dir);
        door->startRemote({"N" + std::to_string(n), "P1", "A1", "T60", "F0"});
        if (!door->caller().waitForText(" minutes.", Millis(20000))) {
            std::fprintf(stderr, "node %d did not start:\n%s\n", n, door->describe().c_str());
            return 1;
        }
        doors.push_back(std::move(door));
    }
    // Once node 1 has shown this line both doors are in the room, and the notice's own letters
    // cannot be taken for the first key typed.
    if (!doors[0]->caller().waitForText("CALLER 2 has entered the room.", Millis(20000))) return 1;
    gbe2e::Terminal& to = doors[0]->caller();
    gbe2e::Terminal& from = doors[1]->caller();
    const pid_t watched = doors[0]->process().pid();

    std::printf("%d keystrokes from node 2 to node 1 per case; node 1 is the watched door\n\n", samples);
    std::printf("%-32s %9s %9s %9s %6s %12s\n", "node 1 watched by", "p50 us", "p95 us", "max us", "lost",
                "node 1 CPU s");
    // Both CPU readings enclose only the typing, so the start of the doors and monitors is not
    // charged to a case.
    auto run = [&](const char* label) {
        int lost = 0;
        const double cpu0 = cpuSeconds(watched);
        auto us = keystrokes(from, to, samples, lost);
        const double cpu = cpuSeconds(watched) - cpu0;
        std::printf("%-32s %9.0f %9.0f %9.0f %6d %12.2f\n", label, percentile(us, 0.5), percentile(us, 0.95),
                    us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()), lost, cpu);
        std::fflush(stdout);
    };
    run("nobody");
    {
        Monitor a(dir, 1), b(dir, 1);
        // Both monitors are given time to attach and paint their first screen before the timing
        // begins.
        a.term.waitForScreen("[press F1 for help]", Millis(10000));
        b.term.waitForScreen("[press F1 for help]", Millis(10000));
        run("two monitors that read");
        b.proc->signal(SIGSTOP);
        run("one reading, one stopped");
        // Resumed before the block ends, so that the monitor is running again when its Process
        // object is destroyed.
        b.proc->signal(SIGCONT);
        b.term.waitForScreen("[press F1 for help]", Millis(10000));
    }
    // Both monitors are gone by now; comparing this row with the first shows how far the machine
    // drifted during the run.
    run("nobody (again)");
    // All doors are told to leave before any is waited for, so their exits overlap.
    for (auto& door : doors) door->caller().type("/BYE\r");
    for (auto& door : doors) door->waitForExit(Millis(10000));
    return 0;
}
