// gbnet-link: links a board's rooms to channels of an IRC network, one per board, in the
// foreground like nodeweaver.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "link/config.h"

namespace {

void usage(FILE* out) {
    fprintf(out,
            "usage: gbnet-link [-c <file>] [-t] [-h]\n"
            "  -c <file>  the configuration, default $GBNET_LINK_CONFIG or /etc/gabblenet/link.conf\n"
            "  -t         check the configuration, print what it links and stop\n"
            "  -h         this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = gblink::defaultConfigPath();
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "-t") == 0) {
            checkOnly = true;
        } else if (std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr, "gbnet-link: cannot read %s\n", path.c_str());
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    gblink::ConfigResult result = gblink::parseConfig(text.str());
    if (!result.ok) {
        fprintf(stderr, "gbnet-link: %s: %s\n", path.c_str(), result.error.c_str());
        return 1;
    }
    const gblink::Config& c = result.config;
    if (checkOnly) {
        printf("board %s on node %d, server %s port %d, tls %s, password %s\n", c.board.c_str(), c.node,
               c.host.c_str(), c.port, c.tls ? "on" : "off", c.password.empty() ? "none" : "set");
        for (const auto& room : c.rooms) printf("room %s = %s\n", room.room.c_str(), room.channel.c_str());
        return 0;
    }
    // The connection to the server and to nodeweaver is not part of this version yet.
    fprintf(stderr, "gbnet-link: linking is not available yet; -t checks the configuration\n");
    return 1;
}
