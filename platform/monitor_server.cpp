// The monitor socket: a listener, its connections, and the screen drawn for each attached monitor
// from its own copy of what that monitor shows.
#include "platform/monitor_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_model.h"
#include "platform/cp437.h"
#include "platform/event_loop.h"
#include "platform/keyboard.h"
#include "platform/monitor_protocol.h"
#include "platform/socket_access.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

// Kernel buffer of a connection: small, so that a monitor that stops reading is noticed by the
// bounded buffer of our own instead of piling up screens in the kernel.
constexpr int kSocketBuffer = 4 * 1024;
const char kAnsiDigits[] = "04261537";

struct Viewer {
    int fd = -1;
    int watch = 0;
    bool attached = false;
    bool utf8 = false;
    bool full = true;  // the next update is a full screen
    std::string out;   // queued output; out[sent..] is still to be written
    size_t sent = 0;
    std::vector<ConsoleCell> shown;  // what the monitor's screen shows
    int shownRows = 0;
    int cursorRow = 0, cursorCol = 0;
    uint64_t revision = 0;  // screen revision of the last update
    uint64_t lastUpdate = 0;
    bool updated = false;  // had an update (the first one is not held back)
    uint8_t keyLow = 0;
    bool haveLow = false;
    bool keysHeld = false;  // not read while the keyboard's queue is full
    bool asked = false;     // its request byte came
    uint64_t acceptedAt = 0;
    uint64_t serial = 0;  // order of acceptance
};

struct Monitor {
    int fd = -1;
    int listenWatch = 0;
    int tickWatch = 0;
    int hook = 0;
    unsigned node = 0;
    std::string path;
    ino_t inode = 0;
    MonitorStatusFn status = nullptr;
    SocketAccess access;
    std::vector<std::unique_ptr<Viewer>> viewers;
    uint64_t accepted = 0;
    MonitorStats stats;
};
Monitor mon;

size_t queued(const Viewer& v) { return v.out.size() - v.sent; }

void closeViewer(Viewer* v) {
    if (v->watch != 0) eventLoop().unwatch(v->watch);
    if (v->fd >= 0) sysCalls().close(v->fd);
    for (size_t i = 0; i < mon.viewers.size(); ++i) {
        if (mon.viewers[i].get() != v) continue;
        mon.viewers.erase(mon.viewers.begin() + static_cast<long>(i));
        return;
    }
}

// What the connection's watch waits for: keys unless they are held back, room for queued output.
void watchFor(const Viewer& v) {
    short events = v.keysHeld ? 0 : POLLIN;
    if (queued(v) > 0) events = static_cast<short>(events | POLLOUT);
    eventLoop().setEvents(v.watch, events);
}

// Writes what the kernel takes now; false when the monitor went away (the viewer is closed).
bool flushViewer(Viewer* v) {
    while (queued(*v) > 0) {
        ssize_t w = sysCalls().send(v->fd, v->out.data() + v->sent, queued(*v), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w <= 0) {
            closeViewer(v);
            return false;
        }
        v->sent += static_cast<size_t>(w);
    }
    if (queued(*v) == 0) {
        v->out.clear();
        v->sent = 0;
    }
    watchFor(*v);
    return true;
}

void appendSgr(std::string& out, uint8_t attr) {
    char buf[32];
    int fg = attr & 7, bg = (attr >> 4) & 7;
    snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", ((attr & 8) ? 90 : 30) + (kAnsiDigits[fg] - '0'),
             40 + (kAnsiDigits[bg] - '0'), (attr & 0x80) ? ";5" : "");
    out += buf;
}

// A cell's character: its CP437 glyph as UTF-8, or on a CP437 terminal the byte itself, with the
// bytes a terminal would take as controls (C0, DEL, and C1 on 8-bit terminals) replaced.
void appendGlyph(std::string& out, uint8_t ch, bool utf8) {
    if (utf8) {
        char buf[4];
        out.append(buf, cp437ToUtf8(ch, buf));
    } else if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) {
        out += ch == 0 ? ' ' : '?';
    } else {
        out += static_cast<char>(ch);
    }
}

// The update of a viewer, from the cells that differ from what it shows (all of them for a full
// screen). Updates the viewer's copy as if it was sent.
std::string buildUpdate(Viewer& v) {
    const ScreenModel& m = consoleModel();
    std::string u;
    if (v.full || v.shownRows != m.height()) {
        v.shownRows = m.height();
        v.shown.assign(static_cast<size_t>(v.shownRows) * CONSOLE_WIDTH, ConsoleCell{0, 0xFF});
        v.cursorRow = v.cursorCol = 0;
        u += "\x1b[0m\x1b[H\x1b[2J";
        v.full = false;
        ++mon.stats.fullScreens;
    }
    int attr = -1;
    int atRow = -1, atCol = -1;
    for (int r = 1; r <= m.height(); ++r) {
        for (int c = 1; c <= CONSOLE_WIDTH; ++c) {
            ConsoleCell cell = m.cell(c, r);
            ConsoleCell& shown = v.shown[static_cast<size_t>(r - 1) * CONSOLE_WIDTH + (c - 1)];
            if (shown.ch == cell.ch && shown.attr == cell.attr) continue;
            if (atRow != r || atCol != c) {
                char buf[32];
                snprintf(buf, sizeof buf, "\x1b[%d;%dH", r, c);
                u += buf;
            }
            if (attr != cell.attr) {
                appendSgr(u, cell.attr);
                attr = cell.attr;
            }
            appendGlyph(u, cell.ch, v.utf8);
            shown = cell;
            atRow = r;
            atCol = c + 1;
        }
    }
    int cr = m.cursorRow(), cc = m.cursorCol();
    if (!u.empty() || cr != v.cursorRow || cc != v.cursorCol) {
        char buf[32];
        snprintf(buf, sizeof buf, "\x1b[%d;%dH", cr, cc);
        u += buf;
        v.cursorRow = cr;
        v.cursorCol = cc;
    }
    return u;
}

bool wantsUpdate(const Viewer& v) {
    if (!v.attached) return false;
    // A full screen waits until the monitor has taken what is queued.
    if (v.full) return queued(v) == 0;
    return v.revision != consoleModel().revision();
}

// Milliseconds until the viewer may have its next update.
int msUntilDue(const Viewer& v, uint64_t now) {
    if (!v.updated) return 0;
    uint64_t due = v.lastUpdate + MONITOR_UPDATE_MS;
    return now >= due ? 0 : static_cast<int>(due - now);
}

void publish() {
    if (mon.viewers.empty()) return;
    const uint64_t now = monotonicMs();
    // Closing a viewer changes the list: walk a copy of the pointers.
    std::vector<Viewer*> list;
    for (auto& v : mon.viewers) list.push_back(v.get());
    for (Viewer* v : list) {
        if (!wantsUpdate(*v) || msUntilDue(*v, now) > 0) continue;
        std::string u = buildUpdate(*v);
        v->revision = consoleModel().revision();
        v->lastUpdate = now;
        v->updated = true;
        if (u.empty()) continue;
        if (queued(*v) > 0 && queued(*v) + u.size() > MONITOR_OUTPUT_LIMIT) {
            // Not read: drop it, and redraw everything once the monitor catches up.
            v->full = true;
            ++mon.stats.dropped;
            continue;
        }
        v->out += u;
        ++mon.stats.updates;
        flushViewer(v);
    }
}

// Before sleeping: monitors whose keys waited for room are read again once there is room.
void resumeKeys() {
    if (keyboardPushRoom() == 0) return;
    for (auto& v : mon.viewers) {
        if (!v->keysHeld) continue;
        v->keysHeld = false;
        watchFor(*v);
    }
}

// Milliseconds until a connection that has not asked for anything runs out of grace.
int msUntilSilentDue(const Viewer& v, uint64_t now) {
    const uint64_t due = v.acceptedAt + MONITOR_REQUEST_GRACE_MS;
    return now >= due ? 0 : static_cast<int>(due - now);
}

// Closes the connections that stayed silent past their grace.
void closeSilent() {
    const uint64_t now = monotonicMs();
    std::vector<Viewer*> due;
    for (auto& v : mon.viewers)
        if (!v->asked && msUntilSilentDue(*v, now) == 0) due.push_back(v.get());
    for (Viewer* v : due) {
        ++mon.stats.silentClosed;
        closeViewer(v);
    }
}

void beforeSleep(void*) {
    if (mon.viewers.empty()) return;  // before every sleep: mostly nobody watches
    closeSilent();
    resumeKeys();
    publish();
}

// The tick watch: wakes the loop when a held-back update falls due.
int tickDeadline(void*) {
    if (mon.viewers.empty()) return -1;
    int wait = -1;
    const uint64_t now = monotonicMs();
    for (const auto& v : mon.viewers) {
        int ms = -1;
        if (!v->asked)
            ms = msUntilSilentDue(*v, now);
        else if (wantsUpdate(*v))
            ms = msUntilDue(*v, now);
        if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms;
    }
    return wait;
}
void tickFired(int, short, void*) {}

void answerStatus(Viewer* v) {
    char line[MONITOR_STATUS_SIZE];
    size_t n = mon.status != nullptr ? mon.status(line, sizeof line) : 0;
    if (n > sizeof line) n = sizeof line;
    v->out.assign(line, n);
    v->sent = 0;
    // One short line: it fits the empty kernel buffer; either way the connection ends here.
    if (flushViewer(v)) closeViewer(v);
}

void takeBytes(Viewer* v, const uint8_t* p, size_t n) {
    size_t i = 0;
    if (!v->attached) {
        v->asked = true;
        const uint8_t request = p[i++];
        if (request == MONITOR_STATUS) {
            answerStatus(v);
            return;
        }
        if (request != MONITOR_ATTACH_UTF8 && request != MONITOR_ATTACH_CP437) {
            closeViewer(v);
            return;
        }
        v->attached = true;
        v->utf8 = request == MONITOR_ATTACH_UTF8;
        v->full = true;
    }
    for (; i < n; ++i) {
        if (!v->haveLow) {
            v->keyLow = p[i];
            v->haveLow = true;
            continue;
        }
        v->haveLow = false;
        keyboardPushKey(static_cast<uint16_t>(p[i] << 8 | v->keyLow));
    }
}

void viewerReady(int, short revents, void* context) {
    Viewer* v = static_cast<Viewer*>(context);
    if (revents & POLLOUT) {
        if (!flushViewer(v)) return;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
    for (int round = 0; round < 8; ++round) {
        uint8_t buf[512];
        // No more key words than the keyboard can queue: the rest stays in the socket until the
        // door has taken keys (the hook asks for more then), so no key is lost.
        size_t want = sizeof buf;
        if (v->attached) want = std::min(want, keyboardPushRoom() * 2 - (v->haveLow ? 1 : 0));
        if (want == 0) {
            v->keysHeld = true;
            watchFor(*v);
            return;
        }
        ssize_t n = sysCalls().recv(v->fd, buf, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            closeViewer(v);
            return;
        }
        // v may be closed by what it asked for.
        const int fd = v->fd;
        takeBytes(v, buf, static_cast<size_t>(n));
        bool open = false;
        for (auto& other : mon.viewers) open = open || (other.get() == v && other->fd == fd);
        if (!open || static_cast<size_t>(n) < want) return;
    }
}

void acceptReady(int, short, void*) {
    for (int round = 0; round < MONITOR_MAX_CONNECTIONS; ++round) {
        int fd = sysCalls().accept4(mon.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const bool ours = peerAllowed(fd, mon.access);
        if (ours && mon.viewers.size() >= static_cast<size_t>(MONITOR_MAX_CONNECTIONS)) {
            // All places taken: the oldest connection that has not asked for anything yet makes
            // room, so silent ones cannot keep a monitor from this node.
            Viewer* oldest = nullptr;
            for (auto& v : mon.viewers)
                if (!v->asked && (oldest == nullptr || v->serial < oldest->serial)) oldest = v.get();
            if (oldest != nullptr) {
                ++mon.stats.silentClosed;
                closeViewer(oldest);
            }
        }
        if (!ours || mon.viewers.size() >= static_cast<size_t>(MONITOR_MAX_CONNECTIONS)) {
            ++mon.stats.refused;
            sysCalls().close(fd);
            continue;
        }
        int size = kSocketBuffer;
        sysCalls().setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        auto v = std::make_unique<Viewer>();
        v->fd = fd;
        v->acceptedAt = monotonicMs();
        v->serial = ++mon.accepted;
        LoopWatch w;
        w.fd = fd;
        w.events = POLLIN;
        w.group = LOOP_MONITOR;
        w.callback = viewerReady;
        w.context = v.get();
        v->watch = eventLoop().watch(w);
        mon.viewers.push_back(std::move(v));
    }
}

// A socket left by a door that ended without removing it is taken over; a live one is not.
bool clearStale(const sockaddr_un& address) {
    struct stat st = {};
    if (sysCalls().lstat(address.sun_path, &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) return false;
    int probe = sysCalls().socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool live = sysCalls().connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    sysCalls().close(probe);
    return !live && sysCalls().unlink(address.sun_path) == 0;
}

// A listening socket at the node's path in the socket directory (made when missing): its
// descriptor, -1 when it cannot be had.
int listenAt(unsigned node, sockaddr_un& address, SocketAccess& access, ino_t& inode) {
    char dir[256];
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (!exchangeSocketDir(dir, sizeof dir) ||
        !monitorSocketPath(node, address.sun_path, sizeof address.sun_path))
        return -1;
    std::string error;
    if (!socketAccessConfigured(access, error) ||
        !prepareSocketDirectory(dir, access, error, DirectoryOwner::Anyone) || !clearStale(address))
        return -1;
    int fd = sysCalls().socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st = {};
    const mode_t oldMask = sysCalls().umask(0177);
    const bool bound = sysCalls().bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    sysCalls().umask(oldMask);
    if (bound && !shareSocket(address.sun_path, access, error)) {
        sysCalls().unlink(address.sun_path);
        sysCalls().close(fd);
        return -1;
    }
    if (!bound || sysCalls().listen(fd, MONITOR_MAX_CONNECTIONS) != 0 ||
        sysCalls().lstat(address.sun_path, &st) != 0) {
        sysCalls().close(fd);
        return -1;
    }
    inode = st.st_ino;
    return fd;
}

void watchListener() {
    LoopWatch w;
    w.fd = mon.fd;
    w.events = POLLIN;
    w.group = LOOP_MONITOR;
    w.callback = acceptReady;
    mon.listenWatch = eventLoop().watch(w);
}

}  // namespace

bool monitorStart(unsigned node, MonitorStatusFn status) {
    monitorStop();
    sockaddr_un address;
    SocketAccess access;
    ino_t inode = 0;
    const int fd = listenAt(node, address, access, inode);
    if (fd < 0) return false;
    waitLoopInstall();
    mon.fd = fd;
    mon.node = node;
    mon.path = address.sun_path;
    mon.inode = inode;
    mon.status = status;
    mon.access = access;
    mon.stats = MonitorStats{};
    watchListener();
    LoopWatch tick;
    tick.group = LOOP_MONITOR;
    tick.callback = tickFired;
    tick.deadline = tickDeadline;
    mon.tickWatch = eventLoop().watch(tick);
    mon.hook = eventLoop().addBeforeSleep(beforeSleep, nullptr);
    return true;
}

void monitorStop() {
    if (mon.fd < 0) return;
    while (!mon.viewers.empty()) closeViewer(mon.viewers.back().get());
    eventLoop().unwatch(mon.listenWatch);
    eventLoop().unwatch(mon.tickWatch);
    eventLoop().removeBeforeSleep(mon.hook);
    sysCalls().close(mon.fd);
    // Only our own socket: a later door of the node may have taken the name over.
    struct stat st = {};
    if (sysCalls().lstat(mon.path.c_str(), &st) == 0 && st.st_ino == mon.inode)
        sysCalls().unlink(mon.path.c_str());
    MonitorStats stats = mon.stats;
    mon = Monitor{};
    mon.stats = stats;
}

bool monitorListening() { return mon.fd >= 0; }

bool monitorRenew() {
    if (mon.fd < 0) return false;
    struct stat st = {};
    if (sysCalls().lstat(mon.path.c_str(), &st) == 0 && st.st_ino == mon.inode && S_ISSOCK(st.st_mode))
        return true;
    // The name is gone (the directory was removed and made again): a new listener under it; the
    // monitors attached through the old one stay.
    sockaddr_un address;
    SocketAccess access;
    ino_t inode = 0;
    const int fd = listenAt(mon.node, address, access, inode);
    if (fd < 0) return false;
    eventLoop().unwatch(mon.listenWatch);
    sysCalls().close(mon.fd);
    mon.fd = fd;
    mon.path = address.sun_path;
    mon.inode = inode;
    mon.access = access;
    watchListener();
    return true;
}

MonitorStats monitorStats() {
    MonitorStats s = mon.stats;
    s.connections = static_cast<int>(mon.viewers.size());
    s.watching = 0;
    for (const auto& v : mon.viewers) s.watching += v->attached ? 1 : 0;
    return s;
}
