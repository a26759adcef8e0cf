// The line settings and the raw-descriptor transport (standard input/output, inherited descriptor,
// device), with raw terminal mode and the modem's DCD.
#include "platform/line_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/syscalls.h"

namespace {

// F_GETFD only asks for the descriptor's flags, so the probe changes nothing.
bool fdOpen(int fd) { return fd >= 0 && sysCalls().fcntlInt(fd, F_GETFD, 0) >= 0; }

// Reads the digits after "fd:"; -1 when malformed or absurdly large.
int parseFd(const char* p) {
    // Refuses an empty number as well as signs and spaces.
    if (*p < '0' || *p > '9') return -1;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v is at most 1000000 before the next multiplication and
        // cannot overflow.
        if (v > 1000000) return -1;
    }
    // Trailing characters make the whole value malformed: "3x" gives -1, not 3.
    return *p == '\0' ? static_cast<int>(v) : -1;
}

// ---- the raw descriptor -----------------------------------------------------------------------

// A description of its own for writing the terminal on fd, without blocking; -1 when none can be
// had. The inherited description's file status is shared with the BBS and must stay as it is, so
// without this every write would first wait in a poll for room. A pseudo-terminal's master is
// never opened again (that would make a new terminal), and what opens must be the same device.
int ownTerminalWriter(int fd) {
    int ptyNumber = 0;
    if (sysCalls().ioctl(fd, TIOCGPTN, &ptyNumber) == 0) return -1;
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = sysCalls().open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (own < 0) return -1;
    struct stat inherited {
    }, opened{};
    if (sysCalls().fstat(fd, &inherited) != 0 || sysCalls().fstat(own, &opened) != 0 ||
        !S_ISCHR(opened.st_mode) || opened.st_rdev != inherited.st_rdev) {
        sysCalls().close(own);
        return -1;
    }
    return own;
}

void makeRaw(LineHandle& line) {
    struct termios t = line.saved;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IUCLC | IMAXBEL);
    // Without output processing the bytes go out as written; a newline gains no carriage return.
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD;
    if (line.ownsFd) t.c_cflag |= CLOCAL;  // DCD is read, not left to the kernel
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The flag is set only on success; rawRestore and rawClose rely on it to leave an unchanged
    // terminal alone.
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
    default:  // the kinds of other transports
        return false;
    }
    line.tty = sysCalls().isatty(line.rfd) == 1 && sysCalls().tcgetattr(line.rfd, &line.saved) == 0;
    if (line.tty) makeRaw(line);
    int bits = 0;
    line.modem = line.tty && sysCalls().ioctl(line.rfd, TIOCMGET, &bits) == 0;
    // A socket is written without blocking per call (its file status, which other processes may
    // share, stays as it is), a terminal through a description of its own: either way the line is
    // written at once and waited for only when full.
    struct stat st {};
    line.socketWrites = sysCalls().fstat(line.wfd, &st) == 0 && S_ISSOCK(st.st_mode);
    line.nonBlockingWrites = line.socketWrites;
    if (!line.socketWrites && sysCalls().isatty(line.wfd) == 1) {
        const int own = ownTerminalWriter(line.wfd);
        if (own >= 0) {
            line.wfd = own;
            line.ownsWfd = true;
            line.nonBlockingWrites = true;
        }
    }
    return true;
}

ssize_t rawRead(LineHandle& line, void* buf, size_t n) { return sysCalls().read(line.rfd, buf, n); }

ssize_t rawWrite(LineHandle& line, const void* buf, size_t n) {
    if (line.socketWrites) return sysCalls().send(line.wfd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sysCalls().write(line.wfd, buf, n);
}

int rawPollFd(const LineHandle& line, bool output) { return output ? line.wfd : line.rfd; }

int rawCarrier(LineHandle& line) {
    // -1 means that carrier is unknown, which callers must keep apart from 0, carrier lost.
    if (!line.modem) return -1;
    int bits = 0;
    if (sysCalls().ioctl(line.rfd, TIOCMGET, &bits) != 0) return -1;
    return (bits & TIOCM_CD) != 0 ? 1 : 0;
}

void rawRestore(const LineHandle& line) {
    // Takes effect at once and leaves the handle unchanged.
    if (line.tty && line.raw) sysCalls().tcsetattr(line.rfd, TCSANOW, &line.saved);
}

void rawClose(LineHandle& line) {
    if (line.tty && line.raw) sysCalls().tcsetattr(line.rfd, TCSADRAIN, &line.saved);
    if (line.ownsWfd) sysCalls().close(line.wfd);
    if (line.ownsFd) sysCalls().close(line.rfd);
    line = LineHandle{};
}

const LineTransport kRawDescriptor = {
    "descriptor", rawOpen, rawRead, rawWrite, rawPollFd, rawCarrier, rawClose, rawRestore,
};

// ---- telnet on an inherited socket -----------------------------------------------------------

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_NAWS = 31;

enum : uint8_t { T_DATA, T_IAC, T_OPTION, T_SUB, T_SUB_IAC };

// Writes all of it, waiting for room on a socket that is full. False when the socket fails.
bool sendAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t w = sysCalls().write(fd, data, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            sysCalls().poll(&pfd, 1, 1000);
            continue;
        }
        // A write that takes nothing counts as failure too.
        if (w <= 0) return false;
        // A write may be partial: if 10 of the 18 offer bytes are taken, the next turn sends the
        // remaining 8.
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool telnetOpen(const LineSetting& setting, LineHandle& line) {
    line = LineHandle{};
    if (setting.kind != LineKind::Telnet || !fdOpen(setting.fd)) return false;
    line.rfd = line.wfd = setting.fd;
    // The door echoes and wants each key at once, 8 bits both ways, and the window size.
    static const uint8_t offer[] = {IAC, WILL, OPT_ECHO,   IAC, WILL, OPT_SGA,    IAC, DO, OPT_SGA,
                                    IAC, WILL, OPT_BINARY, IAC, DO,   OPT_BINARY, IAC, DO, OPT_NAWS};
    return sendAll(line.wfd, offer, sizeof offer);
}

ssize_t telnetRead(LineHandle& line, void* buf, size_t n) {
    uint8_t in[1024];
    // Decoding yields at most one data byte for each byte read, so buf is large enough for
    // whatever is decoded from n bytes.
    if (n > sizeof in) n = sizeof in;
    ssize_t got = sysCalls().read(line.rfd, in, n);
    // End of file and errors go to the caller unchanged, errno included.
    if (got <= 0) return got;
    // An answer takes 3 bytes and is triggered by a single option byte, so three times the input
    // is enough even when the command began in an earlier read.
    uint8_t reply[3 * sizeof in];
    size_t replyLength = 0;
    size_t data = telnetDecode(line.telnet, in, static_cast<size_t>(got), static_cast<uint8_t*>(buf), reply,
                               sizeof reply, replyLength);
    if (replyLength > 0 && !sendAll(line.wfd, reply, replyLength)) return -1;
    if (data == 0) {
        // Only commands: nothing for the door yet, and no end of the line either.
        errno = EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(data);
}

ssize_t telnetWrite(LineHandle& line, const void* buf, size_t n) {
    uint8_t out[1024];
    // Every byte may be a 0xFF that doubles, so 512 input bytes are the most that surely fit.
    if (n > sizeof out / 2) n = sizeof out / 2;
    size_t length = telnetEncode(static_cast<const uint8_t*>(buf), n, out);
    if (!sendAll(line.wfd, out, length)) return -1;
    // Counts the caller's bytes, not the encoded ones. A request for 1000 returns 512 and the
    // caller sends the rest.
    return static_cast<ssize_t>(n);
}

int telnetCarrier(LineHandle&) { return -1; }  // a closed socket is the hang-up
void telnetRestore(const LineHandle&) {}
void telnetClose(LineHandle& line) { line = LineHandle{}; }  // the BBS's socket stays the BBS's

const LineTransport kTelnet = {
    "telnet", telnetOpen, telnetRead, telnetWrite, rawPollFd, telnetCarrier, telnetClose, telnetRestore,
};

// ---- a connection to a loopback TCP port ------------------------------------------------------

// The socket address of "<IPv4>:<port>" or "[<IPv6>]:<port>"; false when the text is not one.
bool socketAddressOf(const char* text, sockaddr_storage& address, socklen_t& length) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr || colon == text) return false;
    char host[64];
    const char* hostStart = text;
    size_t hostLength = size_t(colon - text);
    if (text[0] == '[') {
        if (colon[-1] != ']') return false;
        ++hostStart;
        hostLength -= 2;
    }
    if (hostLength == 0 || hostLength >= sizeof host) return false;
    std::memcpy(host, hostStart, hostLength);
    host[hostLength] = '\0';
    const int port = parseFd(colon + 1);
    if (port < 1 || port > 65535) return false;
    address = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (text[0] != '[' && inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
        return true;
    }
    if (text[0] == '[' && inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    return address.ss_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

bool tcpOpen(const LineSetting& setting, LineHandle& line) {
    line = LineHandle{};
    sockaddr_storage address{};
    socklen_t length = 0;
    if (setting.kind != LineKind::Tcp || !socketAddressOf(setting.path, address, length) ||
        !isLoopback(address))
        return false;
    const int fd = sysCalls().socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A loopback connect is answered at once: refused, or made.
    if (sysCalls().connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        sysCalls().close(fd);
        return false;
    }
    // Each key goes at once, not held back until the last one is acknowledged.
    const int noDelay = 1;
    (void)sysCalls().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    line.rfd = line.wfd = fd;
    line.ownsFd = true;
    line.nonBlockingWrites = line.socketWrites = true;
    return true;
}

int tcpCarrier(LineHandle&) { return -1; }  // the closed connection is the hang-up
void tcpRestore(const LineHandle&) {}
void tcpClose(LineHandle& line) {
    if (line.rfd >= 0) sysCalls().close(line.rfd);
    line = LineHandle{};
}

const LineTransport kTcp = {
    "tcp", tcpOpen, rawRead, rawWrite, rawPollFd, tcpCarrier, tcpClose, tcpRestore,
};

// ---- the table: one row per kind of line -----------------------------------------------------

// How the text after a setting's form is read into the setting; false: the setting is invalid.
bool parseNothing(const char* rest, LineSetting&) { return *rest == '\0'; }
bool parseDescriptor(const char* rest, LineSetting& s) {
    s.fd = parseFd(rest);
    return s.fd >= 0;
}
bool parsePath(const char* rest, LineSetting& s);
bool parseLoopbackAddress(const char* rest, LineSetting& s) {
    return checkConnectAddress(rest) == ConnectAddress::Loopback && parsePath(rest, s);
}
bool parsePath(const char* rest, LineSetting& s) {
    const size_t n = std::strlen(rest);
    if (n >= sizeof s.path) return false;
    std::memcpy(s.path, rest, n + 1);
    return true;
}

// Whether a setting's line is this process's standard input or output.
bool alwaysStdio(const LineSetting&) { return true; }
bool neverStdio(const LineSetting&) { return false; }
bool descriptorIsStdio(const LineSetting& s) { return s.fd <= 2 || sameFile(s.fd, 0) || sameFile(s.fd, 1); }
bool deviceIsStdio(const LineSetting& s) {
    struct stat device = {}, in = {}, out = {};
    if (sysCalls().stat(s.path, &device) != 0) return false;
    const bool sameAsIn =
        sysCalls().fstat(0, &in) == 0 && in.st_rdev == device.st_rdev && in.st_ino == device.st_ino;
    const bool sameAsOut =
        sysCalls().fstat(1, &out) == 0 && out.st_rdev == device.st_rdev && out.st_ino == device.st_ino;
    return sameAsIn || sameAsOut;
}

// A kind of line: the form its setting starts with (exact: the whole setting), how the rest is
// read, whether the line may be this process's standard input/output, and the transport. The
// rows are tried in order; the last takes any other text as a device path.
struct TransportRow {
    LineKind kind;
    const char* form;
    bool exact;
    bool (*parse)(const char* rest, LineSetting& setting);
    bool (*mayBeStdio)(const LineSetting& setting);
    const LineTransport* transport;
};
const TransportRow kTransports[] = {
    {LineKind::Stdio, "stdio", true, parseNothing, alwaysStdio, &kRawDescriptor},
    {LineKind::Descriptor, "fd:", false, parseDescriptor, descriptorIsStdio, &kRawDescriptor},
    {LineKind::Telnet, "telnet:", false, parseDescriptor, descriptorIsStdio, &kTelnet},
    {LineKind::Tcp, "tcp:", false, parseLoopbackAddress, neverStdio, &kTcp},
    {LineKind::Device, "", false, parsePath, deviceIsStdio, &kRawDescriptor},
};

const TransportRow* rowOf(LineKind kind) {
    for (const TransportRow& row : kTransports)
        if (row.kind == kind) return &row;
    return nullptr;
}

// Settings the program gave (COM1-COM8).
constexpr int kGivenPorts = 8;
// Tells a port that was given standard input/output from one that was not given at all, for which
// the environment is asked.
bool givenSet[kGivenPorts] = {};
LineSetting givenSetting[kGivenPorts];

}  // namespace

// Splits the client's bytes into data and commands, and collects the answers for the caller to
// send. The position in a command lives in t, so one that is cut between two reads goes on with
// the next call; use one t per connection and pass the bytes in order.
size_t telnetDecode(LineHandle::Telnet& t, const uint8_t* in, size_t n, uint8_t* data, uint8_t* reply,
                    size_t replySize, size_t& replyLength) {
    size_t count = 0;
    replyLength = 0;
    auto answer = [&](uint8_t verb, uint8_t option) {
        // An answer that does not fit is left out whole, so the client is not sent half a command.
        if (replyLength + 3 > replySize) return;
        reply[replyLength++] = IAC;
        reply[replyLength++] = verb;
        reply[replyLength++] = option;
    };
    auto keep = [&](uint8_t byte) {
        // CR NUL and CR LF are the client's Enter: one CR.
        if (t.afterCr && (byte == 0 || byte == '\n')) {
            t.afterCr = false;
            return;
        }
        t.afterCr = byte == '\r';
        data[count++] = byte;
    };
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (t.state) {
        case T_DATA:
            if (b == IAC)
                t.state = T_IAC;
            else
                keep(b);
            break;
        case T_IAC:
            t.state = T_DATA;
            if (b == IAC) {
                // A doubled 0xFF stands for one data byte 0xFF.
                keep(IAC);
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                t.command = b;
                t.state = T_OPTION;
            } else if (b == SB) {
                // Starts empty, so bytes of an earlier subnegotiation do not mix with this one.
                t.subLength = 0;
                t.state = T_SUB;
            }
            // Anything else (NOP, GA, AYT, ...) asks nothing of the door.
            break;
        case T_OPTION:
            t.state = T_DATA;
            // What the door offered stands; a client's agreement needs no answer (that ends the
            // negotiation without a loop), anything else it asks for is refused once.
            if (t.command == WILL) {
                if (b == OPT_BINARY)
                    t.binaryIn = true;
                else if (b != OPT_SGA && b != OPT_NAWS)
                    answer(DONT, b);
            } else if (t.command == WONT) {
                if (b == OPT_BINARY) t.binaryIn = false;
            } else if (t.command == DO) {
                // DO 24 is answered with the bytes 255 252 24, while DO for an option in the offer
                // gets no reply. DONT needs no branch.
                if (b != OPT_ECHO && b != OPT_SGA && b != OPT_BINARY) answer(WONT, b);
            }
            break;
        case T_SUB:
            if (b == IAC)
                t.state = T_SUB_IAC;
            else if (t.subLength < sizeof t.sub)
                t.sub[t.subLength++] = b;
            break;
        case T_SUB_IAC:
            if (b == SE) {
                t.state = T_DATA;
                // The option byte and two 16-bit numbers, high byte first: 0 80 0 25 after the
                // option means 80 columns and 25 rows. Other subnegotiations are ignored.
                if (t.subLength == 5 && t.sub[0] == OPT_NAWS) {
                    t.cols = static_cast<uint16_t>(t.sub[1] << 8 | t.sub[2]);
                    t.rows = static_cast<uint16_t>(t.sub[3] << 8 | t.sub[4]);
                }
            } else {
                // IAC IAC inside: one 0xFF of the subnegotiation.
                if (t.subLength < sizeof t.sub) t.sub[t.subLength++] = b;
                t.state = T_SUB;
            }
            break;
        default:
            t.state = T_DATA;
            break;
        }
    }
    return count;
}

// The caller provides room for 2 * n bytes, the length when all of them are 0xFF.
size_t telnetEncode(const uint8_t* in, size_t n, uint8_t* out) {
    size_t length = 0;
    for (size_t i = 0; i < n; ++i) {
        out[length++] = in[i];
        if (in[i] == IAC) out[length++] = IAC;
    }
    return length;
}

LineSetting parseLineSetting(const char* value) {
    LineSetting s;
    if (value == nullptr || *value == '\0') value = "stdio";
    for (const TransportRow& row : kTransports) {
        const size_t length = std::strlen(row.form);
        const bool matches =
            row.exact ? std::strcmp(value, row.form) == 0 : std::strncmp(value, row.form, length) == 0;
        if (!matches) continue;
        if (row.parse(value + length, s)) s.kind = row.kind;
        return s;
    }
    return s;
}

void setLineSettingOfPort(int port, const char* value) {
    if (port < 0 || port >= kGivenPorts) return;
    // A null value withdraws the setting, and lineSettingOfPort goes back to the environment. An
    // empty string counts as given and means standard input/output.
    givenSet[port] = value != nullptr;
    givenSetting[port] = parseLineSetting(value);
}

LineSetting lineSettingOfPort(int port) {
    if (port < 0) return LineSetting{};
    if (port < kGivenPorts && givenSet[port]) return givenSetting[port];
    char name[32];
    // Ports count from 0, so port 1 reads GBNET_COM2. An unset variable gives a null pointer,
    // which is parsed as standard input/output.
    snprintf(name, sizeof name, "GBNET_COM%d", port + 1);
    return parseLineSetting(getenv(name));
}

bool lineSettingIsStdio(int port) {
    const LineSetting s = lineSettingOfPort(port);
    const TransportRow* row = rowOf(s.kind);
    return row != nullptr && row->mayBeStdio(s);
}

const LineTransport* lineTransportFor(LineKind kind) {
    const TransportRow* row = rowOf(kind);
    return row != nullptr ? row->transport : nullptr;
}

ConnectAddress checkConnectAddress(const char* addressAndPort) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (addressAndPort == nullptr || !socketAddressOf(addressAndPort, address, length))
        return ConnectAddress::Malformed;
    return isLoopback(address) ? ConnectAddress::Loopback : ConnectAddress::NotLoopback;
}

bool descriptorOpen(int fd) { return fdOpen(fd); }
