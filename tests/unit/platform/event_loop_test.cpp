// The wait loop on its own: dispatch, hooks, deadlines, pending watches, interrupted polls, and
// the idle wait over it never spinning (polls counted through the system-call table).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/caller_line.h"
#include "platform/event_loop.h"
#include "platform/keyboard.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

// What the loop asked poll() for.
struct PollRecord {
    int calls = 0;
    int blocking = 0;  // calls with a time-out other than 0
    std::vector<int> timeouts;
    std::vector<nfds_t> counts;
    int failWithEintr = 0;  // the next n calls fail with EINTR
};
PollRecord record;

int recordingPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    ++record.calls;
    if (timeoutMs != 0) ++record.blocking;
    record.timeouts.push_back(timeoutMs);
    record.counts.push_back(count);
    if (record.failWithEintr > 0) {
        --record.failWithEintr;
        errno = EINTR;
        return -1;
    }
    return realSysCalls().poll(fds, count, timeoutMs);
}

class EventLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        record = PollRecord{};
        SysCalls calls = realSysCalls();
        calls.poll = recordingPoll;
        setSysCalls(calls);
        alarm(60);
    }
    void TearDown() override {
        alarm(0);
        resetSysCalls();
        for (int fd : fds) close(fd);
    }
    // A pipe with a byte waiting in it: its read end.
    int readablePipe() {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], "x", 1), 1);
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        return p[0];
    }
    int quietPipe() {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        return p[0];
    }
    std::vector<int> fds;
};

// The callbacks and hooks log what ran into one text.
std::string trail;
EventLoop* current = nullptr;
int victim = 0;
int added = 0;

void logA(int, short revents, void*) { trail += (revents & POLLIN) ? "A" : "a"; }
void logB(int, short, void*) { trail += "B"; }
void logC(int, short, void*) { trail += "C"; }
void logD(int, short revents, void*) { trail += revents == 0 ? "d" : "D"; }
void hook1(void*) { trail += "1"; }
void hook2(void*) { trail += "2"; }
void hookThatWaits(void*) {
    trail += "W";
    current->runOnce(0);  // a nested turn runs no hooks
}

// Removes the watch in victim and adds one that would be ready too.
void reshape(int fd, short, void*) {
    trail += "R";
    current->unwatch(victim);
    LoopWatch w;
    w.fd = fd;
    w.events = POLLIN;
    w.group = 1;
    w.callback = logC;
    added = current->watch(w);
}

LoopWatch watchOf(int fd, LoopWatchFn fn, unsigned group = 1) {
    LoopWatch w;
    w.fd = fd;
    w.events = POLLIN;
    w.group = group;
    w.callback = fn;
    return w;
}

TEST_F(EventLoopTest, DispatchesInOrderAndCopesWithWatchesChangingMeanwhile) {
    EventLoop loop;
    current = &loop;
    trail.clear();
    int a = readablePipe(), b = readablePipe();
    int reshaper = loop.watch(watchOf(a, reshape));
    victim = loop.watch(watchOf(b, logB));
    loop.watch(watchOf(quietPipe(), logD));
    EXPECT_TRUE(loop.runOnce(1000));
    // B was removed by R before its turn; C, added during the dispatch, waits for the next turn.
    EXPECT_EQ(trail, "R");
    EXPECT_FALSE(loop.watching(victim));
    ASSERT_TRUE(loop.watching(added));

    trail.clear();
    loop.unwatch(reshaper);
    EXPECT_TRUE(loop.runOnce(1000));
    EXPECT_EQ(trail, "C");

    // A paused watch is not polled; events back on, it is.
    trail.clear();
    loop.setEvents(added, 0);
    EXPECT_FALSE(loop.runOnce(0));
    EXPECT_EQ(trail, "");
    loop.setEvents(added, POLLIN);
    EXPECT_TRUE(loop.runOnce(0));
    EXPECT_EQ(trail, "C");
}

TEST_F(EventLoopTest, HooksRunInOrderBeforeSleepingOnlyAndNotNested) {
    EventLoop loop;
    current = &loop;
    trail.clear();
    int h1 = loop.addBeforeSleep(hook1, nullptr);
    loop.addBeforeSleep(hookThatWaits, nullptr);
    loop.addBeforeSleep(hook2, nullptr);
    loop.watch(watchOf(readablePipe(), logA));
    EXPECT_TRUE(loop.runOnce(1000));
    // The nested turn of W dispatches the ready watch but runs no hooks.
    EXPECT_EQ(trail, "1WA2A");

    trail.clear();
    loop.removeBeforeSleep(h1);
    EXPECT_TRUE(loop.runOnce(1000));
    EXPECT_EQ(trail, "WA2A");

    // Something pending: no sleep, so no hooks, and a poll with time-out 0.
    trail.clear();
    LoopWatch w = watchOf(-1, logB);
    w.pending = [](void*) { return true; };
    int pendingId = loop.watch(w);
    record.timeouts.clear();
    EXPECT_TRUE(loop.runOnce(5000));
    EXPECT_EQ(trail, "A");
    ASSERT_EQ(record.timeouts.size(), 1u);
    EXPECT_EQ(record.timeouts[0], 0);
    loop.unwatch(pendingId);
}

TEST_F(EventLoopTest, TheEarliestDeadlineIsThePollTimeOut) {
    EventLoop loop;
    trail.clear();
    struct Case {
        int timeoutMs;
        int deadlineA, deadlineB;  // -1 none
        int expectPoll;
        std::string expectTrail;
    };
    const Case cases[] = {
        {5000, 40, -1, 40, ""},  // a deadline shorter than the caller's limit
        {30, 40, 500, 30, ""},   // the caller's limit shorter than every deadline
        {-1, 700, 60, 60, ""},   // no limit: the earliest deadline
        {-1, -1, -1, -1, ""},    // nothing: an unlimited wait (woken here by nothing; see below)
        {5000, 0, 80, 0, "d"},   // a deadline due now: its callback runs with revents 0
    };
    static int deadlines[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        deadlines[0] = c.deadlineA;
        deadlines[1] = c.deadlineB;
        EventLoop l;
        LoopWatch a = watchOf(-1, logD);
        a.deadline = [](void*) { return deadlines[0]; };
        LoopWatch b = watchOf(-1, logD);
        b.deadline = [](void*) { return deadlines[1]; };
        l.watch(a);
        l.watch(b);
        if (c.expectPoll < 0) {
            // An unlimited wait with nothing to wake it must be interrupted to come back.
            record.failWithEintr = 1;
        }
        record.timeouts.clear();
        trail.clear();
        l.runOnce(c.timeoutMs);
        ASSERT_EQ(record.timeouts.size(), 1u);
        EXPECT_EQ(record.timeouts[0], c.expectPoll);
        EXPECT_EQ(trail, c.expectTrail);
    }
}

// After the poll a deadline is asked again only when it could have come meanwhile: the earliest
// one runs if it did. One later than the poll's time-out is asked once a turn.
namespace answers {
std::vector<int> a, b;  // what each deadline says, one answer per ask
int asksA = 0, asksB = 0;
int next(std::vector<int>& said, int& asks) {
    const int left = said[std::min<size_t>(size_t(asks), said.size() - 1)];
    ++asks;
    return left;
}
}  // namespace answers

TEST_F(EventLoopTest, DeadlinesAreAskedAgainOnlyWhenTheyCouldHaveCome) {
    struct Case {
        const char* what;
        std::vector<int> a, b;
        std::string expectTrail;
        int expectAsksA, expectAsksB;
    };
    const Case cases[] = {
        {"the earliest came during the poll", {20, 0}, {500, 0}, "d", 2, 1},
        {"the earliest had not come yet", {20, 5}, {500, 0}, "", 2, 1},
        {"both were due before the poll", {0}, {0}, "dd", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers::a = c.a;
        answers::b = c.b;
        answers::asksA = answers::asksB = 0;
        EventLoop l;
        LoopWatch a = watchOf(-1, logD);
        a.deadline = [](void*) { return answers::next(answers::a, answers::asksA); };
        LoopWatch b = watchOf(-1, logD);
        b.deadline = [](void*) { return answers::next(answers::b, answers::asksB); };
        l.watch(a);
        l.watch(b);
        l.watch(watchOf(readablePipe(), nullptr));  // the poll comes back at once
        trail.clear();
        l.runOnce(5000);
        EXPECT_EQ(trail, c.expectTrail);
        EXPECT_EQ(answers::asksA, c.expectAsksA);
        EXPECT_EQ(answers::asksB, c.expectAsksB);
    }
}

TEST_F(EventLoopTest, AnInterruptedPollDispatchesNothingAndTheNextTurnWorks) {
    EventLoop loop;
    trail.clear();
    loop.watch(watchOf(readablePipe(), logA));
    record.failWithEintr = 1;
    EXPECT_FALSE(loop.runOnce(1000));
    EXPECT_EQ(trail, "");
    EXPECT_EQ(loop.pollError(), EINTR);  // the caller can tell a signal from a time-out
    EXPECT_TRUE(loop.runOnce(1000));
    EXPECT_EQ(trail, "A");
    EXPECT_EQ(loop.pollError(), 0);
}

TEST_F(EventLoopTest, OnlyTheGroupsAskedForArePolled) {
    EventLoop loop;
    trail.clear();
    loop.watch(watchOf(readablePipe(), logA, 0x1));
    loop.watch(watchOf(readablePipe(), logB, 0x2));
    LoopWatch pending = watchOf(-1, logC, 0x4);
    pending.pending = [](void*) { return true; };
    loop.watch(pending);
    loop.watch(watchOf(readablePipe(), logD, 0x40 | LOOP_ALWAYS));
    record.counts.clear();
    EXPECT_TRUE(loop.runOnce(1000, 0x2));
    EXPECT_EQ(trail, "BD");  // the asked-for group and the always-served watch
    ASSERT_EQ(record.counts.size(), 1u);
    EXPECT_EQ(record.counts[0], 2u);

    // A sleep polls no descriptor at all (not even the always-served ones), with its own time-out.
    signalsInstall();
    record.counts.clear();
    record.timeouts.clear();
    loopSleepMs(5);
    ASSERT_EQ(record.counts.size(), 1u);
    EXPECT_EQ(record.counts[0], 0u);
    EXPECT_EQ(record.timeouts[0], 5);
}

// An idle node sleeps: over a quiet half second the wait polls a handful of times, however fast
// the machine is. A spinning wait would poll thousands of times.
TEST_F(EventLoopTest, AnIdleWaitDoesNotSpin) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds.push_back(sv[1]);
    setenv("GBNET_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    ASSERT_TRUE(openPort(0));
    int kb[2];
    ASSERT_EQ(pipe(kb), 0);
    fds.push_back(kb[1]);
    ASSERT_TRUE(keyboardAttach(kb[0]));
    sendString("queued");

    record = PollRecord{};
    uint64_t turns = eventLoop().polls();
    EXPECT_EQ(waitForInput(500, true), IDLE_TIMEOUT);
    EXPECT_LE(eventLoop().polls() - turns, 3u);  // the flush's wait for room, then one sleep
    EXPECT_LE(record.blocking, 4);
    EXPECT_LE(record.calls, 20);
    char got[16] = {};
    EXPECT_EQ(read(sv[1], got, sizeof got), 6);  // flushed before it slept

    // A lone ESC half typed: the wait sleeps until the ESC is due, then delivers it.
    ASSERT_EQ(write(kb[1], "\x1b", 1), 1);
    record = PollRecord{};
    EXPECT_EQ(waitForInput(5000, false), IDLE_KEYBOARD);
    EXPECT_EQ(readKey(), keyWord(SCAN_ESC, 0x1B));
    EXPECT_LE(record.blocking, 6);

    keyboardDetach();
    close(kb[0]);
    closePort();
    close(sv[0]);
    unsetenv("GBNET_COM1");
}

}  // namespace
