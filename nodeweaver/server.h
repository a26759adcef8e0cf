// The nodeweaver event loop: one thread, poll() over the listening socket, a signalfd
// and every connection; nothing blocks on a slow client.
#pragma once

#include <cstdint>

struct ServerConfig {
    int listenFd = -1;  // bound, listening, non-blocking
    int signalFd = -1;  // readable when SIGTERM or SIGINT arrived
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    // Seconds a connection may stay without a registered node before it is closed.
    int graceSeconds = 10;
};

// Serves until a signal arrives. Returns the process exit code.
int runServer(const ServerConfig& config);
