// A TCP client connection for the board's IRC link: non-blocking, through the system-call table.
#pragma once

#include <cstddef>
#include <string>

// Starts a connection to host (a numeric IPv4 or IPv6 address, or a name, looked up at once: the
// lookup is the one wait here: while the server is away the link has no IRC traffic to hold up,
// and what the board says meanwhile waits in the exchange service)
// and port: the descriptor, whose writability tells the outcome (tcpConnectResult), or -1 when it
// could not even start (no such name, no address).
int tcpConnectStart(const std::string& host, int port);
// After the descriptor became writable: 0 when connected, else the errno of the failure.
int tcpConnectResult(int fd);
// Reads what is there: bytes read, 0 at the end of the stream, -1 on an error, -2 when nothing
// is there yet.
long tcpReceive(int fd, char* buffer, size_t size);
// Sends what fits now: bytes sent (maybe 0), -1 on an error.
long tcpSend(int fd, const char* data, size_t size);
void tcpClose(int fd);
// Has the kernel watch an idle connection: probes after idleS seconds of silence, every intervalS
// seconds, the connection ended after `probes` unanswered ones; data left unacknowledged for
// unackedMs ends it too. False when the system refused any of it.
bool tcpKeepAlive(int fd, int idleS, int intervalS, int probes, int unackedMs);
