// Many doors at once joining, leaving, switching rooms and posting for a bounded run; afterwards
// the shared files must be consistent and nobody may have seen another room's text. A door
// killed while it holds a room lock must not stop the others.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

int stressNodes() {
    const char* text = std::getenv("GBNET_STRESS_NODES");
    int n = text ? std::atoi(text) : 49;
    return n < 2 ? 2 : n > 49 ? 49 : n;
}

std::string nodeName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "CALLER %02d", n);
    return name;
}

const std::vector<std::string> ROOMS = {"PUBLIC", "GAMES", "LOBBY", "/SECRET", "CHAT"};

// Every chat line a caller saw must come from the room the caller was in at that moment.
std::vector<std::string> wrongRoomLines(const std::string& printed, int& seen) {
    static const std::regex entering(R"(\*\*\* Entering (\S+) room\.)");
    static const std::regex posted(R"(> msg (\S+) (\d+) (\d+)$)");
    std::vector<std::string> wrong;
    std::string current = "PUBLIC";
    std::istringstream lines(printed);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, entering)) {
            current = m[1];
        } else if (std::regex_search(line, m, posted)) {
            ++seen;
            if (m[1] != current) wrong.push_back(line + " (in " + current + ")");
        }
    }
    return wrong;
}

TEST_F(ChatTest, ManyDoorsKeepTheStoreConsistent) {
    const int count = stressNodes();
    constexpr int ACTIONS = 60;
    startWeaver();
    for (int n = 1; n <= count; ++n) start(n, nodeName(n), 3, {"U0", "L", "Z60"});

    // Each caller gets its whole script at once; the door works through it in order, so a text
    // is always typed in the room its tag names.
    std::mt19937 random(12345);
    std::map<int, std::string> finalRoom;
    std::map<int, int> leftAndBack;
    for (int n = 1; n <= count; ++n) {
        std::string script;
        std::string roomNow = "PUBLIC";
        for (int a = 0; a < ACTIONS; ++a) {
            const unsigned pick = random() % 10;
            if (pick < 5) {
                script += "msg " + roomNow + " " + std::to_string(n) + " " + std::to_string(a) + Enter;
            } else if (pick < 9) {
                roomNow = ROOMS[random() % ROOMS.size()];
                script += "/JOIN " + roomNow + Enter;
            } else {
                script += "/LIST" + Enter;
            }
        }
        script += "/TIME" + Enter;
        finalRoom[n] = roomNow;
        term(n).type(script);
    }
    // Some callers leave the door meanwhile and come back.
    for (int n = 3; n <= count; n += 7) {
        ASSERT_TRUE(term(n).waitForText("minute(s) remaining.")) << n;
        ASSERT_TRUE(leave(n));
        callers.erase(n);
        start(n, nodeName(n), 3, {"U0", "L", "Z60"});
        finalRoom[n] = "PUBLIC";
        ++leftAndBack[n];
    }
    for (int n = 1; n <= count; ++n) {
        if (!leftAndBack.count(n)) {
            ASSERT_TRUE(term(n).waitForText("minute(s) remaining.")) << n;
        }
    }
    // Everybody has worked through the script: the files must agree with where everybody is.
    std::map<int, int> inRoom;
    auto table = gbe2e::readNodeTable(dir.file("GBNT!USR.GBD"));
    ASSERT_EQ(table.size(), size_t(count));
    for (int n = 1; n <= count; ++n) {
        const auto& rec = table[n - 1];
        EXPECT_EQ(rec.node, n);
        EXPECT_EQ(rec.name, nodeName(n));
        ++inRoom[rec.room];
    }
    const auto after = rooms();
    std::set<std::string> names;
    for (size_t i = 0; i < after.size(); ++i) {
        const auto& r = after[i];
        EXPECT_EQ(r.number, int(i + 1));
        EXPECT_TRUE(names.insert(r.name).second) << "two records named " << r.name;
        EXPECT_NE(std::find(ROOMS.begin(), ROOMS.end(), r.name), ROOMS.end()) << "torn name " << r.name;
        EXPECT_EQ(r.occupants, inRoom[r.number]) << r.name;
    }
    for (int n = 1; n <= count; ++n) {
        auto own = room(finalRoom[n]);
        ASSERT_TRUE(own.has_value()) << finalRoom[n];
        EXPECT_EQ(table[n - 1].room, own->number) << n;
    }
    int seen = 0;
    for (int n = 1; n <= count; ++n) {
        auto wrong = wrongRoomLines(term(n).printed(), seen);
        EXPECT_TRUE(wrong.empty()) << "node " << n << " saw " << wrong.size()
                                   << " lines of another room, first: " << (wrong.empty() ? "" : wrong[0]);
    }
    EXPECT_GT(seen, count * ACTIONS / 4) << "too few posted lines were recognised";
    for (int n = 1; n <= count; ++n) term(n).typeLine("/BYE");
    for (int n = 1; n <= count; ++n) EXPECT_EQ(callers.at(n).door->waitForExit(), 15) << n;
    for (const auto& r : rooms()) EXPECT_EQ(r.occupants, 0) << r.name;
    for (const auto& rec : gbe2e::readNodeTable(dir.file("GBNT!USR.GBD"))) EXPECT_EQ(rec.name, "");
}

// Six doors chat in four rooms while doors are killed at random (seeded, a bounded count) and
// started again on their nodes: after each restart every room counts exactly the callers in it,
// and once every door has ended every count is 0.
TEST_F(ChatTest, RandomKillsWhileOthersChatLeaveNoCountBehind) {
    constexpr int DOORS = 6;
    constexpr int KILLS = 8;
    const std::vector<std::string> roomNames = {"PUBLIC", "GAMES", "LOBBY", "CHAT"};
    std::mt19937 random(20261222);
    startWeaver();
    std::map<int, std::string> where;
    auto startIn = [&](int n) {
        where[n] = roomNames[random() % roomNames.size()];
        start(n, nodeName(n), 3, {"U0", "L", "C" + where[n]});
    };
    // Every room record counts the callers the test put there, and every caller's record names
    // his room.
    auto countsRight = [&] {
        std::map<std::string, int> expected;
        for (const auto& [n, name] : where) ++expected[name];
        const auto table = gbe2e::readNodeTable(dir.file("GBNT!USR.GBD"));
        for (const auto& [n, name] : where) {
            const auto own = room(name);
            if (!own || table.size() < size_t(n) || table[n - 1].name != nodeName(n) ||
                table[n - 1].room != own->number)
                return false;
        }
        for (const auto& r : rooms()) {
            if (r.occupants != (expected.count(r.name) ? expected[r.name] : 0)) return false;
        }
        return true;
    };
    auto describeCounts = [&] {
        std::string text;
        for (const auto& r : rooms()) text += r.name + "=" + std::to_string(r.occupants) + " ";
        for (const auto& [n, name] : where) text += std::to_string(n) + ":" + name + " ";
        return text;
    };
    for (int n = 1; n <= DOORS; ++n) startIn(n);
    ASSERT_TRUE(gbe2e::waitUntil(countsRight)) << describeCounts();

    for (int kill = 0; kill < KILLS; ++kill) {
        const int victim = 1 + int(random() % DOORS);
        // The others chat meanwhile; the victim is killed in the middle of whatever it does (a line
        // or a move).
        for (int n = 1; n <= DOORS; ++n) {
            if (n != victim) term(n).typeLine("chat " + std::to_string(kill) + " from " + std::to_string(n));
        }
        term(victim).typeLine(random() % 2 ? "/JOIN " + roomNames[random() % roomNames.size()]
                                           : "last words");
        if (random() % 2) gbe2e::waitUntil([] { return false; }, Millis(random() % 50));
        callers.at(victim).door->signal(SIGKILL);
        ASSERT_EQ(callers.at(victim).door->waitForExit(), 128 + SIGKILL);
        startIn(victim);
        ASSERT_TRUE(gbe2e::waitUntil(countsRight))
            << "after kill " << kill << " of node " << victim << ": " << describeCounts();
    }
    for (int n = 1; n <= DOORS; ++n) ASSERT_TRUE(leave(n)) << n;
    for (const auto& r : rooms()) EXPECT_EQ(r.occupants, 0) << r.name;
    for (const auto& rec : gbe2e::readNodeTable(dir.file("GBNT!USR.GBD"))) EXPECT_EQ(rec.name, "");
}

// True when some open file description holds a write (region) lock on the file.
bool regionLocked(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    char inode[64];
    std::snprintf(inode, sizeof inode, ":%lu ", (unsigned long)st.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("OFDLCK") != std::string::npos && line.find("WRITE") != std::string::npos &&
            line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(ChatTest, DoorKilledWhileHoldingARoomLockDoesNotStopTheOthers) {
    startWeaver();
    // The busy door commits every posted line (option E) and its commit pauses for a minute: a post
    // holds PUBLIC's room record locked while it commits, so the door is caught holding the lock.
    const std::string commits = dir.file("commits");
    Caller& busy = start(1, "BUSY BEE", 3, {"U0", "L", "E"}, true, [&](Door& d) {
        d.setEnv("LD_PRELOAD", COMMIT_PROBE_LIB);
        const char* asan = std::getenv("ASAN_OPTIONS");
        d.setEnv("ASAN_OPTIONS",
                 std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
        d.setEnv("GBNET_COMMIT_LOG", commits);
        d.setEnv("GBNET_COMMIT_PAUSE_MS", "60000");
    });
    busy.term().typeLine("never announced");
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return gbe2e::readFile(commits).find("/GBNT!LIN.GBD\n") != std::string::npos; }));
    const std::string roomFile = dir.file("GBNT!CNF.GBD");
    ASSERT_TRUE(regionLocked(roomFile));
    busy.door->signal(SIGKILL);
    EXPECT_EQ(busy.door->waitForExit(), 128 + SIGKILL);
    EXPECT_FALSE(regionLocked(roomFile));

    // Joins lock the whole room file, posts in PUBLIC its first record: both go on.
    start(2, "ANN LEE", 3, {"U0", "L"});
    start(3, "BOB", 3, {"U0"});
    ASSERT_TRUE(term(2).waitForText("*** BOB has entered the room."));
    term(2).typeLine("still talking in public");
    ASSERT_TRUE(term(3).waitForText("ANN LEE> still talking in public\n"));
    term(2).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(2).waitForText("*** Entering GAMES room."));
    term(3).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(3).waitForText("*** ANN LEE is here."));
    term(3).typeLine("still talking");
    ASSERT_TRUE(term(2).waitForText("BOB> still talking\n"));
    // The killed door's caller is gone from the node table and from PUBLIC's count.
    EXPECT_EQ(room("GAMES")->occupants, 2);
    EXPECT_EQ(room("PUBLIC")->occupants, 0);
    EXPECT_FALSE(nodeRecord(1).has_value());
}

}  // namespace
}  // namespace chat
