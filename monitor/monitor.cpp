// gbnet-monitor: the sysop's console for every node. Without arguments it lists the running doors
// and follows them as callers come and go; with a node number (or Enter in the list) it attaches
// to that door: its local screen live in this terminal, and what the sysop types goes to the door
// as its local keyboard. Ctrl-] detaches and leaves the door running.
//
// The doors' sockets and what is said over them: platform/monitor_protocol.h.
#include "monitor/monitor.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/file_names.h"
#include "common/paths.h"
#include "common/remote_list.h"
#include "common/shared_records.h"
#include "common/version.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/event_loop.h"
#include "platform/keyboard.h"
#include "platform/monitor_protocol.h"
#include "platform/syscalls.h"

namespace {

constexpr unsigned char kDetach = 0x1D;  // Ctrl-]
constexpr int kListRefreshMs = 1000;
// Bounds the whole wait for one door's status line, not each read, so a list with several silent
// doors can take this long for each of them.
constexpr int kStatusWaitMs = 1000;
constexpr int kSendWaitMs = 1000;

// Switches to the alternate screen, turns line wrap off, resets the colours and clears. The
// leaving string undoes this and also shows the cursor again, in case a door's output had hidden
// it.
const char kEnterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
const char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Records what has been changed on the terminal, so that only those changes are undone. `saved`
// has meaning only while raw is true.
struct TerminalState {
    bool raw = false;
    bool screen = false;
    struct termios saved = {};
};
// Global because the signal handler must reach it without an argument.
TerminalState tty;

// Repeats after short writes and interruptions. Any other failure drops the rest silently, as
// there is no other place to show it.
void writeOut(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = sysCalls().write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}
void writeOut(const std::string& text) { writeOut(text.data(), text.size()); }

// Clears each flag once its part is undone, so a second call does nothing. The screen goes first,
// then the line settings.
void restoreTerminal() {
    if (tty.screen) writeOut(kLeaveScreen, sizeof kLeaveScreen - 1);
    tty.screen = false;
    if (tty.raw) sysCalls().tcsetattr(0, TCSANOW, &tty.saved);
    tty.raw = false;
}

void onSignal(int sig) {
    // Only async-signal-safe calls here.
    if (tty.screen) (void)!sysCalls().write(1, kLeaveScreen, sizeof kLeaveScreen - 1);
    if (tty.raw) sysCalls().tcsetattr(0, TCSANOW, &tty.saved);
    // Puts the default action back and raises the signal again, so the process ends by that signal
    // and its parent sees this, rather than an ordinary exit.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sysCalls().sigaction(sig, &action, nullptr);
    sysCalls().raise(sig);
}

// Can be called again at any time: each half is skipped when already in force. Without that test a
// second tcgetattr would save the raw settings as the ones to restore.
void enterTerminal() {
    const SysCalls& sys = sysCalls();
    if (!tty.raw && sys.isatty(0) == 1 && sys.tcgetattr(0, &tty.saved) == 0) {
        struct termios t = tty.saved;
        cfmakeraw(&t);
        // The flag follows the call's success, so settings that were not applied are not
        // "restored" later.
        if (sys.tcsetattr(0, TCSANOW, &t) == 0) tty.raw = true;
    }
    // Independent of raw mode: the screen is switched even when standard input is not a terminal.
    if (!tty.screen) writeOut(kEnterScreen, sizeof kEnterScreen - 1);
    tty.screen = true;
}

// A door's text (CP437) for this terminal: UTF-8, or the bytes with the control ones replaced.
std::string shown(const std::string& cp437, bool utf8) {
    std::string out;
    for (unsigned char c : cp437) {
        // Control bytes are replaced because names come from the doors, and an escape byte inside
        // one would be acted on by this terminal.
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (utf8 && c >= 0x80) {
            char buf[4];
            out.append(buf, cp437ToUtf8(c, buf));
        } else {
            // Outside UTF-8 the range 0x80 to 0x9F is replaced as well, since 8-bit terminals may
            // take those bytes for control codes; from 0xA0 up the byte goes out unchanged.
            out += (!utf8 && c >= 0x80 && c < 0xA0) ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

// Columns of text, padded or cut to `width` characters (UTF-8 counted by character).
std::string column(const std::string& text, size_t width) {
    std::string out;
    // Counts characters while i counts bytes, so a two-byte letter fills one column and the
    // following columns stay aligned.
    size_t chars = 0;
    for (size_t i = 0; i < text.size() && chars < width; ++chars) {
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // The lead byte alone decides the length. For a sequence cut off at the end, append takes
        // what is there and i passes the end, which stops the loop.
        out.append(text, i, len);
        i += len;
    }
    out.append(width > chars ? width - chars : 0, ' ');
    return out;
}

// Returns a descriptor the caller must close, or -1 when the path does not fit, no socket can be
// made or nobody accepts.
int connectNode(unsigned node, bool nonBlocking) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (!monitorSocketPath(node, address.sun_path, sizeof address.sun_path)) return -1;
    const SysCalls& sys = sysCalls();
    int fd = sys.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (sys.connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        sys.close(fd);
        return -1;
    }
    return fd;
}

// True only when every byte was handed over. MSG_NOSIGNAL turns a vanished peer into an error
// return instead of SIGPIPE.
bool sendAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = sysCalls().send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // Gives up when the door takes nothing for kSendWaitMs. The limit applies to each
            // stall, so a slow but moving transfer may last longer in total.
            if (waitDescriptor(fd, POLLOUT, kSendWaitMs) == 0) return false;
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// ---- the list of doors ---------------------------------------------------------------------

struct DoorStatus {
    unsigned node = 0;
    std::string chatName, bbsName, room;
    int promptMode = 0;
    bool lineMode = false;
    int minutesLeft = 0;
    long idleSeconds = 0;
    std::string charset;
};

// Splits at every tab and keeps empty fields, so an empty room name does not shift those after it.
// Nothing is written to s unless the field count and the version fit.
bool parseStatus(const std::string& line, DoorStatus& s) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // The count is tested first because fields[0] to fields[9] are read by position. Extra fields
    // at the end are accepted and ignored.
    if (fields.size() < MONITOR_STATUS_FIELDS || atoi(fields[0].c_str()) != MONITOR_STATUS_VERSION)
        return false;
    s.node = static_cast<unsigned>(atoi(fields[1].c_str()));
    s.chatName = fields[2];
    s.bbsName = fields[3];
    s.room = fields[4];
    s.promptMode = atoi(fields[5].c_str());
    s.lineMode = fields[6] == "1";
    s.minutesLeft = atoi(fields[7].c_str());
    s.idleSeconds = atol(fields[8].c_str());
    s.charset = fields[9];
    return true;
}

// Asks one door for its status; false when it does not answer (a socket left by a door that
// ended, or one too busy to answer within a second).
bool askStatus(unsigned node, DoorStatus& status) {
    // Connects without blocking, so that a door which does not respond cannot hold up the list
    // beyond the wait below.
    int fd = connectNode(node, true);
    if (fd < 0) return false;
    const unsigned char request = MONITOR_STATUS;
    std::string line;
    bool ok = sendAll(fd, &request, 1);
    uint64_t until = monotonicMs() + kStatusWaitMs;
    // Ends at the first newline, at the size limit, at the deadline or when the peer closes. The
    // answer may arrive in pieces, hence the appending.
    while (ok && line.find('\n') == std::string::npos && line.size() < MONITOR_STATUS_SIZE) {
        uint64_t now = monotonicMs();
        if (now >= until) break;
        // A wait that ran out returns to the top, where the clock is compared with the deadline
        // again; until - now is above 0 and at most kStatusWaitMs here.
        if (waitDescriptor(fd, POLLIN, static_cast<int>(until - now)) == 0) continue;
        char buf[MONITOR_STATUS_SIZE];
        ssize_t n = sysCalls().recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    sysCalls().close(fd);
    // A line without its newline counts as no answer, even if it holds enough fields; text after
    // the newline is ignored.
    size_t end = line.find('\n');
    if (end == std::string::npos) return false;
    return parseStatus(line.substr(0, end), status);
}

// The doors that answer in the socket directory, in node order. Where it looked goes to `dir`;
// why it could not look (the directory unreadable, its name too long) to `problem`.
std::vector<DoorStatus> runningDoors(std::string& dir, std::string& problem) {
    std::vector<DoorStatus> doors;
    problem.clear();
    char path[256];
    // No path can be shown when it did not fit, so a description stands in its place for
    // noDoorText.
    if (!exchangeSocketDir(path, sizeof path)) {
        dir = "(the socket directory)";
        problem = "its name is too long";
        return doors;
    }
    dir = path;
    char socket[sizeof(sockaddr_un::sun_path)];
    // Tries the path of the highest node number once. If that fits, so do the shorter ones;
    // otherwise each connection would fail and the cause would look like doors that are not
    // running.
    if (!monitorSocketPath(EXCHANGE_MAX_NODE, socket, sizeof socket)) {
        problem =
            "its name is too long for the doors' socket paths (a Unix socket's path holds at most 107 bytes)";
        return doors;
    }
    const SysCalls& sys = sysCalls();
    DIR* d = sys.opendir(path);
    if (d == nullptr) {
        problem = strerror(errno);
        return doors;
    }
    std::vector<unsigned> nodes;
    const size_t prefix = sizeof MONITOR_SOCKET_PREFIX - 1;
    while (struct dirent* e = sys.readdir(d)) {
        if (strncmp(e->d_name, MONITOR_SOCKET_PREFIX, prefix) != 0) continue;
        const char* digits = e->d_name + prefix;
        // Accepts one to three digits and nothing else after the prefix, so other files in the
        // directory are passed over and atoi cannot overflow.
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 3) continue;
        nodes.push_back(static_cast<unsigned>(atoi(digits)));
    }
    sys.closedir(d);
    // readdir gives no useful order; sorting also keeps the rows steady from one refresh to the
    // next, which the selection by index relies on.
    std::sort(nodes.begin(), nodes.end());
    for (unsigned node : nodes) {
        DoorStatus s;
        // Besides answering, a door must report the node its socket is named after, otherwise its
        // row would lead to a different socket on attaching.
        if (askStatus(node, s) && s.node == node) doors.push_back(s);
    }
    return doors;
}

// What the sysop is told when no door answers: where the monitor looked, and why it could not.
std::string noDoorText(const std::string& dir, const std::string& problem) {
    if (!problem.empty()) return "cannot read the socket directory " + dir + ": " + problem;
    return "no door answers in the socket directory " + dir;
}

// ---- the link's node -------------------------------------------------------------------------

// What the node directory tells of gbnet-link: the remote list it writes, and whether it still
// runs (it holds its node's mark while it does).
struct LinkStatus {
    bool listed = false;  // a remote list naming the link's node is there
    int node = 0;
    bool running = false;
    bool up = false;
    std::vector<std::string> boards;  // the other boards it sees, in the order first met
};

// The doors' node directory: the configuration's node_dir (G!NODE or G_NODE, else the file's),
// else the current directory.
std::string nodeDirectory() {
    // The trailing separator is added because callers append a file name directly to the result.
    std::string dir = configuration().text(gbconfig::Key::NodeDir);
    if (dir.empty()) return directoryFromEnv("G!NODE");
    addTrailingBackslash(dir);
    return dir;
}

// Returns the defaults, with listed false, when the list is absent, does not parse or names no
// node; the list then has no row for the link.
LinkStatus linkStatus() {
    LinkStatus link;
    const std::string dir = nodeDirectory();
    const DosHandle file(dosOpen((dir + REMOTE_LIST_FILE).c_str(), DOS_READ | DOS_DENY_NONE));
    if (!file.open()) return link;
    std::string text;
    char buffer[4096];
    // The size is tested before each read, so reading stops after about 256 KB whatever the file
    // holds.
    for (long n; text.size() < 256 * 1024 && (n = dosRead(file.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    RemoteList list;
    if (!parseRemoteList(text, list) || list.node <= 0) return link;
    link.listed = true;
    link.node = list.node;
    link.up = list.up;
    for (const RemoteEntry& e : list.entries)
        if (std::find(link.boards.begin(), link.boards.end(), e.board) == link.boards.end())
            link.boards.push_back(e.board);
    // The list file can outlive its writer, so running is taken from the mark held in the node
    // table, at the base offset plus the node. A table that cannot be opened counts as not
    // running.
    const DosHandle table(dosOpen((dir + NODE_TABLE_FILE).c_str(), DOS_READ | DOS_DENY_NONE));
    link.running = table.open() && dosMarkHeld(table.get(), NODE_LIVENESS_BASE + list.node) == 1;
    return link;
}

// The link's row of the list: its node, "gbnet-link", its state and the boards it sees.
std::string linkRow(const LinkStatus& link, bool utf8) {
    // Two blanks, four digits and a blank: the same width as the marker and number of a door's
    // row, so the names line up.
    char number[16];
    snprintf(number, sizeof number, "  %4d ", link.node);
    std::string out = number;
    out += column("gbnet-link", 16) + " ";
    // Tested before `up`, because the up flag in the list says nothing current once its writer has
    // gone.
    if (!link.running) return out + "not running (its list was left behind)";
    if (!link.up) return out + "down (the other boards are out of reach)";
    out += "up";
    if (link.boards.empty()) return out + ", nobody on the other boards";
    out += ", boards:";
    for (size_t i = 0; i < link.boards.size(); ++i)
        out += (i == 0 ? " " : ", ") + shown(link.boards[i], utf8);
    return out;
}

// Minutes and seconds below one hour, hours and minutes from there: 125 gives "2:05", 3599 gives
// "59:59" and 7380 gives "2h03".
std::string duration(long seconds) {
    char text[32];
    if (seconds < 3600)
        snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    else
        snprintf(text, sizeof text, "%ldh%02ld", seconds / 3600, (seconds / 60) % 60);
    return text;
}

// The list; interactive adds the line to type on, and the note of what happened last.
std::string listText(const std::vector<DoorStatus>& doors, const LinkStatus& link, size_t selected,
                     const std::string& typed, bool utf8, const char* lineEnd, bool interactive,
                     const std::string& note) {
    std::string out;
    out += "Gabblenet! doors running";
    out += lineEnd;
    out += lineEnd;
    out += "  Node Chat name        BBS name         Room         P Mode Left Idle  Chars";
    out += lineEnd;
    // "(none)" is left out when the link has a row, even if no door runs.
    if (doors.empty() && !link.listed) {
        out += "  (none)";
        out += lineEnd;
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        const DoorStatus& s = doors[i];
        char number[16];
        snprintf(number, sizeof number, "%4u ", s.node);
        // The marker follows the position in the list, not the node number. An index past the end
        // marks no row, which the --once output uses.
        out += i == selected ? "> " : "  ";
        out += number;
        out += column(shown(s.chatName, utf8), 16) + " ";
        out += column(shown(s.bbsName, utf8), 16) + " ";
        out += column(shown(s.room, utf8), 12) + " ";
        out += column(std::to_string(s.promptMode), 1) + " ";
        out += column(s.lineMode ? "Line" : "Char", 4) + " ";
        out += column(std::to_string(s.minutesLeft), 4) + " ";
        out += column(duration(s.idleSeconds), 5) + " ";
        // The last column is neither padded nor cut, so a long charset name only lengthens its own
        // line.
        out += shown(s.charset, utf8);
        out += lineEnd;
    }
    if (link.listed) {
        out += linkRow(link, utf8);
        out += lineEnd;
    }
    if (!interactive) return out;
    out += lineEnd;
    if (!note.empty()) {
        out += note;
        out += lineEnd;
    }
    // No line end follows, which leaves the cursor just after the typed digits, as at an ordinary
    // prompt.
    out += "Enter or a node number and Enter attaches (Up/Down choose), q quits. Node: ";
    out += typed;
    return out;
}

// ---- attached to one door -----------------------------------------------------------------

enum class AttachEnd { Detached, DoorEnded, Failed };

// What an attached monitor waits for: the door's screen and the sysop's keys, in the event loop.
struct Attached {
    int fd = -1;
    KeyDecoder decoder;
    bool running = true;
    // Starts as DoorEnded, so a closed connection or a failed send needs no assignment; only the
    // sysop's side sets Detached.
    AttachEnd end = AttachEnd::DoorEnded;
};

void screenReadable(int fd, short, void* context) {
    Attached& a = *static_cast<Attached*>(context);
    char buf[16384];
    ssize_t n = sysCalls().recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Zero means that the door closed the connection, and other errors are treated the same way.
    if (n <= 0) {
        a.running = false;
        return;
    }
    // Passed on unfiltered, unlike the names in the list: this is the door's screen, and its
    // escape sequences must work here.
    writeOut(buf, static_cast<size_t>(n));
}

void keysReadable(int fd, short, void* context) {
    Attached& a = *static_cast<Attached*>(context);
    unsigned char buf[256];
    ssize_t n = sysCalls().read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // End of input on the terminal counts as detaching, since the door itself is still there.
        a.end = AttachEnd::Detached;
        a.running = false;
        return;
    }
    uint64_t now = monotonicMs();
    for (ssize_t i = 0; i < n; ++i) {
        // Looked for before decoding, so this byte does not reach the door. Bytes before it in the
        // same read are already in the decoder, and attach still sends the keys they make; those
        // after it are dropped.
        if (buf[i] == kDetach) {
            a.end = AttachEnd::Detached;
            a.running = false;
            return;
        }
        a.decoder.feed(buf[i], now);
    }
}

// The decoder's lone-ESC time-out: the loop wakes for it, the key goes out after the turn.
int escDeadline(void* context) {
    return static_cast<Attached*>(context)->decoder.msUntilTimeout(monotonicMs());
}
// Does nothing by design: the deadline only has to wake the loop, and attach calls tick after each
// turn.
void escDue(int, short, void*) {}

// Expects nothing of the terminal beforehand, and leaves it raw and on the alternate screen; the
// caller restores it or draws the list again.
AttachEnd attach(unsigned node, bool utf8) {
    int fd = connectNode(node, true);
    if (fd < 0) return AttachEnd::Failed;
    // The one request byte also tells the door which encoding this terminal wants, so it must
    // agree with setUtf8 below.
    const unsigned char request = utf8 ? MONITOR_ATTACH_UTF8 : MONITOR_ATTACH_CP437;
    if (!sendAll(fd, &request, 1)) {
        sysCalls().close(fd);
        return AttachEnd::Failed;
    }
    enterTerminal();
    writeOut("\x1b[0m\x1b[H\x1b[2J");
    Attached a;
    a.fd = fd;
    a.decoder.setUtf8(utf8);
    EventLoop& loop = eventLoop();
    // One description is changed and registered three times: door, keyboard, and a pure timer with
    // no descriptor. The deadline is set last, so only the timer carries it.
    LoopWatch w;
    w.group = LOOP_ALL;
    w.context = &a;
    w.events = POLLIN;
    w.fd = fd;
    w.callback = screenReadable;
    const int screenWatch = loop.watch(w);
    w.fd = 0;
    w.callback = keysReadable;
    const int keysWatch = loop.watch(w);
    w.fd = -1;
    w.events = 0;
    w.callback = escDue;
    w.deadline = escDeadline;
    const int escWatch = loop.watch(w);
    while (a.running) {
        loop.runOnce(-1);
        // Comes after the loop's turn and before the keys are collected, so an ESC whose time has
        // run out is sent in this same round.
        a.decoder.tick(monotonicMs());
        std::string keys;
        while (a.decoder.hasKey()) {
            uint16_t k = a.decoder.takeKey();
            // Each key travels as two bytes, low one first: 0x1234 goes out as 34 12. Collecting a
            // whole turn's keys keeps them in one send where possible.
            keys += static_cast<char>(k & 0xFF);
            keys += static_cast<char>(k >> 8);
        }
        // A failed send leaves the loop without touching a.end, so it is reported as the door
        // having ended unless the sysop had just detached.
        if (!keys.empty() && !sendAll(fd, keys.data(), keys.size())) break;
        if (loop.pollError() != 0 && loop.pollError() != EINTR) break;
    }
    // The watches hold a pointer to the local `a` and the descriptor, so they must go before the
    // socket is closed and this function returns.
    loop.unwatch(escWatch);
    loop.unwatch(keysWatch);
    loop.unwatch(screenWatch);
    sysCalls().close(fd);
    return a.end;
}

// ---- the program -----------------------------------------------------------------------------

void usage(FILE* out) {
    fprintf(out,
            "Usage: gbnet-monitor [--once] [NODE]\n"
            "  (no NODE)  list the running doors, live; Enter or a node number attaches\n"
            "  NODE       attach to the door of that node; Ctrl-] detaches\n"
            "  --once     print the list once and exit\n"
            "  --show-config  the configuration it would use, and where each value comes from\n"
            "  --help     this text; --version the version\n");
}

std::string endText(unsigned node, AttachEnd end) {
    char text[80];
    if (end == AttachEnd::Failed)
        snprintf(text, sizeof text, "no door answers on node %u", node);
    else if (end == AttachEnd::DoorEnded)
        snprintf(text, sizeof text, "the door of node %u has ended", node);
    else
        snprintf(text, sizeof text, "detached from node %u", node);
    return text;
}

// The sysop's keys while the list is shown.
struct ListKeys {
    // The decoder lives as long as the list, so an escape sequence split over two reads is still
    // put together.
    KeyDecoder decoder;
    bool quit = false;
    bool ended = false;  // the terminal went away
    uint64_t refreshAt = 0;
    bool resting = false;  // while attached to a door: no refresh is due
};

void listKeysReadable(int fd, short, void* context) {
    ListKeys& k = *static_cast<ListKeys*>(context);
    unsigned char buf[64];
    ssize_t n = sysCalls().read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        k.ended = true;
        return;
    }
    uint64_t now = monotonicMs();
    for (ssize_t i = 0; i < n; ++i) {
        // In raw mode Ctrl-C arrives as byte 0x03 instead of raising SIGINT, so it has to be
        // recognised here.
        if (buf[i] == kDetach || buf[i] == 0x03) k.quit = true;
        k.decoder.feed(buf[i], now);
    }
}

// The earlier of the lone-ESC time-out and the list's next refresh.
int listDeadline(void* context) {
    ListKeys& k = *static_cast<ListKeys*>(context);
    // The event loop is shared, and attach runs it while the list's timer is still registered.
    // Without this a refresh time already past would give a wait of 0 and keep that loop spinning.
    if (k.resting) return -1;
    const uint64_t now = monotonicMs();
    // With 700 ms to the refresh and 50 ms left for an ESC the result is 50; with no ESC pending,
    // a negative value, it is 700.
    int wait = now >= k.refreshAt ? 0 : static_cast<int>(k.refreshAt - now);
    int esc = k.decoder.msUntilTimeout(now);
    return esc >= 0 && esc < wait ? esc : wait;
}
void listDue(int, short, void*) {}

// Each outer round asks the doors, draws and then handles keys until something must be redrawn,
// the refresh is due or a door is chosen. Returns 0 on quitting or end of input, 1 when polling
// fails; the caller restores the terminal.
int runList(bool utf8) {
    size_t selected = 0;
    std::string typed, note;
    ListKeys k;
    k.decoder.setUtf8(utf8);
    EventLoop& loop = eventLoop();
    LoopWatch w;
    w.group = LOOP_ALL;
    w.context = &k;
    w.fd = 0;
    w.events = POLLIN;
    w.callback = listKeysReadable;
    int keysWatch = loop.watch(w);
    w.fd = -1;
    w.events = 0;
    w.callback = listDue;
    w.deadline = listDeadline;
    int timerWatch = loop.watch(w);
    // Every return below must go through this, because the watches point at the local k.
    auto stopWatching = [&] {
        loop.unwatch(timerWatch);
        loop.unwatch(keysWatch);
    };
    enterTerminal();
    for (;;) {
        std::string dir, problem;
        std::vector<DoorStatus> doors = runningDoors(dir, problem);
        // The "no door" text fills only an empty note, so the message about the door just left
        // stays visible. Once a door answers, that text is removed again, but other notes are
        // kept.
        if (doors.empty() && note.empty()) note = noDoorText(dir, problem);
        if (!doors.empty() && note == noDoorText(dir, problem)) note.clear();
        // Doors may have ended since the last round; the selection moves to the new last row, or
        // to 0 when the list is empty, so doors[selected] stays in range.
        if (selected >= doors.size()) selected = doors.empty() ? 0 : doors.size() - 1;
        writeOut("\x1b[H\x1b[2J" + listText(doors, linkStatus(), selected, typed, utf8, "\r\n", true, note));
        // Set after the doors were asked, so time spent waiting for slow ones does not eat into
        // the pause before the next refresh.
        k.refreshAt = monotonicMs() + kListRefreshMs;
        unsigned attachTo = 0;
        bool redraw = false;
        while (!k.quit && !redraw && attachTo == 0) {
            if (monotonicMs() >= k.refreshAt) break;
            loop.runOnce(-1);
            if (k.ended) {
                stopWatching();
                return 0;
            }
            if (loop.pollError() != 0 && loop.pollError() != EINTR) {
                stopWatching();
                return 1;
            }
            k.decoder.tick(monotonicMs());
            while (k.decoder.hasKey() && !k.quit && attachTo == 0) {
                const uint16_t key = k.decoder.takeKey();
                // The low byte is the character and the high byte the scan code; the arrow keys
                // are told from typed characters by a character of 0.
                const uint8_t ch = static_cast<uint8_t>(key & 0xFF), scan = static_cast<uint8_t>(key >> 8);
                if (ch == 'q' || ch == 'Q' || key == keyWord(SCAN_ESC, 0x1B)) {
                    k.quit = true;
                } else if (ch >= '0' && ch <= '9' && typed.size() < 3) {
                    typed += static_cast<char>(ch);
                } else if (scan == SCAN_BACKSPACE && !typed.empty()) {
                    typed.pop_back();
                } else if (ch == 0 && scan == SCAN_UP && selected > 0) {
                    --selected;
                } else if (ch == 0 && scan == SCAN_DOWN && selected + 1 < doors.size()) {
                    ++selected;
                } else if (scan == SCAN_ENTER) {
                    // A typed number takes precedence over the marked row, and it need not be in
                    // the list: a node without a door comes back as a failed attach and is shown
                    // in the note.
                    if (!typed.empty())
                        attachTo = static_cast<unsigned>(atoi(typed.c_str()));
                    else if (!doors.empty())
                        attachTo = doors[selected].node;
                    typed.clear();
                    break;
                } else {
                    // A key without a meaning here skips the redraw, so it causes no new round of
                    // questions to the doors.
                    continue;
                }
                redraw = true;
            }
        }
        if (k.quit) {
            stopWatching();
            return 0;
        }
        if (attachTo != 0) {
            // The attached door's loop reads the terminal meanwhile; the list's watches rest.
            loop.setEvents(keysWatch, 0);
            k.resting = true;
            // attach runs to its end before endText is entered, so the result of the visit becomes
            // the note of the next drawing.
            note = endText(attachTo, attach(attachTo, utf8));
            k.resting = false;
            loop.setEvents(keysWatch, POLLIN);
            enterTerminal();
        }
    }
}

}  // namespace

// Options are read first, then the configuration, so --help and --version work even with a bad
// configuration file. --show-config is acted on only after loading, as it prints what was loaded.
int monitorMain(int argc, char** argv) {
    bool once = false, showConfig = false;
    long node = -1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(a, "--version") == 0) {
            printf("gbnet-monitor %s\n", GBNET_VERSION);
            return 0;
        }
        if (strcmp(a, "--once") == 0) {
            once = true;
            continue;
        }
        if (strcmp(a, "--show-config") == 0) {
            showConfig = true;
            continue;
        }
        char* end = nullptr;
        long value = strtol(a, &end, 10);
        // Refuses a second node, text without digits, digits followed by other text such as "5x",
        // and numbers outside 1 to EXCHANGE_MAX_NODE. Unknown options end here too.
        if (node >= 0 || end == a || *end != '\0' || value < 1 || value > EXCHANGE_MAX_NODE) {
            fprintf(stderr, "gbnet-monitor: bad argument %s\n", a);
            usage(stderr);
            return 2;
        }
        node = value;
    }
    // The shared configuration (the socket directory); a bad file ends as a bad argument does.
    std::string configError;
    if (!loadConfiguration(configError)) {
        fprintf(stderr, "gbnet-monitor: %s\n", configError.c_str());
        return 2;
    }
    if (showConfig) {
        writeOut(describeConfiguration());
        return 0;
    }
    const bool utf8 = localeIsUtf8();
    if (once) {
        // Checked after all arguments are read, so the two conflict in either order.
        if (node >= 0) {
            usage(stderr);
            return 2;
        }
        std::string dir, problem;
        std::vector<DoorStatus> doors = runningDoors(dir, problem);
        const LinkStatus link = linkStatus();
        // The selection of -1 becomes the largest size_t and so marks no row; plain "\n" suffices
        // because the terminal was not made raw.
        writeOut(listText(doors, link, static_cast<size_t>(-1), "", utf8, "\n", false, ""));
        if (!doors.empty()) return 0;
        // Nothing to list is a failure for a script: said on standard error, with where it looked.
        fprintf(stderr, "gbnet-monitor: %s\n", noDoorText(dir, problem).c_str());
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // Installed before either path enters the terminal, so a signal during the list or a visit
    // puts it back first.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sysCalls().sigaction(sig, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed output fails with an error, which writeOut handles
    // by returning.
    action.sa_handler = SIG_IGN;
    sysCalls().sigaction(SIGPIPE, &action, nullptr);
    if (node < 0) {
        int code = runList(utf8);
        restoreTerminal();
        return code;
    }
    AttachEnd end = attach(static_cast<unsigned>(node), utf8);
    // Must come before the message: text written on the alternate screen would vanish with it.
    restoreTerminal();
    fprintf(stderr, "gbnet-monitor: %s\n", endText(static_cast<unsigned>(node), end).c_str());
    return end == AttachEnd::Failed ? 1 : 0;
}
