// The line settings and the raw-descriptor transport (standard input/output, inherited descriptor,
// device), with raw terminal mode and the modem's DCD.
#include "platform/line_transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/syscalls.h"

namespace {

bool fdOpen(int fd) { return fd >= 0 && sysCalls().fcntlInt(fd, F_GETFD, 0) >= 0; }

// Reads the digits after "fd:"; -1 when malformed or absurdly large.
int parseFd(const char* p) {
    if (*p < '0' || *p > '9') return -1;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 1000000) return -1;
    }
    return *p == '\0' ? static_cast<int>(v) : -1;
}

// ---- the raw descriptor -----------------------------------------------------------------------

void makeRaw(LineHandle& line) {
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
    if (sysCalls().tcsetattr(line.rfd, TCSANOW, &t) == 0) line.raw = true;
}

bool rawOpen(const LineSetting& setting, LineHandle& line) {
    line = LineHandle{};
    switch (setting.kind) {
    case LineKind::Stdio:
        if (!fdOpen(0) || !fdOpen(1)) return false;
        line.rfd = 0;
        line.wfd = 1;
        break;
    case LineKind::Descriptor:
        if (!fdOpen(setting.fd)) return false;
        line.rfd = line.wfd = setting.fd;
        break;
    case LineKind::Device: {
        int fd = sysCalls().open(setting.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) return false;
        int fl = sysCalls().fcntlInt(fd, F_GETFL, 0);
        if (fl >= 0) sysCalls().fcntlInt(fd, F_SETFL, fl & ~O_NONBLOCK);
        line.rfd = line.wfd = fd;
        line.ownsFd = true;
        break;
    }
    case LineKind::Invalid:
        return false;
    }
    line.tty = sysCalls().isatty(line.rfd) == 1 && sysCalls().tcgetattr(line.rfd, &line.saved) == 0;
    if (line.tty) makeRaw(line);
    int bits = 0;
    line.modem = line.tty && sysCalls().ioctl(line.rfd, TIOCMGET, &bits) == 0;
    return true;
}

ssize_t rawRead(LineHandle& line, void* buf, size_t n) { return sysCalls().read(line.rfd, buf, n); }

ssize_t rawWrite(LineHandle& line, const void* buf, size_t n) { return sysCalls().write(line.wfd, buf, n); }

int rawPollFd(const LineHandle& line, bool output) { return output ? line.wfd : line.rfd; }

int rawCarrier(LineHandle& line) {
    if (!line.modem) return -1;
    int bits = 0;
    if (sysCalls().ioctl(line.rfd, TIOCMGET, &bits) != 0) return -1;
    return (bits & TIOCM_CD) != 0 ? 1 : 0;
}

void rawRestore(const LineHandle& line) {
    if (line.tty && line.raw) sysCalls().tcsetattr(line.rfd, TCSANOW, &line.saved);
}

void rawClose(LineHandle& line) {
    if (line.tty && line.raw) sysCalls().tcsetattr(line.rfd, TCSADRAIN, &line.saved);
    if (line.ownsFd) sysCalls().close(line.rfd);
    line = LineHandle{};
}

const LineTransport kRawDescriptor = {
    "descriptor", rawOpen, rawRead, rawWrite, rawPollFd, rawCarrier, rawClose, rawRestore,
};

// The table: one row per kind of setting.
struct TransportRow {
    LineKind kind;
    const LineTransport* transport;
};
const TransportRow kTransports[] = {
    {LineKind::Stdio, &kRawDescriptor},
    {LineKind::Descriptor, &kRawDescriptor},
    {LineKind::Device, &kRawDescriptor},
};

}  // namespace

LineSetting parseLineSetting(const char* value) {
    LineSetting s;
    if (value == nullptr || *value == '\0' || std::strcmp(value, "stdio") == 0) {
        s.kind = LineKind::Stdio;
    } else if (std::strncmp(value, "fd:", 3) == 0) {
        s.fd = parseFd(value + 3);
        s.kind = s.fd >= 0 ? LineKind::Descriptor : LineKind::Invalid;
    } else {
        size_t n = std::strlen(value);
        if (n >= sizeof s.path) return s;
        std::memcpy(s.path, value, n + 1);
        s.kind = LineKind::Device;
    }
    return s;
}

LineSetting lineSettingOfPort(int port) {
    if (port < 0) return LineSetting{};
    char name[32];
    snprintf(name, sizeof name, "GBNET_COM%d", port + 1);
    return parseLineSetting(getenv(name));
}

bool lineSettingIsStdio(int port) {
    LineSetting s = lineSettingOfPort(port);
    switch (s.kind) {
    case LineKind::Stdio:
        return true;
    case LineKind::Descriptor:
        return s.fd <= 2 || sameFile(s.fd, 0) || sameFile(s.fd, 1);
    case LineKind::Device: {
        struct stat device = {}, in = {}, out = {};
        if (sysCalls().stat(s.path, &device) != 0) return false;
        bool sameAsIn =
            sysCalls().fstat(0, &in) == 0 && in.st_rdev == device.st_rdev && in.st_ino == device.st_ino;
        bool sameAsOut =
            sysCalls().fstat(1, &out) == 0 && out.st_rdev == device.st_rdev && out.st_ino == device.st_ino;
        return sameAsIn || sameAsOut;
    }
    case LineKind::Invalid:
        break;
    }
    return false;
}

const LineTransport* lineTransportFor(LineKind kind) {
    for (const TransportRow& row : kTransports)
        if (row.kind == kind) return row.transport;
    return nullptr;
}
