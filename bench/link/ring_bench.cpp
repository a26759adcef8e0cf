// The pace the line ring holds for the link: at each rate, the link posts an IRC user's flood into
// room PUBLIC of one board at that many slots a second (ring_rate), while a caller posts five
// lines a second, and two receivers (one in line mode, one in character mode) show what they read.
// A rate the ring holds shows every local line to both, and no flood line twice or out of order
// (a door that reads a slot after the link wrote over it shows the later text in its place).
//
//   ring_bench [--rates 20,40,...] [--seconds N]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/terminal.h"
#include "tests/e2e/harness/wait.h"
#include "tests/e2e/link/boards.h"

namespace {

struct Options {
    std::vector<int> rates = {20, 40, 80, 160, 320, 640};
    int seconds = 5;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: ring_bench [--rates 20,40,...] [--seconds N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rates") == 0 && i + 1 < argc) {
            o.rates.clear();
            std::stringstream list(argv[++i]);
            for (std::string r; std::getline(list, r, ',');) {
                const int v = std::atoi(r.c_str());
                if (v < 1 || v > 1000) usage();
                o.rates.push_back(v);
            }
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            o.seconds = std::atoi(argv[++i]);
            if (o.seconds < 1 || o.seconds > 60) usage();
        } else {
            usage();
        }
    }
    if (o.rates.empty()) usage();
    return o;
}

struct Seen {
    int floodShown = 0, repeated = 0, localMissing = 0;
};

// The flood lines a receiver showed (repeats and lines out of order counted) and the local lines
// it never showed.
Seen look(const std::string& printed, int localLines) {
    Seen s;
    std::set<int> shown;
    int last = 0;
    const std::string mark = "flood@IRC> n";
    for (size_t at = printed.find(mark); at != std::string::npos; at = printed.find(mark, at + 1)) {
        const int n = std::atoi(printed.c_str() + at + mark.size());
        ++s.floodShown;
        if (!shown.insert(n).second || n < last) ++s.repeated;
        last = std::max(last, n);
    }
    for (int i = 1; i <= localLines; ++i)
        if (printed.find("ANN> local " + std::to_string(i) + "\n") == std::string::npos) ++s.localMissing;
    return s;
}

bool runRate(int rate, const Options& o) {
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net(tmp.path());
    net.a.floodPenalty = net.b.floodPenalty = false;
    net.start();
    linke2e::Board alpha("ALPHA");
    alpha.setLinkConfig("irc_flood = off\nring_rate = " + std::to_string(rate) + "\n");
    if (!alpha.start(net.a.port)) {
        std::fprintf(stderr, "ring_bench: the board did not start\n%s", alpha.linkStderr().c_str());
        return false;
    }
    alpha.caller(1, "ANN", {"L"});
    alpha.caller(2, "AL");
    alpha.caller(3, "ABE", {"L"});
    linke2e::RawIrcClient flood(net.a.port);
    flood.send("NICK flood\r\nUSER f 0 * :f\r\nJOIN #gabblenet-public\r\n");
    if (!flood.waitFor(" 366 flood ", gbe2e::Millis(30000)) ||
        !alpha.term(2).waitForText("flood@IRC has entered the room.", gbe2e::Millis(30000))) {
        std::fprintf(stderr, "ring_bench: the flooder never came in\n");
        return false;
    }
    // Twice the rate from IRC keeps the link's queue full: the ring gets the rate, every second.
    std::atomic<bool> done{false};
    std::thread flooder([&] {
        int n = 0;
        auto due = std::chrono::steady_clock::now();
        const int perTick = std::max(1, rate * 2 / 100);
        while (!done) {
            std::string burst;
            for (int k = 0; k < perTick; ++k)
                burst += "PRIVMSG #gabblenet-public :n" + std::to_string(++n) + "\r\n";
            flood.send(burst);
            due += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(due);
        }
    });
    const int localLines = o.seconds * 5;
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= localLines; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(200);
        alpha.term(1).typeLine("local " + std::to_string(i));
        alpha.term(1).waitForText("local " + std::to_string(i), gbe2e::Millis(30000));
    }
    done = true;
    flooder.join();
    const std::string last = "ANN> local " + std::to_string(localLines) + "\n";
    for (int n : {2, 3}) alpha.term(n).waitForText(last, gbe2e::Millis(30000));
    // The queue's rest goes at the rate; then the rooms are told what was skipped.
    alpha.term(2).waitForText("lines from the other boards were skipped", gbe2e::Millis(60000));
    const Seen chars = look(alpha.term(2).printed(), localLines),
               lines = look(alpha.term(3).printed(), localLines);
    const bool holds = chars.repeated + lines.repeated + chars.localMissing + lines.localMissing == 0;
    std::printf(
        "ring_rate %4d/s: flood lines shown %5d / %5d (repeated %4d / %4d), local lines missing %2d / %2d "
        "of %d (character / line mode): %s\n",
        rate, chars.floodShown, lines.floodShown, chars.repeated, lines.repeated, chars.localMissing,
        lines.localMissing, localLines, holds ? "held" : "NOT held");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (access(linke2e::NGIRCD, X_OK) != 0) {
        std::printf("ring_bench: skipped, ngircd is not installed (%s)\n", linke2e::NGIRCD);
        return 0;
    }
    std::printf(
        "The link's pace into the line ring (40 slots), a flood from IRC for %d s, a caller posting 5 "
        "lines a second, two receivers\n",
        o.seconds);
    for (int rate : o.rates)
        if (!runRate(rate, o)) return 1;
    return 0;
}
