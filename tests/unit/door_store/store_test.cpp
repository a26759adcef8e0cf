// Joining and leaving rooms against real files, also from several processes at once.
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include <poll.h>

#include "door/commands/rooms.h"
#include "platform/dosfile.h"
#include "platform/syscalls.h"
#include "tests/support/store_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

using Store = StoreFixture;

TEST_F(Store, FirstStartCreatesEveryFileAndPublic) {
    openFiles();
    const std::string shown = takeScreen();
    for (const char* name : {"GBNT!USR.GBD", "GBNT!CNF.GBD", "GBNT!LIN.GBD", "GBNT!ALS.GBD"}) {
        EXPECT_EQ(fileSize(name), 0) << name;
        EXPECT_NE(shown.find(std::string("Creating ") + dir + "/" + name + "...\n\r"), std::string::npos)
            << name;
    }
    EXPECT_EQ(joinRoom("PUBLIC"), JoinResult::Joined);
    auto r = rooms();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].name, "PUBLIC");
    EXPECT_EQ(r[0].number, 1);
    EXPECT_EQ(int(r[0].occupants), 1);
    EXPECT_EQ(r[0].owner, 0);
    EXPECT_EQ(roomRecord().number, 1);
    EXPECT_EQ(int(roomRecord().occupants), 1);
}

TEST_F(Store, JoinFindsRevivesOrCreates) {
    struct Case {
        const char* what;
        std::vector<RoomRecord> before;
        const char* join;
        RoomRecord expected;  // the record as written, at position expected.number - 1
        size_t recordsAfter;
    };
    const Case cases[] = {
        {"existing room counts one more",
         {makeRoom("PUBLIC", 1, 2), makeRoom("GAMES", 2, 1, 3, 17)},
         "GAMES",
         makeRoom("GAMES", 2, 2, 3, 17),
         2},
        {"free slot with the name is revived with its owner and slot",
         {makeRoom("PUBLIC", 1, 1), makeRoom("GAMES", 2, 0, 7, 5)},
         "GAMES",
         makeRoom("GAMES", 2, 1, 7, 5),
         2},
        {"new room takes the first free slot, this node owns it",
         {makeRoom("PUBLIC", 1, 1), makeRoom("OLD", 2, 0, 9, 11), makeRoom("X", 3, 0)},
         "LOBBY",
         makeRoom("LOBBY", 2, 1, 4, 0),
         3},
        {"new room in slot 1 when PUBLIC is empty",
         {makeRoom("PUBLIC", 1, 0), makeRoom("A", 2, 1)},
         "NEW",
         makeRoom("NEW", 1, 1, 4, 0),
         2},
        {"five full records: the new room is record 6",
         {makeRoom("PUBLIC", 1, 1), makeRoom("A", 2, 1), makeRoom("B", 3, 2), makeRoom("C", 4, 1),
          makeRoom("D", 5, 3)},
         "E",
         makeRoom("E", 6, 1, 4, 0),
         6},
        {"private name differs from the public one by its slash",
         {makeRoom("PUBLIC", 1, 1), makeRoom("MINE", 2, 1, 2)},
         "/MINE",
         makeRoom("/MINE", 3, 1, 4, 0),
         3},
        {"names are compared byte for byte",
         {makeRoom("PUBLIC", 1, 1), makeRoom("Games", 2, 1, 2)},
         "GAMES",
         makeRoom("GAMES", 3, 1, 4, 0),
         3},
        {"a name of 40 characters is cut to 39",
         {makeRoom("PUBLIC", 1, 1)},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD",
         makeRoom("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC", 2, 1, 4, 0),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeSharedFiles();
        writeRecords("GBNT!CNF.GBD", c.before);
        runningCallers(c.before);
        resetStore();
        openFiles();
        EXPECT_EQ(joinRoom(c.join), JoinResult::Joined);
        auto after = rooms();
        ASSERT_EQ(after.size(), c.recordsAfter);
        const RoomRecord& got = after[c.expected.number - 1];
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
            << got.name << " #" << int(got.number) << " occ " << got.occupants << " owner " << int(got.owner)
            << " slot " << int(got.lastSlot);
        EXPECT_EQ(std::memcmp(&roomRecord(), &c.expected, sizeof got), 0);
        // Nothing else changed.
        for (size_t i = 0; i < c.before.size(); ++i) {
            if (i + 1 != c.expected.number) {
                EXPECT_EQ(std::memcmp(&after[i], &c.before[i], sizeof got), 0) << i;
            }
        }
    }
}

TEST_F(Store, StartUpJoinsTheNameHeldInCurrentRoom) {
    openFiles();
    std::snprintf(roomRecord().name, sizeof roomRecord().name, "GAMES");
    EXPECT_EQ(joinRoom(roomRecord().name), JoinResult::Joined);
    ASSERT_EQ(rooms().size(), 1u);
    EXPECT_STREQ(rooms()[0].name, "GAMES");
    EXPECT_STREQ(roomRecord().name, "GAMES");
}

TEST_F(Store, PublicRecreatedCarriesTheOwnerOfTheRoomLeft) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 1)});
    runningCallers(rooms());
    openFiles();
    ASSERT_EQ(joinRoom("PUBLIC"), JoinResult::Joined);  // occupants 2
    leaveRoom();
    ASSERT_EQ(joinRoom("LOBBY"), JoinResult::Joined);  // record 2, owner 4
    // Everybody leaves PUBLIC; a new room takes its slot.
    writeRecords("GBNT!CNF.GBD",
                 std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 0), makeRoom("LOBBY", 2, 1, 4)});
    runningCallers(rooms());  // somebody stays in LOBBY
    ASSERT_EQ(joinRoom("GAMES"), JoinResult::Joined);
    EXPECT_EQ(roomRecord().number, 1);
    ASSERT_EQ(joinRoom("PUBLIC"), JoinResult::Joined);
    auto r = rooms();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_STREQ(r[2].name, "PUBLIC");
    EXPECT_EQ(r[2].number, 3);
    EXPECT_EQ(r[2].owner, 4);  // copied from GAMES, which this node created
}

TEST_F(Store, LeaveCountsOutAndRejoinKeepsTheCount) {
    writeRecords("GBNT!CNF.GBD",
                 std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 3), makeRoom("GAMES", 2, 2, 5, 9)});
    runningCallers(rooms());
    openFiles();
    ASSERT_EQ(joinRoom("GAMES"), JoinResult::Joined);
    EXPECT_EQ(int(rooms()[1].occupants), 3);
    leaveRoom();
    EXPECT_EQ(int(rooms()[1].occupants), 2);
    EXPECT_EQ(roomRecord().number, 2);  // left as it was
    ASSERT_EQ(joinRoom("GAMES"), JoinResult::Joined);
    EXPECT_EQ(int(rooms()[1].occupants), 3);
    EXPECT_EQ(int(rooms()[0].occupants), 3);
    // A count already at 0 does not wrap.
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 0)});
    runningCallers({});
    roomRecord().number = 1;
    leaveRoom();
    EXPECT_EQ(int(rooms()[0].occupants), 0);
}

TEST_F(Store, NoRoomNumberLeftIsRefusedCleanly) {
    std::vector<RoomRecord> full;
    for (int i = 1; i <= MAX_ROOM_NUMBER; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i == 1 ? "PUBLIC" : "R%d", i);
        full.push_back(makeRoom(name, uint8_t(i), 1));
    }
    writeRecords("GBNT!CNF.GBD", full);
    runningCallers(full);
    openFiles();
    ASSERT_EQ(joinRoom("R7"), JoinResult::Joined);
    const RoomRecord before = roomRecord();
    EXPECT_FALSE(joinRoomIfFree("NEWROOM"));
    EXPECT_EQ(std::memcmp(&roomRecord(), &before, sizeof before), 0);
    EXPECT_EQ(rooms().size(), size_t(MAX_ROOM_NUMBER));

    // At start-up the caller lands in PUBLIC and is told why.
    takeScreen();
    joinStartRoom("NEWROOM");
    EXPECT_STREQ(roomRecord().name, "PUBLIC");
    EXPECT_EQ(roomRecord().number, 1);
    EXPECT_EQ(int(rooms()[0].occupants), 2);
    EXPECT_NE(takeScreen().find("There is no room left for NEWROOM"), std::string::npos);
    EXPECT_EQ(rooms().size(), size_t(MAX_ROOM_NUMBER));
}

TEST_F(Store, NodeInNoRoomNeverCountsItselfOut) {
    // Every room number is taken and none of them is PUBLIC: the start-up join (option C) and its
    // fallback both fail, so the door ends without ever having been counted in a room.
    std::vector<RoomRecord> full;
    for (int i = 1; i <= MAX_ROOM_NUMBER; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "R%d", i);
        full.push_back(makeRoom(name, uint8_t(i), 1));
    }
    writeRecords("GBNT!CNF.GBD", full);
    runningCallers(full);
    openFiles();
    std::snprintf(roomRecord().name, sizeof roomRecord().name, "NEWROOM");
    takeScreen();
    joinStartRoom(roomRecord().name);
    EXPECT_NE(takeScreen().find("There is no room left for NEWROOM"), std::string::npos);
    EXPECT_FALSE(roomJoined());
    leaveRoom();
    const auto after = rooms();
    ASSERT_EQ(after.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(int(after[i].occupants), 1) << after[i].name;
    }

    // One join is counted out once, however often the door leaves.
    ASSERT_EQ(joinRoom("R5"), JoinResult::Joined);
    EXPECT_EQ(int(rooms()[4].occupants), 2);
    leaveRoom();
    leaveRoom();
    EXPECT_EQ(int(rooms()[4].occupants), 1);
}

TEST_F(Store, CountsComeFromTheRecordsOfRunningDoorsOnly) {
    // Counts leaked by killed doors; node 1 runs in GAMES, nodes 2 and 3 are named but dead.
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 4), makeRoom("GAMES", 2, 5, 1),
                                                         makeRoom("OLD", 3, 2)});
    runningCallers({makeRoom("PUBLIC", 1, 0), makeRoom("GAMES", 2, 1)});
    auto table = readRecords<NodeRecord>("GBNT!USR.GBD");
    table.resize(3);
    table[1] = makeNode("DEAD ONE", 2, 1);
    table[2] = makeNode("DEAD TWO", 3, 3);
    writeRecords("GBNT!USR.GBD", table);
    openFiles();
    ASSERT_EQ(joinRoom("PUBLIC"), JoinResult::Joined);
    auto r = rooms();
    EXPECT_EQ(int(r[0].occupants), 1);  // this node
    EXPECT_EQ(int(r[1].occupants), 1);  // node 1
    EXPECT_EQ(int(r[2].occupants), 0);  // free again
    EXPECT_EQ(int(roomRecord().occupants), 1);
    // The join wrote this node's record under the lock.
    EXPECT_EQ(readRecords<NodeRecord>("GBNT!USR.GBD").at(3).room, 1);
    // The last to leave leaves every count at 0.
    runningCallers({});
    leaveRoom();
    for (const RoomRecord& room : rooms()) EXPECT_EQ(int(room.occupants), 0) << room.name;
}

int unreadableFd = -1;

TEST_F(Store, ANodeTableThatCannotBeReadChangesNoCount) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 2)});
    runningCallers(rooms());
    openFiles();
    ASSERT_EQ(joinRoom("PUBLIC"), JoinResult::Joined);
    ASSERT_EQ(int(rooms()[0].occupants), 3);
    unreadableFd = files().nodeTable;
    SysCalls calls = sysCalls();
    calls.read = [](int fd, void* buffer, size_t count) -> ssize_t {
        if (fd == unreadableFd) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().read(fd, buffer, count);
    };
    calls.pread = [](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
        if (fd == unreadableFd) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().pread(fd, buffer, count, offset);
    };
    setSysCalls(calls);
    leaveRoom();
    resetSysCalls();
    EXPECT_EQ(int(rooms()[0].occupants), 3);
}

TEST_F(Store, DeadCallerIsClearedOnceAndALiveOneNever) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 3)});
    runningCallers({makeRoom("PUBLIC", 1, 1)});  // node 1 runs
    auto table = readRecords<NodeRecord>("GBNT!USR.GBD");
    table.resize(2);
    table[1] = makeNode("GONE AWAY", 2, 1, NODE_NO_WHISPERS);
    writeRecords("GBNT!USR.GBD", table);
    openFiles();
    ASSERT_EQ(joinRoom("PUBLIC"), JoinResult::Joined);
    EXPECT_TRUE(nodeAlive(1));
    EXPECT_FALSE(nodeAlive(2));
    EXPECT_TRUE(nodeAlive(4));  // this node
    EXPECT_FALSE(clearDeadNode(1));
    EXPECT_TRUE(clearDeadNode(2));
    EXPECT_FALSE(clearDeadNode(2));
    EXPECT_FALSE(clearDeadNode(4));
    const auto after = readRecords<NodeRecord>("GBNT!USR.GBD");
    NodeRecord emptied = table[1];
    std::memset(emptied.name, 0, sizeof emptied.name);
    emptied.flags |= NODE_DOOR_DIED;
    EXPECT_EQ(std::memcmp(&after[1], &emptied, sizeof emptied), 0);  // the name goes, the death is told
    EXPECT_STREQ(after[0].name, "CALLER 1");
    EXPECT_EQ(int(rooms()[0].occupants), 2);
    // The dead node's mark is free again for a new door on it.
    int other = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dosHoldMark(other, NODE_LIVENESS_BASE + 2), 0);
    dosClose(other);
}

TEST_F(Store, ASecondDoorCannotClaimARunningNode) {
    writeRecords("GBNT!USR.GBD", std::vector<NodeRecord>{});
    int running = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(running, 0);
    ASSERT_EQ(dosHoldMark(running, NODE_LIVENESS_BASE + 4), 0);
    EXPECT_EQ(claimOwnNode(), NodeClaim::InUse);
    dosClose(running);  // that door ends
    EXPECT_EQ(claimOwnNode(), NodeClaim::Claimed);
    EXPECT_EQ(claimOwnNode(), NodeClaim::Claimed);
    int other = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dosMarkHeld(other, NODE_LIVENESS_BASE + 4), 1);
    // The shared files closed and opened again around a sysop's shell keep the mark.
    openFiles();
    closeSharedFiles();
    EXPECT_EQ(dosMarkHeld(other, NODE_LIVENESS_BASE + 4), 1);
    openFiles();
    EXPECT_EQ(dosMarkHeld(other, NODE_LIVENESS_BASE + 4), 1);
    releaseOwnNode();
    EXPECT_EQ(dosMarkHeld(other, NODE_LIVENESS_BASE + 4), 0);
    dosClose(other);
    // No node table yet: nothing to claim, nothing made.
    ASSERT_EQ(unlink(path("GBNT!USR.GBD").c_str()), 0);
    closeSharedFiles();
    EXPECT_EQ(claimOwnNode(), NodeClaim::Failed);
    EXPECT_EQ(fileSize("GBNT!USR.GBD"), -1);
}

TEST_F(Store, ADeadCallerLeftOnThisNodeIsClearedAtStartUp) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 0), makeRoom("GAMES", 2, 1)});
    writeRecords("GBNT!USR.GBD", std::vector<NodeRecord>{NodeRecord{}, NodeRecord{}, NodeRecord{},
                                                         makeNode("OLD ONE", 4, 2)});
    openFiles();
    EXPECT_FALSE(clearStaleOwnRecord());  // not claimed: the record may be a running door's
    ASSERT_EQ(claimOwnNode(), NodeClaim::Claimed);
    EXPECT_TRUE(clearStaleOwnRecord());
    const NodeRecord after = readRecords<NodeRecord>("GBNT!USR.GBD").at(3);
    EXPECT_STREQ(after.name, "");
    EXPECT_EQ(after.node, 4);
    EXPECT_EQ(int(rooms()[1].occupants), 0);
    EXPECT_FALSE(clearStaleOwnRecord());
}

TEST_F(Store, OwnRecordsCutFromTheFilesAreWrittenBack) {
    writeRecords("GBNT!CNF.GBD",
                 std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 0), makeRoom("GAMES", 2, 0, 7)});
    runningCallers({makeRoom("GAMES", 2, 1)});
    openFiles();
    setOwnName("JOHN SMITH");
    EXPECT_FALSE(healOwnRecords());  // nothing before the first join
    ASSERT_EQ(joinRoom("GAMES"), JoinResult::Joined);
    EXPECT_FALSE(healOwnRecords());
    const NodeRecord own = ownRecord();
    const RoomRecord games = rooms().at(1);
    ASSERT_EQ(int(games.occupants), 2);
    for (const char* name : {"GBNT!USR.GBD", "GBNT!CNF.GBD"}) ASSERT_EQ(truncate(path(name).c_str(), 0), 0);
    EXPECT_TRUE(healOwnRecords());
    auto table = readRecords<NodeRecord>("GBNT!USR.GBD");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(std::memcmp(&table[3], &own, sizeof own), 0);
    auto r = rooms();
    ASSERT_EQ(r.size(), 2u);
    RoomRecord healed = games;
    healed.occupants = 1;  // node 1's record went with the cut
    EXPECT_EQ(std::memcmp(&r[1], &healed, sizeof healed), 0);
    EXPECT_EQ(int(r[0].occupants), 0);
    EXPECT_FALSE(healOwnRecords());
    // A record overwritten with something else is written back too.
    writeRecords("GBNT!USR.GBD", std::vector<NodeRecord>{makeNode("X", 1, 1), makeNode("X", 2, 1),
                                                         makeNode("X", 3, 1), makeNode("OTHER", 4, 1)});
    EXPECT_TRUE(healOwnRecords());
    EXPECT_EQ(std::memcmp(&readRecords<NodeRecord>("GBNT!USR.GBD").at(3), &own, sizeof own), 0);
    // Refusing whispers changes only this node's copy: that is no damage to mend.
    ASSERT_TRUE(toggleWhisperRefusal());
    EXPECT_FALSE(healOwnRecords());
    EXPECT_EQ(readRecords<NodeRecord>("GBNT!USR.GBD").at(3).flags, 0);
}

TEST_F(Store, RoomOwnerIsReadFromTheRoomFileNow) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 0)});
    openFiles();
    ASSERT_EQ(joinRoom("GAMES"), JoinResult::Joined);
    EXPECT_EQ(roomOwnerNow(), 4);
    // Another node's /GRANT writes the record; this node's copy is from the join.
    auto r = rooms();
    r[0].owner = 9;
    writeRecords("GBNT!CNF.GBD", r);
    EXPECT_EQ(roomRecord().owner, 4);
    EXPECT_EQ(roomOwnerNow(), 9);
    // A slot that holds another room now tells nothing about this one.
    r[0] = makeRoom("LOBBY", 1, 1, 2);
    writeRecords("GBNT!CNF.GBD", r);
    EXPECT_EQ(roomOwnerNow(), 9);
}

TEST_F(Store, RoomFileNotOpenDoesNotHang) {
    // After a shell the files are opened again without a check; a missing room file must not
    // leave a join or a leave retrying for ever.
    EXPECT_EQ(files().roomFile, -1);
    joinRoom("PUBLIC");
    leaveRoom();
    EXPECT_FALSE(lockRoomRange(0, 45, LockReport::Conflict));
}

TEST_F(Store, NodeRecordGoesToItsOwnPositionAndExtendsTheFile) {
    openFiles();
    startupConfig().node = 5;
    ownRecord() = makeNode("JOHN SMITH", 5, 2);
    EXPECT_EQ(writeNodeRecord(), int(sizeof(NodeRecord)));
    ASSERT_EQ(fileSize("GBNT!USR.GBD"), 5 * 45);
    auto table = readRecords<NodeRecord>("GBNT!USR.GBD");
    EXPECT_EQ(std::memcmp(&table[4], &ownRecord(), sizeof(NodeRecord)), 0);
    EXPECT_EQ(int(table[4].initials), int('J' << 8 | 'S'));
}

TEST_F(Store, DebugModeReportsOpenCloseAndUpdate) {
    toggles().setDebug(1);
    openFiles();
    writeNodeRecord();
    closeSharedFiles();
    const std::string text = takeScreen();
    const size_t open = text.find("Opening Gabblenet! Files...\n\r");
    const size_t update = text.find("Updating user info...\n\r");
    const size_t close = text.find("Closing Gabblenet! Files...\n\r");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(update, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(open, update);
    EXPECT_LT(update, close);
    EXPECT_EQ(files().roomFile, -1);
    EXPECT_EQ(files().aliasFile, -1);
}

// A child process that runs a function as another node, with its local screen sent into a pipe.
pid_t runAsNode(int node, int screenFd, const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        startupConfig().node = uint16_t(node);
        ownRecord().node = uint8_t(node);
        consoleSetSink(nullptr, nullptr);
        if (screenFd >= 0) consoleSetSinkFd(screenFd);
        closeSharedFiles();
        if (!openSharedFiles()) _exit(3);
        body();
        closeSharedFiles();
        _exit(0);
    }
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Doors that run side by side: each child, as a door does, names its caller and claims its node,
// runs its part, says it is done and keeps running (its mark held) until the test lets it end.
class RunningDoors {
  public:
    RunningDoors() {
        if (pipe(done_) != 0 || pipe(release_) != 0) std::abort();
    }
    ~RunningDoors() { endAll(); }
    void start(int node, const std::function<void()>& part) {
        const int done = done_[1], release = release_[0], keep = release_[1];
        children_.push_back(runAsNode(node, -1, [=] {
            ::close(keep);
            setOwnName(("CALLER " + std::to_string(node)).c_str());
            if (claimOwnNode() != NodeClaim::Claimed) _exit(4);
            part();
            if (::write(done, "x", 1) != 1) _exit(5);
            char byte;
            while (::read(release, &byte, 1) > 0) {}
        }));
    }
    // True once every door has run its part.
    bool allDone() {
        for (size_t seen = 0; seen < children_.size(); ++seen) {
            pollfd p{done_[0], POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return false;
            char byte;
            if (::read(done_[0], &byte, 1) != 1) return false;
        }
        return true;
    }
    // Lets every door end; true when each ended well.
    bool endAll() {
        if (release_[1] >= 0) ::close(release_[1]);
        release_[1] = -1;
        bool ok = true;
        for (pid_t pid : children_) ok = waitExit(pid) == 0 && ok;
        children_.clear();
        return ok;
    }

  private:
    int done_[2];
    int release_[2];
    std::vector<pid_t> children_;
};

TEST_F(Store, JoinWaitsForTheRoomLockAndReportsTheConflict) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 1)});
    runningCallers(rooms());
    openFiles();
    // Another node holds the room record (a post or a leave in progress).
    int holder = dosOpen(path("GBNT!CNF.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(dosLock(holder, 0, 45), 0);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = runAsNode(6, pipeFds[1], [] { joinRoom("PUBLIC"); });
    close(pipeFds[1]);

    // Wait (generously) until the child has been refused at least once.
    std::string seen;
    char buffer[256];
    while (seen.find("*** Locking Conflict, 5\n\r") == std::string::npos) {
        pollfd p{pipeFds[0], POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 20000), 0) << "no conflict reported";
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        seen.append(buffer, size_t(n));
    }
    EXPECT_EQ(int(rooms()[0].occupants), 1);  // nothing written while the lock is held
    ASSERT_EQ(dosUnlock(holder, 0, 45), 0);
    EXPECT_EQ(waitExit(child), 0);
    EXPECT_EQ(int(rooms()[0].occupants), 2);
    close(pipeFds[0]);
    dosClose(holder);
}

TEST_F(Store, ManyNodesJoiningAnEmptyFileAreAllCounted) {
    openFiles();
    constexpr int NODES = 12;
    RunningDoors doors;
    for (int n = 1; n <= NODES; ++n) doors.start(n, [] { joinRoom("PUBLIC"); });
    ASSERT_TRUE(doors.allDone());
    auto r = rooms();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].name, "PUBLIC");
    EXPECT_EQ(int(r[0].occupants), NODES);
    EXPECT_TRUE(doors.endAll());
}

TEST_F(Store, ConcurrentRoomChangesKeepCountsAndNamesConsistent) {
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 0)});
    openFiles();
    constexpr int NODES = 10;
    constexpr int MOVES = 30;
    RunningDoors doors;
    for (int n = 1; n <= NODES; ++n) {
        doors.start(n, [n] {
            const char* names[] = {"PUBLIC", "GAMES", "/SECRET", "LOBBY", "CHAT"};
            joinRoom("PUBLIC");
            for (int i = 0; i < MOVES; ++i) {
                leaveRoom();
                joinRoom(names[(n * 7 + i * 3) % 5]);
            }
            if (n % 2 == 0) {  // half of them leave the door, as a door does
                clearOwnName();
                writeNodeRecord();
                leaveRoom();
            }
        });
    }
    ASSERT_TRUE(doors.allDone());
    unsigned total = 0;
    std::vector<std::string> names;
    const auto after = rooms();
    for (size_t i = 0; i < after.size(); ++i) {
        total += after[i].occupants;
        names.push_back(after[i].name);
        EXPECT_EQ(after[i].number, i + 1);
    }
    EXPECT_EQ(total, unsigned(NODES / 2));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two records share a name";
    EXPECT_TRUE(doors.endAll());
}

}  // namespace
