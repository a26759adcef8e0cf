// DOOR.SYS, DORINFO1.DEF and DOOR32.SYS.
#include <cerrno>
#include <cstring>
#include <fstream>

#include "door/session/dropfiles.h"
#include "door/terminal/codec.h"
#include "platform/line_transport.h"
#include "platform/syscalls.h"
#include "tests/support/session_fixture.h"

#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

// Each test writes a drop file into its own directory, points the startup configuration there and
// calls a reader through run. The readers put their results into the shared configuration and
// toggles, and print their refusals on the local screen, so the checks look at those places.
class DropFileTest : public DoorStateTest {
  protected:
    void SetUp() override {
        DoorStateTest::SetUp();
        snprintf(startupConfig().dropFilePath, PATH_FIELD, "%s", dir_.slash().c_str());
    }
    void write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps each CR LF as written, and opening the file again replaces the text of
        // an earlier case.
        std::ofstream(dir_.path() + "/" + name, std::ios::binary) << bytes;
    }
    // Lines, each ended with CR LF.
    static std::string lines(const std::vector<std::string>& texts) {
        std::string bytes;
        for (const std::string& t : texts) bytes += t + "\r\n";
        return bytes;
    }
    // A DOOR.SYS of the given length with the four lines the door reads.
    static std::string doorSys(const std::string& port, int node, int minutes, const std::string& graphics,
                               int count = 52) {
        std::vector<std::string> texts;
        for (int line = 1; line <= count; ++line) {
            std::string text = "x";
            if (line == 1) text = port;
            if (line == 4) text = std::to_string(node);
            if (line == 19) text = std::to_string(minutes);
            if (line == 20) text = graphics;
            if (line == 2) text = "38400";
            texts.push_back(text);
        }
        return lines(texts);
    }
    static std::string dorinfo(const std::string& port, int graphics, int minutes) {
        return lines({"MY BBS", "SYSOP", "NAME", port, "38400 BAUD,N,8,1", "0", "JOHN", "SMITH", "TOWN",
                      std::to_string(graphics), "30", std::to_string(minutes), "-1"});
    }
    // Runs a reader; the exit code when the door would end, else -1.
    static int run(void (*reader)()) {
        // A reader that refuses its file ends the door by throwing DoorExit. Catching it here
        // keeps the test running, and -1 stands for a normal return because the refusals tested
        // use exit code 2.
        try {
            reader();
        } catch (const DoorExit& exit) {
            return exit.code;
        }
        return -1;
    }
    std::string path(const char* name) const { return dir_.slash() + name; }

    TempDirectory dir_;
};

TEST_F(DropFileTest, DoorSysGivesPortNodeMinutesAndAnsi) {
    write("DOOR.SYS", doorSys("COM2:", 7, 42, "GR"));
    // The toggle starts at another value, so the 1 below can only come from "GR". The port is
    // counted from zero: COM2: gives 1.
    toggles().setGraphics(2);
    EXPECT_EQ(run(readDoorSys), -1) << screenText();
    EXPECT_EQ(startupConfig().port, 1);
    EXPECT_EQ(startupConfig().node, 7);
    EXPECT_EQ(startupConfig().minutesRemaining, 42);
    EXPECT_EQ(toggles().graphics(), 1);
}

TEST_F(DropFileTest, DoorSysCom0IsLocalAndNgKeepsTheGraphicsOption) {
    // The name is written in lower case, and the reader must find it all the same. COM0: becomes
    // port -1, a local caller, and "NG" leaves the graphics at the 3 set before.
    write("door.sys", doorSys("COM0:", 3, 15, "NG"));
    toggles().setGraphics(3);
    EXPECT_EQ(run(readDoorSys), -1) << screenText();
    EXPECT_EQ(startupConfig().port, -1);
    EXPECT_EQ(startupConfig().node, 3);
    EXPECT_EQ(toggles().graphics(), 3);
}

TEST_F(DropFileTest, ShortDoorSysReadsMissingLinesAsZero) {
    write("DOOR.SYS", doorSys("COM1:", 4, 99, "GR", 10));
    startupConfig().minutesRemaining = 10;
    EXPECT_EQ(run(readDoorSys), -1) << screenText();
    EXPECT_EQ(startupConfig().port, 0);
    EXPECT_EQ(startupConfig().node, 4);
    EXPECT_EQ(startupConfig().minutesRemaining, 0);
    EXPECT_EQ(toggles().graphics(), 0);
}

TEST_F(DropFileTest, DoorSysRefusals) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* message;  // nullptr: no message
    };
    // The port must begin with COM in capitals. A file that ends before its first line does is
    // refused with the same exit code, but without a message.
    const std::vector<Case> cases = {
        {"lower_case_com", doorSys("com2:", 1, 10, "GR"), "*** illegal %sDOOR.SYS file"},
        {"empty", "", "*** illegal %sDOOR.SYS file"},
        {"ends_inside_line_1", "COM1:", nullptr},
    };
    for (const Case& c : cases) {
        // SetUp is called again by hand to give each case a fresh door state, so that a message
        // from the case before cannot satisfy or spoil the search.
        SetUp();
        write("DOOR.SYS", c.bytes);
        EXPECT_EQ(run(readDoorSys), 2) << c.label;
        if (c.message != nullptr) {
            char text[200];
            snprintf(text, sizeof text, c.message, dir_.slash().c_str());
            EXPECT_NE(screenText().find(text), std::string::npos) << c.label << "\n" << screenText();
        } else {
            EXPECT_EQ(screenText().find("***"), std::string::npos) << c.label << "\n" << screenText();
        }
    }
}

TEST_F(DropFileTest, DoorSysNodeOutOfRangeShowsTheUsage) {
    // Node 50 is one above the highest allowed, 49. This reader answers with the usage text, where
    // the DOOR32.SYS reader names the bad number.
    write("DOOR.SYS", doorSys("COM1:", 50, 10, "GR"));
    EXPECT_EQ(run(readDoorSys), 2);
    EXPECT_NE(screenText().find("Usage : GBNET! <options>"), std::string::npos) << screenText();
}

TEST_F(DropFileTest, MissingFilesAreNamed) {
    EXPECT_EQ(run(readDoorSys), 2);
    EXPECT_NE(screenText().find("*** unable to find " + path("DOOR.SYS") + "."), std::string::npos)
        << screenText();
    // The state is set up afresh so that the second search sees only the DORINFO1.DEF message.
    SetUp();
    EXPECT_EQ(run(readDorinfo), 2);
    EXPECT_NE(screenText().find("*** unable to find " + path("DORINFO1.DEF") + "."), std::string::npos)
        << screenText();
}

TEST_F(DropFileTest, DorinfoGivesPortGraphicsAndMinutes) {
    write("DORINFO1.DEF", dorinfo("COM2", 3, 25));
    // The node is set beforehand because this drop file has none to give; the reader must leave
    // the 5 alone.
    startupConfig().node = 5;
    EXPECT_EQ(run(readDorinfo), -1) << screenText();
    EXPECT_EQ(startupConfig().port, 1);
    EXPECT_EQ(toggles().graphics(), 3);
    EXPECT_EQ(startupConfig().minutesRemaining, 25);
    EXPECT_EQ(startupConfig().node, 5);
}

TEST_F(DropFileTest, DorinfoWithoutComIsIllegal) {
    // A port without COM in it is refused, even the word LOCAL; a local caller is written as COM0.
    write("DORINFO1.DEF", dorinfo("LOCAL", 1, 25));
    EXPECT_EQ(run(readDorinfo), 2);
    EXPECT_NE(screenText().find("*** illegal " + path("DORINFO1.DEF") + " file"), std::string::npos)
        << screenText();
}

TEST_F(DropFileTest, DorinfoReadAfterDoorSysWinsButKeepsTheNode) {
    write("DOOR.SYS", doorSys("COM1:", 6, 40, "GR"));
    write("DORINFO1.DEF", dorinfo("COM0", 2, 12));
    // The order matters: the second reader overwrites the port, graphics and minutes of the first.
    // Only the node 6 from DOOR.SYS is left, as DORINFO1.DEF has nothing to replace it.
    EXPECT_EQ(run(readDoorSys), -1);
    EXPECT_EQ(run(readDorinfo), -1);
    EXPECT_EQ(startupConfig().port, -1);
    EXPECT_EQ(toggles().graphics(), 2);
    EXPECT_EQ(startupConfig().minutesRemaining, 12);
    EXPECT_EQ(startupConfig().node, 6);
}

TEST_F(DropFileTest, Door32SysGivesTheLineTheCallerAndTheBbs) {
    struct Case {
        const char* label;
        const char* comm;
        const char* emulation;
        LineKind line;  // of port 0; Invalid: no port
        uint8_t graphics;
    };
    // Emulations 3 (RIP) and 4 (max graphics) fall back to ANSI.
    const Case cases[] = {
        {"telnet socket, ANSI", "2", "1", LineKind::Telnet, GRAPHICS_ANSI},
        {"serial handle, ASCII", "1", "0", LineKind::Descriptor, 0},
        {"local, AVATAR", "0", "2", LineKind::Invalid, GRAPHICS_AVATAR},
        {"RIP", "2", "3", LineKind::Telnet, GRAPHICS_ANSI},
        {"max graphics", "2", "4", LineKind::Telnet, GRAPHICS_ANSI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset has to come before the two paths are set, since they live in the state it
        // clears.
        resetDoorState();
        snprintf(startupConfig().dropFilePath, PATH_FIELD, "%s", dir_.slash().c_str());
        snprintf(startupConfig().dropFileName, PATH_FIELD, "door32.sys");
        // The second line is the handle, 6, which must turn up as the descriptor of port 0. The
        // third is the speed, the ninth the minutes and the last the node.
        write("door32.sys", lines({c.comm, "6", "57600", "My Board", "12", "Ann Lee", "annie", "20", "44",
                                   c.emulation, "3"}));
        EXPECT_EQ(run(readDoor32Sys), -1) << screenText();
        const Config& cfg = config();
        EXPECT_EQ(cfg.node, 3);
        EXPECT_EQ(cfg.minutesRemaining, 44);
        // The caller's two names are put into capitals, while the name of the BBS keeps its
        // letters as written.
        EXPECT_STREQ(cfg.callerName, "ANN LEE");
        EXPECT_STREQ(cfg.callerHandle, "ANNIE");
        EXPECT_STREQ(cfg.bbsName, "My Board");
        EXPECT_EQ(toggles().graphics(), c.graphics);
        if (c.line == LineKind::Invalid) {
            EXPECT_EQ(cfg.port, -1) << "no terminal on standard input here: a local caller";
        } else {
            // A remote caller is always given port 0 here, and the kind of line and its handle are
            // kept in that port's setting.
            EXPECT_EQ(cfg.port, 0);
            EXPECT_EQ(cfg.dropSpeed, 57600u);
            EXPECT_EQ(lineSettingOfPort(0).kind, c.line);
            EXPECT_EQ(lineSettingOfPort(0).fd, 6);
        }
        // The setting of port 0 is taken away after each case, so the next one has to make its own
        // and cannot pass on a leftover.
        setLineSettingOfPort(0, nullptr);
    }
}

// Each row breaks one thing: too few lines, a comm type of 7, node 50, or a handle of -1. All end
// with code 2, but the last two have messages that name the offending value.
TEST_F(DropFileTest, Door32SysRefusals) {
    const struct {
        const char* label;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"too short", lines({"2", "5", "38400"}), "*** illegal " + path("door32.sys") + " file"},
        {"unknown comm type", lines({"7", "5", "0", "B", "1", "N", "H", "1", "1", "1", "1"}),
         "*** illegal " + path("door32.sys") + " file"},
        {"node out of range", lines({"2", "5", "0", "B", "1", "N", "H", "1", "1", "1", "50"}),
         "Node number 50 in " + path("door32.sys") + " is out of range: use 1 to 49."},
        // No terminal on standard input here: a handle of -1 names no line at all.
        {"socket handle -1 without a terminal",
         lines({"2", "-1", "0", "B", "1", "N", "H", "1", "1", "1", "1"}),
         "*** illegal handle -1 in " + path("door32.sys")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        resetDoorState();
        snprintf(startupConfig().dropFilePath, PATH_FIELD, "%s", dir_.slash().c_str());
        snprintf(startupConfig().dropFileName, PATH_FIELD, "door32.sys");
        write("door32.sys", c.bytes);
        EXPECT_EQ(run(readDoor32Sys), 2);
        EXPECT_NE(screenText().find(c.message), std::string::npos) << screenText();
        setLineSettingOfPort(0, nullptr);
    }
}

// A loopback port named on the command line is the caller's line: the drop files' ports and
// handles are not used.
TEST_F(DropFileTest, ALineGivenOnTheCommandLineKeepsItsPort) {
    // With lineGiven set, the port and its setting are in place before a drop file is read, and
    // the readers must not replace them.
    startupConfig().lineGiven = 1;
    startupConfig().port = 0;
    setLineSettingOfPort(0, "tcp:127.0.0.1:2000");
    // The handle -1 is refused when no line was given, as the refusals above show. Here it is
    // never needed, so the same text reads without an error.
    write("door32.sys", lines({"2", "-1", "0", "B", "1", "N", "H", "1", "1", "1", "1"}));
    snprintf(startupConfig().dropFileName, PATH_FIELD, "door32.sys");
    EXPECT_EQ(run(readDoor32Sys), -1) << screenText();
    EXPECT_EQ(config().port, 0);
    EXPECT_EQ(lineSettingOfPort(0).kind, LineKind::Tcp);
    // By itself COM0: would set the port to -1; the given line keeps it at 0.
    write("DOOR.SYS", doorSys("COM0:", 2, 30, "GR"));
    snprintf(startupConfig().dropFileName, PATH_FIELD, "DOOR.SYS");
    EXPECT_EQ(run(readDoorSys), -1) << screenText();
    EXPECT_EQ(config().port, 0) << "COM0: (a local caller) is the drop file's word, not the line's";
    setLineSettingOfPort(0, nullptr);
}

TEST_F(DropFileTest, DoorSysAndDorinfoNameTheCaller) {
    std::string doorSysText = doorSys("COM1:", 2, 30, "GR");
    write("DOOR.SYS", doorSysText);
    EXPECT_EQ(run(readDoorSys), -1);
    EXPECT_STREQ(config().callerName, "X") << "line 10";
    EXPECT_EQ(config().dropSpeed, 38400u);
    // The second reader replaces the name "X" from DOOR.SYS with one joined from two lines, "JOHN"
    // and "SMITH", with a space between them.
    write("DORINFO1.DEF", dorinfo("COM1", 1, 30));
    EXPECT_EQ(run(readDorinfo), -1);
    EXPECT_STREQ(config().callerName, "JOHN SMITH");
}

// A drop file the door may not read (permission, as any user but root meets it) is told as such.
int refuseDropFiles(const char* path, int flags, mode_t mode) {
    const size_t length = strlen(path);
    // The name has ten characters, so the comparison starts ten before the end of the path. The
    // length is tested first, because a shorter path would put that start before the beginning of
    // the string.
    if (length >= 10 && strcmp(path + length - 10, "door32.sys") == 0) {
        // A failing open returns -1 and gives its reason in errno, which is where the words
        // "permission denied" must come from.
        errno = EACCES;
        return -1;
    }
    // Every other path goes to the real call, so the rest of the door can still open its files.
    return realSysCalls().open(path, flags, mode);
}

TEST_F(DropFileTest, AnUnreadableDropFileIsToldAsSuch) {
    write("door32.sys", lines({"2", "5", "0", "B", "1", "N", "H", "1", "1", "1", "1"}));
    snprintf(startupConfig().dropFileName, PATH_FIELD, "door32.sys");
    // Starting from a copy of the real table means that only open is replaced and the other calls
    // go on working.
    SysCalls calls = realSysCalls();
    calls.open = refuseDropFiles;
    setSysCalls(calls);
    // The code is kept in a variable so that the real calls are back before anything is checked.
    // run catches the DoorExit, so the reset on the next line is reached even though the reader
    // ends the door.
    const int code = run(readDoor32Sys);
    resetSysCalls();
    EXPECT_EQ(code, 2);
    EXPECT_NE(screenText().find("*** unable to read " + path("door32.sys") + " (permission denied)."),
              std::string::npos)
        << screenText();
}

}  // namespace
}  // namespace sessiontest
