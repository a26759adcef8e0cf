// gbnet-monitor: the sysop's console for every node. Without arguments it lists the running doors
// and follows them as callers come and go; with a node number (or Enter in the list) it attaches
// to that door: its local screen live in this terminal, and what the sysop types goes to the door
// as its local keyboard. Ctrl-] detaches and leaves the door running.
//
// The doors' sockets and what is said over them: platform/monitor_protocol.h.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/version.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/monitor_protocol.h"

namespace {

constexpr unsigned char kDetach = 0x1D;  // Ctrl-]
constexpr int kListRefreshMs = 1000;
constexpr int kStatusWaitMs = 1000;

const char kEnterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
const char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

struct TerminalState {
    bool raw = false;
    bool screen = false;
    struct termios saved = {};
};
TerminalState tty;

void writeOut(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}
void writeOut(const std::string& text) { writeOut(text.data(), text.size()); }

void restoreTerminal() {
    if (tty.screen) writeOut(kLeaveScreen, sizeof kLeaveScreen - 1);
    tty.screen = false;
    if (tty.raw) tcsetattr(0, TCSANOW, &tty.saved);
    tty.raw = false;
}

void onSignal(int sig) {
    // Only async-signal-safe calls here.
    if (tty.screen) (void)!write(1, kLeaveScreen, sizeof kLeaveScreen - 1);
    if (tty.raw) tcsetattr(0, TCSANOW, &tty.saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

void enterTerminal() {
    if (!tty.raw && isatty(0) && tcgetattr(0, &tty.saved) == 0) {
        struct termios t = tty.saved;
        cfmakeraw(&t);
        if (tcsetattr(0, TCSANOW, &t) == 0) tty.raw = true;
    }
    if (!tty.screen) writeOut(kEnterScreen, sizeof kEnterScreen - 1);
    tty.screen = true;
}

// A door's text (CP437) for this terminal: UTF-8, or the bytes with the control ones replaced.
std::string shown(const std::string& cp437, bool utf8) {
    std::string out;
    for (unsigned char c : cp437) {
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (utf8 && c >= 0x80) {
            char buf[4];
            out.append(buf, cp437ToUtf8(c, buf));
        } else {
            out += (!utf8 && c >= 0x80 && c < 0xA0) ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

// Columns of text, padded or cut to `width` characters (UTF-8 counted by character).
std::string column(const std::string& text, size_t width) {
    std::string out;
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
        out.append(text, i, len);
        i += len;
    }
    out.append(width > chars ? width - chars : 0, ' ');
    return out;
}

int connectNode(unsigned node, bool nonBlocking) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (!monitorSocketPath(node, address.sun_path, sizeof address.sun_path)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) <= 0) return false;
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

bool parseStatus(const std::string& line, DoorStatus& s) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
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
    int fd = connectNode(node, true);
    if (fd < 0) return false;
    const unsigned char request = MONITOR_STATUS;
    std::string line;
    bool ok = sendAll(fd, &request, 1);
    uint64_t until = monotonicMs() + kStatusWaitMs;
    while (ok && line.find('\n') == std::string::npos && line.size() < MONITOR_STATUS_SIZE) {
        uint64_t now = monotonicMs();
        if (now >= until) break;
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(until - now)) <= 0) break;
        char buf[MONITOR_STATUS_SIZE];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t end = line.find('\n');
    if (end == std::string::npos) return false;
    return parseStatus(line.substr(0, end), status);
}

std::vector<DoorStatus> runningDoors() {
    std::vector<DoorStatus> doors;
    char dir[256];
    if (!exchangeSocketDir(dir, sizeof dir)) return doors;
    DIR* d = opendir(dir);
    if (d == nullptr) return doors;
    std::vector<unsigned> nodes;
    const size_t prefix = sizeof MONITOR_SOCKET_PREFIX - 1;
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, MONITOR_SOCKET_PREFIX, prefix) != 0) continue;
        const char* digits = e->d_name + prefix;
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 3) continue;
        nodes.push_back(static_cast<unsigned>(atoi(digits)));
    }
    closedir(d);
    std::sort(nodes.begin(), nodes.end());
    for (unsigned node : nodes) {
        DoorStatus s;
        if (askStatus(node, s) && s.node == node) doors.push_back(s);
    }
    return doors;
}

std::string duration(long seconds) {
    char text[32];
    if (seconds < 3600)
        snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    else
        snprintf(text, sizeof text, "%ldh%02ld", seconds / 3600, (seconds / 60) % 60);
    return text;
}

// The list; interactive adds the line to type on, and the note of what happened last.
std::string listText(const std::vector<DoorStatus>& doors, size_t selected, const std::string& typed,
                     bool utf8, const char* lineEnd, bool interactive, const std::string& note) {
    std::string out;
    out += "Gabblenet! doors running";
    out += lineEnd;
    out += lineEnd;
    out += "  Node Chat name        BBS name         Room         P Mode Left Idle  Chars";
    out += lineEnd;
    if (doors.empty()) {
        out += "  (none)";
        out += lineEnd;
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        const DoorStatus& s = doors[i];
        char number[16];
        snprintf(number, sizeof number, "%4u ", s.node);
        out += i == selected ? "> " : "  ";
        out += number;
        out += column(shown(s.chatName, utf8), 16) + " ";
        out += column(shown(s.bbsName, utf8), 16) + " ";
        out += column(shown(s.room, utf8), 12) + " ";
        out += column(std::to_string(s.promptMode), 1) + " ";
        out += column(s.lineMode ? "Line" : "Char", 4) + " ";
        out += column(std::to_string(s.minutesLeft), 4) + " ";
        out += column(duration(s.idleSeconds), 5) + " ";
        out += shown(s.charset, utf8);
        out += lineEnd;
    }
    if (!interactive) return out;
    out += lineEnd;
    if (!note.empty()) {
        out += note;
        out += lineEnd;
    }
    out += "Enter or a node number and Enter attaches (Up/Down choose), q quits. Node: ";
    out += typed;
    return out;
}

// ---- attached to one door -----------------------------------------------------------------

enum class AttachEnd { Detached, DoorEnded, Failed };

AttachEnd attach(unsigned node, bool utf8) {
    int fd = connectNode(node, false);
    if (fd < 0) return AttachEnd::Failed;
    const unsigned char request = utf8 ? MONITOR_ATTACH_UTF8 : MONITOR_ATTACH_CP437;
    if (!sendAll(fd, &request, 1)) {
        close(fd);
        return AttachEnd::Failed;
    }
    enterTerminal();
    writeOut("\x1b[0m\x1b[H\x1b[2J");
    KeyDecoder decoder;
    decoder.setUtf8(utf8);
    AttachEnd end = AttachEnd::DoorEnded;
    bool running = true;
    while (running) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        int r = poll(fds, 2, decoder.msUntilTimeout(monotonicMs()));
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[16384];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (n > 0) writeOut(buf, static_cast<size_t>(n));
        }
        std::string keys;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[256];
            ssize_t n = read(0, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                end = AttachEnd::Detached;
                break;
            }
            uint64_t now = monotonicMs();
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == kDetach) {
                    end = AttachEnd::Detached;
                    running = false;
                    break;
                }
                decoder.feed(buf[i], now);
            }
        }
        decoder.tick(monotonicMs());
        while (decoder.hasKey()) {
            uint16_t k = decoder.takeKey();
            keys += static_cast<char>(k & 0xFF);
            keys += static_cast<char>(k >> 8);
        }
        if (!keys.empty() && !sendAll(fd, keys.data(), keys.size())) break;
    }
    close(fd);
    return end;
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

int runList(bool utf8) {
    size_t selected = 0;
    std::string typed, note;
    KeyDecoder decoder;
    decoder.setUtf8(utf8);
    enterTerminal();
    for (;;) {
        std::vector<DoorStatus> doors = runningDoors();
        if (selected >= doors.size()) selected = doors.empty() ? 0 : doors.size() - 1;
        writeOut("\x1b[H\x1b[2J" + listText(doors, selected, typed, utf8, "\r\n", true, note));
        uint64_t until = monotonicMs() + kListRefreshMs;
        unsigned attachTo = 0;
        bool quit = false, redraw = false;
        while (!quit && !redraw && attachTo == 0) {
            uint64_t now = monotonicMs();
            if (now >= until) break;
            int wait = static_cast<int>(until - now);
            int esc = decoder.msUntilTimeout(now);
            if (esc >= 0 && esc < wait) wait = esc;
            struct pollfd pfd = {0, POLLIN, 0};
            int r = poll(&pfd, 1, wait);
            if (r < 0 && errno != EINTR) return 1;
            if (r > 0) {
                unsigned char buf[64];
                ssize_t n = read(0, buf, sizeof buf);
                if (n <= 0) return 0;
                now = monotonicMs();
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == kDetach || buf[i] == 0x03) quit = true;
                    decoder.feed(buf[i], now);
                }
            }
            decoder.tick(monotonicMs());
            while (decoder.hasKey() && !quit && attachTo == 0) {
                const uint16_t key = decoder.takeKey();
                const uint8_t ch = static_cast<uint8_t>(key & 0xFF), scan = static_cast<uint8_t>(key >> 8);
                if (ch == 'q' || ch == 'Q' || key == keyWord(SCAN_ESC, 0x1B)) {
                    quit = true;
                } else if (ch >= '0' && ch <= '9' && typed.size() < 3) {
                    typed += static_cast<char>(ch);
                } else if (scan == SCAN_BACKSPACE && !typed.empty()) {
                    typed.pop_back();
                } else if (ch == 0 && scan == SCAN_UP && selected > 0) {
                    --selected;
                } else if (ch == 0 && scan == SCAN_DOWN && selected + 1 < doors.size()) {
                    ++selected;
                } else if (scan == SCAN_ENTER) {
                    if (!typed.empty())
                        attachTo = static_cast<unsigned>(atoi(typed.c_str()));
                    else if (!doors.empty())
                        attachTo = doors[selected].node;
                    typed.clear();
                    break;
                } else {
                    continue;
                }
                redraw = true;
            }
        }
        if (quit) return 0;
        if (attachTo != 0) {
            note = endText(attachTo, attach(attachTo, utf8));
            enterTerminal();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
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
        if (node >= 0) {
            usage(stderr);
            return 2;
        }
        writeOut(listText(runningDoors(), static_cast<size_t>(-1), "", utf8, "\n", false, ""));
        return 0;
    }
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(sig, onSignal);
    signal(SIGPIPE, SIG_IGN);
    if (node < 0) {
        int code = runList(utf8);
        restoreTerminal();
        return code;
    }
    AttachEnd end = attach(static_cast<unsigned>(node), utf8);
    restoreTerminal();
    fprintf(stderr, "gbnet-monitor: %s\n", endText(static_cast<unsigned>(node), end).c_str());
    return end == AttachEnd::Failed ? 1 : 0;
}
