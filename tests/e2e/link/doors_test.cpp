// Two boards, each with its node directory, nodeweaver, doors and gbnet-link, the links on two
// ngircd servers linked into one network: what callers on one board say, do and how they come
// and go is shown to the callers of the other; /BOARDS lists them; whispers and private rooms
// stay home; a hostile IRC text reaches a caller harmless; a server stopped and started again
// leaves the local chat alone, is told once and heals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/wait.h"
#include "tests/e2e/link/boards.h"

namespace {

using gbe2e::key::Backspace;
using gbe2e::key::Enter;

// What a backoff or a server's next link attempt may take, and what a text crossing from one
// board to the other (two links, two servers) may take on a loaded machine: generous, never a
// judge of speed.
constexpr gbe2e::Millis RECONNECT_WAIT{60000};
constexpr gbe2e::Millis ACROSS{30000};

// How often text occurs in what a caller was shown.
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Board ALPHA on server a with ANN (line mode, node 1) and AL (character mode, node 2); board
// BETA on server b with ZED (line mode, node 1) and YAN (character mode, node 2). All in PUBLIC.
class DoorsOnTwoBoards : public ::testing::Test {
  protected:
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net{tmp.path()};
    linke2e::Board alpha{"ALPHA"}, beta{"BETA"};

    void SetUp() override {
        if (access(linke2e::NGIRCD, X_OK) != 0) GTEST_SKIP() << "ngircd is not installed";
        if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
        net.start();
        ASSERT_TRUE(alpha.start(net.a.port));
        ASSERT_TRUE(beta.start(net.b.port));
        alpha.caller(1, "ANN", {"L"});
        alpha.caller(2, "AL");
        beta.caller(1, "ZED", {"L"});
        beta.caller(2, "YAN");
        // Once the servers are linked and both links joined, each board lists the other's callers.
        ASSERT_TRUE(alpha.listsRemote("PUBLIC", "YAN@BETA"));
        ASSERT_TRUE(alpha.listsRemote("PUBLIC", "ZED@BETA"));
        ASSERT_TRUE(beta.listsRemote("PUBLIC", "ANN@ALPHA"));
        ASSERT_TRUE(beta.listsRemote("PUBLIC", "AL@ALPHA"));
    }
    gbe2e::Terminal& ann() { return alpha.term(1); }
    gbe2e::Terminal& al() { return alpha.term(2); }
    gbe2e::Terminal& zed() { return beta.term(1); }
    gbe2e::Terminal& yan() { return beta.term(2); }
};

TEST_F(DoorsOnTwoBoards, LinesActionsAndNoticesGoBothWays) {
    // A posted line, and a character-mode line put together from its keys.
    ann().typeLine("hello from alpha");
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA> hello from alpha", ACROSS)) << zed().describe();
    EXPECT_TRUE(yan().waitForText("ANN@ALPHA> hello from alpha", ACROSS)) << yan().describe();
    al().type("Helo" + Backspace + Backspace + "llo, again" + Enter);
    EXPECT_TRUE(zed().waitForText("AL@ALPHA> Hello, again", ACROSS)) << zed().describe();
    yan().type("from beta by keys" + Enter);
    EXPECT_TRUE(ann().waitForText("YAN@BETA> from beta by keys", ACROSS)) << ann().describe();
    zed().typeLine("from beta by line");
    EXPECT_TRUE(al().waitForText("ZED@BETA> from beta by line", ACROSS)) << al().describe();
    // Actions, marked with their board.
    zed().typeLine("/WAVE");
    EXPECT_TRUE(ann().waitForText("[BETA] ZED waves at everyone.", ACROSS)) << ann().describe();
    al().typeLine("/WAVE");
    EXPECT_TRUE(yan().waitForText("[ALPHA] AL waves at everyone.", ACROSS)) << yan().describe();
    // /BOARDS on either side.
    ann().typeLine("/BOARDS");
    EXPECT_TRUE(ann().waitForText("*** In this room on the other boards:", ACROSS)) << ann().describe();
    EXPECT_TRUE(ann().waitForText("YAN@BETA", ACROSS)) << ann().describe();
    EXPECT_TRUE(ann().waitForText("ZED@BETA", ACROSS)) << ann().describe();
    // Arrival, leave, and a dropped carrier.
    linke2e::BoardCaller& cy = alpha.caller(3, "CY");
    EXPECT_TRUE(zed().waitForText("*** CY@ALPHA has entered the room.", ACROSS)) << zed().describe();
    yan().typeLine("/BYE");
    EXPECT_TRUE(ann().waitForText("*** YAN@BETA has left the room.", ACROSS)) << ann().describe();
    cy.door->signal(SIGHUP);
    EXPECT_TRUE(zed().waitForText("*** CY@ALPHA dropped carrier.", ACROSS)) << zed().describe();
    ann().typeLine("marker after the drop");
    ASSERT_TRUE(zed().waitForText("ANN@ALPHA> marker after the drop", ACROSS)) << zed().describe();
    EXPECT_EQ(count(zed().printed(), "CY@ALPHA has left"), 0u) << zed().describe();
    // A door killed outright: the door that clears its record marks it dead, and the link tells
    // the other board a dropped carrier too.
    linke2e::BoardCaller& dee = alpha.caller(4, "DEE");
    ASSERT_TRUE(zed().waitForText("*** DEE@ALPHA has entered the room.", ACROSS)) << zed().describe();
    dee.door->process().kill();
    dee.door->process().waitForExit();
    alpha.caller(5, "EVA");  // an arrival: the doors scan and find DEE's door gone
    EXPECT_TRUE(zed().waitForText("*** DEE@ALPHA dropped carrier.", ACROSS)) << zed().describe();
    ann().typeLine("marker after the kill");
    ASSERT_TRUE(zed().waitForText("ANN@ALPHA> marker after the kill", ACROSS)) << zed().describe();
    EXPECT_EQ(count(zed().printed(), "DEE@ALPHA has left"), 0u) << zed().describe();
}

TEST_F(DoorsOnTwoBoards, WhispersAndPrivateRoomsStayHome) {
    ann().typeLine("/WHISPER 2 psst, only for al");
    ASSERT_TRUE(al().waitForText("psst, only for al")) << al().describe();
    al().type("/WHISPER 1 keys whispered" + Enter);
    ASSERT_TRUE(ann().waitForText("keys whispered")) << ann().describe();
    ann().typeLine("/JOIN /HIDEOUT");
    ASSERT_TRUE(ann().waitForText("*** Entering /HIDEOUT room.")) << ann().describe();
    al().typeLine("/JOIN /HIDEOUT");
    ASSERT_TRUE(ann().waitForText("AL has entered the room.")) << ann().describe();
    ann().typeLine("words in the private room");
    al().type("keys in the private room" + Enter);
    ASSERT_TRUE(ann().waitForText("keys in the private room")) << ann().describe();
    ann().typeLine("/JOIN PUBLIC");
    ann().typeLine("marker");
    ASSERT_TRUE(zed().waitForText("ANN@ALPHA> marker", ACROSS)) << zed().describe();
    const std::string seen = zed().printed() + yan().printed();
    for (const char* text : {"psst", "whispered", "private room", "HIDEOUT"})
        EXPECT_EQ(seen.find(text), std::string::npos) << text << " reached the other board:\n" << seen;
}

// A whisper across boards and one from IRC reach their target alone, never a channel; the sender
// hears how it went; a caller who refuses whispers refuses these too, the sender told as for a
// whisper at home.
TEST_F(DoorsOnTwoBoards, WhispersAcrossBoardsAndFromIrcReachOnlyTheirTarget) {
    linke2e::RawIrcClient eve(net.a.port);
    eve.send("NICK eve\r\nUSER e 0 * :e\r\nJOIN #gabblenet-public\r\n");
    ASSERT_TRUE(eve.waitFor(" 366 eve ", ACROSS)) << eve.heard;
    ann().typeLine("/WHISPER ZED@BETA psst, only for zed");
    EXPECT_TRUE(zed().waitForText("*** ANN@ALPHA whispers: psst, only for zed", ACROSS)) << zed().describe();
    EXPECT_TRUE(ann().waitForText("--- Whispered to ZED@BETA.", ACROSS)) << ann().describe();
    al().type("/ya@beta the short form" + Enter);
    EXPECT_TRUE(yan().waitForText("*** AL@ALPHA whispers: the short form", ACROSS)) << yan().describe();
    EXPECT_TRUE(al().waitForText("--- Whispered to YAN@BETA.", ACROSS)) << al().describe();
    ann().typeLine("/WHISPER NOBODY@BETA hello?");
    EXPECT_TRUE(
        ann().waitForText("*** NOBODY@BETA is not in a linked room there: the whisper was not sent.", ACROSS))
        << ann().describe();
    ann().typeLine("/WHISPER X@NOWHERE hello?");
    EXPECT_TRUE(
        ann().waitForText("*** NOWHERE is not a board linked to this one: the whisper was not sent.", ACROSS))
        << ann().describe();
    // From IRC: /msg ALPHA ann text.
    eve.send("PRIVMSG ALPHA :ann from irc, quietly\r\n");
    EXPECT_TRUE(ann().waitForText("*** eve@IRC whispers: from irc, quietly", ACROSS)) << ann().describe();
    EXPECT_TRUE(eve.waitFor("Whispered to ANN on ALPHA.", ACROSS)) << eve.heard;
    eve.send("PRIVMSG ALPHA :nobody hello\r\n");
    EXPECT_TRUE(eve.waitFor("Nobody called nobody is in the linked rooms of ALPHA", ACROSS)) << eve.heard;
    // ZED refuses whispers: ANN hears what she hears of a refused whisper at home.
    zed().typeLine("/IGNORE");
    ASSERT_TRUE(zed().waitForText("--- You will no longer receive whispers.")) << zed().describe();
    const size_t whisperedBefore = count(ann().printed(), "--- Whispered to ZED@BETA.");
    ann().typeLine("/WHISPER ZED@BETA refused words");
    EXPECT_TRUE(gbe2e::waitUntil(
        [&] { return count(ann().printed(), "--- Whispered to ZED@BETA.") == whisperedBefore + 1; }, ACROSS))
        << ann().describe();
    ann().typeLine("marker");
    ASSERT_TRUE(zed().waitForText("ANN@ALPHA> marker", ACROSS)) << zed().describe();
    ASSERT_TRUE(eve.waitFor("marker", ACROSS)) << eve.heard;
    EXPECT_EQ(zed().printed().find("refused words"), std::string::npos) << zed().describe();
    // Each whisper at its target alone: not the others on its board, not the channel.
    const std::string others = al().printed() + yan().printed();
    for (const char* text : {"only for zed", "from irc", "refused words"})
        EXPECT_EQ(others.find(text), std::string::npos) << text << ":\n" << others;
    EXPECT_EQ(zed().printed().find("short form"), std::string::npos) << zed().describe();
    for (const char* text : {"only for zed", "short form", "refused words", "WHISPER"})
        EXPECT_EQ(eve.heard.find(text), std::string::npos) << text << " reached the channel:\n" << eve.heard;
}

// ALPHA lists its peers with the host masks their links show: BETA's link (from loopback, no
// ident) and GAMMA's from a host that is not this one.
class MaskedPeers : public DoorsOnTwoBoards {
  protected:
    void SetUp() override {
        alpha.setPeerMask("BETA", "BETA!*gabblenet@127.0.0.1");
        alpha.setPeerMask("GAMMA", "GAMMA!*@gamma.example");
        DoorsOnTwoBoards::SetUp();
    }
};

// A client with the nick of a peer bound to a mask, from another host, is nobody: neither its
// lines nor its notices reach ALPHA's callers or /BOARDS; BETA, from its own host, still speaks.
TEST_F(MaskedPeers, APeersNickFromAnotherHostSpeaksForNobody) {
    linke2e::RawIrcClient evil(net.b.port);
    evil.send("NICK GAMMA\r\nUSER e 0 * :e\r\nJOIN #gabblenet-public\r\n");
    ASSERT_TRUE(evil.waitFor(" 366 GAMMA ", ACROSS)) << evil.heard;
    for (int i = 0; i < 3; ++i)
        evil.send(
            "PRIVMSG #gabblenet-public :<Mal> I speak for gamma\r\n"
            "NOTICE #gabblenet-public :GBNET ENTER MALLORY\r\n"
            "PRIVMSG ALPHA :GBNET WHISPER 1 ANN <Mal> psst\r\n");
    // BETA lists GAMMA without a mask: there the nick is all it takes, which shows his lines went.
    ASSERT_TRUE(zed().waitForText("Mal@GAMMA> I speak for gamma", ACROSS)) << zed().describe();
    // BETA's texts come after the impostor's on the same path: once they show, his would have.
    zed().typeLine("beta still speaks");
    ASSERT_TRUE(ann().waitForText("ZED@BETA> beta still speaks", ACROSS)) << ann().describe();
    const std::string seen = ann().printed() + al().printed();
    for (const char* text : {"I speak for gamma", "MALLORY", "psst", "GAMMA@IRC"})
        EXPECT_EQ(seen.find(text), std::string::npos) << text << ":\n" << seen;
    const std::string list = gbe2e::readFile(alpha.dir().file(REMOTE_LIST_FILE));
    EXPECT_EQ(list.find("MALLORY"), std::string::npos) << list;
    EXPECT_EQ(list.find("GAMMA"), std::string::npos) << list;
}

// A listed peer (GAMMA) sending what no board would.
TEST_F(DoorsOnTwoBoards, HostileRemoteTextIsShownHarmlessly) {
    linke2e::RawIrcClient evil(net.b.port);
    evil.send("NICK GAMMA\r\nUSER e 0 * :e\r\nJOIN #gabblenet-public\r\n");
    const std::string hostile =
        "PRIVMSG #gabblenet-public :<Mal\x1b[2J> \x07@4red~x\x1b[H /QUIT\r\n"
        "PRIVMSG #gabblenet-public :/QUIT\r\n"
        "NOTICE #gabblenet-public :GBNET ENTER ~\x01Sysop\r\n";
    const size_t from = ann().raw().size();
    // The JOIN takes its turn on the network; the texts are sent until the first one shows.
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        evil.send(hostile);
        shown = bool(ann().waitForText("Mal?[2J@GAMMA> ??4red?x?[H /QUIT", gbe2e::Millis(3000)));
    }
    ASSERT_TRUE(shown) << ann().describe();
    EXPECT_TRUE(ann().waitForText("GAMMA@IRC>  /QUIT", ACROSS)) << ann().describe();
    EXPECT_TRUE(ann().waitForText("*** ??Sysop@GAMMA has entered the room.", ACROSS)) << ann().describe();
    // Not a byte of them reached the caller's line as it was sent.
    const std::string raw = ann().raw().substr(from);
    for (const std::string bytes : {"\x07", "\x1b[2J", "\x1b[H", "\x01"})
        EXPECT_EQ(raw.find(bytes), std::string::npos) << "sent on: byte " << int(bytes[0]) << bytes.substr(1);
    // Nothing ran: the door goes on, and so does the chat.
    EXPECT_TRUE(alpha.callerAt(1).door->running());
    ann().typeLine("still here");
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA> still here", ACROSS)) << zed().describe();
}

// An IRC user's long, coloured line reaches the callers whole and plain, over as many lines as
// it needs, each headed by its speaker.
TEST_F(DoorsOnTwoBoards, ALongColouredIrcLineIsShownWholeAndPlain) {
    linke2e::RawIrcClient eve(net.b.port);
    eve.send("NICK eve\r\nUSER e 0 * :e\r\nJOIN #gabblenet-public\r\n");
    std::string words;
    for (int i = 0; words.size() < 380; ++i) words += "w" + std::to_string(i) + " ";
    words += "THE-END";
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        eve.send(
            "PRIVMSG #gabblenet-public :\x02"
            "bold\x02 and \x03"
            "04red\x03 " +
            words + "\r\n");
        shown = bool(ann().waitForText("eve@IRC> bold and red w0 w1 w2", gbe2e::Millis(3000)));
    }
    ASSERT_TRUE(shown) << ann().describe();
    EXPECT_TRUE(ann().waitForText("THE-END", ACROSS)) << ann().describe();
    // Her coming was told once, before her line.
    EXPECT_EQ(count(ann().printed(), "*** eve@IRC has entered the room."), 1u) << ann().describe();
    EXPECT_LT(ann().printed().find("eve@IRC has entered"), ann().printed().find("eve@IRC> bold"))
        << ann().describe();
    const std::string printed = ann().printed();
    const std::string line = printed.substr(printed.rfind("eve@IRC> bold and red"));
    // The screen lines without their speaker, put together: every word, in order.
    std::string flat;
    std::string rest = line.substr(0, line.find("THE-END") + 7);
    for (size_t end; !rest.empty(); rest = end == std::string::npos ? "" : rest.substr(end + 1)) {
        end = rest.find('\n');
        std::string part = rest.substr(0, end);
        ASSERT_EQ(part.rfind("eve@IRC> ", 0), 0u) << line;
        part = part.substr(9);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        flat += (flat.empty() ? "" : " ") + part;
    }
    EXPECT_EQ(flat, "bold and red " + words) << line;
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
}

// The same boards on servers that hold no client to a flood limit, ALPHA's link taking IRC
// users' lines without its own limit, and a third caller on ALPHA: ABE (line mode, node 3).
class FloodOnTwoBoards : public DoorsOnTwoBoards {
  protected:
    void SetUp() override {
        net.a.floodPenalty = net.b.floodPenalty = false;
        alpha.setLinkConfig("irc_flood = off\n");
        DoorsOnTwoBoards::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        alpha.caller(3, "ABE", {"L"});
    }
};

// The numbers in "N lines from the other boards were skipped" wherever it stands in text.
long skippedTold(const std::string& text, size_t* notices = nullptr) {
    long sum = 0;
    size_t n = 0;
    const std::string tail = " lines from the other boards were skipped";
    for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
        size_t b = at;
        while (b > 0 && std::isdigit(static_cast<unsigned char>(text[b - 1]))) --b;
        sum += std::atol(text.substr(b, at - b).c_str());
        ++n;
    }
    if (notices != nullptr) *notices = n;
    return sum;
}

// About 2000 IRC lines a second reach the link while a local caller posts 100 lines: every local
// line reaches every local receiver; what the rooms could not take is skipped and told once.
TEST_F(FloodOnTwoBoards, AFloodFromIrcCostsNoLocalLine) {
    linke2e::RawIrcClient flood(net.b.port);
    flood.send("NICK flood\r\nUSER f 0 * :f\r\nJOIN #gabblenet-public\r\n");
    ASSERT_TRUE(flood.waitFor(" 366 flood ", ACROSS)) << flood.heard;
    ASSERT_TRUE(ann().waitForText("flood@IRC has entered the room.", ACROSS)) << ann().describe();
    // The flood goes on by itself, 20 lines every 10 ms, while ANN posts.
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread flooder([&] {
        auto due = std::chrono::steady_clock::now();
        while (!done) {
            std::string burst;
            for (int k = 0; k < 20; ++k)
                burst += "PRIVMSG #gabblenet-public :flood line " + std::to_string(++sent) + "\r\n";
            flood.send(burst);
            due += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(due);
        }
    });
    // ANN posts as a fast typist at most could, ten lines a second (each once her door took the last).
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= 100; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(100);
        ann().typeLine("local " + std::to_string(i));
        if (!ann().waitForText("local " + std::to_string(i), ACROSS)) break;
    }
    done = true;
    flooder.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figures ] %d IRC lines sent in %.2f s (%.0f a second) while ANN posted 100 lines\n",
                sent.load(), seconds, sent / seconds);
    for (gbe2e::Terminal* receiver : {&al(), &alpha.term(3)}) {
        ASSERT_TRUE(receiver->waitForText("ANN> local 100", gbe2e::Millis(120000))) << receiver->describe();
        const std::string seen = receiver->printed();
        int missing = 0;
        for (int i = 1; i <= 100; ++i)
            if (seen.find("ANN> local " + std::to_string(i) + "\n") == std::string::npos) ++missing;
        EXPECT_EQ(missing, 0) << receiver->describe();
    }
    // Once the queue has run dry the rooms hear how many were skipped: each skipped line told once,
    // as the link's log counts them.
    ASSERT_TRUE(al().waitForText("lines from the other boards were skipped", gbe2e::Millis(120000)))
        << al().describe();
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return skippedTold(alpha.linkStderr()) == skippedTold(al().printed()); }, gbe2e::Millis(60000)))
        << alpha.linkStderr() << al().describe();
    size_t notices = 0;
    const long skipped = skippedTold(al().printed(), &notices);
    const size_t shown = count(al().printed(), "flood@IRC> flood line ");
    std::printf(
        "[ figures ] the link took %ld of %d IRC lines: %zu shown, %ld skipped (told in %zu notices)\n",
        long(shown) + skipped, sent.load(), shown, skipped, notices);
    // The flood really reached the link, not the servers' limits.
    EXPECT_GE(long(shown) + skipped, long(sent) * 9 / 10);
}

TEST_F(DoorsOnTwoBoards, ServerRestartIsToldOnceAndHeals) {
    net.b.stop();
    EXPECT_TRUE(zed().waitForText("*** The other boards are out of reach.", ACROSS)) << zed().describe();
    // Server a hears of the split when its link to b times out or breaks.
    EXPECT_TRUE(ann().waitForText("*** ZED@BETA has left the room.", RECONNECT_WAIT)) << ann().describe();
    // Each board's own chat goes on meanwhile.
    zed().typeLine("beta alone");
    EXPECT_TRUE(yan().waitForText("ZED> beta alone")) << yan().describe();
    ann().typeLine("alpha alone");
    EXPECT_TRUE(al().waitForText("ANN> alpha alone")) << al().describe();
    net.b.start();
    // The link tries again after 1, 2, 4 ... seconds.
    EXPECT_TRUE(zed().waitForText("*** The other boards can be reached again.", RECONNECT_WAIT))
        << zed().describe();
    // Once back, ZED hears who is there again.
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA has entered the room.", ACROSS)) << zed().describe();
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "ZED@BETA"));
    EXPECT_TRUE(ann().waitForText("*** ZED@BETA has entered the room.", RECONNECT_WAIT)) << ann().describe();
    ann().typeLine("welcome back");
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA> welcome back", ACROSS)) << zed().describe();
    zed().typeLine("glad to be back");
    EXPECT_TRUE(ann().waitForText("ZED@BETA> glad to be back", ACROSS)) << ann().describe();
    EXPECT_EQ(count(zed().printed(), "out of reach"), 1u) << zed().describe();
    EXPECT_EQ(count(zed().printed(), "can be reached again"), 1u) << zed().describe();
    EXPECT_EQ(count(ann().printed(), "out of reach"), 0u) << ann().describe();
    const std::string sinceSplit = ann().printed().substr(ann().printed().find("ZED@BETA has left"));
    EXPECT_EQ(count(sinceSplit, "ZED@BETA has left"), 1u) << ann().describe();
    EXPECT_EQ(count(sinceSplit, "ZED@BETA has entered"), 1u) << ann().describe();
}

TEST_F(DoorsOnTwoBoards, NodeweaverRestartIsHealedByTheLinkOnItsOwn) {
    ASSERT_TRUE(alpha.weaver().restart());
    // The doors and the link register again on their own; then the lines go on.
    ASSERT_TRUE(ann().waitForText("*** Link back: the others can see you again.", ACROSS))
        << ann().describe();
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return alpha.linkStderr().find("gbnet-link: nodeweaver is back") != std::string::npos; },
        ACROSS))
        << alpha.linkStderr();
    ann().typeLine("after the restart");
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA> after the restart", ACROSS))
        << zed().describe() << alpha.linkStderr();
    zed().typeLine("heard you");
    EXPECT_TRUE(ann().waitForText("ZED@BETA> heard you", ACROSS)) << ann().describe() << alpha.linkStderr();
    EXPECT_NE(alpha.linkStderr().find("gbnet-link: nodeweaver is back"), std::string::npos)
        << alpha.linkStderr();
}

}  // namespace

namespace {

// The link on a board with no IRC server up: a second link for the same node is refused (the first
// holds the node's mark, as a door does) and ends with status 1; the first ends on SIGTERM and
// leaves its list empty and down, so that /BOARDS tells the link is not running.
TEST(LinkOnABoard, HeldNodeIsRefusedAndAnOrderlyStopIsToldAsNotRunning) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    linke2e::Board alpha("ALPHA");
    ASSERT_TRUE(alpha.start(linke2e::freePort()));
    const std::string list = alpha.dir().file("GBNT!RMT.GBD");
    EXPECT_EQ(gbe2e::readFile(list), "GBNET-LINK DOWN 49\n");
    const std::string err = alpha.dir().file("second.err");
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    gbe2e::ProcessSpec job;
    job.program = std::string(GBNET_BIN_DIR) + "/gbnet-link";
    job.args = {"-c", alpha.dir().file("link.conf")};
    job.env = {{"NODEWEAVER_DIR", alpha.dir().socketDir()}};
    job.fds = {{2, errFd}};
    gbe2e::Process second(job);
    close(errFd);
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(gbe2e::readFile(err).find("gbnet-link: node 49 is held by a running door or link"),
              std::string::npos)
        << gbe2e::readFile(err);
    alpha.caller(1, "ANN");
    EXPECT_EQ(alpha.stopLink(), 0);
    // The stop is told once to the callers of the linked rooms.
    EXPECT_TRUE(alpha.term(1).waitForText("[ALPHA] The link to the other boards has stopped."))
        << alpha.term(1).describe();
    EXPECT_EQ(gbe2e::readFile(list), "GBNET-LINK DOWN 49\n");
    alpha.term(1).typeLine("/BOARDS");
    EXPECT_TRUE(alpha.term(1).waitForText("*** The link to the other boards is not running."));

    // A link killed outright leaves its list behind: the doors know it is no running link's.
    ASSERT_TRUE(alpha.startLink());
    EXPECT_TRUE(alpha.term(1).waitForText("[ALPHA] The link to the other boards has started."))
        << alpha.term(1).describe();
    alpha.term(1).typeLine("/BOARDS");
    ASSERT_TRUE(alpha.term(1).waitForText("*** The other boards are out of reach."));
    EXPECT_EQ(alpha.stopLink(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(gbe2e::fileExists(list));
    alpha.term(1).typeLine("/BOARDS");
    EXPECT_TRUE(alpha.term(1).waitForText("*** The link to the other boards is not running."));
}

}  // namespace
