// The dispatch of keys and events, and the page-check timer.
#include "door/engine/events.h"
#include "door/table/commands.h"
#include "door/terminal/input.h"
#include "tests/support/session_fixture.h"

#include "door/terminal/input_internal.h"
#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

class EngineTest : public DoorStateTest {
  protected:
    void SetUp() override {
        DoorStateTest::SetUp();
        resetInput();
        startupConfig().node = 2;
        ownRecord().node = 2;
        snprintf(ownRecord().name, sizeof ownRecord().name, "JOHN SMITH");
        snprintf(knownNodes().namesByNode[2], NODE_NAME_SIZE, "JOHN SMITH");
        snprintf(knownNodes().namesByNode[5], NODE_NAME_SIZE, "MARY");
    }
    static ChatEvent key(uint8_t code, uint8_t origin = ORIGIN_LOCAL, uint8_t from = 2) {
        return ChatEvent{code, from, 1, origin};
    }
    static void type(const std::string& text) {
        for (char c : text) handleEvent(key(uint8_t(c)));
    }
    static std::string line() { return std::string(lineText(), lineLength()); }
};

TEST_F(EngineTest, CharactersBuildTheLineAndBackspaceErasesOne) {
    type("/JOX");
    EXPECT_TRUE(isCommandLine());
    handleEvent(key(KEY_BACKSPACE));
    EXPECT_EQ(line(), "/JO");
    for (int i = 0; i < 5; ++i) handleEvent(key(KEY_BACKSPACE));
    EXPECT_EQ(lineLength(), 0);
    EXPECT_FALSE(isCommandLine());
}

TEST_F(EngineTest, OnlyTheCallersOwnEnterRunsACommandLine) {
    toggles().setPromptMode(0);  // no prefixes: received text would join the line
    type("/BYE");
    handleEvent(key(KEY_ENTER, ORIGIN_RECEIVED, 5));
    EXPECT_FALSE(toggles().leaving());
    EXPECT_STREQ(typedText(), "/BYE");  // still typed: the caller's own Enter runs it

    handleEvent(key(KEY_ENTER));
    EXPECT_TRUE(toggles().leaving());
    EXPECT_FALSE(lineInProgress());
}

TEST_F(EngineTest, EnterEndsTheLineAndClearsTheSource) {
    ownLineFinished(true, 0);  // a wrapped line goes on
    ASSERT_TRUE(lineInProgress());
    type("hello");
    handleEvent(key(KEY_ENTER));
    EXPECT_EQ(lineLength(), 0);
    EXPECT_STREQ(lineText(), "hello");
    EXPECT_EQ(lastSource(), 0);
    EXPECT_FALSE(lineInProgress());
}

TEST_F(EngineTest, OnlyThisNodesOwnKeysFormTheTypedLine) {
    toggles().setPromptMode(0);  // no prefixes: received text joins the screen line
    for (char c : std::string("/BYE")) handleEvent(key(uint8_t(c), ORIGIN_RECEIVED, 5));
    EXPECT_EQ(line(), "/BYE");
    EXPECT_EQ(typedLength(), 0);
    EXPECT_FALSE(isCommandLine());
    handleEvent(key(KEY_ENTER));  // an empty line of her own: nothing runs
    EXPECT_FALSE(toggles().leaving());

    // The caller's keys on the line and on the keyboard, and the sysop's, are this node's own.
    struct Key {
        uint8_t origin, from;
    };
    const Key own[] = {{ORIGIN_REMOTE, 2}, {ORIGIN_LOCAL, 2}, {ORIGIN_SYSOP, 2 | SOURCE_SYSOP}};
    for (const Key& k : own) handleEvent(key('a', k.origin, k.from));
    handleEvent(key('z', ORIGIN_RECEIVED, 5));
    handleEvent(key('z', ORIGIN_NONE, 2));
    EXPECT_STREQ(typedText(), "aaa");
    handleEvent(key(KEY_BACKSPACE, ORIGIN_RECEIVED, 5));  // erases on the screen only
    EXPECT_STREQ(typedText(), "aaa");
    handleEvent(key(KEY_BACKSPACE));
    EXPECT_STREQ(typedText(), "aa");
    handleEvent(key(KEY_ENTER, ORIGIN_RECEIVED, 5));
    EXPECT_STREQ(typedText(), "aa");
    handleEvent(key(KEY_ENTER));
    EXPECT_EQ(typedLength(), 0);
}

TEST_F(EngineTest, TheWrapCutsOrdinaryTextButACommandLineGoesOn) {
    toggles().setPromptMode(0);
    const std::string first(60, 'a'), word(16, 'b');
    type(first + " " + word);  // the cursor reaches column 78: the word moves on
    EXPECT_EQ(line(), word);
    EXPECT_STREQ(typedText(), word.c_str());
    handleEvent(key(KEY_ENTER));

    const std::string command = "/WHISPER 5 " + std::string(50, 'c') + " " + std::string(30, 'd');
    type(command);
    EXPECT_EQ(line(), std::string(30, 'd'));  // wrapped on the screen
    EXPECT_EQ(typedText(), command);
    handleEvent(key(KEY_ENTER));

    // A command line takes what the screen line could hold and no more.
    type("/" + std::string(200, 'x'));
    EXPECT_EQ(typedLength(), LINE_BUFFER_SIZE - 1);
}

TEST_F(EngineTest, ACommandLineIsShownAgainAfterWhatBrokeIntoIt) {
    toggles().setPromptMode(3);
    type("/JO");
    handleEvent(key('h', ORIGIN_RECEIVED, 5));  // "MARY> h" on a line of its own
    EXPECT_EQ(line(), "h");                     // her line goes on: not yet
    handleEvent(key(KEY_ENTER, ORIGIN_RECEIVED, 5));
    EXPECT_EQ(line(), "/JO");  // shown again once her line ended
    EXPECT_EQ(lastSource(), 2);
    type("IN");
    EXPECT_EQ(line(), "/JOIN");

    handleEvent(key('x', ORIGIN_RECEIVED, 5));
    type(" X");  // shown again before the caller's next key
    EXPECT_EQ(line(), "/JOIN X");
    EXPECT_STREQ(typedText(), "/JOIN X");
    handleEvent(key(KEY_ENTER));

    // Ordinary text is not repeated.
    type("hi");
    handleEvent(key('x', ORIGIN_RECEIVED, 5));
    handleEvent(key(KEY_ENTER, ORIGIN_RECEIVED, 5));
    type("!");
    EXPECT_EQ(line(), "!");
    EXPECT_STREQ(typedText(), "hi!");
}

TEST_F(EngineTest, NoticeKindsBeyondTheTableAndOtherControlsDoNothing) {
    type("abc");
    for (uint8_t code : {uint8_t(0x00), uint8_t(0x07), uint8_t(0x1B), uint8_t(0x85), uint8_t(0xC7)})
        handleEvent(key(code, ORIGIN_RECEIVED, 5));
    EXPECT_EQ(line(), "abc");
}

TEST_F(EngineTest, PageCheckTimer) {
    startupConfig().pageCheckSeconds = 5;
    inputState().lastTimeSample = 1000;
    EXPECT_TRUE(pageCheckDue());  // first pass: checks at once
    EXPECT_EQ(lastPageCheck(), 1000u);
    inputState().lastTimeSample = 1005;
    EXPECT_FALSE(pageCheckDue());
    inputState().lastTimeSample = 1006;
    EXPECT_TRUE(pageCheckDue());
    inputState().lastTimeSample = 900;  // clock set back
    EXPECT_FALSE(pageCheckDue());
    EXPECT_EQ(lastPageCheck(), 1006u);

    startupConfig().pageCheckSeconds = 0;
    inputState().lastTimeSample = 5000;
    EXPECT_FALSE(pageCheckDue());
}

}  // namespace
}  // namespace sessiontest
