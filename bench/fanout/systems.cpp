/*
 * Builds and runs the systems a fan-out benchmark measures: a bare relay, an IRC server,
 * nodeweaver alone, and doors end to end. A factory returns a system not yet started; start()
 * makes a scratch directory and a Board, launches servers and receivers, and waits until the
 * receivers report ready. After that the send methods emit one message or key per sequence number.
 * Processes are recorded in servers_ and receivers_ as they start, so the base destructor can end
 * them after a failed start too. The functions at the end take CPU and memory readings.
 */
#include "bench/fanout/systems.h"

#include "bench/process_stats.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/exchange.h"
#include "platform/monitor_protocol.h"

namespace fanout {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStartWait = 60 * kSecond;  // generous: doors start slowly under sanitizers

// Splits the time into whole seconds and a remainder, since tv_nsec must stay below one second:
// 2500000000 becomes 2 s and 500000000 ns. A signal can cut the sleep short, which is harmless to
// the waits here because they check their condition again.
void sleepNs(int64_t ns) {
    const timespec ts = {time_t(ns / kSecond), long(ns % kSecond)};
    nanosleep(&ts, nullptr);
}

// Reads the flags first and adds to them, so the descriptor's other status flags survive.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Built by appending: GCC 12 flags a literal prepended to a temporary string with a false
// -Wrestrict at -O2 and above.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out.append(part);
    return out;
}

// The closing dot ends the number: without it the mark for 1 would also match the start of the
// mark for 12, whereas "q1." does not occur in "q12.".
std::string quoteSeq(uint32_t seq) { return cat({"q", std::to_string(seq), "."}); }

// What spawn() needs to start one program. Descriptors are borrowed: spawn() copies them into the
// child, and the caller still has to close its own. An empty workDir keeps the current directory.
struct Spawn {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::vector<std::pair<int, int>> fds;  // child fd <- our fd
    std::string workDir;
    std::string errorLog;  // stdout and stderr go here (or /dev/null)
    // A descriptor number as the child sees it, after fds has been applied; -1 leaves the child
    // without a controlling terminal.
    int controllingTerminal = -1;
};

// Forks and executes the program. The parent gets the child's pid at once, or -1 if the fork
// failed; a program that cannot be executed shows up only later, as a child that has exited.
pid_t spawn(const Spawn& s) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The kernel sends SIGTERM when the parent goes away, so servers do not outlive a benchmark
    // that dies before its destructors run.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A new session keeps terminal signals meant for the benchmark away from the child, and makes
    // the child a session leader, which TIOCSCTTY below requires.
    setsid();
    // Removal comes before setting, so a name that stood in both lists would end up set.
    for (const auto& name : s.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : s.env) setenv(name.c_str(), value.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    const int log = s.errorLog.empty() ? null : open(s.errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    // Targets may collide with sources: move every source out of the way first.
    std::vector<int> moved;
    // The copies are numbered from 100 up, clear of the low targets. With the wish 3 <- 4 and 4 <-
    // 3, copying directly would overwrite descriptor 3 before it was read as a source. The copies
    // close themselves at exec.
    for (const auto& [target, source] : s.fds) moved.push_back(fcntl(source, F_DUPFD_CLOEXEC, 100));
    // dup2 clears the close-on-exec flag on the target, so exactly these numbers stay open in the
    // new program even though their sources are marked close-on-exec.
    for (size_t i = 0; i < s.fds.size(); ++i) dup2(moved[i], s.fds[i].first);
    // Must follow the dup2 loop, because the number refers to the child's own descriptor table.
    if (s.controllingTerminal >= 0) ioctl(s.controllingTerminal, TIOCSCTTY, 0);
    // _exit rather than exit, here and below: the child holds a copy of the parent's stdio buffers
    // and exit handlers, and must neither flush the one nor run the other.
    if (!s.workDir.empty() && chdir(s.workDir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(s.program.c_str()));
    for (const auto& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so program has to be a path. The environment prepared above is
    // passed on.
    execv(s.program.c_str(), argv.data());
    _exit(127);
}

// The guard matters because kill gives 0 and negative numbers a wider meaning: 0 signals the
// caller's process group and -1 nearly everything it may signal.
void stop(pid_t pid, int sig) {
    if (pid > 0) kill(pid, sig);
}

// Waits for children that were sent a signal; SIGKILL for those that take too long.
void reap(const std::vector<pid_t>& pids) {
    // One deadline covers the whole list, not five seconds for each process. Once it has passed, a
    // process still running is killed at its first check.
    const int64_t deadline = nowNs() + 5 * kSecond;
    for (pid_t pid : pids) {
        if (pid <= 0) continue;
        // 0 means the child is still running. Its pid means it has just been collected, and -1
        // that there is nothing to collect, for instance because a start-up wait already did; both
        // end the loop.
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (nowNs() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            sleepNs(2000000);
        }
    }
}

bool waitForPath(const std::string& path, pid_t server, int64_t deadline) {
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        // A nonzero waitpid means the server has exited or cannot be waited for, so a failed
        // launch is reported within milliseconds instead of after the full start-up time.
        if (nowNs() > deadline || waitpid(server, nullptr, WNOHANG) != 0) return false;
        sleepNs(5000000);
    }
    return true;
}

int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero needs a byte of sun_path too; the copy
    // below takes size() + 1 bytes to include it.
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The socket file exists from bind() on; connections succeed only once the server listens.
bool waitForListener(const std::string& path, pid_t server, int64_t deadline) {
    for (;;) {
        const int fd = connectUnix(path);
        if (fd >= 0) {
            // The connection is only a probe, so the server sees one client come and go before the
            // real ones arrive.
            close(fd);
            return true;
        }
        if (nowNs() > deadline || waitpid(server, nullptr, WNOHANG) != 0) return false;
        sleepNs(5000000);
    }
}

int connectLoopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const int one = 1;
        // Without this, TCP may hold back a small message until earlier data is acknowledged, and
        // that delay would be measured as the server's.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

// A loopback port nobody listens on now.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    // sin_port is still 0, which lets the kernel choose a free port; getsockname then reads back
    // which one. The socket is closed before returning, so the port is not reserved and should be
    // used soon.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, flushed and closed at the end of the statement, so the file is
    // complete before a program that reads it is started.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

// Signals go to everybody before anyone is waited for, so the processes shut down side by side.
// The directory is removed after the reaping, when the recorded processes no longer write into it;
// an empty dir_ means there is none or that it is to be kept.
System::~System() {
    for (pid_t pid : receivers_) stop(pid, SIGKILL);
    for (pid_t pid : servers_) stop(pid, SIGTERM);
    reap(receivers_);
    reap(servers_);
    if (senderFd_ >= 0) close(senderFd_);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

// Reads whatever the sender's line holds at the moment and adds it, by way of senderPlain_, to
// senderSeen_. The descriptor must be non-blocking, as the loop ends when a read finds nothing; on
// a blocking one it would hang there. Besides feeding waitSenderText(), this keeps the server from
// stalling on an unread line.
void System::drain() {
    if (senderFd_ < 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(senderFd_, buffer, sizeof buffer);
        if (n <= 0) return;
        senderPlain_.append(senderSeen_, buffer, size_t(n));
        // Keeps memory bounded over a long run: a text of 8200 bytes loses its first 4104 and
        // keeps the last 4096. Text to be waited for must therefore be looked for before much more
        // output follows.
        if (senderSeen_.size() > 8192) senderSeen_.erase(0, senderSeen_.size() - 4096);
    }
}

// Writes all the bytes, however many rounds it takes, or returns false when the line fails. A full
// line is waited on here rather than reported.
bool System::sendBytes(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(senderFd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // Waiting for input as well as for room avoids a deadlock: a server blocked on writing to
        // the sender may stop reading from it, and then room would not come until its output had
        // been drained.
        pollfd p = {senderFd_, POLLIN | POLLOUT, 0};
        poll(&p, 1, 1000);
        if (p.revents & POLLIN) drain();
        // Checked after drain(), so the last output of a server that hung up still reaches
        // senderSeen_.
        if (p.revents & (POLLHUP | POLLERR)) return false;
    }
    return true;
}

bool System::makeDir(std::string& error) {
    char pattern[] = "/tmp/gbfanout-XXXXXX";
    if (!mkdtemp(pattern)) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    dir_ = pattern;
    return true;
}

bool System::waitReady(uint32_t count, int64_t deadline) {
    // The count covers all receivers ready so far, not those added since the last call, so callers
    // pass a running total. The sender's line is drained meanwhile; before it exists, drain()
    // returns at once.
    while (board_->ready() < count) {
        if (nowNs() > deadline) return false;
        drain();
        sleepNs(1000000);
    }
    return true;
}

bool System::waitSenderText(const std::string& text, int64_t deadline) {
    for (;;) {
        // Searching comes before the deadline check, so text that has already arrived counts even
        // when time is up. A match is not consumed: a second wait for the same text would succeed
        // at once while it remains in the buffer.
        if (senderSeen_.find(text) != std::string::npos) return true;
        const int64_t left = deadline - nowNs();
        if (left <= 0) return false;
        pollfd p = {senderFd_, POLLIN, 0};
        // The added millisecond keeps a rest below 1 ms from becoming a zero timeout and a busy
        // loop: 400000 ns gives 0 + 1 = 1 ms.
        poll(&p, 1, int(left / 1000000) + 1);
        // Input is taken before a hang-up is considered, so text sent just before the server
        // closed the line is still searched on the next round.
        if (p.revents & POLLIN) {
            drain();
        } else if (p.revents & (POLLHUP | POLLERR)) {
            return false;
        }
    }
}

namespace {

// ---- the bare relay, alone or with forwarders

// A forwarder is a process that only copies between a line and the relay. With one on every
// receiver's line the relay has the shape of doors that speak to each other directly; with one
// on the sender's line too, the shape of doors speaking through nodeweaver. They are the least
// those shapes can cost, and the doors' rows are weighed against them.
class Relay : public System {
  public:
    Relay(const Programs& p, RelayShape shape) : System(label(shape)), programs_(p), shape_(shape) {}
    bool start(int receivers, BoardSize capacity, std::string& error) override {
        if (!makeDir(error)) return false;
        board_ = std::make_unique<Board>(receivers, capacity);
        const std::string path = dir_ + "/relay.sock";
        Spawn s;
        s.program = programs_.relay;
        s.args = {path};
        s.errorLog = dir_ + "/relay.log";
        const pid_t relay = spawn(s);
        servers_.push_back(relay);
        if (!waitForPath(path, relay, nowNs() + kStartWait) ||
            !waitForListener(path, relay, nowNs() + kStartWait)) {
            error = "the relay did not start";
            return false;
        }
        for (int r = 0; r < receivers; ++r) {
            const int fd = connect(path, shape_ != RelayShape::Alone);  // receivers' lines
            if (fd < 0) {
                error = "cannot connect to the relay";
                return false;
            }
            // The relay's "!" is the ready text: it is sent upon acceptance, so a receiver that
            // has read it is among the clients that get later messages.
            receivers_.push_back(forkLineReceiver(*board_, r, {fd, "", "!", Marks::Tokens}));
            // The receiver process holds the line from here on. Closing it before the next fork
            // keeps later receivers from inheriting it.
            close(fd);
        }
        if (!waitReady(uint32_t(receivers), nowNs() + kStartWait)) {
            error = "the relay's receivers did not connect";
            return false;
        }
        // The sender connects after the receivers are ready, so nothing it sends can come too
        // early for one of them. Its line is forwarded only in the two doors shapes.
        senderFd_ = connect(path, shape_ == RelayShape::DoorsShape || shape_ == RelayShape::DoorsShapePty);
        if (senderFd_ < 0) {
            error = "cannot connect to the relay";
            return false;
        }
        setNonBlocking(senderFd_);
        if (!waitSenderText("!", nowNs() + kStartWait)) {
            error = "the relay did not greet the sender";
            return false;
        }
        return true;
    }

    void sendKey(uint32_t seq) override { sendBytes(quoteSeq(seq) + "\n"); }

  private:
    static std::string label(RelayShape shape) {
        switch (shape) {
        case RelayShape::Alone:
            return "bare Unix-socket relay";
        case RelayShape::ReceiversForwarded:
            return "relay, forwarders on receivers";
        case RelayShape::DoorsShape:
            return "relay, forwarders on every line";
        case RelayShape::DoorsShapePty:
            return "relay, forwarders, pty lines";
        }
        return {};
    }

    // A line to the relay: straight, or through a forwarder started for it, whose caller's end is
    // a socket or (for the pty shape) the far end of a raw pseudo-terminal.
    int connect(const std::string& path, bool forwarded) {
        const int relay = connectUnix(path);
        if (!forwarded || relay < 0) return relay;
        int pair[2];
        bool made;
        if (shape_ == RelayShape::DoorsShapePty) {
            termios raw{};
            // Raw mode stops the terminal layer from echoing, editing or translating bytes, so the
            // pty line carries the same stream as a socket would.
            cfmakeraw(&raw);
            made = openpty(&pair[0], &pair[1], nullptr, &raw, nullptr) == 0;
            if (made) {
                // openpty has no close-on-exec option, unlike socketpair below. Without the flag,
                // forwarders started later would inherit these ends and hold the line open.
                fcntl(pair[0], F_SETFD, FD_CLOEXEC);
                fcntl(pair[1], F_SETFD, FD_CLOEXEC);
            }
        } else {
            made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
        }
        if (!made) {
            close(relay);
            return -1;
        }
        Spawn s;
        s.program = programs_.relay;
        s.args = {"--forward"};
        // 3 and 4 are the descriptors the relay program copies between when run with --forward.
        s.fds = {{3, pair[1]}, {4, relay}};
        servers_.push_back(spawn(s));
        // With this process's copies closed, the forwarder alone holds them, so its exit is seen
        // as a hang-up both by the caller and by the relay.
        close(pair[1]);
        close(relay);
        return pair[0];
    }

    Programs programs_;
    RelayShape shape_;
};

// ---- ngircd

class Irc : public System {
  public:
    explicit Irc(const Programs& p) : System("ngircd (flood penalty off)"), programs_(p) {}

    bool start(int receivers, BoardSize capacity, std::string& error) override {
        if (!makeDir(error)) return false;
        board_ = std::make_unique<Board>(receivers, capacity);
        const int port = freePort();
        if (port < 0) {
            error = "no free loopback port";
            return false;
        }
        // Loopback only; no DNS, ident or PAM look-ups; no limits on connections, joins or
        // penalties, so a client may send as fast as it likes.
        std::ostringstream conf;
        conf << "[Global]\n"
             << "Name = bench.invalid\nInfo = benchmark\n"
             << "AdminInfo1 = benchmark\nAdminInfo2 = benchmark\nAdminEMail = bench@bench.invalid\n"
             << "Listen = 127.0.0.1\nPorts = " << port << "\n"
             << "MotdPhrase = benchmark\nPidFile = " << dir_ << "/ngircd.pid\n"
             << "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\n"
             << "MaxPenaltyTime = 0\nPingTimeout = 3600\nPongTimeout = 3600\n"
             << "[Options]\nPAM = no\nDNS = no\nIdent = no\n";
        writeFile(dir_ + "/ngircd.conf", conf.str());
        chmod(dir_.c_str(), 0755);  // ngircd drops root to nobody and then reads its files
        Spawn s;
        s.program = programs_.ngircd;
        s.args = {"-n", "-f", dir_ + "/ngircd.conf"};
        s.errorLog = dir_ + "/ngircd.log";
        const pid_t server = spawn(s);
        servers_.push_back(server);
        const int64_t deadline = nowNs() + kStartWait;
        int probe = -1;
        // Retries until ngircd accepts a TCP connection, giving up early if the process has ended.
        while ((probe = connectLoopback(port)) < 0) {
            if (nowNs() > deadline || waitpid(server, nullptr, WNOHANG) != 0) {
                error = "ngircd did not start (log in " + dir_ + "/ngircd.log)";
                return false;
            }
            sleepNs(5000000);
        }
        close(probe);
        for (int r = 0; r < receivers; ++r) {
            const int fd = connectLoopback(port);
            if (fd < 0) {
                error = "cannot connect to ngircd";
                return false;
            }
            const std::string nick = "r" + std::to_string(r + 1);
            const std::string hello = "NICK " + nick + "\r\nUSER " + nick + " 0 * :r\r\nJOIN #bench\r\n";
            // 366 is the IRC reply that ends the list of names after a JOIN, so seeing it means
            // the receiver is in the channel and will be sent what is said there.
            receivers_.push_back(forkLineReceiver(*board_, r, {fd, hello, " 366 ", Marks::Tokens}));
            close(fd);
        }
        if (!waitReady(uint32_t(receivers), nowNs() + kStartWait)) {
            error = "ngircd's receivers did not join";
            return false;
        }
        senderFd_ = connectLoopback(port);
        if (senderFd_ < 0) {
            error = "cannot connect to ngircd";
            return false;
        }
        setNonBlocking(senderFd_);
        sendBytes("NICK s\r\nUSER s 0 * :s\r\nJOIN #bench\r\n");
        if (!waitSenderText(" 366 ", nowNs() + kStartWait)) {
            error = "the sender did not join on ngircd";
            return false;
        }
        return true;
    }

    // The server passes a channel message to the other members and not back to its author, the
    // same fan-out the relay does.
    void sendKey(uint32_t seq) override { sendBytes("PRIVMSG #bench :" + quoteSeq(seq) + "\r\n"); }

  private:
    Programs programs_;
};

// ---- nodeweaver with its client library

// Reads the configuration file `config` (empty: none), never the machine's: the doors beside it
// must find the socket directory as it expects to leave it.
pid_t startNodeweaver(const std::string& program, const std::string& socketDir, const std::string& config,
                      const std::string& log, std::string& error) {
    Spawn s;
    s.program = program;
    s.env = {{"NODEWEAVER_DIR", socketDir}, {"GBNET_CONFIG", config}};
    s.errorLog = log;
    const pid_t pid = spawn(s);
    const std::string socket = socketDir + "/int-66";
    // Both waits share this one deadline: time spent waiting for the file is no longer available
    // to the wait for a listener.
    const int64_t deadline = nowNs() + kStartWait;
    if (!waitForPath(socket, pid, deadline) || !waitForListener(socket, pid, deadline)) {
        error = "nodeweaver did not start";
        // A negative pid reports failure without losing the process: for -4321 the caller records
        // 4321 in servers_, so the destructor still ends it, and then returns false.
        return -pid;
    }
    return pid;
}

class Exchange : public System {
  public:
    explicit Exchange(const Programs& p) : System("nodeweaver alone"), programs_(p) {}
    // Runs before the base destructor, so the sender disconnects while nodeweaver is still there.
    ~Exchange() override { exchangeDisconnect(); }

    bool start(int receivers, BoardSize capacity, std::string& error) override {
        if (!makeDir(error)) return false;
        board_ = std::make_unique<Board>(receivers, capacity);
        const std::string socketDir = dir_ + "/nw";
        const pid_t weaver =
            startNodeweaver(programs_.nodeweaver, socketDir, "", dir_ + "/nodeweaver.log", error);
        servers_.push_back(weaver < 0 ? -weaver : weaver);
        if (weaver < 0) return false;
        setenv("NODEWEAVER_DIR", socketDir.c_str(), 1);  // for the receivers and the sender below
        // The sender registers as 1, so receivers take the numbers from 2 up: r = 0 becomes 2.
        for (int r = 0; r < receivers; ++r)
            receivers_.push_back(forkExchangeReceiver(*board_, r, uint8_t(r + 2)));
        if (!waitReady(uint32_t(receivers), nowNs() + kStartWait)) {
            error = "nodeweaver's receivers did not register";
            return false;
        }
        ExchangeHello hello;
        bool registered = false;
        if (exchangeConnect(0x66, hello)) {
            exchangeRegister(1);
            // The registration itself gives no result that is checked here; an answer to a query
            // about number 1 serves as the confirmation.
            registered = exchangeInfo(1).answered();
        }
        // Cleared before the result is examined, so a failed registration does not leave this
        // run's directory in the environment for whatever starts next.
        unsetenv("NODEWEAVER_DIR");
        if (!registered) {
            error = "the sender could not register with nodeweaver";
            return false;
        }
        return true;
    }

    // The low 16 bits of the number travel low byte first: 258 is sent as 2, 1. Numbers therefore
    // repeat after 65536.
    void sendKey(uint32_t seq) override { exchangeSend({uint8_t(seq & 0xFF), uint8_t(seq >> 8 & 0xFF), 1}); }

  private:
    Programs programs_;
};

// ---- doors end to end

std::string callerName(int node) {
    char name[16];
    // Two digits at least, so node 7 is "CALLER 07". The records and the wait for the last arrival
    // all take the name from here and must agree on it.
    std::snprintf(name, sizeof name, "CALLER %02d", node);
    return name;
}

// An alias record, so the caller is known and skips the first-time interview (prompt mode 3:
// the sender's name leads each of its lines).
std::string aliasRecord(int number, const std::string& name) {
    // A fixed record of 76 bytes, zero-filled. The number is stored low byte first, and both name
    // fields are cut at 35 characters, which leaves bytes 37 and 73 zero as terminators.
    std::string r(76, '\0');
    r[0] = char(number & 0xFF);
    r[1] = char(number >> 8);
    name.copy(&r[2], std::min<size_t>(name.size(), 35));
    name.copy(&r[38], std::min<size_t>(name.size(), 35));
    r[74] = 'M';
    r[75] = 3;
    return r;
}

// A USERON.BBS record: the caller's name and a connect speed (a remote caller).
std::string useronRecord(int node, const std::string& name) {
    // The name is stored with its length in front, in byte 0, and is cut at 35 characters in both
    // places so that length and text agree. The speed 38400 is 0x9600, stored as 0x00 then 0x96.
    std::string r(214, '\0');
    r[0] = char(std::min<size_t>(name.size(), 35));
    name.copy(&r[1], std::min<size_t>(name.size(), 35));
    r[72] = char(node);
    r[73] = char(38400 & 0xFF);
    r[74] = char(38400 >> 8);
    r[102] = 3;
    return r;
}

// Runs one door per caller over a shared nodeweaver. Node 1 is the sender and the nodes from 2 up
// are receivers, each on a line of its own. In line mode the text is sent ahead by sendPrefix()
// and sendKey() posts it with a return; otherwise sendKey() sends a single key.
class Doors : public System {
  public:
    Doors(const Programs& p, bool pty, bool lineMode)
        : System(std::string(lineMode ? "doors, posted line" : "doors, keystroke") +
                 (pty ? ", pty lines" : ", socket lines")),
          programs_(p),
          pty_(pty),
          lineMode_(lineMode) {}

    bool start(int receivers, BoardSize capacity, std::string& error) override {
        if (!makeDir(error)) return false;
        board_ = std::make_unique<Board>(receivers, capacity);
        const int nodes = receivers + 1;
        std::string aliases, useron;
        for (int n = 1; n <= nodes; ++n) {
            // Alias numbers count from 0 and nodes from 1, so node 1 has alias 0. The records are
            // simply appended, and their order is what ties them to their positions in the file.
            aliases += aliasRecord(n - 1, callerName(n));
            useron += useronRecord(n, callerName(n));
        }
        writeFile(dir_ + "/GBNT!ALS.GBD", aliases);
        writeFile(dir_ + "/USERON.BBS", useron);
        // The doors measure with the flood limits off, whatever the machine's configuration says.
        writeFile(dir_ + "/gabblenet.conf", "flood_lines = off\nflood_chars = off\n");
        const pid_t weaver = startNodeweaver(programs_.nodeweaver, dir_ + "/nw", dir_ + "/gabblenet.conf",
                                             dir_ + "/nodeweaver.log", error);
        servers_.push_back(weaver < 0 ? -weaver : weaver);
        if (weaver < 0) return false;

        for (int n = 1; n <= nodes; ++n) {
            int ours = -1, theirs = -1;
            if (!openLine(ours, theirs)) {
                error = std::string("cannot make a line: ") + std::strerror(errno);
                return false;
            }
            if (n == 1) {
                senderFd_ = ours;
                setNonBlocking(senderFd_);
            } else {
                // Node 2 reports on row 0 of the board, hence n - 2. The receiver is started
                // before its door, so there is a reader for the door's output from the first byte.
                receivers_.push_back(forkLineReceiver(
                    *board_, n - 2, {ours, "", " minutes.\r", lineMode_ ? Marks::Tokens : Marks::Keys}));
            }
            const pid_t door = startDoor(n, theirs);
            close(theirs);
            // The sender's end stays open as senderFd_; a receiver's end now belongs to the
            // receiver process.
            if (n != 1) close(ours);
            servers_.push_back(door);
            doors_.push_back(door);
            // Doors start one at a time, each awaited before the next. When node 4 has come up,
            // nodes 2 to 4 make 3 ready receivers, hence n - 1.
            const bool up = n == 1 ? waitSenderText(" minutes.\r", nowNs() + kStartWait)
                                   : waitReady(uint32_t(n - 1), nowNs() + kStartWait);
            if (!up) {
                error = "the door of node " + std::to_string(n) + " did not start (files in " + dir_ +
                        "); node 1's line showed:\n" + senderSeen_;
                // Must come after the message is built: keepDir() empties dir_, which the message
                // quotes. The destructor then leaves the directory and its logs in place.
                keepDir();
                return false;
            }
        }
        // Everybody is in the room once the sender has seen the last one come in.
        if (nodes > 1 &&
            !waitSenderText("*** " + callerName(nodes) + " has entered the room.", nowNs() + kStartWait)) {
            error = "node 1 did not see node " + std::to_string(nodes) + " arrive";
            keepDir();
            return false;
        }
        // Every door is measured as a sysop runs it, watchable: one that could not open its monitor
        // socket (a socket directory it refused) would do less per wake than it should.
        for (int n = 1; n <= nodes; ++n) {
            const std::string socket = dir_ + "/nw/" + MONITOR_SOCKET_PREFIX + std::to_string(n);
            struct stat st {};
            // Existence alone is not enough; a plain file of that name would not show that the
            // door has opened its monitor.
            if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
                error = "the door of node " + std::to_string(n) + " has no monitor socket " + socket +
                        " (its errors are in " + dir_ + "/door-" + std::to_string(n) + ".err)";
                keepDir();
                return false;
            }
        }
        // Let the arrival notices settle before keys are counted.
        for (int64_t until = nowNs() + kSecond / 2; nowNs() < until; sleepNs(10000000)) drain();
        // Comes last, after half a second of draining, so that the doors' screens and arrival
        // notices lie before the arming.
        board_->arm();
        return true;
    }

    void sendPrefix(uint32_t seq) override {
        // The text goes out ahead of the return, so the moment sendKey() measures is the posting
        // of a line already typed: for 12, "q12." here and then "\r". Keystroke mode has nothing
        // to prepare.
        if (lineMode_) sendBytes(quoteSeq(seq));
    }
    void sendKey(uint32_t seq) override {
        sendBytes(lineMode_ ? std::string("\r") : std::string(1, keyFor(seq)));
    }
    // Keystrokes: a line ends after every 40 keys, in a slot of its own.
    bool fillerBefore(uint32_t seq) const override { return !lineMode_ && seq > 0 && seq % 40 == 0; }
    // Sent where fillerBefore() asks for it, before keys 40, 80, 120 and so on but not before key
    // 0, so a typed line does not grow without end.
    void sendFiller() override { sendBytes("\r"); }

  private:
    // On success the caller owns both ends and must close them. For a pty, ours is the master side
    // and theirs the terminal side that the door sees.
    bool openLine(int& ours, int& theirs) {
        if (!pty_) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
            ours = pair[0];
            theirs = pair[1];
            return true;
        }
        termios raw{};
        // Among other things raw mode keeps a return as "\r"; a terminal in its usual mode would
        // hand the door a newline instead.
        cfmakeraw(&raw);
        if (openpty(&ours, &theirs, nullptr, &raw, nullptr) != 0) return false;
        fcntl(ours, F_SETFD, FD_CLOEXEC);
        fcntl(theirs, F_SETFD, FD_CLOEXEC);
        return true;
    }

    pid_t startDoor(int node, int line) {
        Spawn s;
        s.program = programs_.door;
        s.args = {"N" + std::to_string(node), "P1", "A1", "T60", "F0", "U0"};
        if (lineMode_) s.args.push_back("L");
        // Every path points into this run's directory, so the door uses the aliases, caller
        // records and flood settings written by start() and the nodeweaver started there. "fd:4"
        // has to match the target number in fds below.
        s.env = {{"G_NODE", dir_ + "/"},
                 {"G_EXE", dir_ + "/"},
                 {"NODEWEAVER_DIR", dir_ + "/nw"},
                 {"GBNET_COM1", "fd:4"},
                 {"GBNET_CONSOLE", "none"},
                 {"TERM", "xterm"},
                 {"LC_ALL", "C"},
                 {"GBNET_CONFIG", dir_ + "/gabblenet.conf"}};
        // These could otherwise be inherited from the shell that runs the benchmark and make one
        // machine's doors behave differently from another's.
        s.unset = {"G!NODE", "G!EXE", "GBNET_FOSSIL", "GBNET_SHELL", "LANG", "LC_CTYPE"};
        s.fds = {{4, line}};
        s.workDir = dir_;
        s.errorLog = dir_ + "/door-" + std::to_string(node) + ".err";
        if (pty_) s.controllingTerminal = 4;
        return spawn(s);
    }

    void keepDir() { dir_.clear(); }  // left for a look at what went wrong

    Programs programs_;
    bool pty_;
    bool lineMode_;
};

}  // namespace

std::unique_ptr<System> makeRelay(const Programs& p, RelayShape shape) {
    return std::make_unique<Relay>(p, shape);
}
std::unique_ptr<System> makeIrc(const Programs& p) { return std::make_unique<Irc>(p); }
std::unique_ptr<System> makeExchange(const Programs& p) { return std::make_unique<Exchange>(p); }
std::unique_ptr<System> makeDoors(const Programs& p, bool pty, bool lineMode) {
    return std::make_unique<Doors>(p, pty, lineMode);
}

int64_t cpuNs(pid_t pid) { return benchstats::cpuNs(pid); }

long rssAnonKb(pid_t pid) { return benchstats::rssAnonKb(pid); }

// Takes a snapshot of the CPU time of each kernel worker thread found, keyed by thread id. Two
// snapshots, before and after a run, go to kernelWorkersCpuNs(), which accounts for work the
// kernel did outside the measured processes.
WorkerTimes kernelWorkerTimes() {
    WorkerTimes times;
    // With the error code given, a /proc that cannot be opened yields an empty snapshot rather
    // than an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        // A process may end between the listing and this read; its name then cannot be read and
        // the entry is skipped.
        if (!std::getline(comm, command) || command.rfind("kworker/", 0) != 0) continue;
        const pid_t tid = pid_t(std::stol(name));
        const int64_t ns = benchstats::cpuNs(tid);
        // A negative value is no usable reading, so the worker is left out instead of lowering the
        // total.
        if (ns >= 0) times[tid] = ns;
    }
    return times;
}

// Adds up how much each worker's time grew. One that is new in the second snapshot counts from 0,
// and one that has gone is not counted. From {10: 500, 11: 300} to {10: 900, 12: 200} the total is
// 400 + 200 = 600.
int64_t kernelWorkersCpuNs(const WorkerTimes& before, const WorkerTimes& after) {
    int64_t total = 0;
    for (const auto& [tid, ns] : after) {
        const auto was = before.find(tid);
        const int64_t from = was == before.end() ? 0 : was->second;
        // A lower time than before, as when an id was reused by a new thread, adds nothing, so the
        // total cannot go down.
        if (ns > from) total += ns - from;
    }
    return total;
}

}  // namespace fanout
