// The bare fan-out relay the benchmark compares against: a Unix stream socket server that copies
// every byte one client sends to every other client, and nothing more. It greets each client with
// one '!' once it is accepted, so a client knows it will see everything sent after that.
//
// With --forward it is a bare forwarder instead: it copies whatever comes on descriptor 3 to
// descriptor 4 and back, the least a process standing between a caller and the relay can do.
//
//   fanout_relay <socket path>
//   fanout_relay --forward
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool writeAll(int fd, const char* bytes, ssize_t n) {
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(fd, bytes + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

int forward() {
    pollfd fds[2] = {{3, POLLIN, 0}, {4, POLLIN, 0}};
    char buffer[65536];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0 || !writeAll(fds[1 - i].fd, buffer, n)) return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--forward") == 0) {
        signal(SIGPIPE, SIG_IGN);
        return forward();
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: fanout_relay <socket path> | --forward\n");
        return 2;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "fanout_relay: socket path too long\n");
        return 2;
    }
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 128) != 0) {
        std::perror("fanout_relay");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);  // a client gone while it is written to is dropped, not fatal
    std::vector<pollfd> fds = {{listener, POLLIN, 0}};
    char buffer[65536];
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("fanout_relay: poll");
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && write(client, "!", 1) == 1) fds.push_back({client, POLLIN, 0});
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll ignores it; the slot stays so indexes do not shift
                continue;
            }
            // Blocking writes: a receiver that stops reading stalls the relay, as it would stall
            // any relay without queues; the benchmark's receivers always read.
            for (size_t j = 1; j < fds.size(); ++j)
                if (j != i && fds[j].fd >= 0) writeAll(fds[j].fd, buffer, n);
        }
    }
}
