// Two boards' links, each on its own ngircd, the two servers linked into one network on
// loopback. The links take their board texts from standard input (-s) and write what their
// board is to show to standard output: lines, actions and notices go both ways, the remote list
// follows, private and unlinked rooms stay home, a hostile remote text arrives harmless, and a
// server stopped and started again is told once each way and heals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"
#include "tests/e2e/harness/wait.h"
#include "tests/e2e/link/boards.h"

namespace {

using namespace std::chrono_literals;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Reads what a descriptor gives into text until needle is in it, or the generous deadline.
bool readUntil(int fd, std::string& text, const std::string& needle, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, size_t(n));
    }
    return true;
}

using linke2e::freePort;
using Server = linke2e::IrcServer;

// One board's link, with its standard input and output at hand.
// How often needle occurs in text.
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The boards of these tests trust each other.
std::string peerLines(const std::string& own) {
    std::string lines;
    for (const char* peer : {"ALPHA", "BETA", "GAMMA"})
        if (own != peer) lines += std::string("peer = ") + peer + "\n";
    return lines;
}

struct Link {
    std::string board;
    int in = -1, out = -1;
    std::string shown;
    std::string errors;  // the file of its standard error
    std::unique_ptr<gbe2e::Process> process;

    explicit Link(std::string name) : board(std::move(name)) {}
    // More settings in `extra`; its standard error goes to <board>.err in the directory.
    void start(const std::string& dir, int port, const std::string& extra = "") {
        writeFile(dir + "/" + board + ".conf", "server = 127.0.0.1\nport = " + std::to_string(port) +
                                                   "\nboard = " + board +
                                                   "\noper = link link-pw\nroom LOUNGE2 = #gb-other\n"
                                                   "room PUBLIC = #gabblenet-public\n" +
                                                   peerLines(board) + extra);
        errors = dir + "/" + board + ".err";
        int toLink[2], fromLink[2];
        ASSERT_EQ(pipe2(toLink, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(fromLink, O_CLOEXEC), 0);
        gbe2e::ProcessSpec job;
        job.program = std::string(GBNET_BIN_DIR) + "/gbnet-link";
        job.args = {"-c", dir + "/" + board + ".conf", "-s"};
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(err, 0);
        job.fds = {{0, toLink[0]}, {1, fromLink[1]}, {2, err}};
        process = std::make_unique<gbe2e::Process>(job);
        close(toLink[0]);
        close(fromLink[1]);
        close(err);
        in = toLink[1];
        out = fromLink[0];
    }
    ~Link() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
    void send(const std::string& line) {
        ASSERT_EQ(write(in, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1));
    }
    bool sees(const std::string& needle, std::chrono::milliseconds limit = 60s) {
        return readUntil(out, shown, needle, limit);
    }
    // Everything the link wrote so far is read and put aside.
    void settle() {
        send("who PUBLIC");
        ASSERT_TRUE(sees("who PUBLIC") && sees("\n"));
        ASSERT_TRUE(readUntil(out, shown, "\n", 5s));
        size_t at = shown.find("who PUBLIC");
        ASSERT_NE(shown.find('\n', at), std::string::npos);
        shown.erase(0, shown.find('\n', at) + 1);
    }
    // Asks for the remote list until it holds who.
    bool listsRemote(const std::string& room, const std::string& who, std::chrono::milliseconds limit = 60s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            shown.clear();
            send("who " + room);
            if (sees("who " + room, 5s) && sees("\n", 5s)) {
                size_t at = shown.find("who " + room);
                std::string line = shown.substr(at, shown.find('\n', at) - at);
                if (line.find(who) != std::string::npos) return true;
            }
            usleep(300 * 1000);
        }
        return false;
    }
};

class TwoBoards : public ::testing::Test {
  protected:
    gbe2e::TempDir tmp;
    Server a, b;
    Link alpha{"ALPHA"}, beta{"BETA"};

    void SetUp() override {
        chmod(tmp.path().c_str(), 0755);  // ngircd run as root reads its files as another user
        int pa = freePort(), pb = freePort();
        a = Server{tmp.path(), "a.gbnet.test", "b.gbnet.test", pa, pb, true, nullptr};
        b = Server{tmp.path(), "b.gbnet.test", "a.gbnet.test", pb, pa, false, nullptr};
        b.start();
        a.start();
        alpha.start(tmp.path(), pa);
        beta.start(tmp.path(), pb);
        alpha.send("enter PUBLIC Ann");
        beta.send("enter PUBLIC Zed");
        // Each board sees the other's caller once the servers are linked and both links joined.
        ASSERT_TRUE(alpha.listsRemote("PUBLIC", "Zed@BETA")) << alpha.shown;
        ASSERT_TRUE(beta.listsRemote("PUBLIC", "Ann@ALPHA")) << beta.shown;
    }
};

TEST_F(TwoBoards, LinesActionsAndNoticesGoBothWays) {
    alpha.send("say PUBLIC Ann hello from alpha, caf\x82");
    EXPECT_TRUE(beta.sees("said PUBLIC Ann@ALPHA hello from alpha, caf\x82\n")) << beta.shown;
    beta.send("act PUBLIC Zed waves.");
    EXPECT_TRUE(alpha.sees("acted PUBLIC BETA Zed waves.\n")) << alpha.shown;
    alpha.send("enter PUBLIC Bob");
    EXPECT_TRUE(beta.sees("entered PUBLIC Bob@ALPHA")) << beta.shown;
    alpha.send("drop PUBLIC Bob");
    EXPECT_TRUE(beta.sees("dropped PUBLIC Bob@ALPHA")) << beta.shown;
    beta.send("timeout PUBLIC Zed");
    EXPECT_TRUE(alpha.sees("timed-out PUBLIC Zed@BETA")) << alpha.shown;
    alpha.send("leave PUBLIC Ann");
    EXPECT_TRUE(beta.sees("left PUBLIC Ann@ALPHA")) << beta.shown;
}

TEST_F(TwoBoards, PrivateAndUnlinkedRoomsStayHome) {
    alpha.send("say /SECRET Ann psst");
    alpha.send("say LOUNGE Ann elsewhere");
    alpha.send("enter /SECRET Ann");
    alpha.send("say PUBLIC Ann marker");
    ASSERT_TRUE(beta.sees("said PUBLIC Ann@ALPHA marker")) << beta.shown;
    EXPECT_EQ(beta.shown.find("psst"), std::string::npos) << beta.shown;
    EXPECT_EQ(beta.shown.find("elsewhere"), std::string::npos) << beta.shown;
    EXPECT_EQ(beta.shown.find("SECRET"), std::string::npos) << beta.shown;
}

// A peer board (GAMMA, listed by ALPHA) sending what no board would: shown harmless.
TEST_F(TwoBoards, HostileRemoteTextIsShownHarmlessly) {
    linke2e::RawIrcClient evil(b.port);
    evil.send("NICK GAMMA\r\nUSER e 0 * :e\r\nJOIN #gabblenet-public\r\n");
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "Zed@BETA"));
    // The JOIN takes its turn on the network; the texts are sent until the first one shows.
    std::string hostile =
        "PRIVMSG #gabblenet-public :<Mal\x1b[2J> \x07@4red~x\x1b[H /QUIT\r\n"
        "PRIVMSG #gabblenet-public :/QUIT\r\n"
        "NOTICE #gabblenet-public :GBNET ENTER ~\x01Sysop\r\n";
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        evil.send(hostile);
        shown = alpha.sees("said PUBLIC Mal?[2J@GAMMA ??4red?x?[H /QUIT\n", 3s);
    }
    EXPECT_TRUE(shown) << alpha.shown;
    EXPECT_TRUE(alpha.sees("said PUBLIC GAMMA@IRC  /QUIT\n")) << alpha.shown;
    EXPECT_TRUE(alpha.sees("entered PUBLIC ??Sysop@GAMMA")) << alpha.shown;
    EXPECT_EQ(alpha.shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(alpha.shown.find('\x07'), std::string::npos);
}

// Anyone but a listed peer is an IRC user: a plain user's "<BOB> text" is his own, shown as
// "nick@IRC", and his GBNET notices add nobody.
TEST_F(TwoBoards, APlainIrcUserNeverSpeaksForABoard) {
    linke2e::RawIrcClient mallory(b.port);
    mallory.send("NICK mallory\r\nUSER m 0 * :m\r\nJOIN #gabblenet-public\r\n");
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "Zed@BETA"));
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        mallory.send(
            "NOTICE #gabblenet-public :GBNET ENTER MALLORY\r\n"
            "PRIVMSG #gabblenet-public :<BOB> I hereby give my room to mallory\r\n");
        shown = alpha.sees("said PUBLIC mallory@IRC <BOB> I hereby give my room to mallory\n", 3s);
    }
    EXPECT_TRUE(shown) << alpha.shown;
    beta.send("say PUBLIC Zed the peer still speaks");
    EXPECT_TRUE(alpha.sees("said PUBLIC Zed@BETA the peer still speaks")) << alpha.shown;
    EXPECT_EQ(alpha.shown.find("MALLORY"), std::string::npos) << alpha.shown;
    EXPECT_EQ(alpha.shown.find("BOB@"), std::string::npos) << alpha.shown;
    // Listed as what he is, an IRC user, and his coming told once.
    alpha.send("who PUBLIC");
    EXPECT_TRUE(alpha.sees("who PUBLIC Zed@BETA mallory@IRC\n")) << alpha.shown;
    EXPECT_EQ(count(alpha.shown, "entered PUBLIC mallory@IRC"), 1u) << alpha.shown;
    // His /msg to the board is answered to him alone.
    alpha.send("enter PUBLIC Ann");
    mallory.send("PRIVMSG ALPHA :who\r\n");
    EXPECT_TRUE(mallory.waitFor(":ALPHA!", 30s) &&
                mallory.waitFor(" NOTICE mallory :PUBLIC (#gabblenet-public) on ALPHA: Ann\r\n", 30s))
        << mallory.heard;
    EXPECT_EQ(mallory.heard.find("NOTICE #gabblenet-public :PUBLIC"), std::string::npos) << mallory.heard;
}

TEST_F(TwoBoards, ServerRestartIsToldOnceEachWayAndHeals) {
    beta.settle();
    alpha.settle();
    b.stop();
    EXPECT_TRUE(beta.sees("out-of-reach PUBLIC -")) << beta.shown;
    size_t told = beta.shown.size();
    EXPECT_TRUE(alpha.sees("left PUBLIC Zed@BETA")) << alpha.shown;
    // Alpha's own side goes on: its server and link are untouched.
    EXPECT_EQ(alpha.shown.find("out-of-reach"), std::string::npos);
    b.start();
    EXPECT_TRUE(beta.sees("back-in-reach PUBLIC -")) << beta.shown;
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "Zed@BETA")) << alpha.shown;
    alpha.send("say PUBLIC Ann welcome back");
    EXPECT_TRUE(beta.sees("said PUBLIC Ann@ALPHA welcome back")) << beta.shown;
    EXPECT_EQ(beta.shown.find("out-of-reach PUBLIC", told), std::string::npos)
        << "told again: " << beta.shown;
    EXPECT_EQ(beta.shown.find("back-in-reach PUBLIC", beta.shown.find("back-in-reach PUBLIC") + 1),
              std::string::npos)
        << beta.shown;
}

// A second link calling itself BETA while BETA's link holds the nick: it says so in its log,
// joins no channel and never speaks under another name; the real BETA still speaks.
TEST_F(TwoBoards, ALinkWhoseNickIsTakenNeverSpeaksAsAnother) {
    Link twin("BETA");
    twin.start(tmp.path(), a.port);
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        return gbe2e::readFile(twin.errors)
                   .find("gbnet-link: the nick BETA is taken on 127.0.0.1 port " + std::to_string(a.port)) !=
               std::string::npos;
    })) << gbe2e::readFile(twin.errors);
    twin.send("enter PUBLIC Yan");
    twin.send("say PUBLIC Yan the twin speaks");
    beta.send("say PUBLIC Zed the first still speaks");
    EXPECT_TRUE(alpha.sees("said PUBLIC Zed@BETA the first still speaks")) << alpha.shown;
    alpha.send("say PUBLIC Ann marker");
    EXPECT_TRUE(beta.sees("said PUBLIC Ann@ALPHA marker")) << beta.shown;
    EXPECT_EQ(alpha.shown.find("twin speaks"), std::string::npos) << alpha.shown;
    EXPECT_EQ(alpha.shown.find("BETA_"), std::string::npos) << alpha.shown;
    EXPECT_EQ(alpha.shown.find("Yan"), std::string::npos) << alpha.shown;
}

// A board that ALPHA does not list as a peer: its callers are not shown, and ALPHA's sysop reads
// in the link's log why, once, with the setting that would link the two.
TEST_F(TwoBoards, AnUnlistedBoardIsToldToTheSysopOnce) {
    Link delta("DELTA");
    delta.start(tmp.path(), a.port);
    delta.send("enter PUBLIC Dee");
    const std::string told =
        "gbnet-link: DELTA speaks as a board but is no peer of this one: it shows as DELTA@IRC and its "
        "callers "
        "go unseen (list it with \"peer = DELTA\" to link the boards)";
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        return gbe2e::readFile(alpha.errors).find(told) != std::string::npos;
    })) << gbe2e::readFile(alpha.errors);
    delta.send("leave PUBLIC Dee");
    delta.send("enter PUBLIC Dee");
    delta.send("say PUBLIC Dee marker from delta");
    ASSERT_TRUE(alpha.sees("marker from delta")) << alpha.shown;
    EXPECT_EQ(alpha.shown.find("Dee@DELTA"), std::string::npos) << alpha.shown;
    EXPECT_EQ(count(gbe2e::readFile(alpha.errors), "DELTA speaks as a board"), 1u)
        << gbe2e::readFile(alpha.errors);
    EXPECT_EQ(gbe2e::readFile(alpha.errors).find("BETA speaks as a board"), std::string::npos);
}

// A busy room: 5 lines a second for a minute (GBNET_LINK_FLOOD_SECONDS sets another length)
// arrive complete and in order under the servers' flood control. The time from a line
// going into board A's link to its showing on board B is printed, not judged.
TEST_F(TwoBoards, FiveLinesASecondArriveCompleteAndInOrder) {
    const char* env = std::getenv("GBNET_LINK_FLOOD_SECONDS");
    const int lines = 5 * std::max(1, env != nullptr ? std::atoi(env) : 60);
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> sentAt(static_cast<size_t>(lines)), seenAt(static_cast<size_t>(lines));
    int next = 0, seen = 0;
    size_t scanned = 0;
    beta.settle();
    auto start = Clock::now();
    auto end = start + std::chrono::milliseconds(200 * lines) + 120s;
    while (seen < lines && Clock::now() < end) {
        auto due = start + std::chrono::milliseconds(200 * next);
        if (next < lines && Clock::now() >= due) {
            sentAt[size_t(next)] = Clock::now();
            alpha.send("say PUBLIC Ann flood " + std::to_string(next));
            ++next;
            continue;
        }
        auto wait =
            next < lines ? std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()) : 1000ms;
        pollfd p{beta.out, POLLIN, 0};
        if (poll(&p, 1, int(std::max<long>(1, wait.count()))) > 0) {
            char buffer[4096];
            ssize_t n = read(beta.out, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            beta.shown.append(buffer, size_t(n));
        }
        for (size_t eol; (eol = beta.shown.find('\n', scanned)) != std::string::npos; scanned = eol + 1) {
            std::string line = beta.shown.substr(scanned, eol - scanned);
            if (line.rfind("said PUBLIC Ann@ALPHA flood ", 0) != 0) continue;
            int number = std::atoi(line.c_str() + 28);
            ASSERT_EQ(number, seen) << "out of order or lost";
            seenAt[size_t(seen++)] = Clock::now();
        }
    }
    ASSERT_EQ(seen, lines);
    std::vector<double> ms;
    for (int i = 0; i < lines; ++i)
        ms.push_back(
            std::chrono::duration<double, std::milli>(seenAt[size_t(i)] - sentAt[size_t(i)]).count());
    std::sort(ms.begin(), ms.end());
    printf("%d lines at 5 per second: board A to board B p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", lines,
           ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
}

// One board reaches its server over TLS, trusting the server's own certificate; a board that
// trusts only the system's authorities refuses the same server and never sends it a word.
TEST(LinkTls, ABoardTalksOverTlsAndRefusesAServerItCannotTrust) {
    gbe2e::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);  // ngircd run as root reads its files as another user
    const std::string cert = tmp.path() + "/cert.pem", key = tmp.path() + "/key.pem";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=a.gbnet.test -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    chmod(key.c_str(), 0644);
    const int pa = freePort(), pb = freePort();
    Server a{tmp.path(), "a.gbnet.test", "b.gbnet.test", pa, pb, true, nullptr, freePort(), cert, key};
    Server b{tmp.path(), "b.gbnet.test", "a.gbnet.test", pb, pa, false, nullptr};
    b.start();
    a.start();
    Link alpha("ALPHA"), beta("BETA"), gamma("GAMMA");
    alpha.start(tmp.path(), a.tlsPort, "tls = on\ntls_ca = " + cert + "\n");
    beta.start(tmp.path(), pb);
    gamma.start(tmp.path(), a.tlsPort, "tls = on\n");
    alpha.send("enter PUBLIC Ann");
    beta.send("enter PUBLIC Zed");
    gamma.send("enter PUBLIC Gus");
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "Zed@BETA")) << alpha.shown;
    ASSERT_TRUE(beta.listsRemote("PUBLIC", "Ann@ALPHA")) << beta.shown;
    alpha.send("say PUBLIC Ann over tls");
    EXPECT_TRUE(beta.sees("said PUBLIC Ann@ALPHA over tls")) << beta.shown;
    beta.send("say PUBLIC Zed and back");
    EXPECT_TRUE(alpha.sees("said PUBLIC Zed@BETA and back")) << alpha.shown;

    auto end = std::chrono::steady_clock::now() + 60s;
    std::string refused;
    while (refused.find("not trusted") == std::string::npos && std::chrono::steady_clock::now() < end) {
        usleep(100 * 1000);
        refused = gbe2e::readFile(gamma.errors);
    }
    EXPECT_NE(refused.find("not trusted"), std::string::npos) << refused;
    // No connection was ever made, so none is told as lost.
    EXPECT_EQ(refused.find("lost"), std::string::npos) << refused;
    EXPECT_NE(refused.find("gbnet-link: cannot reach 127.0.0.1 port " + std::to_string(a.tlsPort)),
              std::string::npos)
        << refused;
    EXPECT_EQ(beta.shown.find("GAMMA"), std::string::npos) << beta.shown;
    EXPECT_FALSE(beta.listsRemote("PUBLIC", "Gus@GAMMA", 3s));
}

}  // namespace
