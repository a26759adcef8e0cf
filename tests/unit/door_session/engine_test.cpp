// The dispatch of keys and events, and the page-check timer.
#include "door/engine/events.h"
#include "door/terminal/input.h"
#include "session_fixture.h"

namespace sessiontest {
namespace {

// Sends key events one at a time to dispatchEvent and reads what they did from the shared session,
// engine and output state. Each test starts with the caller at node 2 and a second name at node 5;
// the key helper makes a local key from node 2 unless it is told otherwise. The timer test
// dispatches nothing: it sets the time sample by hand and asks pageCheckDue.
class EngineTest : public DoorStateTest {
  protected:
    void SetUp() override {
        DoorStateTest::SetUp();
        input = InputState{};
        session.node = 2;
        store.ownNode.node = 2;
        snprintf(store.ownNode.name, sizeof store.ownNode.name, "JOHN SMITH");
        snprintf(nodes.namesByNode[2], NODE_NAME_SIZE, "JOHN SMITH");
        snprintf(nodes.namesByNode[5], NODE_NAME_SIZE, "MARY");
    }
    static ChatEvent key(uint8_t code, uint8_t origin = ORIGIN_LOCAL, uint8_t from = 2) {
        return ChatEvent{code, from, 1, origin};
    }
    static void type(const std::string& text) {
        for (char c : text) dispatchEvent(key(uint8_t(c)));
    }
    static std::string line() { return std::string(output.lineBuffer, output.lineLength); }
};

TEST_F(EngineTest, CharactersBuildTheLineAndBackspaceErasesOne) {
    type("/JOX");
    EXPECT_TRUE(isCommandLine());
    dispatchEvent(key(KEY_BACKSPACE));
    EXPECT_EQ(line(), "/JO");
    // Three characters are left and five backspaces come, so the last two find an empty line and
    // must leave the length at 0, not below it.
    for (int i = 0; i < 5; ++i) dispatchEvent(key(KEY_BACKSPACE));
    EXPECT_EQ(output.lineLength, 0);
    EXPECT_FALSE(isCommandLine());
}

TEST_F(EngineTest, OnlyTheCallersOwnEnterRunsACommandLine) {
    session.promptMode = 0;  // no prefixes: received text would join the line
    type("/BYE");
    // Same text and same key, but received from node 5: a remote user must not be able to make
    // this door leave.
    dispatchEvent(key(KEY_ENTER, ORIGIN_RECEIVED, 5));
    EXPECT_FALSE(session.modeFlags & MODE_LEAVE);

    type("/BYE");
    dispatchEvent(key(KEY_ENTER));
    EXPECT_TRUE(session.modeFlags & MODE_LEAVE);
    EXPECT_EQ(engine.lineInProgress, 0);
}

TEST_F(EngineTest, EnterEndsTheLineAndClearsTheSource) {
    engine.lineInProgress = 1;
    type("hello");
    dispatchEvent(key(KEY_ENTER));
    EXPECT_EQ(output.lineLength, 0);
    // Enter sets the length to 0 but leaves the text in the buffer, so only lineLength tells
    // whether the line is empty.
    EXPECT_STREQ(output.lineBuffer, "hello");
    EXPECT_EQ(output.lastSource, 0);
    EXPECT_EQ(engine.lineInProgress, 0);
}

TEST_F(EngineTest, NoticeKindsBeyondTheTableAndOtherControlsDoNothing) {
    type("abc");
    for (uint8_t code : {uint8_t(0x00), uint8_t(0x07), uint8_t(0x1B), uint8_t(0x85), uint8_t(0xC7)})
        dispatchEvent(key(code, ORIGIN_RECEIVED, 5));
    EXPECT_EQ(line(), "abc");
}

TEST_F(EngineTest, PageCheckTimer) {
    session.pageCheckSeconds = 5;
    input.lastTimeSample = 1000;
    EXPECT_TRUE(pageCheckDue());  // first pass: checks at once
    EXPECT_EQ(engine.lastPageCheck, 1000u);
    input.lastTimeSample = 1005;
    // 1005 - 1000 is exactly the interval and is not yet due; the check needs more than 5 seconds,
    // as at 1006.
    EXPECT_FALSE(pageCheckDue());
    input.lastTimeSample = 1006;
    EXPECT_TRUE(pageCheckDue());
    input.lastTimeSample = 900;  // clock set back
    EXPECT_FALSE(pageCheckDue());
    // The refused check leaves the stored time at 1006, so an earlier clock reading does not
    // become the new base.
    EXPECT_EQ(engine.lastPageCheck, 1006u);

    session.pageCheckSeconds = 0;
    input.lastTimeSample = 5000;
    // 5000 is far past 1006 + 5, yet an interval of 0 switches the checks off.
    EXPECT_FALSE(pageCheckDue());
}

}  // namespace
}  // namespace sessiontest
