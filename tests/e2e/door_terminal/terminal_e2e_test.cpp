// The terminal and the sysop console seen from outside: display files and their paging, the
// sysop's keys on the node's own screen, the activity log, the capture and the transcripts.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"

using namespace gbe2e;

namespace {

using gbe2e::aliasRecord;

// A remote caller on node `node` whose BBS name is `name`, already in the alias file.
void prepareCaller(Door& door, int node, const std::string& name) {
    // The door looks its caller up by node in USERON.BBS, so this has to be written before the
    // door starts.
    writeUseron(door.file("USERON.BBS"), {{node, {.name = name}}});
    // A caller without an alias record is put through the first-time interview and never gets
    // straight to the chat. BBS name and alias are the same text, which is why the tests expect
    // lines such as "JOHN SMITH> hi".
    appendFile(door.file("GBNT!ALS.GBD"), aliasRecord(0, name, name));
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "page line " + std::to_string(i) + "\n";
    return text;
}

// The search goes on one character after the start of each match, so overlapping matches count
// too: "aa" is found twice in "aaa".
int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Base for the tests that need the sysop's console as well as the caller's terminal. Tests that
// must write files before the start or watch the welcome itself set up their door by hand.
class TerminalE2E : public ::testing::Test {
  protected:
    // Starts a remote session with the sysop's console and waits for the chat to begin.
    void startSession(Door& door, std::vector<std::string> options, int node = 1) {
        prepareCaller(door, node, "JOHN SMITH");
        // The console has to be asked for before startRemote; the tests reach it afterwards
        // through door.sysop().
        door.config.sysopConsole = true;
        // Node and port go in front of the test's own options: {"A1"} for node 3 becomes N3 P1 A1.
        options.insert(options.begin(), {"N" + std::to_string(node), "P1"});
        door.startRemote(options);
        // "minutes." ends the time line that follows the welcome and the version line, so all
        // start-up output is through once it is seen. A failed assertion returns from this helper
        // only, not from the calling test.
        ASSERT_TRUE(door.caller().waitForText("minutes.")) << door.describe();
    }
};

// Thirty lines make one full page of 22 and a rest of 8, so the prompt comes while there is still
// text to hold back.
TEST_F(TerminalE2E, WelcomeFilePagesAfter22LinesAndNStopsIt) {
    Door door;
    writeDisplayFile(door.dir().path(), "GBNT!HI", "ASC", numberedLines(30));
    prepareCaller(door, 1, "JOHN SMITH");
    door.startRemote({"N1", "P1"});
    Terminal& caller = door.caller();
    ASSERT_TRUE(caller.waitForText("page line 22\nContinue (Y/n)? "));
    EXPECT_EQ(caller.printedSinceMatch().find("page line 23"), std::string::npos);
    caller.type("n");
    ASSERT_TRUE(caller.waitForText("No\n"));
    ASSERT_TRUE(caller.waitForText("Remote Access 2.x Version."));
    // The version line comes after the welcome file, so by now any further page would have been
    // printed; looking earlier could miss one that was still on its way.
    EXPECT_EQ(caller.printed().find("page line 23"), std::string::npos);
    caller.typeLine("/BYE");
    // These tests expect exit code 15 for each session that ends by itself, whether by /BYE, by
    // the sysop's Alt-X or by a lost carrier.
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST_F(TerminalE2E, AnyOtherKeyShowsTheRestWithoutAPauseAtTheEnd) {
    Door door;
    writeDisplayFile(door.dir().path(), "GBNT!HI", "ASC", numberedLines(44));
    prepareCaller(door, 1, "JOHN SMITH");
    door.startRemote({"N1", "P1"});
    Terminal& caller = door.caller();
    ASSERT_TRUE(caller.waitForText("page line 22\nContinue (Y/n)? "));
    caller.type(key::Enter);
    ASSERT_TRUE(caller.waitForText("Yes\npage line 23\n"));
    ASSERT_TRUE(caller.waitForText("page line 44\nContinue (Y/n)? "));
    // Neither Enter nor x is the letter y, yet both are answered with "Yes": only n stops the
    // file.
    caller.type("x");
    ASSERT_TRUE(caller.waitForText("Yes\n"));
    ASSERT_TRUE(caller.waitForText("Remote Access 2.x Version."));
    EXPECT_EQ(occurrences(caller.printed(), "Continue (Y/n)?"), 2);
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST_F(TerminalE2E, DisplayFileFormFollowsTheGraphicsMode) {
    // Both forms of the file hold different words, so the text alone shows which one was sent. A1
    // and A3 take the .ANS file, A0 and A2 the .ASC file, and A1 falls back to .ASC when there is
    // no .ANS.
    const struct {
        std::string graphics;
        bool ansPresent;
        std::string shown;
    } cases[] = {
        {"A0", true, "plain welcome"},    {"A1", true, "coloured welcome"}, {"A2", true, "plain welcome"},
        {"A3", true, "coloured welcome"}, {"A1", false, "plain welcome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.graphics + (c.ansPresent ? " with .ANS" : " without .ANS"));
        Door door;
        // The test's terminal has to understand the codes the door will send, so it is switched to
        // Avatar for these two modes.
        if (c.graphics == "A2" || c.graphics == "A3") door.config.callerEmulation = Emulation::Avatar;
        writeDisplayFile(door.dir().path(), "GBNT!HI", "ASC", "plain welcome\n");
        if (c.ansPresent)
            writeDisplayFile(door.dir().path(), "GBNT!HI", "ANS", "\x1b[1;33mcoloured welcome\n");
        prepareCaller(door, 1, "JOHN SMITH");
        door.startRemote({"N1", "P1", c.graphics});
        Terminal& caller = door.caller();
        ASSERT_TRUE(caller.waitForText("minutes."));
        EXPECT_NE(caller.printed().find(c.shown), std::string::npos);
        if (c.shown == "coloured welcome") {
            // printed() is compared without colour codes, so only raw() can show that the file's
            // own escape sequence reached the caller unchanged and that the line ends in CR LF.
            EXPECT_NE(caller.raw().find("\x1b[1;33mcoloured welcome\r\n"), std::string::npos);
        }
        caller.typeLine("/BYE");
        EXPECT_EQ(door.waitForExit(), 15);
    }
}

TEST_F(TerminalE2E, SampleWelcomeMenuAndHelpFiles) {
    Door door;
    // The samples are copied from the source tree, not written here, so a change to their wording
    // can break the texts this test waits for.
    for (const char* name : {"GBNT!HI", "GBNT!MNU", "GBNT!HLP"}) {
        for (const char* ext : {"ANS", "ASC"}) {
            const std::string file = std::string(name) + "." + ext;
            writeFile(door.file(file), readFile(std::string(GBNET_SOURCE_DIR) + "/samples/" + file));
        }
    }
    prepareCaller(door, 1, "JOHN SMITH");
    door.startRemote({"N1", "P1", "A1"});
    Terminal& caller = door.caller();
    ASSERT_TRUE(caller.waitForText("Be kind, have fun."));
    ASSERT_TRUE(caller.waitForText("minutes."));
    caller.typeLine("/?");
    ASSERT_TRUE(caller.waitForText("Gabblenet! Commands"));
    // These are looked for on the screen, so their order in the menu does not matter. The blank in
    // "/X " keeps a longer command that starts with /X from matching.
    for (const char* command : {"/ACTION", "/LISTCONF", "/WHISPER", "/X "})
        EXPECT_TRUE(caller.waitForScreen(command));
    caller.typeLine("/HELP");
    // The sample help file has to stay longer than one page, or this prompt never comes and the
    // test fails here.
    ASSERT_TRUE(caller.waitForText("Continue (Y/n)? "));
    caller.type("y");
    ASSERT_TRUE(caller.waitForText("Commands can be shortened"));
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
}

// The colour codes of one message as each kind of caller receives them.
TEST_F(TerminalE2E, SameMessagesInEachGraphicsMode) {
    const std::string E = "\x1b";
    // Avatar sets a colour with ^V ^A and one attribute byte: the low three bits are the colour,
    // the next bit makes it bright. 0x0E is 8 + 6, yellow on black.
    auto avt = [](uint8_t attr) { return std::string("\x16\x01", 2) + char(attr); };
    // The same places carry the same colours in A1 and A2, but the numbering differs: ANSI counts
    // red as 1 and cyan as 6, the attribute byte as 4 and 3. So "0;1;31" matches 0x0C and "0;1;36"
    // matches 0x0B. Each ANSI code starts with 0, which clears the colour before it.
    const struct {
        std::string option;
        Emulation emulation;
        std::string edition, typed, goodbye;
    } cases[] = {
        {"A0", Emulation::Ansi, "Remote Access 2.x Version.\r\nYou have ", "JOHN SMITH> hi\r\n",
         "/BYE\r\n\r\nThank you for using Gabblenet!\r\n"},
        {"A1", Emulation::Ansi,
         E + "[0;1;36mRemote Access 2.x Version.\r\n" + E + "[0;1;34mYou have " + E + "[0;1;33m",
         E + "[0;1;34mJOHN SMITH> hi\r\n",
         "/BYE\r\n\r\n" + E + "[0;1mThank " + E + "[0;1;33myou " + E + "[0;1;35mfor " + E + "[0;1;31musing " +
             E + "[0;35mGabblenet" + E + "[0;1;36m!\r\n"},
        {"A2", Emulation::Avatar,
         avt(0x0B) + "Remote Access 2.x Version.\r\n" + avt(0x09) + "You have " + avt(0x0E),
         avt(0x09) + "JOHN SMITH> hi\r\n",
         "/BYE\r\n\r\n" + avt(0x0F) + "Thank " + avt(0x0E) + "you " + avt(0x0D) + "for " + avt(0x0C) +
             "using " + avt(0x05) + "Gabblenet" + avt(0x0B) + "!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        Door door;
        door.config.callerEmulation = c.emulation;
        startSession(door, {c.option});
        Terminal& caller = door.caller();
        // Colour codes are part of what is compared here, so these waits read the raw bytes, where
        // line ends are CR LF.
        EXPECT_TRUE(caller.waitForRaw(c.edition));
        caller.typeLine("hi");
        EXPECT_TRUE(caller.waitForRaw(c.typed));
        caller.typeLine("/BYE");
        EXPECT_TRUE(caller.waitForRaw(c.goodbye));
        EXPECT_EQ(door.waitForExit(), 15);
        // The screen a caller sees: the goodbye's first word white, the last one light cyan.
        const auto thank = caller.screen().find("Thank you for using Gabblenet!");
        ASSERT_TRUE(thank.has_value());
        EXPECT_EQ(caller.screen().cell(thank->row, thank->col).fg, c.option == "A0" ? 7 : 15);
        // "Thank ", "you ", "for " and "using " take 6 + 4 + 4 + 6 = 20 columns, so this cell is
        // the G of Gabblenet, magenta (5) in both colour modes. A0 sends no colours and leaves the
        // default 7.
        EXPECT_EQ(caller.screen().cell(thank->row, thank->col + 20).fg, c.option == "A0" ? 7 : 5);
        if (c.option == "A0") {
            // Searches for either byte, ESC or ^V: a caller in mode A0 must get no ANSI and no
            // Avatar code from the start of the session to its end.
            EXPECT_EQ(caller.raw().find_first_of(std::string("\x1b\x16", 2)), std::string::npos);
        }
    }
}

// Option B keeps the sysop's screen white on black while the caller's colours go on.
TEST_F(TerminalE2E, MonoLeavesTheLocalScreenAlone) {
    // Both passes expect the same bytes at the caller and differ only in the sysop's cells, so a
    // mono switch that also reached the caller would fail in the second pass.
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "B" : "colour");
        Door door;
        startSession(door, mono ? std::vector<std::string>{"A1", "B"} : std::vector<std::string>{"A1"});
        Terminal& sysop = door.sysop();
        Terminal& caller = door.caller();
        EXPECT_TRUE(caller.waitForRaw("\x1b[0;1;36mRemote Access 2.x Version."));
        ASSERT_TRUE(sysop.waitForScreen("Remote Access 2.x Version."));
        const auto edition = sysop.screen().find("Remote Access 2.x Version.");
        ASSERT_TRUE(edition.has_value());
        // 15 is bright white and 11 light cyan, the same colour the caller gets as "1;36".
        EXPECT_EQ(sysop.screen().cell(edition->row, edition->col).fg, mono ? 15 : 11);
        EXPECT_EQ(sysop.screen().cell(edition->row, edition->col).bg, 0);
        // A sysop key's screen is yellow only in colour.
        sysop.type(key::F1);
        ASSERT_TRUE(sysop.waitForScreen("F3 System Information"));
        const auto help = sysop.screen().find("F3 System Information");
        ASSERT_TRUE(help.has_value());
        EXPECT_EQ(sysop.screen().cell(help->row, help->col).fg, mono ? 15 : 14);
        caller.typeLine("/BYE");
        EXPECT_TRUE(caller.waitForRaw("\x1b[0;1mThank "));
        EXPECT_EQ(door.waitForExit(), 15);
    }
}

TEST_F(TerminalE2E, SysopInformationScreensStayOnTheLocalScreen) {
    Door door;
    startSession(door, {"A1"});
    Terminal& sysop = door.sysop();
    Terminal& caller = door.caller();
    caller.skipOutput();
    // The sysop's console is redrawn cell by cell: its rows are read from the screen.
    const struct {
        std::string key;
        std::vector<std::string> rows;
    } screens[] = {
        {key::F1, {"--- SysOp Help.", "F1 Help", "F9 Capture On/Off", "ALT-X Exit Gabblenet!"}},
        {key::F2,
         {"--- User Information.", "Name: JOHN SMITH", "Node: 1", "Baud: 38400", "Conf: PUBLIC (#1)",
          "min left"}},
        {key::F3,
         {"--- System Information.", "Memory Free: ", "Online     : Yes", "Port       : COM1",
          "Baud       : 38400", "CurFileLine: 0"}},
        {key::F4, {"--- Nodeweaver! Information.", "Nodeweaver not Installed."}},
        {key::AltT, {"--- Current User Time Info.", "Current Time : ", "Cutoff Time  : ", "Minutes Left : "}},
        {key::F10, {"--- Debugging Active"}},
        {key::F10, {"--- Debugging Disabled"}},
    };
    // The order of the table matters: F10 is a toggle, so its first press reports debugging active
    // and the second disabled. F4 finds no Nodeweaver because this test starts none.
    for (const auto& s : screens) {
        sysop.type(s.key);
        for (const std::string& text : s.rows) EXPECT_TRUE(sysop.waitForScreen(text)) << text;
        if (s.key == key::F1) {
            // The help text on the sysop's screen is yellow.
            const auto found = sysop.screen().find("F3 System Information");
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(sysop.screen().cell(found->row, found->col).fg, 14);
        }
    }
    caller.typeLine("/BYE");
    // The goodbye is the last thing the caller gets, so text that had leaked from the sysop's
    // screens would have arrived by the time the search below runs.
    ASSERT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(door.waitForExit(), 15);
    for (const char* text : {"SysOp Help", "User Information", "Memory Free", "Nodeweaver!", "Debugging"})
        EXPECT_EQ(caller.printed().find(text), std::string::npos) << text;
}

TEST_F(TerminalE2E, SysopKeysDuringATypedLineLeaveTheLineAlone) {
    Door door;
    startSession(door, {"M0"});
    Terminal& sysop = door.sysop();
    Terminal& caller = door.caller();
    caller.type("hel");
    // The echo on the sysop's screen proves that the door has taken "hel", so F1 really falls in
    // the middle of the line.
    ASSERT_TRUE(sysop.waitForScreen("hel"));
    sysop.type(key::F1);
    ASSERT_TRUE(sysop.waitForScreen("ALT-X Exit Gabblenet!"));
    sysop.type(key::F7);  // unassigned: nothing happens
    caller.type("lo" + key::Enter);
    // The two halves, typed before and after the help screen, must come out as one line with
    // nothing lost or put in between.
    ASSERT_TRUE(caller.waitForText("hello\n"));
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST_F(TerminalE2E, AltXDuringALineEditEndsTheDoorAtTheNextKey) {
    Door door;
    startSession(door, {});
    Terminal& caller = door.caller();
    Terminal& sysop = door.sysop();
    caller.typeLine("/WHISPER");
    ASSERT_TRUE(caller.waitForText("?"));  // the prompt for the target
    caller.type("JO");
    // Alt-X has to arrive while the line edit is under way, so the test first waits until the door
    // has echoed the letters.
    ASSERT_TRUE(sysop.waitForScreen("JO"));
    sysop.type(key::AltX);
    // The H is the key that lets the line edit notice Alt-X. No /BYE and no Enter follow: the
    // goodbye and the exit must come from this alone.
    caller.type("H");
    EXPECT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(door.waitForExit(), 15);
}

// GBNET_SHELL is not set here, unlike in the next test, and that variable is what enables the
// shell.
TEST_F(TerminalE2E, AltJWithoutTheShellEnabledOnlySaysSo) {
    Door door;
    startSession(door, {});
    Terminal& caller = door.caller();
    caller.skipOutput();
    door.sysop().type(key::AltJ);
    EXPECT_TRUE(door.sysop().waitForScreen("*** shell disabled"));
    caller.typeLine("/BYE");
    ASSERT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(door.waitForExit(), 15);
    // The spelling is that of the door's own message, as the next test waits for it. If it were
    // changed only here, this check would pass whatever the door sent.
    EXPECT_EQ(caller.printed().find("maintanence"), std::string::npos);
}

TEST_F(TerminalE2E, AltJRunsTheSysopsShellWhileTheCallerWaits) {
    Door door;
    // A process gets its environment when it starts, so these are set before startSession. The
    // special PS1 gives a prompt that cannot be mistaken for the door's own output.
    door.setEnv("GBNET_SHELL", "1");
    door.setEnv("COMSPEC", "/bin/sh");
    door.setEnv("PS1", "sysop-shell> ");
    startSession(door, {});
    Terminal& caller = door.caller();
    Terminal& sysop = door.sysop();
    sysop.type(key::AltJ);
    ASSERT_TRUE(caller.waitForText("*** SysOp is performing system maintanence.\n*** Please wait..."));
    ASSERT_TRUE(sysop.waitForScreen("sysop-shell>"));
    // The typed line shows up on the screen too, but as $((6*7)). "shell-42" can only appear when
    // a shell has worked out the sum.
    sysop.type("echo shell-$((6*7))" + key::Enter);
    ASSERT_TRUE(sysop.waitForScreen("shell-42"));
    sysop.type("exit" + key::Enter);
    ASSERT_TRUE(caller.waitForText("*** Thank you for waiting."));
    // After the shell the status line is back on the sysop's screen, with BBS name and alias, here
    // the same text, on both sides of the slash.
    EXPECT_TRUE(sysop.waitForScreen(" Name: JOHN SMITH/JOHN SMITH Conf: PUBLIC"));
    // The shared files are open again: the chat goes on.
    caller.typeLine("/BYE");
    ASSERT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST_F(TerminalE2E, CaptureWithF9TwiceHoldsOneHeaderAndTheTextBetween) {
    Door door;
    startSession(door, {}, 3);
    Terminal& caller = door.caller();
    Terminal& sysop = door.sysop();
    sysop.type(key::F9);
    ASSERT_TRUE(sysop.waitForScreen("*** capturing text to " + door.file("GBNT!CAP.3") + "..."));
    // The backspace takes the o off "helo", and "lo there" completes it to "hello there". The
    // capture must hold the edited line, not the keys.
    caller.type("helo" + key::Backspace + "lo there" + key::Enter);
    // The second F9 may only follow once the line is through, or the capture could close before
    // it.
    ASSERT_TRUE(sysop.waitForScreen("hello there"));
    sysop.type(key::F9);
    ASSERT_TRUE(sysop.waitForScreen("*** capture buffer closed."));
    caller.typeLine("after");
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
    const std::string file = readFile(door.file("GBNT!CAP.3"));
    // The pattern fixes the line ends as CR LF and the day as two digits, so a day below 10 needs
    // its leading zero. An empty line comes before the header.
    const std::regex header(
        R"(^\r\n---TIME: \w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\r\n---USER: JOHN SMITH\r\n---NODE: 3\r\n)");
    EXPECT_TRUE(std::regex_search(file, header)) << file;
    // The second F9 closes the capture and must not write a header of its own.
    EXPECT_EQ(occurrences(file, "---TIME: "), 1);
    EXPECT_NE(file.find("hello there\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("after"), std::string::npos);
}

TEST_F(TerminalE2E, ActivityLogRecordsWithTheNodeColumn) {
    Door door;
    startSession(door, {"G"}, 3);
    door.caller().typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
    const std::string log = readFile(door.file("GBNT!LOG.GBD"));
    // The node column is two wide after one blank, so node 3 shows two blanks before it and node
    // 12, in the next test, only one. The group takes the text up to CR.
    const std::regex line(R"(\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}  3 JOHN SMITH ([^\r]*)\r\n)");
    std::vector<std::string> texts;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        texts.push_back((*it)[1]);
    // The missing action table is an error report, logged as well.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Unable to access Action Command File", "++ entering", "-- leaving"}))
        << log;
}

TEST_F(TerminalE2E, ErrorReportsAreLoggedWithoutOptionG) {
    Door door;
    startSession(door, {}, 12);
    door.caller().typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
    const std::string log = readFile(door.file("GBNT!LOG.GBD"));
    // regex_match has to cover the whole file, so this also proves that without G no entering or
    // leaving record is written.
    EXPECT_TRUE(std::regex_match(
        log,
        std::regex(
            R"(\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4} 12 JOHN SMITH Unable to access Action Command File\r\n)")))
        << log;
}

TEST_F(TerminalE2E, CarrierDroppedAtAPromptIsLogged) {
    Door door;
    startSession(door, {"G"});
    door.caller().typeLine("/WHISPER");
    ASSERT_TRUE(door.caller().waitForText("?"));
    // The line goes down inside the prompt for the whisper's target, so the door has to notice it
    // there and not in its main chat loop.
    door.caller().hangUp();
    EXPECT_EQ(door.waitForExit(), 15);
    // The console's screen can still be read after the door has ended.
    EXPECT_TRUE(door.sysop().waitForScreen(">>> Local User Dropped Carrier"));
    const std::string log = readFile(door.file("GBNT!LOG.GBD"));
    EXPECT_NE(log.find("  1 JOHN SMITH dropped carrier\r\n"), std::string::npos) << log;
}

TEST_F(TerminalE2E, TranscriptHoldsTheRoomsLines) {
    Door door;
    startSession(door, {"K"});
    Terminal& caller = door.caller();
    caller.typeLine("good morning");
    ASSERT_TRUE(caller.waitForText("good morning\n"));
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
    // The whole file is compared: the typed line appears with the speaker's name, and /BYE leaves
    // no trace of its own.
    EXPECT_EQ(readFile(door.file("GBNT!CAP.1")),
              "--- JOHN SMITH enters\r\nJOHN SMITH> good morning\r\n--- JOHN SMITH leaves\r\n");
}

// Rooms PUBLIC (#1) and GAMES (#2), each with somebody else in it, so neither slot is freed.
void occupiedRooms(Door& door) {
    // GAMES has number 2, and the tests below rely on it for the name GBNT!CAP.2.
    writeRooms(door.file("GBNT!CNF.GBD"), {{.name = "PUBLIC", .number = 1, .occupants = 1},
                                           {.name = "GAMES", .number = 2, .occupants = 1}});
}

TEST_F(TerminalE2E, RoomChangeMovesTheTranscript) {
    Door door;
    occupiedRooms(door);
    startSession(door, {"K"});
    Terminal& caller = door.caller();
    caller.typeLine("in public");
    caller.typeLine("/JOIN GAMES");
    ASSERT_TRUE(caller.waitForText("*** Entering GAMES room."));
    caller.typeLine("in games");
    ASSERT_TRUE(caller.waitForText("in games\n"));
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
    EXPECT_EQ(readFile(door.file("GBNT!CAP.1")),
              "--- JOHN SMITH enters\r\nJOHN SMITH> in public\r\n--- JOHN SMITH leaves\r\n");
    // The ending is the room's number: the door runs on node 1 throughout, yet the lines from
    // GAMES go to .2. The F9 capture uses the same file name with the node number instead. The
    // /JOIN line stands in neither transcript.
    EXPECT_EQ(readFile(door.file("GBNT!CAP.2")),
              "--- JOHN SMITH enters\r\nJOHN SMITH> in games\r\n--- JOHN SMITH leaves\r\n");
}

TEST_F(TerminalE2E, RoomChangeWithoutTranscriptsStillCreatesTheFile) {
    Door door;
    occupiedRooms(door);
    startSession(door, {});
    Terminal& caller = door.caller();
    caller.typeLine("/JOIN GAMES");
    ASSERT_TRUE(caller.waitForText("*** Entering GAMES room."));
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
    // Changing rooms creates the new room's file even without option K, but empty. Entering the
    // first room at the start creates none.
    EXPECT_TRUE(fileExists(door.file("GBNT!CAP.2")));
    EXPECT_EQ(readFile(door.file("GBNT!CAP.2")), "");
    EXPECT_FALSE(fileExists(door.file("GBNT!CAP.1")));
}

TEST_F(TerminalE2E, SysopJoinAndLeaveReachTheOtherNodesInTheRoom) {
    // Declared first and so destroyed last: the directory outlives the Nodeweaver and both doors
    // that work in it.
    TempDir dir;
    Nodeweaver weaver(dir);
    if (!Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    ASSERT_TRUE(weaver.start());
    // Both callers go into one table, since prepareCaller writes USERON.BBS for a single node.
    writeUseron(joinPath(dir.path(), "USERON.BBS"),
                {{1, {.name = "JOHN SMITH"}}, {2, {.name = "MARY JONES"}}});
    appendFile(joinPath(dir.path(), "GBNT!ALS.GBD"), aliasRecord(0, "JOHN SMITH", "JOHN SMITH"));
    appendFile(joinPath(dir.path(), "GBNT!ALS.GBD"), aliasRecord(1, "MARY JONES", "MARY JONES"));
    Door john(dir), mary(dir);
    john.config.sysopConsole = true;
    john.startRemote({"N1", "P1"});
    ASSERT_TRUE(john.caller().waitForText("minutes."));
    mary.startRemote({"N2", "P1"});
    ASSERT_TRUE(mary.caller().waitForText("minutes."));
    // Mary's arrival on John's terminal proves that events pass between the two doors before the
    // sysop's keys are tried.
    ASSERT_TRUE(john.caller().waitForText("MARY JONES"));
    john.sysop().type(key::F5);
    EXPECT_TRUE(mary.caller().waitForText("*** the SysOp has joined this room."));
    john.sysop().type(key::F6);
    EXPECT_TRUE(mary.caller().waitForText("*** the SysOp has left this room."));
    // With a Nodeweaver running, the same key that reported it as not installed above now shows
    // its figures.
    john.sysop().type(key::F4);
    EXPECT_TRUE(john.sysop().waitForScreen("--- Nodeweaver! Information."));
    EXPECT_TRUE(john.sysop().waitForScreen("Version         : "));
    EXPECT_TRUE(john.sysop().waitForScreen("Nodes Supported : "));
    EXPECT_TRUE(john.sysop().waitForScreen("Sync Errors     : 0"));
    // Both callers say /BYE before either exit is waited for, so the two doors can end side by
    // side.
    john.caller().typeLine("/BYE");
    mary.caller().typeLine("/BYE");
    EXPECT_EQ(john.waitForExit(), 15);
    EXPECT_EQ(mary.waitForExit(), 15);
}

}  // namespace
