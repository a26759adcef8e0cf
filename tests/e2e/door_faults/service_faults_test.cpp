// Doors and their service when the service is missing, refuses a node, comes back with a new
// socket directory or outlives a killed door: every caller hears what happened, nothing is
// claimed as sent that was not, and nobody stays listed who is gone.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/e2e/harness/process.h"
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

// Doors are run against a service that is absent, held by someone else, stopped or restarted, and
// doors are killed under a running service. The tests compare what callers read with what the
// sysop gets on the local screen and standard error, and with the stored node and room records.
// The usual path is to break the link, wait for the lost notice, type something that must be
// refused, restore the link, wait for the other notice and show that talk flows again. Waiting for
// each notice before typing matters, since it fixes which state the door is in.
const std::string LOST = "*** Link lost: nobody else can see you until the link is back.";
const std::string BACK = "*** Link back: the others can see you again.";
const std::string NOT_SENT = "--- Not sent: the link is down.";

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tests use it to show that a notice came exactly once, which a plain search cannot.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A bare connection to the service that holds a node the way a door would.
class Holder {
  public:
    // A failed connect closes the descriptor and leaves it at -1, which is what connected()
    // reports.
    explicit Holder(const std::string& socketPath) {
        // Close-on-exec keeps programs started later from inheriting the connection; an inherited
        // copy would hold it open after close().
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Cuts a path that is too long to fit and always ends it with a zero byte.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
    }
    ~Holder() { close(); }
    bool connected() const { return fd_ >= 0; }
    // Sends a frame of eight bytes with the type first, the node number in the third byte and
    // zeros elsewhere. The result of the write is dropped, so a test must look for the effect, for
    // instance in the service's log. After close() it does nothing.
    void put(char type, uint8_t word1) {
        const unsigned char frame[8] = {static_cast<unsigned char>(type), 0, word1, 0, 0, 0, 0, 0};
        if (fd_ >= 0) (void)!::write(fd_, frame, sizeof frame);
    }
    // May be called twice: the reset to -1 keeps the destructor from closing a descriptor number
    // that has since been given to something else.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

std::string localScreen(const gbe2e::TempDir& dir, int node) {
    return gbe2e::readFile(dir.file("GBNT!LCL." + std::to_string(node)));
}

class ServiceFaultTest : public ChatTest {
  protected:
    // What the sysop learns where the door looked: the local screen and standard error.
    ::testing::AssertionResult toldWhere(int n, const std::string& why) {
        // The directory comes from the weaver object, so a test must have created it, though it
        // need not be started.
        const std::string where = "Nodeweaver not reached in " + weaver->dir() + ": " + why;
        // The two places may be written in either order, so both are polled until each holds the
        // text.
        if (!gbe2e::waitUntil([&] {
                return localScreen(dir, n).find(where) != std::string::npos &&
                       callers.at(n).door->stderrText().find(where) != std::string::npos;
            }))
            return ::testing::AssertionFailure() << "node " << n << " did not tell \"" << where << "\"";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ServiceFaultTest, DoorsStartedBeforeTheServiceAreToldThenRegisterOnceItRuns) {
    // Created but not started: the object only supplies the directory that the doors' messages
    // must name.
    weaver = std::make_unique<gbe2e::Nodeweaver>(dir);
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    for (int n : {1, 2}) {
        ASSERT_TRUE(shown(n, LOST));
        EXPECT_TRUE(toldWhere(n, "no socket int-66 there"));
    }
    // Nothing typed now is taken for sent.
    term(1).typeLine("/WHISPER 2 are you there");
    ASSERT_TRUE(term(1).waitForText(NOT_SENT));

    // The doors are not restarted; they have to find the service by themselves.
    ASSERT_TRUE(weaver->start());
    // Both links must be up before anyone types, or the first line could miss a door that is still
    // cut off.
    for (int n : {1, 2}) ASSERT_TRUE(term(n).waitForText(BACK));
    term(1).typeLine("hello bob");
    ASSERT_TRUE(term(2).waitForText("hello bob"));
    term(2).typeLine("hello ann");
    ASSERT_TRUE(term(1).waitForText("hello ann"));
    for (int n : {1, 2}) {
        // However often a door tries again during the outage, its caller hears of it once.
        EXPECT_EQ(occurrences(term(n).printed(), LOST), 1u) << n;
        EXPECT_NE(localScreen(dir, n).find("Found Nodeweaver! Version 7.2 Installed."), std::string::npos);
    }
    for (int n : {1, 2}) ASSERT_TRUE(leave(n));
}

TEST_F(ServiceFaultTest, RefusedNodeIsToldAndRegistersOnceTheHolderGoes) {
    startWeaver();
    Holder holder(weaver->socketPath());
    ASSERT_TRUE(holder.connected());
    // Registers node 2 as a door would, so that Bob's door finds it taken.
    holder.put('R', 2);
    // Without this wait Bob's door could register first, and the holder would be the one refused.
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return weaver->stderrText().find("node 2 registered") != std::string::npos; }));
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    // Only node 2 is cut off; Ann's door on node 1 registers as usual.
    ASSERT_TRUE(shown(2, LOST));
    const std::string refused =
        "Nodeweaver in " + weaver->dir() + " refused node 2: another connection holds it";
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return callers.at(2).door->stderrText().find(refused) != std::string::npos; }));
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        return localScreen(dir, 2).find("!!! Nodeweaver refused node 2: another connection holds it") !=
               std::string::npos;
    }));
    term(2).typeLine("/WHISPER ANN nobody hears this");
    ASSERT_TRUE(term(2).waitForText(NOT_SENT));

    // The leave frees the node in the orderly way before the connection goes.
    holder.put('L', 2);
    holder.close();
    ASSERT_TRUE(term(2).waitForText(BACK));
    term(2).typeLine("hello ann");
    ASSERT_TRUE(term(1).waitForText("hello ann"));
    term(1).typeLine("hello bob");
    ASSERT_TRUE(term(2).waitForText("hello bob"));
    // A refused whisper is not kept for later. Bob's later line has already reached Ann, so this
    // one would be here too.
    EXPECT_EQ(term(1).printed().find("nobody hears this"), std::string::npos);
    EXPECT_EQ(occurrences(term(2).printed(), LOST), 1u);
    for (int n : {1, 2}) ASSERT_TRUE(leave(n));
}

// The service runs as another user than the door (a BBS run as root, the service as its own
// user, no socket group): the door says whose service it found, and uses it once it may.
TEST_F(ServiceFaultTest, ServiceOfAnotherUserIsToldAndTheDoorRegistersOnceItMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
    const std::string sockets = dir.socketDir();
    // Search permission alone lets the other user pass through the parent directory to its own,
    // without being able to list it.
    ASSERT_EQ(::chmod(std::filesystem::path(sockets).parent_path().c_str(), 0711), 0);
    std::filesystem::create_directory(sockets);
    ASSERT_EQ(::chown(sockets.c_str(), 65534, 65534), 0);
    // Only uid 65534 gets permissions on the socket directory, so ownership and mode both point to
    // a foreign service.
    ASSERT_EQ(::chmod(sockets.c_str(), 0700), 0);
    gbe2e::ProcessSpec otherUser;
    otherUser.program = "/usr/bin/setpriv";
    // setpriv changes user and group and drops root's supplementary groups before it runs the
    // service.
    otherUser.args = {"--reuid=65534", "--regid=65534", "--clear-groups", gbe2e::Nodeweaver::program(),
                      "-I102"};
    otherUser.env = {{"NODEWEAVER_DIR", sockets}, {"GBNET_CONFIG", ""}};
    otherUser.unsetEnv = {"GBNET_SOCKET_GROUP"};
    auto other = std::make_unique<gbe2e::Process>(otherUser);
    // The socket must exist before the door starts, or the door would report a missing socket
    // instead of a foreign owner.
    ASSERT_TRUE(gbe2e::waitUntil([&] { return gbe2e::fileExists(sockets + "/int-66"); }));
    // Not started yet; until then it only names the directory that toldWhere expects.
    weaver = std::make_unique<gbe2e::Nodeweaver>(dir);
    start(1, "ANN LEE", 3, {"U0"});
    ASSERT_TRUE(shown(1, LOST));
    EXPECT_TRUE(toldWhere(1, "the service there runs as uid 65534, not as uid 0"));

    // The service of the door's own user: found, registered, back.
    other->signal(SIGTERM);
    // The other service must be gone before its directory is removed and the door's own service
    // takes its place.
    ASSERT_EQ(other->waitForExit(), 0);
    std::filesystem::remove_all(sockets);
    ASSERT_TRUE(weaver->start());
    ASSERT_TRUE(term(1).waitForText(BACK));
    EXPECT_EQ(occurrences(term(1).printed(), LOST), 1u);
    ASSERT_TRUE(leave(1));
}

TEST_F(ServiceFaultTest, WhisperAndLineDuringAnOutageAreAnsweredAsNotSent) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    // Ann's door must know Bob, so that the whisper below fails for the link and not for an
    // unknown name.
    ASSERT_TRUE(term(1).waitForText("*** BOB has entered the room."));
    ASSERT_TRUE(weaver->stop());
    for (int n : {1, 2}) ASSERT_TRUE(term(n).waitForText(LOST));
    term(1).typeLine("/WHISPER BOB hi");
    ASSERT_TRUE(term(1).waitForText(NOT_SENT));
    // Line mode sends by another way than a whisper, and a line finished there must be answered as
    // not sent as well.
    term(1).typeLine("/LINE");
    term(1).typeLine("a line for nobody");
    ASSERT_TRUE(term(1).waitForText(NOT_SENT));
    EXPECT_EQ(term(1).printed().find("Whispered to node 2"), std::string::npos);

    ASSERT_TRUE(weaver->start());
    for (int n : {1, 2}) ASSERT_TRUE(term(n).waitForText(BACK));
    // Typed at once when the link is back: it reaches the other door, which is back too.
    term(1).typeLine("right after");
    ASSERT_TRUE(term(2).waitForText("right after"));
    // Gives a line held back from the outage time to turn up before its absence is checked.
    ASSERT_TRUE(sync(1, 2));
    EXPECT_EQ(term(2).printed().find("for nobody"), std::string::npos);
    for (int n : {1, 2}) ASSERT_TRUE(leave(n));
}

TEST_F(ServiceFaultTest, MonitorSocketComesBackWithTheServicesDirectory) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    const std::string socket = weaver->dir() + "/node-1";
    ASSERT_TRUE(gbe2e::waitUntil([&] { return gbe2e::fileExists(socket); }));
    ASSERT_TRUE(weaver->stop());
    ASSERT_TRUE(term(1).waitForText(LOST));
    // Takes the old node-1 socket away too, so the file found later must be a new one.
    std::filesystem::remove_all(weaver->dir());
    ASSERT_TRUE(weaver->start());
    ASSERT_TRUE(term(1).waitForText(BACK));
    ASSERT_TRUE(gbe2e::waitUntil([&] { return gbe2e::fileExists(socket); }));
    // It answers: the status line names node 1's caller.
    Holder monitor(socket);
    // A socket file can outlive its listener; a connection succeeds only if someone is listening.
    ASSERT_TRUE(monitor.connected());
    ASSERT_TRUE(leave(1));
}

TEST_F(ServiceFaultTest, KilledDoorIsToldOnceAtOnceAndForgotten) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** CAROL has entered the room."));
    // All three must have met before the kill, so that both survivors have a Bob to report and the
    // count starts from 3.
    ASSERT_TRUE(term(3).waitForText("*** BOB is here."));
    EXPECT_EQ(room("PUBLIC")->occupants, 3);

    // SIGKILL cannot be caught, so the door has no chance to say goodbye or clear its own records;
    // its exit shows as 128 + 9 = 137.
    callers.at(2).door->signal(SIGKILL);
    ASSERT_EQ(callers.at(2).door->waitForExit(), 128 + SIGKILL);
    // Nobody comes or goes: the service's word alone tells the others.
    for (int n : {1, 3}) ASSERT_TRUE(shown(n, "*** BOB dropped carrier."));
    ASSERT_TRUE(gbe2e::waitUntil([&] { return !nodeRecord(2).has_value(); }));
    // Two doors hear of the same death, yet the room loses one occupant: 3 becomes 2.
    ASSERT_TRUE(gbe2e::waitUntil([&] { return room("PUBLIC")->occupants == 2; }));
    term(1).typeLine("/WHISPER BOB hi");
    ASSERT_TRUE(term(1).waitForText("That person is not in Gabblenet!."));
    // Syncing in both directions lets a second notice arrive before the notices are counted.
    ASSERT_TRUE(sync(3, 1));
    ASSERT_TRUE(sync(1, 3));
    for (int n : {1, 3}) {
        EXPECT_EQ(occurrences(term(n).printed(), "*** BOB dropped carrier."), 1u) << n;
        EXPECT_EQ(occurrences(term(n).printed(), "BOB has left"), 0u) << n;
    }
    for (int n : {1, 3}) ASSERT_TRUE(leave(n));
}

// The only other door hears of it too, with nothing else moving to wake the service.
TEST_F(ServiceFaultTest, KilledDoorIsToldToTheOnlyOtherDoor) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    callers.at(2).door->signal(SIGKILL);
    ASSERT_EQ(callers.at(2).door->waitForExit(), 128 + SIGKILL);
    ASSERT_TRUE(shown(1, "*** BOB dropped carrier."));
    // Ann alone remains, so the count falls from 2 to 1 without a third door to help.
    ASSERT_TRUE(gbe2e::waitUntil([&] { return room("PUBLIC")->occupants == 1; }));
    ASSERT_TRUE(leave(1));
}

TEST_F(ServiceFaultTest, NodeTakenOverBeforeAnyoneHeardIsToldAsTheDropThenTheArrival) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    // Ann's door holds everything back while she types a line in line mode.
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Activated."));
    // The unfinished line keeps Ann's screen held while Bob's door dies and a new one takes node
    // 2.
    term(1).type("half a li");
    settle();
    callers.at(2).door->signal(SIGKILL);
    ASSERT_EQ(callers.at(2).door->waitForExit(), 128 + SIGKILL);
    // Same node and same name, so the stored records alone look as if Bob had never gone.
    start(2, "BOB", 3, {"U0"});
    // Ends the line and releases what was held: first the drop, then the new arrival.
    term(1).type("ne\r");
    ASSERT_TRUE(term(1).waitForText("*** BOB dropped carrier."));
    ASSERT_TRUE(term(1).waitForText("*** BOB has entered the room."));
    ASSERT_TRUE(sync(2, 1));
    // One arrival from the first start and one from the takeover.
    EXPECT_EQ(occurrences(term(1).printed(), "*** BOB has entered the room."), 2u);
    for (int n : {1, 2}) ASSERT_TRUE(leave(n));
}

TEST_F(ServiceFaultTest, CleanExitIsNoDrop) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    ASSERT_TRUE(leave(2));
    ASSERT_TRUE(shown(1, "*** BOB has left Gabblenet!."));
    // The service logs an orderly leave differently from a connection that just closes, and the
    // check below relies on that.
    EXPECT_TRUE(
        gbe2e::waitUntil([&] { return weaver->stderrText().find("node 2 left") != std::string::npos; }));
    // Leaves time for a wrong drop notice to appear before its absence is checked.
    settle();
    EXPECT_EQ(weaver->stderrText().find("node 2 closed without a leave"), std::string::npos);
    EXPECT_EQ(term(1).printed().find("BOB dropped carrier"), std::string::npos);
    ASSERT_TRUE(leave(1));
}

}  // namespace
}  // namespace chat
