// The node's one wait: every descriptor it watches goes into one poll(), whose time-out is the
// earliest of the caller's limit and the watches' own deadlines. Before it blocks, the before-sleep
// hooks run (queued output is written out then, and only then).
//
// A watch is a descriptor, the poll events to wait for, and a callback run with what poll reported.
// It may also have
//   - a pending predicate: something is already buffered for it (a decoded key, a received line
//     byte), so the loop must not sleep: it polls with time-out 0;
//   - a deadline: milliseconds until the watch wants its callback anyway (the keyboard's lone-ESC
//     time-out); the callback then runs with revents 0.
// Every watch belongs to a group (a bit of the registrant's choosing); runOnce polls only the
// groups it is asked for, so a wait for a line byte is not woken by a key it would not take. A
// watch with LOOP_ALWAYS in its group is polled by every turn that polls anything: it is for
// watches whose callback always takes what made them ready (the signal pipe; later a listening
// socket), which can therefore never keep a wait from sleeping.
//
// Watches and hooks can be added and removed at any time, from callbacks and hooks too, and
// runOnce may be called from inside a callback or hook (a blocked write waiting for room); hooks
// do not run in such a nested turn. Pending predicates and deadline functions only answer: they
// must not change the loop.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

// Groups of the layer's own watches. Later watches take other bits.
enum : unsigned {
    LOOP_LINE = 0x01,      // the caller's line, input
    LOOP_KEYBOARD = 0x02,  // the local keyboard
    LOOP_EXCHANGE = 0x04,  // the exchange socket
    LOOP_SIGNAL = 0x08,    // the signal self-pipe (with LOOP_ALWAYS)
    LOOP_ONE_SHOT = 0x10,  // waitDescriptor's own short-lived watch
    LOOP_ALWAYS = 0x80000000u,
    LOOP_ALL = 0xFFFFFFFFu,
};

using LoopWatchFn = void (*)(int fd, short revents, void* context);
using LoopPendingFn = bool (*)(void* context);
using LoopDeadlineFn = int (*)(void* context);  // ms until the deadline, -1 none
using LoopHookFn = void (*)(void* context);

struct LoopWatch {
    int fd = -1;       // -1: nothing to poll (the predicate and deadline still count)
    short events = 0;  // POLLIN, POLLOUT; 0 pauses the watch
    unsigned group = 0;
    LoopWatchFn callback = nullptr;
    void* context = nullptr;
    LoopPendingFn pending = nullptr;    // optional
    LoopDeadlineFn deadline = nullptr;  // optional
};

class EventLoop {
  public:
    // Adds a watch; returns its id (> 0).
    int watch(const LoopWatch& watch);
    // Changes what a watch waits for; events 0 pauses it, fd -1 leaves nothing to poll.
    void setEvents(int id, short events);
    void setFd(int id, int fd);
    // Removes a watch; its callback is not called again, even later in the same dispatch.
    void unwatch(int id);
    bool watching(int id) const;

    // Adds a hook run before every sleep, in the order added; returns its id (> 0).
    int addBeforeSleep(LoopHookFn hook, void* context);
    void removeBeforeSleep(int id);

    // One turn over the watches of groups (and, unless groups is 0, the LOOP_ALWAYS ones): unless
    // one of them has something pending, the before-sleep hooks run; then one poll() (through the
    // system-call table) on those of them that are active, with the earliest of timeoutMs
    // (negative: none) and their deadlines as time-out (0 when something is pending); then the
    // callbacks of the watches that are ready or whose deadline passed, in the order they were
    // added. True when anything was pending, ready or due; false when the time ran out, a signal
    // interrupted the poll or the poll failed.
    bool runOnce(int timeoutMs, unsigned groups = LOOP_ALL);

    // The number of the last poll that looked at the watch and came back (0: none yet), and what it
    // said of it (0: nothing). A caller that read the descriptor itself after that poll knows
    // better; one that did not can skip asking the descriptor again.
    uint64_t lookedAt(int id) const;
    short lastRevents(int id) const;
    // Polls made so far (for tests and benchmarks: an idle node makes few).
    uint64_t polls() const { return polls_; }
    // The errno of the last poll when it failed (EINTR included), 0 when it did not.
    int pollError() const { return pollError_; }

    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

  private:
    struct Entry {
        int id;  // 0 once removed (dropped when no dispatch is under way)
        LoopWatch watch;
        uint64_t lookedAt = 0;
        short lastRevents = 0;
        int left = -1;  // what the deadline said when the last poll was set up
    };
    struct Hook {
        int id;
        LoopHookFn fn;
        void* context;
    };
    static bool selected(const Entry& e, unsigned groups);
    Entry* find(int id);
    const Entry* find(int id) const;
    void compact();

    std::vector<Entry> entries_;
    std::vector<Hook> hooks_;
    int nextId_ = 1;
    int depth_ = 0;         // runOnce calls under way (nested from callbacks or hooks)
    bool removed_ = false;  // some entry has id 0 and waits for compact()
    uint64_t polls_ = 0;
    int pollError_ = 0;
};

// The node's loop: the line, the keyboard, the exchange socket and the signal pipe are its watches.
EventLoop& eventLoop();

// Waits through the node's loop until fd has one of events, a signal arrives or timeoutMs passes;
// the revents seen, 0 when none.
short waitDescriptor(int fd, short events, int timeoutMs);

// Sleeps timeoutMs through the node's loop: the before-sleep hooks, then a poll of no descriptors.
// A signal ends it early, as it would end nanosleep.
void loopSleepMs(int timeoutMs);
