// The caller's line: a transport standing in for the FOSSIL driver, with its receive and send
// buffers, watched by the node's wait loop.
#include "platform/caller_line.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/line_transport.h"
#include "platform/restore.h"
#include "platform/signals.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

constexpr size_t kRxSize = 4096;
constexpr size_t kTxSize = 4096;
constexpr size_t kWriteChunk = 512;
constexpr int kFlushWaitMs = 1000;  // one wait for room; signals and the deadline are looked at after

struct Line {
    bool open = false;
    int16_t port = -1;
    const LineTransport* transport = nullptr;
    LineHandle handle;
    bool stdio = false;
    bool hungUp = false;
    bool flushing = false;  // flushOut under way (its wait runs the before-sleep hooks)
    int watchId = 0;
    uint8_t carrier = 0;
    uint8_t status = 0;
    uint8_t rx[kRxSize];
    size_t rxHead = 0, rxCount = 0;
    uint8_t tx[kTxSize];
    size_t txCount = 0;
    // The line is asked (one poll) at most once per pass of the caller's loop: the pass that
    // last pumped, and the current one; and not at all when the wait loop looked at it since the
    // line's own last look (its watch took what was there): the loop's poll number of that look.
    uint64_t pumpedPass = 0, pass = 1;
    uint64_t ownLookAt = 0;
};
Line line;
bool exitRegistered = false;

// Signal-safe.
void restoreHook() {
    if (line.open && line.transport != nullptr) line.transport->restore(line.handle);
}

void hangUp() {
    line.hungUp = true;
    line.txCount = 0;
    if (line.watchId != 0) eventLoop().setFd(line.watchId, -1);
}

// Moves what the line has into the receive buffer; notices a hang-up. readable: the wait loop has
// just seen input (or a hang-up) there, so the first read needs no poll of its own.
void pumpReceive(bool readable = false) {
    if (!line.open || line.hungUp) return;
    int fd = line.transport->pollFd(line.handle, false);
    for (int round = 0; round < 8 && line.rxCount < kRxSize; ++round) {
        if (!(readable && round == 0)) {
            struct pollfd pfd = {fd, POLLIN, 0};
            int r = sysCalls().poll(&pfd, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            if (pfd.revents & POLLNVAL) {
                hangUp();
                return;
            }
            if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        }
        size_t tail = (line.rxHead + line.rxCount) % kRxSize;
        size_t room = kRxSize - line.rxCount;
        if (tail + room > kRxSize) room = kRxSize - tail;
        ssize_t n = line.transport->read(line.handle, line.rx + tail, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            hangUp();
            return;
        }
        line.rxCount += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < room) return;
    }
}

// Writes the send buffer out, waiting (in the wait loop) while the line is full. maxWaitMs < 0: as
// long as it takes (a terminate or hang-up signal still gives up). A failing write is a hang-up.
void flushOut(int maxWaitMs) {
    if (!line.open || line.hungUp) {
        line.txCount = 0;
        return;
    }
    if (line.flushing) return;
    line.flushing = true;
    size_t done = 0;
    uint64_t deadline = maxWaitMs < 0 ? 0 : monotonicMs() + static_cast<uint64_t>(maxWaitMs);
    int fd = line.transport->pollFd(line.handle, true);
    // A line whose writes never block is written at once and waited for only when it is full.
    bool tryFirst = line.handle.nonBlockingWrites;
    while (done < line.txCount && !line.hungUp) {
        short revents = tryFirst ? short(POLLOUT) : waitDescriptor(fd, POLLOUT, kFlushWaitMs);
        tryFirst = false;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            hangUp();
            break;
        }
        if (revents & POLLOUT) {
            size_t n = line.txCount - done;
            if (n > kWriteChunk) n = kWriteChunk;
            ssize_t w = line.transport->write(line.handle, line.tx + done, n);
            if (w < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                hangUp();
                break;
            }
            done += static_cast<size_t>(w);
            tryFirst = line.handle.nonBlockingWrites;
            continue;
        }
        if (signalTerminate() || signalHangup() || (maxWaitMs >= 0 && monotonicMs() >= deadline)) break;
    }
    line.txCount = 0;
    line.flushing = false;
}

void lineAtExit() {
    if (!line.open) return;
    flushOut(5000);
    restoreHook();
}

// The line's watch: input is taken into the receive buffer at once.
void lineReadable(int, short revents, void*) {
    if (revents & POLLNVAL) {
        hangUp();
        return;
    }
    pumpReceive((revents & (POLLIN | POLLHUP | POLLERR)) != 0);
}

bool lineHasByte(void*) { return line.open && line.rxCount > 0; }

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
    LineSetting setting = lineSettingOfPort(port);
    const LineTransport* transport = lineTransportFor(setting.kind);
    if (transport == nullptr) return false;
    LineHandle handle;
    if (!transport->open(setting, handle)) return false;
    waitLoopInstall();
    line.open = true;
    line.transport = transport;
    line.handle = handle;
    line.stdio = setting.kind == LineKind::Stdio;
    line.hungUp = false;
    line.flushing = false;
    line.rxHead = line.rxCount = line.txCount = 0;
    LoopWatch w;
    w.fd = transport->pollFd(handle, false);
    w.events = POLLIN;
    w.group = LOOP_LINE;
    w.callback = lineReadable;
    w.pending = lineHasByte;
    line.watchId = eventLoop().watch(w);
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
    restoreRemove(restoreHook);
    if (line.watchId != 0) eventLoop().unwatch(line.watchId);
    line.transport->close(line.handle);
    int16_t port = line.port;
    line.open = false;
    line.transport = nullptr;
    line.handle = LineHandle{};
    line.stdio = line.hungUp = line.flushing = false;
    line.watchId = 0;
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
    if (line.pumpedPass != line.pass) {
        line.pumpedPass = line.pass;
        const bool loopLooked = line.watchId != 0 && eventLoop().lookedAt(line.watchId) > line.ownLookAt;
        line.ownLookAt = eventLoop().polls();
        if (!loopLooked) pumpReceive();
    }
    bool carrier = !line.hungUp && !signalHangup();
    if (carrier && line.transport->carrier(line.handle) == 0) carrier = false;
    line.carrier = carrier ? 0x80 : 0;
    line.status = line.rxCount > 0 ? 1 : 0;
}

uint8_t carrierDetect() { return line.carrier; }

uint8_t lineStatus() { return line.status; }

int byteWaiting() {
    if (!line.open) return 0;
    readPortStatus();
    return line.status & 1;
}

void sendByte(uint8_t byte) {
    if (!line.open || line.hungUp) return;
    if (line.txCount == kTxSize) flushOut(-1);
    // Still full: a flush under way below us (a hook) could not write; the byte waits its turn.
    if (line.hungUp || line.txCount == kTxSize) return;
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
        // The line's watch (and the signal pipe, so that a hang-up or terminate is seen at once).
        eventLoop().runOnce(1000, LOOP_LINE);
    }
}

void lineFlush() { flushOut(-1); }

void lineNewPass() { ++line.pass; }

bool lineCarrier() {
    readPortStatus();
    return line.carrier != 0;
}

bool carrierLost(bool remoteSession) { return remoteSession && !lineCarrier(); }

int lineFd() { return line.open && !line.hungUp ? line.transport->pollFd(line.handle, false) : -1; }

bool lineIsStdio() { return line.open && line.stdio; }

uint16_t lineRows() { return line.open ? line.handle.telnet.rows : 0; }

int receiveByteWithin(int ms) {
    const uint64_t deadline = monotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    for (;;) {
        if (!line.open) return -1;
        lineFlush();
        readPortStatus();
        if (line.rxCount > 0) return receiveByte();
        const uint64_t now = monotonicMs();
        if (line.carrier == 0 || signalTerminate() || now >= deadline) return -1;
        eventLoop().runOnce(static_cast<int>(deadline - now), LOOP_LINE);
    }
}
