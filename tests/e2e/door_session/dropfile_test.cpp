// The door started with DOOR.SYS (option Y) and DORINFO1.DEF (option O).
#include "session_fixture.h"

namespace sessione2e {
namespace {

// Starts the door from drop files and checks which values it takes from them: the minutes, the
// graphics mode and the node. A test writes USERON.BBS, usually an alias record so that no
// interview runs, and the drop file before the start, then judges the result by the exit status,
// the caller's terminal and the mirrored local screen. A refused or missing drop file ends in
// status 2, while a session that got under way ends in 15. Tests with several cases put a new Door
// into the fixture for each case, which gives each one a directory of its own.
class DropFileTest : public SessionTest {
  protected:
    // Asks the current door each time, so after a test replaces the door this names the new
    // directory. The expected messages append the file name straight to it and so rely on the
    // trailing slash.
    std::string dropDir() const { return door->dir().slash(); }
};

TEST_F(DropFileTest, Com0IsALocalCallerWithoutAPort) {
    bbsCaller(2, "John Smith");
    knownCaller("JOHN SMITH");
    gbe2e::DoorSys d;
    d.portLine = "COM0:";
    d.node = 2;
    d.minutes = 25;
    gbe2e::writeDoorSys(door->dir().path(), d);
    door->setEnv("GBNET_FOSSIL", "none");  // a port would fail the start
    door->startRemote({"Y" + dropDir()});
    ASSERT_TRUE(waitForLocalMinutes(25, 2));
    EXPECT_TRUE(nodeRecordWritten(2));
    // The local screen has already shown the minutes, so a welcome meant for the line would have
    // been sent by now and the search below can't pass merely by being early.
    door->caller().pump();
    EXPECT_EQ(door->caller().printed().find("Welcome"), std::string::npos) << "nothing goes to a line";
    door->signal(SIGTERM);
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(DropFileTest, RefusedDoorSysFiles) {
    struct Case {
        const char* label;
        std::vector<std::string> lines;
        bool raw;  // written as it stands (no line ends)
        std::string rawBytes;
    };
    gbe2e::DoorSys lower;
    // Only the case of the port name differs from a usual file, so status 2 shows that "com2:" is
    // not accepted for "COM2:".
    lower.portLine = "com2:";
    const Case cases[] = {
        {"lower_case_com", gbe2e::doorSysLines(lower), false, ""},
        {"empty", {}, true, ""},
    };
    for (const Case& c : cases) {
        // The new door has to come first: bbsCaller, file and dropDir all go through it, and would
        // otherwise write to the directory of the previous case.
        door = std::make_unique<Door>();
        bbsCaller(1, "John Smith");
        if (c.raw)
            gbe2e::writeFile(file("DOOR.SYS"), c.rawBytes);
        else
            gbe2e::writeDoorSys(door->dir().path(), c.lines);
        door->startRemote({"Y" + dropDir()});
        EXPECT_EQ(door->waitForExit(), 2) << c.label;
        EXPECT_TRUE(localShows("*** illegal " + dropDir() + "DOOR.SYS file")) << c.label << "\n"
                                                                              << localScreen();
    }
}

TEST_F(DropFileTest, MissingDropFile) {
    door->startRemote({"O" + dropDir()});
    EXPECT_EQ(door->waitForExit(), 2);
    EXPECT_TRUE(localShows("*** unable to find " + dropDir() + "DORINFO1.DEF.")) << localScreen();
}

TEST_F(DropFileTest, GrSelectsAnsiAndNgKeepsPlainText) {
    for (const std::string graphics : {"GR", "NG"}) {
        door = std::make_unique<Door>();
        bbsCaller(1, "John Smith");
        knownCaller("JOHN SMITH");
        gbe2e::DoorSys d;
        d.graphics = graphics;
        gbe2e::writeDoorSys(door->dir().path(), d);
        door->startRemote({"Y" + dropDir()});
        Terminal& caller = door->caller();
        // No T option is given and the minutes of the record are left alone, so 30 (or 29) is
        // expected here. Waiting for this line first also makes the search for absent escape
        // sequences cover the whole welcome.
        ASSERT_TRUE(waitForMinutes(caller, 30)) << graphics;
        if (graphics == "GR")
            EXPECT_NE(caller.raw().find("\x1b[0;1"), std::string::npos) << "bright colours in ANSI";
        else
            EXPECT_EQ(caller.raw().find("\x1b["), std::string::npos) << "no escape sequences at all";
        caller.typeLine("/BYE");
        EXPECT_EQ(door->waitForExit(), 15) << graphics;
    }
}

TEST_F(DropFileTest, TenLineDoorSysHasNoMinutes) {
    bbsCaller(3, "John Smith");
    knownCaller("JOHN SMITH");
    gbe2e::DoorSys d;
    d.node = 3;
    std::vector<std::string> lines = gbe2e::doorSysLines(d);
    lines.resize(10);
    gbe2e::writeDoorSys(door->dir().path(), lines);
    // T50 is there to be ignored: the minutes are cut off with the lines after the tenth, and the
    // door must then show 0 rather than fall back on 50.
    door->startRemote({"Y" + dropDir(), "T50"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("You have 0 minutes."));
    EXPECT_TRUE(caller.waitForText("*** Sorry, you have exceeded your time limit in this door."));
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_FALSE(nodeRecord(3).has_value());
    EXPECT_NE(localScreen(3).find("--- User Name : JOHN SMITH"), std::string::npos) << "node 3 from line 4";
}

TEST_F(DropFileTest, BothFilesDorinfoWinsButTheNodeComesFromDoorSys) {
    bbsCaller(3, "John Smith");
    knownCaller("JOHN SMITH");
    gbe2e::DoorSys d;
    d.node = 3;
    d.minutes = 40;
    d.graphics = "GR";
    gbe2e::writeDoorSys(door->dir().path(), d);
    gbe2e::Dorinfo info;
    info.graphics = 0;
    info.minutes = 12;
    gbe2e::writeDorinfo(door->dir().path(), info);
    const std::string other = door->dir().mkdir("ra");
    // The O directory holds no DORINFO1.DEF; both files lie in the Y directory. The 12 minutes can
    // therefore only appear if the door looks for DORINFO1.DEF there as well. Each source has its
    // own value, 12 against 40 minutes and node 3 against N5, so the checks tell which one won.
    door->startRemote({"O" + other, "Y" + dropDir(), "N5"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(waitForMinutes(caller, 12));
    EXPECT_EQ(caller.raw().find("\x1b["), std::string::npos) << "graphics 0 from DORINFO1.DEF";
    EXPECT_TRUE(nodeRecordWritten(3));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

}  // namespace
}  // namespace sessione2e
