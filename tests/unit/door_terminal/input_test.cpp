// The input poll (status lines, carrier, time, signals), the line editor and the key prompt.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "door/session/session.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "tests/support/terminal_fixture.h"
#include "tests/support/test_clock.h"

#include "door/console/logs.h"
#include "door/console/sysop.h"
#include "door/terminal/input_internal.h"
#include "tests/support/door_namespaces.h"

namespace {

// These tests feed keys from the caller's line or the sysop's keyboard to the poll, the line
// editor and the key prompt, and then look at the echo, the local screen and the activity log.
// pollInput returns nonzero when a key is waiting and ends a session by throwing SessionExit. The
// time and idle limits count only once startSessionClock has run, so tests set the configuration
// first and start the clock afterwards. Where time must pass, a ShiftedClock is advanced instead
// of sleeping.
class TerminalInput : public TerminalTest {
  protected:
    std::string edit(uint16_t max, bool digits) {
        // The "#" filling shows whether editLine ends its text itself: an empty result is possible
        // only if it wrote a NUL at the start. The tests pass a max of 2 or 10, far below the 128
        // bytes here.
        char buffer[128];
        memset(buffer, '#', sizeof buffer);
        editLine(buffer, max, digits);
        return buffer;
    }
    // Waits (bounded) until the door has echoed text to the caller.
    bool waitForEcho(const std::string& text) {
        // Text is collected over several reads, since an echo may arrive in pieces. With a silent
        // line, 200 rounds of 50 ms give up after about ten seconds. The bytes read here are gone
        // for a later callerBytes.
        std::string seen;
        for (int i = 0; i < 200 && seen.find(text) == std::string::npos; ++i) {
            pollfd pfd{callerFd_, POLLIN, 50};
            if (poll(&pfd, 1, 50) > 0) {
                char buf[256];
                const ssize_t n = read(callerFd_, buf, sizeof buf);
                if (n > 0) seen.append(buf, size_t(n));
            }
        }
        return seen.find(text) != std::string::npos;
    }
};

TEST_F(TerminalInput, EditLineDigitsOnlyTakesAtMostMaxDigits) {
    connectCaller();
    // "a" is no digit and "3" comes after the two allowed, so neither is stored or echoed.
    callerTypes("1a23\r");
    EXPECT_EQ(edit(2, true), "12");
    EXPECT_EQ(callerBytes(), "12\r\n");
    EXPECT_EQ(lineLength(), 0);
}

TEST_F(TerminalInput, EditLineTrimsBlanksAndIgnoresOtherBytes) {
    // Blanks at either end are echoed as typed but cut from the result. In "x\b\by" the first
    // Backspace rubs out the "x" with "\b \b" and the second finds an empty line and sends
    // nothing.
    const struct {
        std::string typed, result, echo;
    } cases[] = {
        {"   \r", "", "   \r\n"},
        {"  ab c  \r", "ab c", "  ab c  \r\n"},
        {"\b", "", ""},  // finished below
        {"x\b\by\r", "y", "x\b \by\r\n"},
        {"a{|}~\x01z\r", "az", "az\r\n"},
        {"a\x7fz\r", "z", "a\b \bz\r\n"},  // DEL from the line is Backspace
        {"a\xe9z\r", "a z", "a z\r\n"},    // a line byte above 0x80 is a blank
    };
    connectCaller();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // This row has no Enter, without which the editor would go on waiting, so it only marks
        // the case and the real keys are typed here.
        if (c.typed == "\b") {
            // Backspace at the start of the line does nothing and sends nothing.
            callerTypes("\bq\r");
            EXPECT_EQ(edit(10, false), "q");
            EXPECT_EQ(callerBytes(), "q\r\n");
            continue;
        }
        callerTypes(c.typed);
        EXPECT_EQ(edit(10, false), c.result);
        EXPECT_EQ(callerBytes(), c.echo);
    }
}

TEST_F(TerminalInput, EditLineTakesTheSysopsKeysToo) {
    connectCaller();
    attachKeyboard();
    sysopTypes("hi\r");
    EXPECT_EQ(edit(10, false), "hi");
}

TEST_F(TerminalInput, SysopHelpKeyDuringEditLineAddsNothing) {
    connectCaller();
    attachKeyboard();
    sysopTypes("\x1bOP");  // F1
    callerTypes("ok\r");
    EXPECT_EQ(edit(10, false), "ok");
    EXPECT_NE(screen().find("--- SysOp Help."), std::string::npos);
    // The help text stays on the local screen; the caller sees only the echo of the typed line.
    EXPECT_EQ(callerBytes(), "ok\r\n");
}

TEST_F(TerminalInput, AltXDuringEditLineEndsItEmptyAtTheNextKey) {
    connectCaller();
    attachKeyboard();
    callerTypes("ab");
    // editLine blocks this thread, so ALT-X has to come from another one. Waiting for the echo
    // makes sure that "ab" is already in the line when the key is pressed. If the echo never
    // comes, Enter ends the editor, so the test fails instead of hanging.
    std::thread sysop([this] {
        if (waitForEcho("ab")) {
            sysopTypes("\x1bx");  // ALT-X
            callerTypes("c");
        } else {
            callerTypes("\r");
        }
    });
    const std::string result = edit(10, false);
    sysop.join();
    // The "ab" typed before ALT-X is dropped as well.
    EXPECT_EQ(result, "");
    EXPECT_TRUE(toggles().leaving());
}

TEST_F(TerminalInput, AskKeyTakesTheDefaultOnEnterAndUpperCases) {
    connectCaller();
    // Enter picks the first letter of the list.
    callerTypes("\r");
    EXPECT_EQ(askKey("YN"), 'Y');
    // "x" is not in the list: it is passed over without an echo, which is why only "YN" reaches
    // the caller below.
    callerTypes("xn");
    EXPECT_EQ(askKey("YN"), 'N');
    EXPECT_EQ(callerBytes(), "YN");
}

TEST_F(TerminalInput, AskKeyIgnoresSysopFunctionKeys) {
    connectCaller();
    attachKeyboard();
    sysopTypes("\x1b[21~");  // F10
    callerTypes("f");
    EXPECT_EQ(askKey("MF"), 'F');
    // F10 did its own work, switching debug on, while askKey went on waiting for a letter.
    EXPECT_EQ(toggles().debug(), 1);
}

TEST_F(TerminalInput, MinutesLeftAndTheTimeLimit) {
    const uint32_t now = nowSeconds();
    // Set by hand, so that sessionEnd can be chosen freely without startSessionClock.
    inputState().clockRunning = true;
    // Minutes are cut toward zero: 125 seconds give 2, and both 30 and -30 give 0. The time is up
    // as soon as no whole minute is left, so 30 seconds before the end already counts.
    const struct {
        int32_t offset;
        int16_t minutes;
        bool up;
    } cases[] = {
        {125, 2, false},
        {60 + 5, 1, false},
        {30, 0, true},
        // Found late (the door busy elsewhere past the last minute): still up.
        {-30, 0, true},
        {-61, -1, true},
        {-3600, -60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // A negative offset wraps when cast to uint32_t, and the addition wraps back, so -30 gives
        // now - 30.
        inputState().sessionEnd = (now + uint32_t(c.offset));
        // A second may pass between the two readings; none of the cases sits at an edge.
        EXPECT_EQ(minutesLeft(), c.minutes);
        EXPECT_EQ(timeIsUp(), c.up);
    }
}

TEST_F(TerminalInput, StartSessionClockSetsTheEnd) {
    startupConfig().minutesRemaining = 10;
    const uint32_t before = nowSeconds();
    startSessionClock();
    // The start falls between two clock readings, so the end must lie between each of them plus
    // 600 seconds.
    EXPECT_GE(sessionEnd(), before + 600);
    EXPECT_LE(sessionEnd(), nowSeconds() + 600);
    // One second gone leaves 599, which is 9 whole minutes; a check for exactly 10 would fail now
    // and then.
    EXPECT_EQ(minutesLeft() >= 9, true);
}

TEST_F(TerminalInput, StatusRefreshIsDueAfterMoreThan30Seconds) {
    inputState().lastTimeSample = 1000;
    // 1000 - 970 is exactly 30 and not yet due; 969 makes it 31.
    inputState().lastStatusDraw = 970;
    EXPECT_FALSE(statusRefreshDue());
    inputState().lastStatusDraw = 969;
    EXPECT_TRUE(statusRefreshDue());
    // A true answer also records the sample as the last draw, so asking again at the same time
    // gives false. The question is not free of side effects.
    EXPECT_EQ(inputState().lastStatusDraw, 1000u);
    EXPECT_FALSE(statusRefreshDue());
}

TEST_F(TerminalInput, FirstPollDrawsTheStatusLines) {
    setStatusNames("JOHN SMITH", "JS");
    // This window ends at row 23, which keeps chat text off the status lines in rows 24 and 25.
    // Drawing them has to leave the window for a moment.
    useChatWindow();
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(row(24), " Name: JOHN SMITH/JS Conf: PUBLIC");
    EXPECT_EQ(row(25).rfind(" Time: ", 0), 0u);
    EXPECT_NE(row(25).find("  Minutes remaining: 10 [press F1 for help]"), std::string::npos);
    EXPECT_EQ(attrAt(1, 24), 0x70);
    // The chat window is current again.
    EXPECT_EQ(consoleWindow().bottom, 23);
}

TEST_F(TerminalInput, TimeLimitEndsTheSession) {
    connectCaller();
    // With no minutes granted, the end equals the start, so the first poll after startSessionClock
    // must end the session.
    startupConfig().minutesRemaining = 0;
    startupConfig().activityLog = 1;
    EXPECT_EQ(pollInput(), 0);  // the clock has not started: nothing happens
    startSessionClock();
    EXPECT_THROW(pollInput(), SessionExit);
    EXPECT_NE(callerBytes().find("*** Sorry, you have exceeded your time limit in this door.\r\n"),
              std::string::npos);
    EXPECT_NE(readFile(path("GBNT!LOG.GBD")).find("JOHN SMITH out of time\r\n"), std::string::npos);
}

TEST_F(TerminalInput, TimeLimitEndsTheSessionHoweverLateThePoll) {
    // The poll before the end finds a minute and more; the next one comes only after the door
    // was busy elsewhere for longer than the last minute.
    connectCaller();
    startupConfig().minutesRemaining = 2;
    for (const long late : {61L, 119L, 180L, 3600L}) {
        SCOPED_TRACE(late);
        ShiftedClock clock;
        startSessionClock();
        // 61 of the 120 seconds are left, one whole minute, so the session goes on.
        clock.advance(59);
        EXPECT_EQ(pollInput(), 0);
        EXPECT_EQ(secondsToNextTimer(nullptr) > 0, true);
        // The clock now stands 119 + late seconds after the start. With 61 that is 180, a full
        // minute past the end, so minutesLeft is already negative and a test for exactly 0 would
        // miss it.
        clock.advance(60 + late);
        EXPECT_EQ(secondsToNextTimer(nullptr), 0);  // the wait does not sleep past it
        EXPECT_THROW(pollInput(), SessionExit);
        EXPECT_NE(callerBytes().find("*** Sorry, you have exceeded your time limit in this door.\r\n"),
                  std::string::npos);
    }
}

TEST_F(TerminalInput, IdleLimitFollowsTheSettingAndHowTheDoorWasStarted) {
    // A setting of -1 means unset, and only then does bbsLaunch decide. Minutes become seconds: 3
    // gives 180.
    const struct {
        int16_t setting;
        uint8_t bbsLaunch;
        uint32_t seconds;
    } cases[] = {
        {-1, 0, 0},    // Remote Access: off unless set
        {-1, 1, 600},  // a BBS of today: ten minutes
        {0, 1, 0},     // set to 0: off
        {3, 0, 180},   // set: whoever started the door
        {15, 1, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        startupConfig().idleMinutes = c.setting;
        startupConfig().bbsLaunch = c.bbsLaunch;
        EXPECT_EQ(idleLimitSeconds(), c.seconds);
    }
    // What --show-config tells the sysop of the unset value is what the door does.
    std::string error;
    ASSERT_TRUE(loadConfiguration(error)) << error;
    // The expected text is built from DEFAULT_IDLE_MINUTES, so a changed default must show up in
    // the description too.
    EXPECT_NE(describeConfiguration().find("# idle_minutes not set: " + std::to_string(DEFAULT_IDLE_MINUTES) +
                                           " when a BBS of today starts the door, else no idle limit\n"),
              std::string::npos)
        << describeConfiguration();
}

TEST_F(TerminalInput, ASilentCallerIsWarnedOnceThenPutOut) {
    const std::string warning = "*** You will be put out in one minute if you send nothing.\r\n";
    const std::string putOut =
        "*** Sorry, you have sent nothing for too long: you are put out of this door.\r\n";
    ShiftedClock clock;
    connectCaller();
    startupConfig().bbsLaunch = 1;  // ten minutes
    // All the steps below add up to 1142 seconds, about 19 minutes, so the time limit cannot end
    // the session first.
    startupConfig().minutesRemaining = 120;
    startupConfig().activityLog = 1;
    startSessionClock();
    EXPECT_EQ(pollInput(), 0);
    // The limit is 600 seconds and the warning is due at 540. At 535 nothing is sent yet, and the
    // next step reaches 541.
    clock.advance(535);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(callerBytes().find("put out"), std::string::npos);
    // The wait wakes for the warning, not later.
    EXPECT_LE(secondsToNextTimer(nullptr), 5);
    clock.advance(6);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(callerBytes(), warning);  // once
    EXPECT_LE(secondsToNextTimer(nullptr), 60);

    // A byte from the caller starts the count again, and the warning with it.
    callerTypes("x");
    EXPECT_EQ(pollInput(), 1);
    // The key has to be taken out, or the following polls would still find it waiting and not
    // return 0.
    EXPECT_EQ(readKeyEvent().code, 'x');
    // 535 + 6 + 59 makes 600 seconds since the start: without the new count from the "x" the
    // caller would be put out here.
    clock.advance(59);
    EXPECT_EQ(pollInput(), 0);
    // 59 + 482 is 541 seconds since the "x", so a second warning is due; 60 more pass the limit.
    clock.advance(482);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(callerBytes(), warning);
    clock.advance(60);
    EXPECT_THROW(pollInput(), SessionExit);
    EXPECT_EQ(callerBytes(), putOut);
    EXPECT_NE(readFile(path("GBNT!LOG.GBD")).find("JOHN SMITH idle time-out\r\n"), std::string::npos);
}

TEST_F(TerminalInput, NoIdleTimeOutUnderRemoteAccessUnlessSet) {
    ShiftedClock clock;
    connectCaller();
    // Three hours are 180 minutes, well within 500, so only an idle limit could end the session
    // here.
    startupConfig().minutesRemaining = 500;
    startSessionClock();
    clock.advance(3 * 3600);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(callerBytes().find("put out"), std::string::npos);
    // Nor before the chat's clock runs.
    resetInput();
    startupConfig().idleMinutes = 2;
    clock.advance(3 * 3600);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_EQ(callerBytes().find("put out"), std::string::npos);
}

TEST_F(TerminalInput, CarrierLossEndsTheSessionAndStopsOutput) {
    connectCaller();
    startupConfig().activityLog = 1;
    EXPECT_EQ(pollInput(), 0);
    callerHangsUp();
    EXPECT_THROW(pollInput(), SessionExit);
    // With the remote flag off, later output no longer goes to the dead line.
    EXPECT_EQ(toggles().remote(), 0);
    EXPECT_NE(screen().find(">>> Local User Dropped Carrier"), std::string::npos);
    EXPECT_NE(readFile(path("GBNT!LOG.GBD")).find("JOHN SMITH dropped carrier\r\n"), std::string::npos);
}

TEST_F(TerminalInput, CarrierLossWithoutLogWritesNoLog) {
    connectCaller();
    callerHangsUp();
    EXPECT_THROW(pollInput(), SessionExit);
    // access gives -1 because the log file was never created.
    EXPECT_EQ(access(path("GBNT!LOG.GBD").c_str(), F_OK), -1);
}

TEST_F(TerminalInput, TerminateSignalEndsTheSessionInOrder) {
    connectCaller();
    // The handler must be in place before raise, or the default action of SIGTERM would kill the
    // test program.
    signalsInstall();
    raise(SIGTERM);
    EXPECT_THROW(pollInput(), SessionExit);
    // Clears the signal state before the checks, so that it does not carry over into later tests.
    signalsClear();
    EXPECT_NE(screen().find(">>> Gabblenet! terminated by the system"), std::string::npos);
}

TEST_F(TerminalInput, WithoutARemoteSessionTheLineIsNotLookedAt) {
    connectCaller();
    toggles().setRemote(0);
    callerTypes("x");
    EXPECT_EQ(pollInput(), 0);
    toggles().setRemote(1);
    // The same "x" is found once the session is remote again, so the earlier poll left it unread
    // on the line.
    EXPECT_EQ(pollInput(), 1);
}

TEST_F(TerminalInput, WaitForKeyReturnsOnceAKeyArrives) {
    connectCaller();
    // The key may arrive before or during the wait; waitForKey must return in both orders.
    std::thread caller([this] { callerTypes("k"); });
    waitForKey();
    caller.join();
    // The wait only reports the key and does not take it, so the poll still finds it.
    EXPECT_EQ(pollInput(), 1);
}

}  // namespace
