// The door's local screen, published to the sysop's monitors (gbnet-monitor) over the node's
// monitor socket (platform/monitor_protocol.h), and their keys taken as the local keyboard's.
//
// Everything runs in the node's wait loop: the listening socket and each connection are watches
// of group LOOP_MONITOR (served by the idle wait, not by the short waits), and the screen goes
// out from a before-sleep hook: a full screen when a monitor attaches, then the cells changed
// since that monitor's last update, at most MONITOR_UPDATE_MS apart. Writes never block: each
// monitor's output is bounded (MONITOR_OUTPUT_LIMIT); an update that does not fit is dropped and
// that monitor gets a fresh full screen once it has taken what is queued.
#pragma once

#include <cstddef>
#include <cstdint>

enum : unsigned { LOOP_MONITOR = 0x20 };

constexpr int MONITOR_UPDATE_MS = 200;
constexpr size_t MONITOR_OUTPUT_LIMIT = 16 * 1024;
constexpr int MONITOR_MAX_CONNECTIONS = 8;
// A connection that has not sent its request byte by then is closed; while all places are taken,
// a newcomer takes the place of the oldest such connection.
constexpr int MONITOR_REQUEST_GRACE_MS = 2000;

// Writes the node's status line (see monitor_protocol.h), newline included, into out; returns
// its length.
using MonitorStatusFn = size_t (*)(char* out, size_t size);

// Listens on the node's monitor socket, creating the exchange service's directory (0700) when it
// is missing. False, with nothing changed, when the directory is not a private one of this user,
// the path is taken by something else, or another process answers on it.
bool monitorStart(unsigned node, MonitorStatusFn status);
// Closes every connection and removes the socket (when it is still ours).
void monitorStop();
bool monitorListening();
// While listening: when the socket's name no longer leads to this listener (the socket directory
// was removed and made again), listens under it anew. False when it is not listening afterwards.
bool monitorRenew();

struct MonitorStats {
    int connections = 0;        // open connections, status requests included
    int watching = 0;           // attached monitors
    uint64_t fullScreens = 0;   // full screens sent
    uint64_t updates = 0;       // updates sent (full screens included)
    uint64_t dropped = 0;       // updates dropped on a full buffer
    uint64_t refused = 0;       // connections of another user, or beyond the limit
    uint64_t silentClosed = 0;  // connections closed before they asked for anything
};
MonitorStats monitorStats();
