// The caller's line: a descriptor pair standing in for the FOSSIL driver, with its receive and send
// buffers.
#include "platform/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/restore.h"
#include "platform/signals.h"

namespace {

constexpr size_t kRxSize = 4096;
constexpr size_t kTxSize = 4096;
constexpr size_t kWriteChunk = 512;

struct Line {
    bool open = false;
    int16_t port = -1;
    int rfd = -1, wfd = -1;
    bool ownsFd = false;  // a device we opened ourselves
    bool stdio = false;
    bool tty = false;
    bool raw = false;
    bool modem = false;  // DCD can be read (TIOCMGET works)
    bool hungUp = false;
    struct termios saved = {};
    uint8_t carrier = 0;
    uint8_t status = 0;
    uint8_t rx[kRxSize];
    size_t rxHead = 0, rxCount = 0;
    uint8_t tx[kTxSize];
    size_t txCount = 0;
};
Line line;
bool exitRegistered = false;

bool fdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

// Signal-safe.
void restoreHook() {
    if (line.open && line.tty && line.raw) tcsetattr(line.rfd, TCSANOW, &line.saved);
}

void makeRaw() {
    struct termios t = line.saved;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD;
    if (line.ownsFd) t.c_cflag |= CLOCAL;  // DCD is read, not left to the kernel
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(line.rfd, TCSANOW, &t) == 0) line.raw = true;
}

void hangUp() {
    line.hungUp = true;
    line.txCount = 0;
}

// Moves what the line has into the receive buffer; notices a hang-up.
void pumpReceive() {
    if (!line.open || line.hungUp) return;
    for (int round = 0; round < 8 && line.rxCount < kRxSize; ++round) {
        struct pollfd pfd = {line.rfd, POLLIN, 0};
        int r = poll(&pfd, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        if (pfd.revents & POLLNVAL) {
            hangUp();
            return;
        }
        if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        size_t tail = (line.rxHead + line.rxCount) % kRxSize;
        size_t room = kRxSize - line.rxCount;
        if (tail + room > kRxSize) room = kRxSize - tail;
        ssize_t n = read(line.rfd, line.rx + tail, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            hangUp();
            return;
        }
        line.rxCount += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < room) return;
    }
}

// Writes the send buffer out, waiting while the line is full. maxWaitMs < 0: as long as it takes
// (a terminate or hang-up signal still gives up).
void flushOut(int maxWaitMs) {
    if (!line.open || line.hungUp) {
        line.txCount = 0;
        return;
    }
    size_t done = 0;
    uint64_t deadline = maxWaitMs < 0 ? 0 : monotonicMs() + static_cast<uint64_t>(maxWaitMs);
    while (done < line.txCount) {
        struct pollfd pfd = {line.wfd, POLLOUT, 0};
        int r = poll(&pfd, 1, 1000);
        if (r < 0 && errno != EINTR) {
            hangUp();
            return;
        }
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            hangUp();
            return;
        }
        if (r > 0 && (pfd.revents & POLLOUT)) {
            size_t n = line.txCount - done;
            if (n > kWriteChunk) n = kWriteChunk;
            ssize_t w = write(line.wfd, line.tx + done, n);
            if (w < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                hangUp();
                return;
            }
            done += static_cast<size_t>(w);
            continue;
        }
        if (signalTerminate() || signalHangup() || (maxWaitMs >= 0 && monotonicMs() >= deadline)) {
            line.txCount = 0;
            return;
        }
    }
    line.txCount = 0;
}

void lineAtExit() {
    if (!line.open) return;
    flushOut(5000);
    restoreHook();
}

// Reads "fd:<n>"; -1 when malformed.
int parseFd(const char* setting) {
    const char* p = setting + 3;
    if (*p < '0' || *p > '9') return -1;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 1000000) return -1;
    }
    return *p == '\0' ? static_cast<int>(v) : -1;
}

}  // namespace

bool fossilPresent() {
    const char* v = getenv("GBNET_FOSSIL");
    return v == nullptr || strcasecmp(v, "none") != 0;
}

void fossilRelease() {}

bool openPort(int16_t port) {
    if (line.open) closePort();
    line.port = port;
    if (port < 0 || !fossilPresent()) return false;
    char name[32];
    snprintf(name, sizeof name, "GBNET_COM%d", port + 1);
    const char* setting = getenv(name);
    int rfd = -1, wfd = -1;
    bool owns = false, stdio = false;
    if (setting == nullptr || *setting == '\0' || strcmp(setting, "stdio") == 0) {
        if (!fdOpen(0) || !fdOpen(1)) return false;
        rfd = 0;
        wfd = 1;
        stdio = true;
    } else if (strncmp(setting, "fd:", 3) == 0) {
        rfd = wfd = parseFd(setting);
        if (!fdOpen(rfd)) return false;
    } else {
        rfd = wfd = ::open(setting, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (rfd < 0) return false;
        int fl = fcntl(rfd, F_GETFL);
        if (fl >= 0) fcntl(rfd, F_SETFL, fl & ~O_NONBLOCK);
        owns = true;
    }
    signalsInstall();
    line.open = true;
    line.rfd = rfd;
    line.wfd = wfd;
    line.ownsFd = owns;
    line.stdio = stdio;
    line.hungUp = false;
    line.rxHead = line.rxCount = line.txCount = 0;
    line.tty = isatty(rfd) && tcgetattr(rfd, &line.saved) == 0;
    line.raw = false;
    if (line.tty) makeRaw();
    int bits = 0;
    line.modem = line.tty && ioctl(rfd, TIOCMGET, &bits) == 0;
    restoreAdd(restoreHook);
    if (!exitRegistered) {
        exitRegistered = true;
        std::atexit(lineAtExit);
    }
    readPortStatus();
    return true;
}

void closePort() {
    if (!line.open) return;
    flushOut(5000);
    if (line.tty && line.raw) tcsetattr(line.rfd, TCSADRAIN, &line.saved);
    restoreRemove(restoreHook);
    if (line.ownsFd) ::close(line.rfd);
    int16_t port = line.port;
    line.open = false;
    line.rfd = line.wfd = -1;
    line.tty = line.raw = line.modem = line.ownsFd = line.stdio = line.hungUp = false;
    line.rxCount = line.txCount = 0;
    line.carrier = line.status = 0;
    line.port = port;
}

bool portOpen() { return line.open; }

int16_t linePort() { return line.port; }

void readPortStatus() {
    if (!line.open) {
        line.carrier = 0;
        line.status = 0;
        return;
    }
    pumpReceive();
    bool carrier = !line.hungUp && !signalHangup();
    if (carrier && line.modem) {
        int bits = 0;
        if (ioctl(line.rfd, TIOCMGET, &bits) == 0) carrier = (bits & TIOCM_CD) != 0;
    }
    line.carrier = carrier ? 0x80 : 0;
    line.status = line.rxCount > 0 ? 1 : 0;
}

uint8_t carrierDetect() { return line.carrier; }

uint8_t lineStatus() { return line.status; }

int byteWaiting() {
    if (!line.open) return 0;
    lineFlush();
    readPortStatus();
    return line.status & 1;
}

void sendByte(uint8_t byte) {
    if (!line.open || line.hungUp) return;
    if (line.txCount == kTxSize) flushOut(-1);
    if (line.hungUp) return;
    line.tx[line.txCount++] = byte;
}

void sendString(const char* text) {
    if (text == nullptr) return;
    while (*text != '\0') sendByte(static_cast<uint8_t>(*text++));
}

uint8_t receiveByte() {
    for (;;) {
        if (!line.open) return 0;
        readPortStatus();
        if (line.rxCount > 0) {
            uint8_t b = line.rx[line.rxHead];
            line.rxHead = (line.rxHead + 1) % kRxSize;
            --line.rxCount;
            line.status = line.rxCount > 0 ? 1 : 0;
            return b;
        }
        if (line.carrier == 0 || signalTerminate()) return 0;
        lineFlush();
        consoleFlush();
        struct pollfd pfds[2] = {{line.rfd, POLLIN, 0}, {signalWakeFd(), POLLIN, 0}};
        int r = poll(pfds, pfds[1].fd >= 0 ? 2 : 1, 1000);
        if (r > 0 && (pfds[1].revents & POLLIN)) signalDrainWake();
    }
}

void lineFlush() { flushOut(-1); }

bool lineCarrier() {
    readPortStatus();
    return line.carrier != 0;
}

bool carrierLost(bool remoteSession) { return remoteSession && !lineCarrier(); }

int lineFd() { return line.open && !line.hungUp ? line.rfd : -1; }

bool lineIsStdio() { return line.open && line.stdio; }
