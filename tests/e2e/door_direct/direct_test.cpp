// Keystrokes between doors of one machine travel over a direct pair that nodeweaver hands out:
// they no longer pass through the service, yet every sender's keys arrive complete and in order
// while doors come, go or die.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>

#include "tests/e2e/door_chat/chat_fixture.h"
#include "tests/e2e/harness/harness.h"

namespace chat {
namespace {

// Sockets the process holds: its exchange connection, its pairs, a monitor listener.
int socketCount(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            char target[64] = {};
            const std::string link = dir + "/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:", 0) == 0)
                ++count;
        }
        closedir(d);
    }
    return count;
}

// Random words and line ends, the same every run.
std::string burst(unsigned seed, size_t length) {
    std::mt19937 rng(seed);
    std::string text;
    size_t column = 0;
    while (text.size() < length) {
        const unsigned pick = rng() % 32;
        if (column >= 60 || (column > 30 && pick < 3)) {  // no line the door would wrap
            text += '\r';
            column = 0;
        } else if (column > 0 && text.back() != ' ' && pick < 8) {
            text += ' ';
            ++column;
        } else {
            text += char('a' + rng() % 26);
            ++column;
        }
    }
    return text + '\r';
}

std::string asShown(std::string text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

class DirectTest : public ChatTest {
  protected:
    // The doors take direct pairs (they are off unless switched on).
    void SetUp() override {
        setenv("GBNET_DIRECT", "1", 1);
        ChatTest::SetUp();
    }
    void TearDown() override {
        ChatTest::TearDown();
        unsetenv("GBNET_DIRECT");
    }
    pid_t pid(int n) { return callers.at(n).door->process().pid(); }

    // Waits until node n holds `sockets` sockets.
    ::testing::AssertionResult holds(int n, int sockets) {
        if (gbe2e::waitUntil([&] { return socketCount(pid(n)) == sockets; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "node " << n << " holds " << socketCount(pid(n)) << " sockets, not " << sockets;
    }

    // Types the text in pieces of a few keys, calling between(i) before piece i.
    void typeInPieces(int n, const std::string& text, const std::function<void(int)>& between) {
        std::mt19937 rng(7);
        int piece = 0;
        for (size_t at = 0; at < text.size(); ++piece) {
            between(piece);
            const size_t take = std::min(text.size() - at, size_t(3 + rng() % 12));
            term(n).type(text.substr(at, take));
            at += take;
            gbe2e::pumpSources(Millis(5));
        }
    }
};

class DirectSwitch : public DirectTest, public ::testing::WithParamInterface<bool> {};

// With the service stopped, keys still reach the other door over the pair; with the pairs
// switched off (GBNET_DIRECT=0, as by default) they wait in the service until it runs again.
TEST_P(DirectSwitch, KeysReachTheOtherDoorWithoutTheServiceOnlyOverAPair) {
    const bool direct = GetParam();
    startWeaver();
    auto configure = [&](Door& door) {
        if (!direct) door.setEnv("GBNET_DIRECT", "0");
    };
    start(1, "ANN LEE", 3, {"U0"}, true, configure);
    const int alone = socketCount(pid(1));
    start(2, "BOB", 0, {"U0"}, true, configure);
    ASSERT_TRUE(term(1).waitForText("*** BOB has entered the room."));
    if (direct) {
        ASSERT_TRUE(holds(1, alone + 1));
        ASSERT_TRUE(holds(2, alone + 1));
    }
    // Node 2 has handled everything node 1 sent before, the switch to the pair included.
    ASSERT_TRUE(sync(1, 2));
    ASSERT_TRUE(sync(2, 1));
    const size_t before = mark(2);

    weaver->process()->signal(SIGSTOP);
    term(1).type("keys");
    if (direct) {
        EXPECT_TRUE(term(2).waitForText("keys"));
    } else {
        settle();
        EXPECT_EQ(since(2, before).find("keys"), std::string::npos) << "a key passed a stopped service";
    }
    weaver->process()->signal(SIGCONT);
    term(1).type(" more" + Enter);
    EXPECT_TRUE(gbe2e::waitUntil([&] { return since(2, before) == "keys more\n"; }));
    EXPECT_EQ(since(2, before), "keys more\n");
    if (!direct) {
        EXPECT_EQ(socketCount(pid(1)), alone);
    }
}

INSTANTIATE_TEST_SUITE_P(PairsOnAndOff, DirectSwitch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Relayed"; });

// A seeded burst of keys from node 1 while node 2 registers (its keys come through the service
// first, then over the pair) and node 3 (in another room) comes, gets its pairs and leaves again:
// node 2 shows an unbroken tail of the burst, every key once and in order.
TEST_F(DirectTest, ABurstStaysCompleteAndInOrderAcrossTheSwitchWhileDoorsComeAndGo) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    const int alone = socketCount(pid(1));
    const std::string keys = burst(1313, 900);
    size_t from2 = 0;
    typeInPieces(1, keys, [&](int piece) {
        if (piece == 4) start(2, "BOB", 0, {"U0"}, false);
        if (piece == 12) {
            ASSERT_TRUE(ready(callers.at(2)));
            from2 = mark(2);
        }
        if (piece == 30) start(3, "CAROL", 3, {"U0", "CGAMES"}, false);
        if (piece == 45) {
            ASSERT_TRUE(ready(callers.at(3)));
            ASSERT_TRUE(holds(1, alone + 2));
        }
        if (piece == 55) term(3).typeLine("/BYE");
        if (piece == 70) {
            ASSERT_EQ(callers.at(3).door->waitForExit(), 15);
            ASSERT_TRUE(holds(1, alone + 1));
        }
    });
    ASSERT_TRUE(sync(1, 2));
    // Texts for everybody break into the line they arrive in.
    std::string shown = since(2, from2);
    for (const std::string notice : {"*** ANN LEE is here.\n", "\n*** CAROL has left Gabblenet!.\n"})
        if (const size_t at = shown.find(notice); at != std::string::npos) shown.erase(at, notice.size());
    const std::string expected = asShown(keys);
    const size_t end = shown.find("*** ANN LEE whispers");
    ASSERT_NE(end, std::string::npos) << shown;
    shown.resize(end);
    ASSERT_GT(shown.size(), expected.size() / 2) << shown;
    EXPECT_EQ(expected.substr(expected.size() - shown.size()), shown);
}

// A door killed outright: its pairs close with it, and the two that are left chat on, each
// seeing everything the other types.
TEST_F(DirectTest, AKilledDoorsPairsCloseAndTheOthersLoseNothing) {
    startWeaver();
    start(1, "ANN LEE", 0, {"U0"});
    const int alone = socketCount(pid(1));
    start(2, "BOB", 0, {"U0"});
    start(3, "CAROL", 3, {"U0", "CGAMES"});
    ASSERT_TRUE(holds(1, alone + 2));
    ASSERT_TRUE(holds(2, alone + 2));
    ASSERT_TRUE(sync(1, 2));
    ASSERT_TRUE(sync(2, 1));

    callers.at(3).door->signal(SIGKILL);
    EXPECT_EQ(callers.at(3).door->waitForExit(), 128 + SIGKILL);
    EXPECT_TRUE(holds(1, alone + 1));
    EXPECT_TRUE(holds(2, alone + 1));

    const size_t at1 = mark(1), at2 = mark(2);
    const std::string fromOne = burst(7, 200), fromTwo = burst(8, 200);
    typeInPieces(1, fromOne, [](int) {});
    ASSERT_TRUE(sync(1, 2));
    typeInPieces(2, fromTwo, [](int) {});
    ASSERT_TRUE(sync(2, 1));
    EXPECT_EQ(since(2, at2).substr(0, asShown(fromOne).size()), asShown(fromOne));
    EXPECT_EQ(since(1, at1).find(asShown(fromTwo)) != std::string::npos, true) << since(1, at1);
}

}  // namespace
}  // namespace chat
