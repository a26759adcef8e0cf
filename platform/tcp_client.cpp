// TCP client connections of the IRC link.
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/syscalls.h"

// Tries the host as a numeric IPv4, then IPv6 address, and asks the resolver only when both fail,
// so a numeric address never waits for a lookup. The caller owns the returned descriptor and ends
// it with tcpClose.
int tcpConnectStart(const std::string& host, int port) {
    if (port < 1 || port > 65535 || host.empty()) return -1;
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        // A name: its first address of a kind this host has.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // The service is a decimal port, so AI_NUMERICSERV spares the search for a service name.
        hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (sysCalls().getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
            return -1;
        // The address belongs to the result list and must be copied before the list is freed. One
        // that does not fit leaves length at 0, which ends the attempt below.
        if (found->ai_addrlen <= sizeof address) {
            std::memcpy(&address, found->ai_addr, found->ai_addrlen);
            length = found->ai_addrlen;
        }
        sysCalls().freeaddrinfo(found);
        if (length == 0) return -1;
    }
    int fd = sysCalls().socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A chat line goes at once, not held back until the server acknowledges the last one.
    const int noDelay = 1;
    (void)sysCalls().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // On a non-blocking socket EINPROGRESS is the usual answer: the connection goes on in the
    // background.
    if (sysCalls().connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
        sysCalls().close(fd);
        return -1;
    }
    return fd;
}

// Reading SO_ERROR also clears it, so the outcome must be kept from the first call; a second one
// could report 0 after a failure.
int tcpConnectResult(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (sysCalls().getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

long tcpReceive(int fd, char* buffer, size_t size) {
    ssize_t n = sysCalls().recv(fd, buffer, size, 0);
    if (n >= 0) return long(n);
    // 0 already means the end of the stream, so "nothing yet" needs a value of its own. An
    // interrupted call counts as that too.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -2 : -1;
}

// May take only part of the data; the caller keeps the rest and sends it later. MSG_NOSIGNAL makes
// a connection closed by the peer an EPIPE error instead of a SIGPIPE.
long tcpSend(int fd, const char* data, size_t size) {
    ssize_t n = sysCalls().send(fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) return long(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void tcpClose(int fd) {
    // A negative descriptor is accepted, so a failed tcpConnectStart needs no test before this.
    if (fd >= 0) sysCalls().close(fd);
}

bool tcpKeepAlive(int fd, int idleS, int intervalS, int probes, int unackedMs) {
    const int on = 1;
    const unsigned timeout = unsigned(unackedMs);
    bool set = sysCalls().setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // The call stands before "&& set" so that it is made even when an earlier option was refused.
    set = sysCalls().setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) == 0 && set;
    set = sysCalls().setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) == 0 && set;
    set = sysCalls().setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && set;
    // This option takes an unsigned count of milliseconds, while the idle time and interval above
    // are in seconds.
    set = sysCalls().setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) == 0 && set;
    return set;
}
