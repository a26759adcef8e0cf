// How the caller's line is reached: the line setting of a port, and the transports that carry the
// bytes. The FOSSIL functions (fossil.h) keep the buffers and the hang-up rules; a transport only
// opens, reads, writes, tells the descriptor to poll and the carrier, and closes.
//
// The setting of port p is the environment variable GBNET_COM<p+1>:
//   stdio (default when unset or empty)  standard input for reading, standard output for writing
//   fd:<n>                               an inherited descriptor, read and written
//   anything else                        a device path (serial port or pseudo-terminal slave)
// Every transport is a row of one table (line_transport.cpp); a new kind of line is a new kind of
// setting and a new row.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

enum class LineKind : uint8_t {
    Stdio,       // standard input and output
    Descriptor,  // fd:<n>
    Device,      // a device path
    Invalid,     // fd: without a usable number, or a path too long to keep
};

constexpr size_t LINE_PATH_SIZE = 4096;

struct LineSetting {
    LineKind kind = LineKind::Invalid;
    int fd = -1;                     // Descriptor
    char path[LINE_PATH_SIZE] = {};  // Device, NUL-terminated
};

// The one reader of a line setting (nullptr counts as unset).
LineSetting parseLineSetting(const char* value);
// The setting of port (0 = COM1) from the environment.
LineSetting lineSettingOfPort(int port);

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
    struct termios saved = {};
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
