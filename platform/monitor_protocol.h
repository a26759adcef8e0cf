// What a door and gbnet-monitor say to each other over the door's monitor socket.
//
// Each door listens on a Unix stream socket node-<n> (n its node number, in decimal) in the
// exchange service's socket directory (exchangeSocketDir), and takes connections only from its
// own user, or with a socket group from root and the group's members (SO_PEERCRED; see
// platform/socket_access.h). A connection starts with one request byte from the monitor, sent
// within MONITOR_REQUEST_GRACE_MS:
//   MONITOR_STATUS         the door answers with one status line (below) and closes.
//   MONITOR_ATTACH_UTF8    the door sends its whole local screen as terminal output (ANSI colour,
//   MONITOR_ATTACH_CP437   CP437 drawn as UTF-8, or as CP437 bytes with control bytes replaced),
//                          then only what changed, a few times a second at most. Everything the
//                          monitor sends from then on is key words, two bytes each, low byte (the
//                          character) first, taken as keys of the door's local keyboard.
// The screen output is made from the screen's cells only, never from bytes a caller sent, so
// nothing a caller types can reach the sysop's terminal as a control sequence.
//
// The status line: fields separated by a tab, ended by a newline, every field free of control
// bytes (names and rooms in CP437):
//   version node chatName bbsName room promptMode lineMode minutesLeft idleSeconds charset
// version is MONITOR_STATUS_VERSION; lineMode is 0 or 1; charset "CP437" or "UTF-8".
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/exchange_protocol.h"

enum : unsigned char {
    MONITOR_STATUS = 's',
    MONITOR_ATTACH_UTF8 = 'U',
    MONITOR_ATTACH_CP437 = 'C',
};

constexpr int MONITOR_STATUS_VERSION = 1;
constexpr size_t MONITOR_STATUS_FIELDS = 10;
// Longest status line, newline included.
constexpr size_t MONITOR_STATUS_SIZE = 512;

// File name prefix of the monitor sockets in the directory.
inline constexpr char MONITOR_SOCKET_PREFIX[] = "node-";

// The monitor socket of a node: <dir>/node-<n>. False when it does not fit a socket address.
inline bool monitorSocketPath(unsigned node, char* out, size_t size) {
    char dir[256];
    if (!exchangeSocketDir(dir, sizeof dir)) return false;
    int n = snprintf(out, size, "%s/%s%u", dir, MONITOR_SOCKET_PREFIX, node);
    return n > 0 && static_cast<size_t>(n) < size && n < 108;
}
