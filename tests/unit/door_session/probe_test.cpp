// The caller's character set asked of the terminal: what each answer gives, how long a terminal
// that never answers is waited for, and the hint the welcome gives then.
#include <poll.h>
#include <unistd.h>

#include <string>

#include "door/session/session_internal.h"
#include "door/terminal/codec.h"
#include "platform/syscalls.h"
#include "tests/support/terminal_fixture.h"

#include "tests/support/door_namespaces.h"

namespace probetest {
namespace {

// The waits made instant: a poll that finds nothing moves the monotonic clock on by its time-out,
// so the test adds up the time the door would have waited.
long waitedMs = 0;
int instantPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    const int n = realSysCalls().poll(fds, count, 0);
    if (n == 0 && timeoutMs > 0) waitedMs += timeoutMs;
    return n;
}
int shiftedClock(clockid_t clock, struct timespec* ts) {
    const int result = realSysCalls().clockGettime(clock, ts);
    if (result == 0 && clock == CLOCK_MONOTONIC) {
        const long ns = ts->tv_nsec + (waitedMs % 1000) * 1000000L;
        ts->tv_sec += waitedMs / 1000 + ns / 1000000000L;
        ts->tv_nsec = ns % 1000000000L;
    }
    return result;
}

class CharsetProbe : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        waitedMs = 0;
        SysCalls calls = sysCalls();
        calls.poll = instantPoll;
        calls.clockGettime = shiftedClock;
        previous_ = setSysCalls(calls);
    }
    void TearDown() override {
        setSysCalls(previous_);
        TerminalTest::TearDown();
    }
    SysCalls previous_;
};

TEST_F(CharsetProbe, EachAnswerAndTheTerminalThatNeverAnswers) {
    const struct {
        const char* answer;  // the two cursor reports, there before the door reads
        bool utf8, hint;
    } cases[] = {
        {"\x1b[5;1R\x1b[5;2R", true, false},   // one column for two bytes: UTF-8
        {"\x1b[5;1R\x1b[5;3R", false, false},  // two columns: CP437, and it said so
        {"", false, true},                     // nothing: CP437, and the hint
    };
    connectCaller();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        resetCharsetProbe();
        waitedMs = 0;
        startupConfig().charset = Charset::Auto;
        startupConfig().callerRows = 24;
        toggles().setGraphics(GRAPHICS_ANSI);
        if (*c.answer != '\0') callerTypes(c.answer);
        chooseCallerCharset();
        EXPECT_EQ(toggles().utf8(), c.utf8);
        EXPECT_EQ(charsetHintDue(), c.hint);
        EXPECT_NE(callerBytes().find("\x1b[6n"), std::string::npos);
        if (c.hint) {
            // A terminal that never answers costs its caller less than a second at each entry.
            EXPECT_GT(waitedMs, 0);
            EXPECT_LT(waitedMs, 1000);
        }
    }
}

TEST_F(CharsetProbe, NoHintWhenTheCharsetIsGivenOrTheTerminalIsNotAsked) {
    connectCaller();
    for (const Charset given : {Charset::Cp437, Charset::Utf8}) {
        startupConfig().charset = given;
        toggles().setGraphics(GRAPHICS_ANSI);
        chooseCallerCharset();
        EXPECT_FALSE(charsetHintDue());
    }
    startupConfig().charset = Charset::Auto;
    toggles().setGraphics(0);  // plain text: not asked
    chooseCallerCharset();
    EXPECT_FALSE(charsetHintDue());
    EXPECT_EQ(callerBytes().find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(waitedMs, 0);
}

}  // namespace
}  // namespace probetest
