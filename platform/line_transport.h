// How the caller's line is reached: the line setting of a port, and the transports that carry the
// bytes. The FOSSIL functions (fossil.h) keep the buffers and the hang-up rules; a transport only
// opens, reads, writes, tells the descriptor to poll and the carrier, and closes.
//
// The setting of port p is the environment variable GBNET_COM<p+1>:
//   stdio (default when unset or empty)  standard input for reading, standard output for writing
//   fd:<n>                               an inherited descriptor, read and written
//   tcp:<address>:<port>                 a connection the door makes to a TCP port on the loopback
//                                        address (127.0.0.0/8 or [::1]) where the BBS listens for
//                                        it; bytes pass as they are, the closed connection is the
//                                        hang-up
//   telnet:<n>                           an inherited socket of a telnet client: the door speaks
//                                        telnet on it (IAC commands answered, 0xFF doubled, CR NUL
//                                        and CR LF read as CR, binary, suppress-go-ahead and echo
//                                        offered, the window size taken from NAWS)
//   anything else                        a device path (serial port or pseudo-terminal slave)
// A setting given by the program (setLineSettingOfPort, from a drop file) comes before the
// environment's.
// Every kind of line is a row of one table (line_transport.cpp): the form of its setting, how the
// rest of the setting is read, whether it may be the standard input/output, and its transport. A
// new kind of line is a LineKind, its transport's functions and its row.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

enum class LineKind : uint8_t {
    Stdio,       // standard input and output
    Descriptor,  // fd:<n>
    Device,      // a device path
    Telnet,      // telnet:<n>
    Tcp,         // tcp:<address>:<port>, loopback only
    Invalid,     // fd: without a usable number, or a path too long to keep
};

constexpr size_t LINE_PATH_SIZE = 4096;

struct LineSetting {
    LineKind kind = LineKind::Invalid;
    int fd = -1;                     // Descriptor, Telnet
    char path[LINE_PATH_SIZE] = {};  // Device: the path; Tcp: "<address>:<port>"; NUL-terminated
};

// An address and port to connect to, "<IPv4 address>:<port>" or "[<IPv6 address>]:<port>".
enum class ConnectAddress : uint8_t { Loopback, NotLoopback, Malformed };
ConnectAddress checkConnectAddress(const char* addressAndPort);

// True when fd is an open descriptor of this process.
bool descriptorOpen(int fd);

// The one reader of a line setting (nullptr counts as unset).
LineSetting parseLineSetting(const char* value);
// The setting of port (0 = COM1): the program's own when it gave one, else the environment's.
LineSetting lineSettingOfPort(int port);
// Gives port its setting (text as in GBNET_COM<n>); nullptr goes back to the environment's.
void setLineSettingOfPort(int port, const char* value);

// True when the line of port (0 = COM1) would be this process's standard input or output: stdio,
// a descriptor 0-2 or one on the same terminal as descriptor 0 or 1, or a device path naming fd 0's
// or fd 1's terminal. An invalid setting opens no line at all: false.
bool lineSettingIsStdio(int port);

// What a transport keeps of an open line.
struct LineHandle {
    int rfd = -1;         // read, and polled for input
    int wfd = -1;         // written, and polled for room
    bool ownsFd = false;  // the transport opened it and closes it
    bool tty = false;     // a terminal, put in raw mode
    bool raw = false;
    bool modem = false;  // DCD can be read
    // write never blocks: it fails with EAGAIN while the line is full (a socket, or a terminal
    // written through a description of its own, `ownsWfd`).
    bool nonBlockingWrites = false;
    bool socketWrites = false;  // written with send(), which takes the no-wait flag per call
    bool ownsWfd = false;       // wfd is the transport's own description, closed with the line
    struct termios saved = {};
    // Telnet: the reader's state between reads, and what the client told.
    struct Telnet {
        uint8_t state = 0;    // where in a command the last read ended
        uint8_t command = 0;  // WILL/WONT/DO/DONT of the option byte awaited
        bool afterCr = false;
        uint8_t sub[16] = {};  // a subnegotiation's bytes (NAWS is the only one kept)
        uint8_t subLength = 0;
        bool binaryIn = false;
        uint16_t cols = 0, rows = 0;  // from NAWS; 0 while untold
    } telnet;
};

struct LineTransport {
    const char* name;
    // Opens the line of the setting; false when it cannot be (closed descriptor, missing device).
    bool (*open)(const LineSetting& setting, LineHandle& line);
    // As read(2) / write(2); errors are told by errno.
    ssize_t (*read)(LineHandle& line, void* buf, size_t n);
    ssize_t (*write)(LineHandle& line, const void* buf, size_t n);
    // The descriptor to poll for input (output false) or for room to write (output true).
    int (*pollFd)(const LineHandle& line, bool output);
    // 1 carrier present, 0 dropped, -1 the line has no modem status (a hang-up tells instead).
    int (*carrier)(LineHandle& line);
    // Gives the line back (terminal mode restored, own descriptor closed).
    void (*close)(LineHandle& line);
    // Puts the terminal mode back; async-signal-safe (fatal signals, exit).
    void (*restore)(const LineHandle& line);
};

// The transport for a kind of setting; nullptr for Invalid.
const LineTransport* lineTransportFor(LineKind kind);

// The telnet reader on its own (tests): takes the bytes the client sent in `in`, keeps the data
// bytes in `data` (returns their count, at most n) and puts the answers owed to the client in
// `reply` (returns their count in replyLength, at most replySize).
size_t telnetDecode(LineHandle::Telnet& state, const uint8_t* in, size_t n, uint8_t* data, uint8_t* reply,
                    size_t replySize, size_t& replyLength);
// Data bytes to the wire: every 0xFF doubled. out holds 2 * n bytes; returns the count.
size_t telnetEncode(const uint8_t* in, size_t n, uint8_t* out);
