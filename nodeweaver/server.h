// The nodeweaver event loop: one thread, poll() over the listening socket, a signalfd
// and every connection; nothing blocks on a slow client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/socket_access.h"

struct ServerConfig {
    int listenFd = -1;  // bound, listening, non-blocking
    int signalFd = -1;  // readable when SIGTERM or SIGINT arrived
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    // Seconds a connection may stay without a registered node before it is closed.
    int graceSeconds = 10;
    // Who may connect besides this user (a socket group), see platform/socket_access.h.
    SocketAccess access;
};

// Serves until a signal arrives. Returns the process exit code.
int runServer(const ServerConfig& config);

// The frame handling without sockets, for the fuzzer: `bytes` arrive on connection `id`
// (0-7, opened on first use) of a server of its own, and what the service would send on
// that connection comes back. A connection the service closes is forgotten.
std::vector<uint8_t> serverFeed(unsigned id, const uint8_t* bytes, size_t size);
// Forgets every connection and node of that server.
void serverFeedReset();
