// The node's one wait loop: watches, deadlines and before-sleep hooks around one poll().
#include "platform/event_loop.h"

#include "platform/syscalls.h"

#include <cerrno>

namespace {

// Most waits watch a handful of descriptors; more go to the heap.
constexpr int kInlineFds = 16;

int earliest(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

}  // namespace

bool EventLoop::selected(const Entry& e, unsigned groups) {
    if (e.id == 0 || groups == 0) return false;
    return (e.watch.group & groups) != 0 || (e.watch.group & LOOP_ALWAYS) != 0;
}

EventLoop::Entry* EventLoop::find(int id) {
    if (id <= 0) return nullptr;
    for (Entry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

const EventLoop::Entry* EventLoop::find(int id) const {
    if (id <= 0) return nullptr;
    for (const Entry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

void EventLoop::compact() {
    if (depth_ > 0 || !removed_) return;
    removed_ = false;
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id != 0) entries_[kept++] = entries_[i];
    entries_.resize(kept);
}

int EventLoop::watch(const LoopWatch& watch) {
    int id = nextId_++;
    entries_.push_back(Entry{id, watch});
    return id;
}

void EventLoop::setEvents(int id, short events) {
    if (Entry* e = find(id)) e->watch.events = events;
}

void EventLoop::setFd(int id, int fd) {
    if (Entry* e = find(id)) e->watch.fd = fd;
}

void EventLoop::unwatch(int id) {
    if (Entry* e = find(id)) {
        e->id = 0;
        removed_ = true;
    }
    compact();
}

bool EventLoop::watching(int id) const { return find(id) != nullptr; }

int EventLoop::addBeforeSleep(LoopHookFn hook, void* context) {
    int id = nextId_++;
    hooks_.push_back(Hook{id, hook, context});
    return id;
}

void EventLoop::removeBeforeSleep(int id) {
    for (size_t i = 0; i < hooks_.size(); ++i) {
        if (hooks_[i].id != id) continue;
        hooks_.erase(hooks_.begin() + static_cast<long>(i));
        return;
    }
}

bool EventLoop::runOnce(int timeoutMs, unsigned groups) {
    ++depth_;
    // Pending predicates and deadline functions only answer: the walks before the poll may hold
    // on to the list as it stands.
    bool pending = false;
    for (const Entry& e : entries_) {
        if (e.watch.pending && selected(e, groups) && e.watch.pending(e.watch.context)) {
            pending = true;
            break;
        }
    }
    // Hooks run only at the outer level: a hook that itself waits (a blocked line write) must not
    // start the hooks again.
    if (!pending && depth_ == 1) {
        for (size_t i = 0; i < hooks_.size(); ++i) {
            Hook h = hooks_[i];  // the hook may add or remove hooks
            h.fn(h.context);
        }
    }

    // What to poll, and the earliest deadline (taken after the hooks, which may change both). The
    // slots are in the order of the watches, so the dispatch below walks both side by side.
    struct pollfd inlineFds[kInlineFds];
    int inlineIds[kInlineFds];
    std::vector<struct pollfd> heapFds;
    std::vector<int> heapIds;
    struct pollfd* fds = inlineFds;
    int* ids = inlineIds;
    nfds_t count = 0;
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    bool anyDeadline = false;
    if (entries_.size() > static_cast<size_t>(kInlineFds)) {
        heapFds.resize(entries_.size());
        heapIds.resize(entries_.size());
        fds = heapFds.data();
        ids = heapIds.data();
    }
    for (Entry& e : entries_) {
        if (!selected(e, groups)) continue;
        e.left = -1;
        if (e.watch.deadline) {
            e.left = e.watch.deadline(e.watch.context);
            if (e.left >= 0) anyDeadline = true;
            wait = earliest(wait, e.left);
        }
        if (e.watch.fd < 0 || e.watch.events == 0) continue;
        fds[count] = {e.watch.fd, e.watch.events, 0};
        ids[count] = e.id;
        ++count;
    }
    if (pending) wait = 0;

    ++polls_;
    int r = sysCalls().poll(count > 0 ? fds : nullptr, count, wait);
    pollError_ = r < 0 ? errno : 0;
    bool fired = pending;
    if (r < 0) {
        // EINTR: a signal came (its handler also wrote the self-pipe, seen at the next turn). Any
        // other failure is not waited out here either: the caller looks at its state again.
        --depth_;
        compact();
        return fired;
    }

    // Dispatch in the order the watches were added. A callback may remove any watch (its own
    // included) or add new ones; ids are looked up again for each.
    // Ids grow along entries_ (watches join at the end; removed ones keep their place, id 0, until
    // the dispatch is over), and the slots were filled in that order: one walk pairs them.
    // Nothing is dropped from the list before the outermost turn ends (compact()), so the watches
    // there at the poll keep their places; a callback may add some at the end (and move the list).
    const size_t total = entries_.size();
    nfds_t slot = 0;
    for (size_t i = 0; i < total; ++i) {
        Entry& e = entries_[i];  // valid until the callback below
        const int id = e.id;
        if (!selected(e, groups)) continue;             // removed ones too (id 0)
        while (slot < count && ids[slot] < id) ++slot;  // slots of watches removed meanwhile
        short revents = 0;
        if (slot < count && ids[slot] == id) {
            revents = fds[slot].revents;
            e.lookedAt = polls_;
            e.lastRevents = revents;
            ++slot;
        }
        // A deadline is asked again only when it could have come in the poll's time: its own was
        // the earliest (a millisecond's rounding allowed). A later one is due at a later turn.
        bool due = false;
        if (revents == 0 && anyDeadline && e.watch.deadline && e.left >= 0 && e.left <= wait + 1)
            due = e.watch.deadline(e.watch.context) == 0;
        if (revents == 0 && !due) continue;
        fired = true;
        const LoopWatch w = e.watch;
        if (w.callback) w.callback(w.fd, revents, w.context);
    }
    --depth_;
    compact();
    return fired;
}

uint64_t EventLoop::lookedAt(int id) const {
    const Entry* e = find(id);
    return e != nullptr ? e->lookedAt : 0;
}

short EventLoop::lastRevents(int id) const {
    const Entry* e = find(id);
    return e != nullptr ? e->lastRevents : 0;
}

EventLoop& eventLoop() {
    // Never destroyed: exit handlers (the line's last flush) still wait in it.
    static EventLoop* loop = new EventLoop;
    return *loop;
}

namespace {

struct OneShot {
    short revents = 0;
};

void oneShotFired(int, short revents, void* context) { static_cast<OneShot*>(context)->revents |= revents; }

}  // namespace

short waitDescriptor(int fd, short events, int timeoutMs) {
    if (fd < 0) return 0;
    OneShot got;
    LoopWatch w;
    w.fd = fd;
    w.events = events;
    w.group = LOOP_ONE_SHOT;
    w.callback = oneShotFired;
    w.context = &got;
    EventLoop& loop = eventLoop();
    int id = loop.watch(w);
    loop.runOnce(timeoutMs, LOOP_ONE_SHOT);
    loop.unwatch(id);
    return got.revents;
}

void loopSleepMs(int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = 0;
    eventLoop().runOnce(timeoutMs, 0);
}
