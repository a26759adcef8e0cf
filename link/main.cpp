// gbnet-link: links a board's rooms to channels of an IRC network, one per board, in the
// foreground like nodeweaver.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "link/config.h"
#include "link/link.h"
#include "link/tls.h"
#include "platform/config_file.h"

namespace {

void usage(FILE* out) {
    fprintf(out,
            "usage: gbnet-link [-c <file>] [-t] [-s] [-h]\n"
            "  -c <file>  the configuration, default $GBNET_LINK_CONFIG or /etc/gabblenet/link.conf\n"
            "             (without either: the link.<key> lines of $GBNET_CONFIG or\n"
            "             /etc/gabblenet/gabblenet.conf)\n"
            "  -t         check the configuration, print what it links and stop\n"
            "  --show-config  as -t, with the shared configuration and where each value comes from\n"
            "  -s         take board texts from standard input instead of the board (a trial\n"
            "             without a board): say|act|enter|leave|drop|timeout ROOM NAME|TEXT,\n"
            "             who ROOM; what the board is to show goes to standard output\n"
            "  -h         this text\n");
}

}  // namespace

// Exit statuses separate the failures: 2 for a bad option or a bad shared configuration, 1 for
// link settings, trust file, node directory or board that cannot be used, else what run() returns.
// Each stage ends the program itself, so the Link is built only from settings that parsed.
int main(int argc, char** argv) {
    std::string path = gblink::defaultConfigPath();
    bool checkOnly = false, showShared = false;
    bool fromStdin = false;
    // An empty variable counts as unset. The flag matters when the file cannot be opened: with a
    // file asked for by name the program stops, without one it may fall back on the shared
    // configuration's link lines.
    bool named = std::getenv("GBNET_LINK_CONFIG") != nullptr && *std::getenv("GBNET_LINK_CONFIG") != '\0';
    for (int i = 1; i < argc; ++i) {
        // A "-c" as the last argument fails this test, matches no other option and so ends in the
        // usage text with status 2.
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            path = argv[++i];
            named = true;
        } else if (std::strcmp(argv[i], "-t") == 0) {
            checkOnly = true;
        } else if (std::strcmp(argv[i], "--show-config") == 0) {
            // Sets both flags because the shared part is printed inside the checkOnly branch and
            // has no effect without it.
            checkOnly = showShared = true;
        } else if (std::strcmp(argv[i], "-s") == 0) {
            fromStdin = true;
        } else if (std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    // The shared configuration (the socket directory, and the link's keys when no link.conf is
    // named or present); a bad file ends as a bad option does.
    std::string configError;
    if (!loadConfiguration(configError)) {
        fprintf(stderr, "gbnet-link: %s\n", configError.c_str());
        return 2;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    if (file) {
        text << file.rdbuf();
    } else if (!named && !configuration().linkLines().empty()) {
        // From here path names the shared file, so parse errors and the "directory is missing"
        // message point at the file the settings really came from.
        path = configuration().fileName();
        text << configuration().linkText();
    } else {
        fprintf(stderr, "gbnet-link: cannot read %s\n", path.c_str());
        return 1;
    }
    // Both sources go through the same parser, which needs the whole text at once; that is why
    // they are gathered in a string stream first.
    gblink::ConfigResult result = gblink::parseConfig(text.str());
    if (!result.ok) {
        fprintf(stderr, "gbnet-link: %s: %s\n", path.c_str(), result.error.c_str());
        return 1;
    }
    const gblink::Config& c = result.config;
    if (checkOnly) {
        if (showShared)
            printf("%s# the link's settings: %s\n", describeConfiguration().c_str(), path.c_str());
        // The password is reported only as "set" or "none", so this output does not disclose it.
        printf("board %s on node %d, server %s port %d, tls %s, password %s\n", c.board.c_str(), c.node,
               c.host.c_str(), c.port, c.tls ? "on" : "off", c.password.empty() ? "none" : "set");
        if (c.tls)
            printf("tls trusts %s\n",
                   c.tlsTrust.empty() ? "the system's certificate authorities" : c.tlsTrust.c_str());
        printf("node directory %s, nodeweaver interrupt 0x%02X\n",
               c.directory.empty() ? "(none)" : c.directory.c_str(), c.interrupt);
        for (const auto& room : c.rooms) printf("room %s = %s\n", room.room.c_str(), room.channel.c_str());
        for (const auto& peer : c.peers) {
            std::string upper = peer;
            // The masks are looked up under the peer's name in capitals, while the name is printed
            // as configured. The cast keeps toupper defined for bytes from 0x80 up where char is
            // signed.
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            const auto mask = c.peerMasks.find(upper);
            printf("peer %s%s%s\n", peer.c_str(), mask == c.peerMasks.end() ? "" : " from ",
                   mask == c.peerMasks.end() ? "" : mask->second.c_str());
        }
        if (c.floodLines > 0)
            printf("IRC users' flood limit: %d lines in %d s\n", c.floodLines, c.floodSeconds);
        else
            printf("IRC users' flood limit: off\n");
        // Stops before the trust file is tried and the board is joined, so a check with -t
        // succeeds on parsed settings alone and leaves the node directory unjoined.
        return 0;
    }
    if (c.tls) {
        // A trust file that cannot be read is told now, not as a server out of reach.
        std::string error;
        // The session is a temporary, destroyed at the end of the condition; only whether it could
        // be made, and the error text if not, is of use here.
        if (!gblink::TlsSession::client(c.host, c.tlsTrust, error)) {
            fprintf(stderr, "gbnet-link: %s\n", error.c_str());
            return 1;
        }
    }
    gblink::Link::Options options;
    // Must be set before the Link is constructed, since the options are handed to its constructor.
    options.trial = fromStdin;
    gblink::Link link(c, options);
    if (!fromStdin) {
        // A trial with -s needs no node directory, so a missing one is an error only here and not
        // in the parser's result.
        if (c.directory.empty()) {
            fprintf(stderr, "gbnet-link: %s: directory is missing (the board's node directory)\n",
                    path.c_str());
            return 1;
        }
        if (!link.joinBoard()) return 1;
    }
    // The status is kept while the board is left, so leaving comes after the run whatever its
    // outcome, in a trial too.
    const int status = link.run();
    link.leaveBoard();
    return status;
}
