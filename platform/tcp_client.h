// A TCP client connection for the board's IRC link: numeric addresses only (no name lookup),
// non-blocking, through the system-call table.
#pragma once

#include <cstddef>
#include <string>

// Starts a connection to host (a numeric IPv4 or IPv6 address) and port: the descriptor, whose
// writability tells the outcome (tcpConnectResult), or -1 when it could not even start.
int tcpConnectStart(const std::string& host, int port);
// After the descriptor became writable: 0 when connected, else the errno of the failure.
int tcpConnectResult(int fd);
// Reads what is there: bytes read, 0 at the end of the stream, -1 on an error, -2 when nothing
// is there yet.
long tcpReceive(int fd, char* buffer, size_t size);
// Sends what fits now: bytes sent (maybe 0), -1 on an error.
long tcpSend(int fd, const char* data, size_t size);
void tcpClose(int fd);
