// USERON.BBS and paging through NODE<n>.RA, with real doors.

#include <sys/stat.h>

#include "platform/dosfile.h"
#include "profile_e2e.h"

namespace profile {
namespace {

class Bbs : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<Door> door;

    Terminal& start(const std::map<int, UseronEntry>& useron, std::vector<std::string> extra = {}) {
        writeUseron(dir.file("USERON.BBS"), useron);
        writeFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, "JOHN SMITH", "JOJO"));
        door = startNode(dir, 1, extra, false);
        EXPECT_TRUE(door->caller().waitForText("Welcome back JOJO..."));
        return door->caller();
    }
    std::map<int, UseronEntry> board() {
        return {
            {1, {.name = "John Smith", .city = "Here"}},
            {2,
             {.name = "Alexandria Montgomery-Smythe", .city = "Bath", .status = 255, .statusText = "Away"}},
            {3, {.name = "Carl", .city = "Detroit", .status = 6}},
            {4, {.name = "Dana", .handle = "Dee", .city = "Denver", .status = 200}},
            {5, {.name = "Wrong Line", .line = 9, .city = "Nowhere"}},
            {7, {.name = "Last One", .city = "Faraway", .status = 0}},
        };
    }
};

TEST_F(Bbs, UsersOnlineListAtStartAndOnRequest) {
    Terminal& john = start(board());
    ASSERT_TRUE(john.waitForText("List of Users Online"));
    ASSERT_TRUE(john.waitForText(" # Name                 Action               From"));
    ASSERT_TRUE(john.waitForText(std::string(73, '-')));
    ASSERT_TRUE(john.waitForText(" 1 JOJO                 Gabblenet!           Here"));
    ASSERT_TRUE(john.waitForText(" 2 Alexandria Montgomer Away                 Bath"));
    ASSERT_TRUE(john.waitForText(" 3 Carl                 Real Time Conference Detroit"));
    ASSERT_TRUE(john.waitForText(" 4 Dana                 Busy                 Denver"));
    ASSERT_TRUE(john.waitForText(" 7 Last One             Browsing             Faraway"));
    ASSERT_TRUE(chatRuns(john));
    EXPECT_EQ(john.printed().find("Wrong Line"), std::string::npos);
    john.typeLine("/ONLINE");
    ASSERT_TRUE(john.waitForText("List of Users Online"));
    ASSERT_TRUE(john.waitForText(" 7 Last One"));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(Bbs, HandlesWithOptionH) {
    Terminal& john = start(board(), {"H"});
    ASSERT_TRUE(john.waitForText(" 4 Dee                  Busy"));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(Bbs, PageCommandAsksChecksAndWrites) {
    Terminal& john = start(board(), {"F0"});
    ASSERT_TRUE(chatRuns(john));
    // No argument: the list, then the node question; Enter aborts.
    john.typeLine("/PAGE");
    ASSERT_TRUE(john.waitForText(" 7 Last One"));
    ASSERT_TRUE(john.waitForText("Page Which Node# [1-7] (ENTER aborts) : "));
    john.type(key::Enter);
    ASSERT_TRUE(john.waitForText("Aborted..."));
    // Above the last listed node, or a letter.
    john.typeLine("/PAGE 8 hello");
    ASSERT_TRUE(john.waitForText("Only nodes 1 to 7 can be paged, aborted..."));
    john.typeLine("/PAGE x");
    ASSERT_TRUE(john.waitForText("Aborted..."));
    // Node 6 is empty but below the last listed one; Enter at the message sends nothing.
    john.typeLine("/PAGE 6");
    ASSERT_TRUE(john.waitForText("Please enter the message you wish to send or press ENTER to abort."));
    john.type(key::Enter);
    john.typeLine("/PAGE 3 hello @you");
    ASSERT_TRUE(john.waitForText("Sent."));
    EXPECT_FALSE(fileExists(nodeRaPath(dir.path(), 6)));
    EXPECT_EQ(readFile(nodeRaPath(dir.path(), 3)), raPage("JOJO", 1, "hello @you"));
    // The node asked for, then the message.
    john.typeLine("/PAGE");
    ASSERT_TRUE(john.waitForText("(ENTER aborts) : "));
    john.typeLine("3");
    ASSERT_TRUE(john.waitForText("Please enter the message"));
    john.typeLine("see you");
    ASSERT_TRUE(john.waitForText("Sent."));
    EXPECT_EQ(readFile(nodeRaPath(dir.path(), 3)),
              raPage("JOJO", 1, "hello @you") + raPage("JOJO", 1, "see you"));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(Bbs, PagesAndBbsMessagesAreShownAndRemoved) {
    writeNodeRa(dir.path(), 1, raPage("MARY", 2, "first @4page") + raPage("BOB", 3, "second page"));
    Terminal& john = start(board(), {"F1"});
    ASSERT_TRUE(john.waitForText(
        "*** Message from MARY on node 2\n*** is paging you from Gabblenet!\n: first 4page\n"));
    ASSERT_TRUE(john.waitForText(
        "*** Message from BOB on node 3\n*** is paging you from Gabblenet!\n: second page\n"));
    EXPECT_TRUE(waitUntil([&] { return !fileExists(nodeRaPath(dir.path(), 1)); }));
    // A message the BBS itself left for this node, in its own text codes.
    writeNodeRa(dir.path(), 1, "\x0b]497 SYSOP \x0b]496 0\r\nThe system goes down at 10.\r\n\x0b]123\x01");
    ASSERT_TRUE(john.waitForText("*** Message from SYSOP on node 0\nThe system goes down at 10.\n"));
    EXPECT_TRUE(waitUntil([&] { return !fileExists(nodeRaPath(dir.path(), 1)); }));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

// A page that arrives while this node's file is being taken away is kept for
// the next check instead of being deleted unseen.
TEST_F(Bbs, PageWrittenDuringACheckIsShownAtTheNext) {
    writeNodeRa(dir.path(), 1, "");
    const std::string own = nodeRaPath(dir.path(), 1);
    // Another sender holds the file for itself while the door checks.
    int held = dosOpen(own.c_str(), DOS_READWRITE | DOS_EXCLUSIVE);
    ASSERT_GE(held, 0);
    Terminal& john = start(board(), {"F1"});
    ASSERT_TRUE(chatRuns(john));
    // The door has taken the file away by renaming it, but cannot read it yet.
    ASSERT_TRUE(waitUntil([&] { return !fileExists(own); }));
    const std::string first = raPage("MARY", 2, "written while held");
    ASSERT_EQ(dosWrite(held, first.data(), first.size()), long(first.size()));
    // The BBS writes a message now: it starts a new file.
    appendFile(own, raPage("SYSOP", 0, "a new file"));
    dosClose(held);
    ASSERT_TRUE(john.waitForText(": written while held"));
    ASSERT_TRUE(john.waitForText(": a new file") || john.printed().find(": a new file") != std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return !fileExists(own); }));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    std::string all = john.printed();
    EXPECT_EQ(all.find(": written while held"), all.rfind(": written while held"));
    EXPECT_EQ(all.find(": a new file"), all.rfind(": a new file"));
}

// While another program holds NODE<n>.RA for itself the sender waits and
// tries again; its page follows what the holder wrote.
TEST_F(Bbs, SenderWaitsForAHeldFileThenAppends) {
    writeNodeRa(dir.path(), 3, "");
    const std::string target = nodeRaPath(dir.path(), 3);
    int held = dosOpen(target.c_str(), DOS_READWRITE | DOS_EXCLUSIVE);
    ASSERT_GE(held, 0);
    Terminal& john = start(board());
    ASSERT_TRUE(chatRuns(john));
    john.typeLine("/PAGE 3 are you there?");
    // Nothing can be sent while the file is held.
    waitUntil([] { return false; }, Millis{400});
    EXPECT_EQ(john.printed().find("Sent."), std::string::npos);
    const std::string earlier = "held by the BBS\r\n";
    ASSERT_EQ(dosWrite(held, earlier.data(), earlier.size()), long(earlier.size()));
    dosClose(held);
    ASSERT_TRUE(john.waitForText("Sent."));
    EXPECT_EQ(readFile(target), earlier + raPage("JOJO", 1, "are you there?"));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

// A sender waiting for a held file still notices that the caller hung up.
TEST_F(Bbs, SenderWaitingForAHeldFileSeesTheCarrierDrop) {
    writeNodeRa(dir.path(), 3, "");
    const std::string target = nodeRaPath(dir.path(), 3);
    int held = dosOpen(target.c_str(), DOS_READWRITE | DOS_EXCLUSIVE);
    ASSERT_GE(held, 0);
    Terminal& john = start(board());
    ASSERT_TRUE(chatRuns(john));
    john.typeLine("/PAGE 3 hello");
    // Give the door the moment it needs to reach its retry.
    waitUntil([] { return false; }, Millis{400});
    john.hangUp();
    // It ends while the file is still held: the retry watched the carrier.
    EXPECT_EQ(door->waitForExit(), 15);
    dosClose(held);
    EXPECT_EQ(readFile(target), "");
    EXPECT_FALSE(activeNode(dir.file("GBNT!USR.GBD"), 1).has_value());
}

TEST(Paging, BetweenTwoDoors) {
    if (!Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    TempDir dir;
    Nodeweaver weaver(dir);
    ASSERT_TRUE(weaver.start());
    writeUseron(dir.file("USERON.BBS"), {{1, {.name = "John Smith"}}, {2, {.name = "Mary Jones"}}});
    writeFile(dir.file("GBNT!ALS.GBD"),
              aliasRecord(0, "JOHN SMITH", "JOJO") + aliasRecord(1, "MARY JONES", "MARY"));
    auto john = startNode(dir, 1, {}, false);
    ASSERT_TRUE(chatRuns(john->caller()));
    auto mary = startNode(dir, 2, {}, false);
    ASSERT_TRUE(chatRuns(mary->caller()));
    mary->caller().typeLine("/PAGE 1 are you there?");
    ASSERT_TRUE(mary->caller().waitForText("Sent."));
    ASSERT_TRUE(john->caller().waitForText(
        "*** Message from MARY on node 2\n*** is paging you from Gabblenet!\n: are you there?\n"));
    john->caller().typeLine("/BYE");
    mary->caller().typeLine("/BYE");
    EXPECT_EQ(john->waitForExit(), 15);
    EXPECT_EQ(mary->waitForExit(), 15);
}

}  // namespace
}  // namespace profile
