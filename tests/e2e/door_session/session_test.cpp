// One chat session from the welcome to the goodbye, and every way it can end early.
#include <unistd.h>

#include "session_fixture.h"

namespace sessione2e {
namespace {

// Drives whole chat sessions through a real door process and checks three sides of each: the
// caller's terminal, the headless door's local screen copy, and the shared node and room records.
// A test writes the caller's files first, starts the door, waits for a known text, then types,
// hangs up or sends a signal. All these sessions exit with 15, so the code alone does not tell a
// goodbye from a lost line; the texts, the log and the transcript do. Afterwards the node record
// must be gone and a room that was joined must be empty.
class ChatSessionTest : public SessionTest {};

// A screen row holding the text, or -1.
int rowOf(const gbe2e::Screen& screen, const std::string& text) {
    auto at = screen.find(text);
    return at ? at->row : -1;
}

// Types a long line in two pieces, the second once the first has shown: a local keyboard
// takes only so many keys at once.
void typeInTwo(Terminal& t, const std::string& prefix, const std::string& text) {
    // The first 40 characters behind the 12 columns of "JOHN SMITH> " end at column 52, well
    // before the wrap at 78, so they can be awaited as one piece on one row. The text must have at
    // least 40 characters, or the second substr() throws.
    const std::string first = text.substr(0, 40);
    t.type(first);
    // With the word wrap text the first piece ends in the blank after "lazy", which the row as
    // read does not have; waiting for it with the blank would never succeed.
    std::string shown = prefix + first;
    while (shown.back() == ' ') shown.pop_back();  // rows are read without trailing blanks
    // A failed assertion leaves this helper but not the test that called it: the second piece is
    // then never typed, and the test fails again at its own wait for the wrapped row.
    ASSERT_TRUE(t.waitForScreen(shown));
    t.type(text.substr(40));
}

TEST_F(ChatSessionTest, LocalCallerFromWelcomeToGoodbye) {
    // The underscore in the name option becomes a blank, giving JOHN SMITH. No alias record is
    // written beforehand, so the first-time interview appears and has to be answered before the
    // welcome.
    door->startLocal({"&JOHN_SMITH", "N2", "T20"});
    Terminal& local = door->caller();
    ASSERT_TRUE(local.waitForScreen("(R/A) [A] :"));
    // The banner: the first line in black on light grey.
    EXPECT_EQ(local.screen().row(0).rfind(" Gabblenet! Version 5.03.04", 0), 0u) << local.screen().dump();
    EXPECT_EQ(local.screen().cell(0, 1).attr(), 0x70);
    EXPECT_EQ(local.screen().cell(0, 70).attr(), 0x70) << "the whole first line";
    ASSERT_TRUE(interview(local));
    ASSERT_TRUE(waitForMinutesOnScreen(local, 20));
    const gbe2e::Screen& screen = local.screen();
    // The built-in welcome without the page hint (no BBS), the edition and the minutes.
    for (const char* text :
         {"--- User Name : JOHN SMITH", "--- Room Name : PUBLIC, #1", "Type /BYE to leave Gabblenet!.",
          "Type /? for a list of commands.", "Remote Access 2.x Version."})
        EXPECT_TRUE(screen.contains(text)) << text << "\n" << screen.dump();
    EXPECT_GE(rowOf(screen, "Gabblenet! Version 5.03.04"), 0);
    EXPECT_FALSE(screen.contains("to page another node"));

    // The record and the room count are read while the chat is still open; the same two are read
    // again after the exit, to show that leaving undoes them.
    auto record = nodeRecord(2);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, "JOHN SMITH");
    EXPECT_EQ(record->room, 1);
    EXPECT_EQ(record->initials, gbe2e::initials('J', 'S'));
    EXPECT_EQ(occupants("PUBLIC"), 1);

    local.type("hel");
    // "hel", then "x" taken back, then "lo" makes "hello". The "x" must also vanish from the
    // screen, not just from the line that is sent.
    local.type("x" + Backspace + "lo" + Enter);
    ASSERT_TRUE(local.waitForScreen("JOHN SMITH> hello"));
    EXPECT_FALSE(local.screen().contains("helx"));

    // Word wrap at column 78: 12 columns of prefix and 65 of text fill a line; the word being
    // typed there moves to a new line with the prefix again.
    const std::string words = "the quick brown fox jumps over the lazy dog and keeps running far";
    ASSERT_EQ(words.size(), 65u);
    typeInTwo(local, "JOHN SMITH> ", words + " away");
    ASSERT_TRUE(local.waitForScreen("JOHN SMITH> far away"));
    const int wrapped = rowOf(local.screen(), "JOHN SMITH> far away");
    // Of the 65 characters the last three are "far" and the one before is a blank, so 61 stay on
    // the old row, up to "running". "far" moves down and " away" follows it there.
    EXPECT_EQ(local.screen().row(wrapped - 1), "JOHN SMITH> " + words.substr(0, 61)) << local.screen().dump();
    local.type(Enter);

    // Without a space the line is broken where it stands.
    typeInTwo(local, "JOHN SMITH> ", std::string(66, 'x') + "yz");
    // 68 characters are typed without a blank: 65 fill the old row and the remaining "x", "y" and
    // "z" open the new one behind a fresh prefix.
    ASSERT_TRUE(local.waitForScreen("JOHN SMITH> xyz"));
    const int broken = rowOf(local.screen(), "JOHN SMITH> xyz");
    EXPECT_EQ(local.screen().row(broken - 1), "JOHN SMITH> " + std::string(65, 'x')) << local.screen().dump();
    local.type(Enter);

    local.typeLine("/BYE");
    EXPECT_TRUE(local.waitForScreen("Thank you for using Gabblenet!"));
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_FALSE(nodeRecord(2).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

TEST_F(ChatSessionTest, RemoteCallerWithTheWelcomeFile) {
    bbsCaller(3, "Mary Jones");
    for (const char* ext : {"ANS", "ASC"})
        gbe2e::writeDisplayFile(door->dir().path(), "GBNT!HI", ext, "Hello from our own welcome file\n");
    door->startRemote({"N3", "P1", "A1", "T15", "G"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(interview(caller, 'F'));
    ASSERT_TRUE(caller.waitForText("Hello from our own welcome file"));
    // The prefix ties the edition line to the minutes line directly below it. With T15 the text
    // may name 15 or 14 minutes, and waitForMinutes() takes whichever was printed.
    ASSERT_TRUE(waitForMinutes(caller, 15, "Remote Access 2.x Version.\n"));
    EXPECT_EQ(caller.printed().find("Type /BYE"), std::string::npos)
        << "the file replaces the built-in welcome";
    EXPECT_EQ(caller.printed().find("Gabblenet! Version"), std::string::npos);
    // The caller's text can arrive before the record can be read, so this waits for it; the room
    // count below is then read once.
    EXPECT_TRUE(nodeRecordWritten(3));
    EXPECT_EQ(occupants("PUBLIC"), 1);

    // A backspace from the line erases on the caller's screen too: BS, blank, BS.
    caller.type("hi alx" + Backspace + "l" + Enter);
    EXPECT_TRUE(caller.waitForText("MARY JONES> hi all\n"));
    // printed() has the erase already applied and reads "hi all", so the bytes that did the
    // erasing can be checked in raw() alone. There the line end is also still CR LF.
    EXPECT_NE(caller.raw().find("MARY JONES> hi alx\b \bl\r\n"), std::string::npos) << caller.describe();
    caller.typeLine("/BYE");
    EXPECT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_FALSE(nodeRecord(3).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
    // The log is read after the exit, because the leaving line is written at the very end of the
    // session.
    const std::string log = read("GBNT!LOG.GBD");
    EXPECT_NE(log.find("++ entering"), std::string::npos) << log;
    EXPECT_NE(log.find("-- leaving"), std::string::npos) << log;
    // The headless door's local screen went to its file, with the same session on it.
    EXPECT_TRUE(localShows("--- User Name : MARY JONES", 3)) << localScreen(3);
    EXPECT_TRUE(localShows("Thank you for using Gabblenet!", 3));
}

// The counterpart of the local session, where the page hint must be missing: here the caller comes
// from USERON.BBS, so the hint is due. The alias record spares him the interview.
TEST_F(ChatSessionTest, RemoteCallerGetsThePageHint) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->startRemote({"N1", "P1"});
    Terminal& caller = door->caller();
    // One text across all the lines also pins their order and shows that nothing is printed
    // between them.
    ASSERT_TRUE(
        caller.waitForText("Gabblenet! Version 5.03.04\n\nType /P to page another node.\n"
                           "Type /BYE to leave Gabblenet!.\nType /? for a list of commands.\n"));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

// The leave steps after an end without goodbye: the log and transcript lines, the node free.
void expectLeftWithoutGoodbye(SessionTest& t, const std::string& log, const std::string& transcript) {
    // Both texts must be read after the door's exit, or the leaving lines may not be there yet.
    // That no goodbye was shown is not checked here; the tests look for "Thank you" themselves.
    EXPECT_NE(log.find("++ entering"), std::string::npos) << log;
    EXPECT_NE(log.find("-- leaving"), std::string::npos) << log;
    // The name is fixed, so this helper fits sessions of JOHN SMITH and no other caller.
    EXPECT_NE(transcript.find("--- JOHN SMITH enters"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("--- JOHN SMITH leaves"), std::string::npos) << transcript;
    (void)t;
}

TEST_F(ChatSessionTest, CarrierDroppedAtTheChatPrompt) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    // In this file the sessions whose log is read are started with G, and those whose transcript
    // GBNT!CAP.1 is read with K.
    door->startRemote({"N1", "P1", "G", "K"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("minutes."));
    // Without this wait the check for a missing record at the end would also pass for a door that
    // never wrote one.
    ASSERT_TRUE(nodeRecordWritten(1));
    caller.typeLine("still here");
    // The text must have come back before the line is cut; otherwise the hang-up could overtake
    // the keys and the transcript would lack the line.
    ASSERT_TRUE(caller.waitForText("still here"));
    caller.hangUp();
    EXPECT_EQ(door->waitForExit(), 15);
    // The caller's line is gone by now, so the message is looked for on the local screen.
    EXPECT_TRUE(localShows(">>> Local User Dropped Carrier")) << localScreen();
    EXPECT_FALSE(localShows("Thank you")) << localScreen();
    expectLeftWithoutGoodbye(*this, read("GBNT!LOG.GBD"), read("GBNT!CAP.1"));
    EXPECT_NE(read("GBNT!CAP.1").find("JOHN SMITH> still here"), std::string::npos);
    EXPECT_FALSE(nodeRecord(1).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

TEST_F(ChatSessionTest, CarrierDroppedWhileTheWelcomeWaitsAtContinue) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    std::string text;
    // Sixty lines are more than the door shows in one go, so the welcome stops at the Continue
    // prompt and the hang-up hits the door while it waits for that key.
    for (int i = 1; i <= 60; ++i) text += "welcome line " + std::to_string(i) + "\n";
    for (const char* ext : {"ANS", "ASC"}) gbe2e::writeDisplayFile(door->dir().path(), "GBNT!HI", ext, text);
    door->startRemote({"N1", "P1", "A1", "G", "K"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("Continue (Y/n)?"));
    // The node is already registered while the welcome is still being shown, so a hang-up here has
    // a record and a room place to give back.
    ASSERT_TRUE(nodeRecordWritten(1));
    caller.hangUp();
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_FALSE(localShows("Thank you")) << localScreen();
    // The edition line follows the welcome file in a full session; its absence shows that the door
    // did not go on printing after the hang-up.
    EXPECT_FALSE(localShows("Remote Access 2.x Version.")) << "the session ends inside the welcome";
    expectLeftWithoutGoodbye(*this, read("GBNT!LOG.GBD"), read("GBNT!CAP.1"));
    EXPECT_NE(read("GBNT!LOG.GBD").find("dropped carrier"), std::string::npos) << read("GBNT!LOG.GBD");
    EXPECT_FALSE(nodeRecord(1).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

TEST_F(ChatSessionTest, TimeOutWithNoMinutes) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->startRemote({"N1", "P1", "T0", "G"});
    Terminal& caller = door->caller();
    // The text can be awaited as it stands, without waitForMinutes(): at 0 there is no smaller
    // number that a passing second could turn it into.
    ASSERT_TRUE(caller.waitForText("You have 0 minutes."));
    EXPECT_TRUE(caller.waitForText("*** Sorry, you have exceeded your time limit in this door."));
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_EQ(caller.printed().find("Thank you"), std::string::npos);
    EXPECT_NE(read("GBNT!LOG.GBD").find("out of time"), std::string::npos);
    EXPECT_FALSE(nodeRecord(1).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

TEST_F(ChatSessionTest, TerminateSignalEndsInOrder) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->startRemote({"N1", "P1", "K"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("minutes."));
    ASSERT_TRUE(nodeRecordWritten(1));
    // The signal is sent once the node record exists, so the test covers the clean-up of a joined
    // session and not an end during start-up.
    door->signal(SIGTERM);
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_EQ(caller.printed().find("Thank you"), std::string::npos);
    EXPECT_TRUE(localShows("terminated")) << localScreen();
    EXPECT_NE(read("GBNT!CAP.1").find("--- JOHN SMITH leaves"), std::string::npos);
    EXPECT_FALSE(nodeRecord(1).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

TEST_F(ChatSessionTest, HangupSignalIsCarrierLoss) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->startRemote({"N1", "P1", "G"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("minutes."));
    ASSERT_TRUE(nodeRecordWritten(1));
    // The caller's terminal stays connected; the signal alone must lead to the same carrier
    // message as a real hang-up.
    door->signal(SIGHUP);
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_TRUE(localShows(">>> Local User Dropped Carrier")) << localScreen();
    EXPECT_EQ(caller.printed().find("Thank you"), std::string::npos);
    EXPECT_NE(read("GBNT!LOG.GBD").find("-- leaving"), std::string::npos);
    EXPECT_FALSE(nodeRecord(1).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

TEST_F(ChatSessionTest, LocalCallerClosesTheTerminal) {
    knownCaller("JOHN SMITH");
    door->startLocal({"&JOHN_SMITH", "N2"});
    Terminal& local = door->caller();
    ASSERT_TRUE(local.waitForScreen("minutes."));
    ASSERT_TRUE(nodeRecordWritten(2));
    // The caller's screen goes away with the hang-up, so the outcome is judged by the exit code
    // and the shared records.
    local.hangUp();
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_FALSE(nodeRecord(2).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
}

// The local terminal by descriptor is no controlling terminal: its end brings no hang-up signal,
// only the end of its input, and a local caller is gone all the same.
TEST_F(ChatSessionTest, LocalCallersTerminalEndsWithoutAHangupSignal) {
    knownCaller("JOHN SMITH");
    gbe2e::Terminal local(gbe2e::TerminalOptions{25, gbe2e::Emulation::Ansi, gbe2e::Charset::Utf8, false});
    // The process is described by hand, because the terminal has to reach it as a bare descriptor.
    // The fixture's door is never started and lends its directory, which is why nodeRecord() and
    // read() still find the files.
    gbe2e::ProcessSpec job;
    job.program = GBNET_BIN_DIR "/GBNET!";
    job.args = {"&JOHN_SMITH", "N2", "G"};
    job.unsetEnv = {"G!NODE", "G!EXE", "GBNET_*", "LANG", "LC_CTYPE"};
    job.env = {{"G_NODE", door->dir().slash()},
               {"G_EXE", door->dir().slash()},
               {"NODEWEAVER_DIR", door->dir().socketDir()},
               {"GBNET_CONSOLE", "fd:3"},
               {"TERM", "xterm"},
               {"LC_ALL", "C.UTF-8"}};
    // Descriptor 3 has to match the "fd:3" in GBNET_CONSOLE.
    job.fds = {{3, local.pty().slave()}};
    gbe2e::Process proc(job);
    // This must come after the process has been started with the slave side; from then on the test
    // keeps just its own end of the terminal.
    local.pty().closeSlave();
    ASSERT_TRUE(local.waitForScreen("minutes."));
    ASSERT_TRUE(nodeRecordWritten(2));
    local.hangUp();
    // Noticed at the next pass of the wait loop, the page check's at the latest.
    EXPECT_EQ(proc.waitForExit(gbe2e::Millis(60000)), 15);
    EXPECT_FALSE(nodeRecord(2).has_value());
    EXPECT_EQ(occupants("PUBLIC"), 0);
    EXPECT_NE(read("GBNT!LOG.GBD").find("-- leaving"), std::string::npos) << read("GBNT!LOG.GBD");
}

TEST_F(ChatSessionTest, TerminateSignalDuringTheInterview) {
    bbsCaller(1, "John Smith");
    door->startRemote({"N1", "P1"});
    ASSERT_TRUE(door->caller().waitForText("(R/A) [A] :"));
    door->signal(SIGTERM);
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_FALSE(nodeRecord(1).has_value());
    // occupants() gives -1 for a room that is not found and 0 for one that is empty, so -1 says
    // that PUBLIC was never created.
    EXPECT_EQ(occupants("PUBLIC"), -1) << "no room was joined";
}

TEST_F(ChatSessionTest, OtherRoomByOption) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    // The letter c is the option and the rest the room name, which is shown and stored in
    // capitals: "cgames" joins GAMES.
    door->startRemote({"N1", "P1", "cgames"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("minutes."));
    EXPECT_TRUE(waitForLocal("--- Room Name : GAMES, #1"));
    ASSERT_TRUE(nodeRecordWritten(1));
    EXPECT_EQ(occupants("GAMES"), 1);
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    // The count is 0 and not -1: the room's record outlives its last occupant.
    EXPECT_EQ(occupants("GAMES"), 0);
}

}  // namespace
}  // namespace sessione2e
