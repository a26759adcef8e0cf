// Latency across linked boards: from Enter on a caller's terminal on board ALPHA to the line on a
// caller's terminal on board BETA, through the door, ALPHA's nodeweaver and link, two ngircd
// servers linked on loopback, BETA's link, nodeweaver and door. Lines go at a steady pace (a few a
// second, as a busy room), from a caller in line mode (the posted line) and from one in character
// mode (the line put together from its keys at Enter). Prints p50, p99 and max for each.
//
//   link_bench [--lines N] [--per-second N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/terminal.h"
#include "tests/e2e/link/boards.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int lines = 200;
    int perSecond = 4;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: link_bench [--lines N] [--per-second N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        auto number = [&](int low, int high) {
            if (i + 1 >= argc) usage();
            const int v = std::atoi(argv[++i]);
            if (v < low || v > high) usage();
            return v;
        };
        if (std::strcmp(argv[i], "--lines") == 0)
            o.lines = number(1, 100000);
        else if (std::strcmp(argv[i], "--per-second") == 0)
            o.perSecond = number(1, 50);
        else
            usage();
    }
    return o;
}

// Sends the lines from `from` at the pace and times each to its arrival on `to`; false when one
// never came.
bool run(const char* label, gbe2e::Terminal& from, const std::string& speaker, gbe2e::Terminal& to,
         const Options& o) {
    std::vector<double> ms;
    const auto interval = std::chrono::microseconds(1000000 / o.perSecond);
    auto due = Clock::now();
    for (int i = 0; i < o.lines; ++i) {
        std::this_thread::sleep_until(due);
        due += interval;
        const std::string text = std::string(label) + " line " + std::to_string(i);
        from.type(text);
        const auto sent = Clock::now();
        from.type(gbe2e::key::Enter);
        if (!to.waitForText(speaker + "> " + text + "\n", gbe2e::Millis(30000))) {
            std::fprintf(stderr, "link_bench: %s line %d never arrived\n", label, i);
            return false;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (!from.waitForText(text, gbe2e::Millis(30000))) return false;  // its own echo, read
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-15s %5zu lines at %d/s: p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", label, ms.size(),
                o.perSecond, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (access(linke2e::NGIRCD, X_OK) != 0) {
        std::printf("link_bench: skipped, ngircd is not installed (%s)\n", linke2e::NGIRCD);
        return 0;
    }
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net(tmp.path());
    net.start();
    linke2e::Board alpha("ALPHA"), beta("BETA");
    if (!alpha.start(net.a.port) || !beta.start(net.b.port)) {
        std::fprintf(stderr, "link_bench: the boards did not start\n%s%s", alpha.linkStderr().c_str(),
                     beta.linkStderr().c_str());
        return 1;
    }
    alpha.caller(1, "ANN", {"L"});
    alpha.caller(2, "AL");
    beta.caller(1, "ZED", {"L"});
    if (!beta.listsRemote("PUBLIC", "AL@ALPHA") || !alpha.listsRemote("PUBLIC", "ZED@BETA")) {
        std::fprintf(stderr, "link_bench: the boards never met\n");
        return 1;
    }
    std::printf("Enter on board ALPHA's caller to the line on board BETA's caller (two ngircd, two links)\n");
    if (!run("line mode", alpha.term(1), "ANN@ALPHA", beta.term(1), o)) return 1;
    if (!run("character mode", alpha.term(2), "AL@ALPHA", beta.term(1), o)) return 1;
    return 0;
}
