// nodeweaver: the inter-node exchange service. Runs in the foreground, listens on the
// Unix stream socket int-<hex> of its interrupt number and relays chat events between
// the door processes of one BBS.
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nodeweaver/server.h"
#include "platform/config_file.h"
#include "platform/exchange_protocol.h"
#include "platform/socket_access.h"
#include "platform/syscalls.h"

namespace {

// What the command line chose, or these defaults where it is silent. parseOptions stores a number
// only after its range check, so interruptNumber stays within 0x66 to 0xFF and graceSeconds within
// 1 to 3600. socketGroup points into argv and owns nothing.
struct Options {
    uint8_t interruptNumber = 0x66;
    uint8_t major = EXCHANGE_VERSION_MAJOR;
    uint8_t minor = EXCHANGE_VERSION_MINOR;
    unsigned graceSeconds = 10;
    const char* socketGroup = nullptr;  // -S; else GBNET_SOCKET_GROUP, else socket_group of the file
    bool showConfig = false;            // --show-config
};

void usage(FILE* out) {
    fprintf(out,
            "usage: nodeweaver [-I<int>] [-G<seconds>] [-S<group>] [-V<major>.<minor>] [--show-config] [-h]\n"
            "  -I<int>    interrupt number served, decimal as the door's option I: 102 (0x66,\n"
            "             the default) to 255, only the low 8 bits count\n"
            "  -G<s>      seconds a connection may stay without registering a node before it\n"
            "             is closed: 1 to 3600, default 10\n"
            "  -S<group>  socket group: the doors of its members may connect too (the socket\n"
            "             directory 0770 and the socket 0660 of that group); default\n"
            "             $GBNET_SOCKET_GROUP, else socket_group of the configuration,\n"
            "             else only this user\n"
            "  -V<m>.<n>  announce another version (for testing doors)\n"
            "  --show-config  the configuration it would use, and where each value comes from\n"
            "  -h         this text\n"
            "Socket: $NODEWEAVER_DIR/int-<hex>, else socket_dir of $GBNET_CONFIG or\n"
            "/etc/gabblenet/gabblenet.conf, default ${XDG_RUNTIME_DIR:-/tmp}/nodeweaver-<uid>.\n"
            "Stops on SIGTERM or SIGINT.\n");
}

// Accepts decimal digits alone: an empty text, a sign, a space or a trailing letter fails, and
// value is then left untouched.
bool parseNumber(const char* text, unsigned limit, unsigned& value) {
    if (!*text) return false;
    unsigned result = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        result = result * 10 + static_cast<unsigned>(*text - '0');
        // Checked after each digit, so result is at most limit before the next multiplication:
        // with the largest limit used here, 99999999, it can reach 999999999, which still fits in
        // 32 bits.
        if (result > limit) return false;
    }
    value = result;
    return true;
}

// 0 = go on, otherwise the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Compared before the prefix is stripped, since the letter left after one dash would be
        // another dash, which no branch below takes.
        if (strcmp(arg, "--show-config") == 0) {
            options.showConfig = true;
            continue;
        }
        // The prefix is optional: -I102, /I102 and I102 mean the same.
        if (arg[0] == '-' || arg[0] == '/') ++arg;
        char letter = arg[0];
        // An empty argument or a lone dash leaves value on the terminator rather than past it; its
        // letter is then 0 and it ends at bad.
        const char* value = arg[0] ? arg + 1 : arg;
        unsigned number = 0;
        // A value that fails its check makes its condition false and falls through to the last
        // else: -G0 and -I101 are bad options, while -I358 passes because 358 & 0xFF is 102.
        if (letter == 'h' || letter == 'H' || letter == '?') {
            usage(stdout);
            // Distinct from 0 and 2, so that main can stop after the help text and still exit with
            // 0.
            return 100;
        } else if ((letter == 'I' || letter == 'i') && parseNumber(value, 99999999, number) &&
                   (number & 0xFF) >= 0x66) {
            // Read as the door reads its option I: decimal, only the low 8 bits count, and
            // nothing below 0x66 (no door can name it).
            options.interruptNumber = static_cast<uint8_t>(number & 0xFF);
        } else if ((letter == 'G' || letter == 'g') && parseNumber(value, 3600, number) && number >= 1) {
            options.graceSeconds = number;
        } else if ((letter == 'S' || letter == 's') && *value != '\0') {
            options.socketGroup = value;
        } else if (letter == 'V' || letter == 'v') {
            // Test aid: announce another version, e.g. -V6.5.
            char major[8] = {};
            const char* dot = strchr(value, '.');
            unsigned minor = 0;
            size_t length = dot ? static_cast<size_t>(dot - value) : 0;
            // For -V6.5 length is 1, major becomes 6 and the minor is read from the 5 after the
            // dot. At most 7 characters are copied, so the zeroed buffer keeps its terminator;
            // -V.5 has an empty major, which parseNumber rejects.
            if (!dot || length >= sizeof major) goto bad;
            memcpy(major, value, length);
            if (!parseNumber(major, 255, number) || !parseNumber(dot + 1, 255, minor)) goto bad;
            options.major = static_cast<uint8_t>(number);
            options.minor = static_cast<uint8_t>(minor);
        } else {
            goto bad;
        }
        // Good options skip the error block, which is reached by goto alone.
        continue;
    bad:
        fprintf(stderr, "nodeweaver: bad option %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    return 0;
}

// Binds the socket, clearing a stale one; -1 when another daemon answers there.
int openListener(const char* path, const SocketAccess& access, ino_t& inode) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);

    const SysCalls& sys = sysCalls();
    struct stat st;
    // lstat looks at the path itself, so a symbolic link is refused even when it leads to a
    // socket.
    if (sys.lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "nodeweaver: refusing %s: exists and is not a socket\n", path);
            return -1;
        }
        // A connect that succeeds means something is listening there, so this start gives up and
        // leaves that socket alone.
        int probe = sys.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0 && sys.connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            sys.close(probe);
            fprintf(stderr, "nodeweaver: another nodeweaver is serving %s\n", path);
            return -1;
        }
        if (probe >= 0) sys.close(probe);
        // bind fails on a path that already exists, and a socket file outlives the process that
        // made it.
        if (sys.unlink(path) != 0) {
            fprintf(stderr, "nodeweaver: cannot remove stale %s: %s\n", path, strerror(errno));
            return -1;
        }
        fprintf(stderr, "nodeweaver: removed stale socket %s\n", path);
    }

    // acceptAll calls accept until it gets EAGAIN or reaches its limit; on a blocking listener a
    // call with nobody waiting would stall the whole event loop.
    int fd = sys.socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "nodeweaver: socket: %s\n", strerror(errno));
        return -1;
    }
    // Made 0600; a socket group then gets it (before listen, so nobody connects before that).
    mode_t oldMask = sys.umask(0177);
    // A new socket file gets 0777 & ~0177 = 0600. The mask belongs to the whole process, so it is
    // put back right after the bind.
    int bound = sys.bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sys.umask(oldMask);
    std::string error;
    if (bound == 0 && !shareSocket(path, access, error)) {
        fprintf(stderr, "nodeweaver: %s\n", error.c_str());
        sys.unlink(path);
        sys.close(fd);
        return -1;
    }
    if (bound != 0 || sys.listen(fd, SOMAXCONN) != 0 || sys.lstat(path, &st) != 0) {
        fprintf(stderr, "nodeweaver: cannot listen on %s: %s\n", path, strerror(errno));
        sys.close(fd);
        return -1;
    }
    // main compares this inode on exit, so that it does not delete a socket another process has
    // put at the path since.
    inode = st.st_ino;
    return fd;
}

}  // namespace

// Exits with 0 after the help text, --show-config or a stop by signal, with 2 for a bad option or
// configuration, and with 1 when the directory, the socket, the signal descriptor or the poll
// fails.
int main(int argc, char** argv) {
    Options options;
    int code = parseOptions(argc, argv, options);
    if (code) return code == 100 ? 0 : code;
    // The shared configuration (the socket directory); a bad file ends as a bad option does.
    std::string configError;
    if (!loadConfiguration(configError)) {
        fprintf(stderr, "nodeweaver: %s\n", configError.c_str());
        return 2;
    }
    // Applied after the file is loaded and before --show-config prints, so that the output takes
    // -S into account.
    if (options.socketGroup != nullptr &&
        !setConfigurationFromCommandLine(gbconfig::Key::SocketGroup, options.socketGroup, "option -S",
                                         configError)) {
        fprintf(stderr, "nodeweaver: bad option -S%s: socket_group %s\n", options.socketGroup,
                configError.c_str());
        usage(stderr);
        return 2;
    }
    // Returns before any directory or socket is touched, so it can run beside a serving daemon.
    if (options.showConfig) {
        fputs(describeConfiguration().c_str(), stdout);
        return 0;
    }

    char dir[256];
    // As large as sun_path itself, so a path that fits here is not cut short when openListener
    // copies it into the address.
    char path[sizeof(sockaddr_un::sun_path)];
    if (!exchangeSocketDir(dir, sizeof dir) ||
        !exchangeSocketPath(options.interruptNumber, path, sizeof path)) {
        fprintf(stderr,
                "nodeweaver: the socket directory %s is too long for its socket's path (a Unix socket's path "
                "holds at most 107 bytes): set socket_dir or NODEWEAVER_DIR to a shorter directory\n",
                dir);
        return 1;
    }
    // One access rule serves three places: the directory, the socket file and, through
    // ServerConfig, the check of each peer that acceptAll takes in.
    SocketAccess access;
    std::string error;
    if (!socketAccessConfigured(access, error)) {
        fprintf(stderr, "nodeweaver: %s\n", error.c_str());
        return 2;
    }
    if (!prepareSocketDirectory(dir, access, error)) {
        fprintf(stderr, "nodeweaver: %s\n", error.c_str());
        return 1;
    }

    // signalfd reports only signals that are blocked; unblocked, they would end the process before
    // the socket is removed. Blocking them before the listener exists keeps an early SIGTERM
    // pending until the event loop reads it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    const SysCalls& sys = sysCalls();
    sys.sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a closed pipe or socket then returns EPIPE instead of ending the process.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sys.sigaction(SIGPIPE, &ignore, nullptr);
    int signalFd = sys.signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        fprintf(stderr, "nodeweaver: signalfd: %s\n", strerror(errno));
        return 1;
    }

    ino_t inode = 0;
    int listenFd = openListener(path, access, inode);
    if (listenFd < 0) return 1;
    fprintf(stderr, "nodeweaver %u.%u: serving interrupt 0x%02x on %s%s%s\n", options.major, options.minor,
            options.interruptNumber, path, access.grouped ? " for group " : "",
            access.grouped ? access.groupName.c_str() : "");

    ServerConfig config;
    // runServer borrows both descriptors and closes only the connections it accepted; it returns 0
    // after a stop signal and 1 after a failed poll.
    config.listenFd = listenFd;
    config.signalFd = signalFd;
    config.versionMajor = options.major;
    config.versionMinor = options.minor;
    config.graceSeconds = static_cast<int>(options.graceSeconds);
    config.access = access;
    code = runServer(config);

    // Remove the socket only while it is still the one we made.
    struct stat st;
    if (sys.lstat(path, &st) == 0 && st.st_ino == inode) sys.unlink(path);
    sys.close(listenFd);
    sys.close(signalFd);
    return code;
}
