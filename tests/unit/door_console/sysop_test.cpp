// Key reading: chat keys by origin, and the sysop's function and ALT keys.
#include <cstdlib>
#include <string>

#include "door/console/sysop.h"
#include "platform/console.h"
#include "tests/support/terminal_fixture.h"

#include "door/console/logs.h"
#include "door/console/sysop.h"
#include "tests/support/door_namespaces.h"

namespace {

class ConsoleSysopKeys : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        attachKeyboard();
        roomRecord().number = 3;
        ownRecord().room = 3;
        startupConfig().node = 5;
        ownRecord().node = 5;
    }
    // One key from the sysop's keyboard, read as the chat reads it.
    ChatEvent sysopKey(const std::string& bytes) {
        sysopTypes(bytes);
        EXPECT_EQ(pollInput(), 1);
        return readKeyEvent();
    }
    bool onScreen(const std::string& text) { return screen().find(text) != std::string::npos; }
};

TEST_F(ConsoleSysopKeys, KeysByOrigin) {
    ChatEvent local = sysopKey("a");
    EXPECT_EQ(local.code, 'a');
    EXPECT_EQ(local.fromNode, 5);
    EXPECT_EQ(local.target, 3);
    EXPECT_EQ(local.origin, ORIGIN_LOCAL);

    connectCaller();
    ChatEvent sysop = sysopKey("b");
    EXPECT_EQ(sysop.code, 'b');
    EXPECT_EQ(sysop.fromNode, 5 | SOURCE_SYSOP);
    EXPECT_EQ(sysop.origin, ORIGIN_SYSOP);

    const struct {
        std::string byte;
        uint8_t code;
    } remote[] = {{"h", 'h'}, {"\xe1", 0x20}, {"\x80", 0x80}, {"\xff", 0x20}, {"\x08", 0x08}};
    for (const auto& r : remote) {
        callerTypes(r.byte);
        ASSERT_EQ(pollInput(), 1);
        const ChatEvent event = readKeyEvent();
        EXPECT_EQ(event.code, r.code);
        EXPECT_EQ(event.fromNode, 5);
        EXPECT_EQ(event.target, 3);
        EXPECT_EQ(event.origin, ORIGIN_REMOTE);
    }
}

TEST_F(ConsoleSysopKeys, LocalKeyBeforeAWaitingRemoteByte) {
    connectCaller();
    callerTypes("r");
    sysopTypes("l");
    ASSERT_EQ(pollInput(), 1);
    EXPECT_EQ(readKeyEvent().code, 'l');
    EXPECT_EQ(readKeyEvent().code, 'r');
}

TEST_F(ConsoleSysopKeys, FunctionKeysShowTheirScreensLocallyInYellow) {
    connectCaller();
    snprintf(startupConfig().nodePath, sizeof startupConfig().nodePath, "/srv/bbs/");
    snprintf(startupConfig().exePath, sizeof startupConfig().exePath, "/srv/exe/");
    startupConfig().speed = 115200;
    const struct {
        std::string key;
        std::string text;
    } cases[] = {
        {"\x1bOP",
         "--- SysOp Help.\nF1 Help\nF2 User Information\nF3 System Information\n"
         "F4 Nodeweaver! Information\nF5 SysOp Join Message\nF6 SysOp Leave Message\n"
         "F9 Capture On/Off\nALT-T Get User Time.\nALT-X Exit Gabblenet!\n---"},
        {"\x1bOQ",
         "--- User Information.\nName: JOHN SMITH\nNode: 5\nBaud: 115200\nConf: PUBLIC (#3)\n"
         "Time: 10 min left\n---"},
        {"\x1bOR",
         "Main Path  : /srv/bbs/\nExe Path   : /srv/exe/\nDoor Path  :\nNode       : 5\n"
         "Nodeweaver!: No\nOnline     : Yes\nPort       : COM1\nBaud       : 115200\n"},
        {"\x1bOS", "--- Nodeweaver! Information.\nNodeweaver not Installed.\n---"},
        {"\x1bt", "--- Current User Time Info.\nCurrent Time : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        consoleReset();
        setColour(0x0B);
        textattr(0x0B);
        const ChatEvent event = sysopKey(c.key);
        EXPECT_EQ(event.code, 0);
        EXPECT_EQ(event.origin, ORIGIN_NONE);
        EXPECT_TRUE(onScreen(c.text)) << screen();
        EXPECT_EQ(attrAt(1, 2), 0x0E);
        EXPECT_EQ(consoleAttr(), 0x0B);
    }
    EXPECT_TRUE(onScreen("Minutes Left : 10\n---"));
    EXPECT_EQ(callerBytes(), "");  // nothing reaches the caller
}

TEST_F(ConsoleSysopKeys, SystemScreenReportsFreeMemory) {
    sysopKey("\x1bOR");
    const std::string text = screen();
    const size_t at = text.find("Memory Free: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(atol(text.c_str() + at + 13), 0);
    EXPECT_NE(text.find("CurFileLine: 0"), std::string::npos);
}

TEST_F(ConsoleSysopKeys, MonoScreenKeepsItsAttributeForSysopScreens) {
    toggles().setMono(true);
    textattr(0x07);
    sysopKey("\x1bOP");
    EXPECT_EQ(attrAt(1, 2), 0x07);
}

TEST_F(ConsoleSysopKeys, AltXAsksToLeave) {
    sysopKey("\x1bx");
    EXPECT_TRUE(toggles().leaving());
}

TEST_F(ConsoleSysopKeys, F10TogglesDebugging) {
    sysopKey("\x1b[21~");
    EXPECT_EQ(toggles().debug(), 1);
    EXPECT_TRUE(onScreen("--- Debugging Active"));
    sysopKey("\x1b[21~");
    EXPECT_EQ(toggles().debug(), 0);
    EXPECT_TRUE(onScreen("--- Debugging Disabled"));
}

TEST_F(ConsoleSysopKeys, F9TwiceGivesACaptureWithOneHeader) {
    sysopKey("\x1b[20~");
    EXPECT_EQ(logs().captureOn, 1);
    printCoded("between\n");
    sysopKey("\x1b[20~");
    EXPECT_EQ(logs().captureOn, 0);
    const std::string file = readFile(path("GBNT!CAP.5"));
    EXPECT_EQ(file.find("---TIME: "), 2u);
    EXPECT_EQ(file.find("---TIME: ", 3), std::string::npos);
    EXPECT_NE(file.find("---USER: JOHN SMITH\r\n---NODE: 5\r\nbetween\r\n"), std::string::npos);
}

TEST_F(ConsoleSysopKeys, F5AndF6AreNoticesFromNobodyToThisRoom) {
    ChatEvent join = sysopKey("\x1b[15~");
    EXPECT_EQ(join.code, 0);
    EXPECT_EQ(join.fromNode, 0);
    EXPECT_EQ(join.target, 3);
    EXPECT_EQ(join.origin, ORIGIN_NONE);
    ChatEvent leave = sysopKey("\x1b[17~");
    EXPECT_EQ(leave.fromNode, 0);
    EXPECT_EQ(leave.target, 3);
}

TEST_F(ConsoleSysopKeys, UnassignedKeyOnlyClearsTheRestOfTheLine) {
    consolePuts("abcdef");
    gotoxy(3, 1);
    const Toggles before = toggles();
    const ChatEvent event = sysopKey("\x1b[18~");  // F7
    EXPECT_EQ(event.code, 0);
    EXPECT_EQ(event.origin, ORIGIN_NONE);
    EXPECT_EQ(row(1), "ab");
    EXPECT_TRUE(toggles() == before);
}

TEST_F(ConsoleSysopKeys, ShellStaysOffUnlessEnabled) {
    connectCaller();
    unsetenv("GBNET_SHELL");
    sysopKey("\x1bj");
    EXPECT_TRUE(onScreen("*** shell disabled"));
    EXPECT_EQ(callerBytes(), "");
}

TEST_F(ConsoleSysopKeys, ShellTellsTheCallerToWait) {
    connectCaller();
    setenv("GBNET_SHELL", "1", 1);
    // No local terminal is attached, so the shell itself returns at once.
    sysopShell();
    unsetenv("GBNET_SHELL");
    const std::string bytes = callerBytes();
    EXPECT_NE(bytes.find("*** SysOp is performing system maintanence.\r\n*** Please wait...\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("*** Thank you for waiting.\r\n"), std::string::npos);
    EXPECT_EQ(consoleWindow().bottom, 23);  // back in the chat window
    closeSharedFiles();
}

}  // namespace
