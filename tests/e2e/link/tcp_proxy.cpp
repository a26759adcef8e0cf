// A plain TCP relay for the link's fault tests: listens on a loopback port and carries every
// connection to a target port, byte for byte both ways, a close on one side closing the other.
// Stopped with SIGSTOP it is a path that neither closes nor passes a packet; SIGCONT resumes it.
// usage: tcp_proxy LISTEN_PORT TARGET_PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

struct Pair {
    int client, server;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tcp_proxy LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    const int listenPort = atoi(argv[1]), targetPort = atoi(argv[2]);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(listenPort);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        perror("tcp_proxy: listen");
        return 1;
    }
    std::vector<Pair> pairs;
    for (;;) {
        std::vector<pollfd> watched;
        for (const Pair& p : pairs) {
            watched.push_back({p.client, POLLIN, 0});
            watched.push_back({p.server, POLLIN, 0});
        }
        // New connections after the old ones' news, so that a close reaches the target first.
        watched.push_back({listener, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) continue;
        std::vector<Pair> kept;
        for (size_t i = 0; i < pairs.size(); ++i) {
            bool open = true;
            for (int side = 0; side < 2 && open; ++side) {
                if (watched[2 * i + side].revents == 0) continue;
                const int from = side == 0 ? pairs[i].client : pairs[i].server;
                const int to = side == 0 ? pairs[i].server : pairs[i].client;
                char buffer[16384];
                const ssize_t n = read(from, buffer, sizeof buffer);
                open = n > 0 && write(to, buffer, size_t(n)) == n;
            }
            if (open) {
                kept.push_back(pairs[i]);
            } else {
                close(pairs[i].client);
                close(pairs[i].server);
            }
        }
        pairs = kept;
        if (watched.back().revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target = loopback(targetPort);
            if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                close(client);
                close(server);
                continue;
            }
            pairs.push_back({client, server});
        }
    }
}
