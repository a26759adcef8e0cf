// Linked boards for the link's end-to-end tests and benchmark.
#include "tests/e2e/link/boards.h"

#include <poll.h>

#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "common/file_names.h"
#include "common/remote_list.h"
#include "common/table_records.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/record_readers.h"
#include "tests/e2e/harness/wait.h"
#include "tests/support/chat_fixture.h"

namespace linke2e {
namespace {

// Servers that lost each other link again every few seconds and a link reconnects with backoff:
// a generous wait for the boards to meet.
constexpr gbe2e::Millis LIST_WAIT{60000};

}  // namespace

// Binds to port 0, which makes the kernel pick a free port, and reads the number back with
// getsockname. The socket is closed before returning, so nothing reserves the port;
// IrcNetwork::start retries for that reason. Returns -1 when a call fails.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

void IrcServer::start() {
    // The two servers' files mirror each other: the MyPassword of one is the PeerPassword of the
    // other, both built from the server names. Only the connecting side gets a Port line for its
    // peer, so just one of them dials. The MaxPenaltyTime line has to stay ahead of "[Options]" to
    // belong to "[Limits]".
    std::string conf =
        "[Global]\nName = " + name +
        "\nInfo = link test\nListen = 127.0.0.1\nPorts = " + std::to_string(port) + "\nPidFile = " + dir +
        "/" + name + ".pid\n" + "[Limits]\nConnectRetry = 5\nPingTimeout = 120\nPongTimeout = 60\n" +
        (floodPenalty ? "" : "MaxPenaltyTime = 0\n") +
        "[Options]\nPAM = no\nDNS = no\nIdent = no\n"
        "[Server]\nName = " +
        peer + "\nHost = 127.0.0.1\n" +
        (connectsToPeer ? "Port = " + std::to_string(peerPort) + "\n" : std::string()) + "MyPassword = pw-" +
        name + "\nPeerPassword = pw-" + peer + "\n" + "[Operator]\nName = link\nPassword = link-pw\n";
    if (tlsPort != 0)
        conf += "[SSL]\nCertFile = " + certificate + "\nKeyFile = " + key +
                "\nPorts = " + std::to_string(tlsPort) + "\n";
    gbe2e::writeFile(dir + "/" + name + ".conf", conf);
    gbe2e::ProcessSpec job;
    job.program = NGIRCD;
    // With -n ngircd stays in the foreground, so process is the server itself and its exit can be
    // seen.
    job.args = {"-n", "-f", dir + "/" + name + ".conf"};
    process = std::make_unique<gbe2e::Process>(job);
}

// Needs a started server. Waiting for the exit before dropping the process means the old server is
// gone when start() is called again.
void IrcServer::stop() {
    process->signal(SIGTERM);
    process->waitForExit();
    process.reset();
}

RawIrcClient::RawIrcClient(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

RawIrcClient::~RawIrcClient() { close(fd); }

void RawIrcClient::send(const std::string& bytes) {
    // A failed ASSERT leaves only this function; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Searches everything heard since the connection was made, so a text that came during an earlier
// call matches at once without reading. Returns false on time-out, and also when the server closes
// the connection.
bool RawIrcClient::waitFor(const std::string& text, gbe2e::Millis timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    size_t answered = 0;
    while (heard.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        // A poll that timed out or was interrupted goes back to the loop head, which works out the
        // time left afresh.
        if (poll(&ready, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        heard.append(buffer, size_t(n));
        // Each complete PING line is answered with its own token: "PING :abc" gives "PONG :abc",
        // the 6 being the length of "PING :". A line whose end has not arrived stays unanswered,
        // and is found again after the next read because answered has not moved.
        for (size_t at; (at = heard.find("PING :", answered)) != std::string::npos;) {
            const size_t lineEnd = heard.find("\r\n", at);
            if (lineEnd == std::string::npos) break;
            send("PONG :" + heard.substr(at + 6, lineEnd - at - 6) + "\r\n");
            answered = lineEnd;
        }
    }
    return true;
}

IrcNetwork::IrcNetwork(const std::string& dir) {
    chmod(dir.c_str(), 0755);  // ngircd run as root reads its files as another user
    const int pa = freePort(), pb = freePort();
    // The values follow the field order of IrcServer. The ports are crossed, each server's own
    // port being the other's peerPort, and only a connects.
    a = IrcServer{dir, "a.gbnet.test", "b.gbnet.test", pa, pb, true, nullptr};
    b = IrcServer{dir, "b.gbnet.test", "a.gbnet.test", pb, pa, false, nullptr};
}

namespace {

// True when the server named name answers on port: whatever took a port first does not.
bool answersOn(int port, const std::string& name) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    bool answered = false;
    // A PING without logging in is enough of a probe, since the reply carries the server's name.
    // 12 is the length of the line with its CR LF.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, "PING probe\r\n", 12) == 12) {
        std::string heard;
        pollfd ready{fd, POLLIN, 0};
        char buffer[512];
        ssize_t n = 0;
        // The name may be split between two reads, so the whole text is searched each time. The
        // loop ends at the name, at a closed connection or after a second without input.
        while (heard.find(":" + name) == std::string::npos && poll(&ready, 1, 1000) > 0 &&
               (n = read(fd, buffer, sizeof buffer)) > 0)
            heard.append(buffer, size_t(n));
        answered = heard.find(":" + name) != std::string::npos;
    }
    if (fd >= 0) close(fd);
    return answered;
}

}  // namespace

bool IrcServer::listening() {
    // Either event ends the wait: the server answers under its own name, or its process ends, as
    // when the port was taken. The exit is checked first, so an ended server is not probed.
    gbe2e::waitUntil([&] { return process->exited() || answersOn(port, name); });
    return !process->exited();
}

void IrcNetwork::start() {
    // The ports were free when picked, not held: another program may take one before ngircd
    // binds it, and ngircd then ends. A pair that did not come up starts again on new ports.
    for (int attempt = 1;; ++attempt) {
        b.start();
        a.start();
        if (a.listening() && b.listening()) return;
        // Both servers stop even if only one failed, because each one's configuration names the
        // other's port.
        a.stop();
        b.stop();
        if (attempt == 3) {
            // After the third failed attempt both servers are stopped and the failure is recorded,
            // but the caller still gets control back.
            ADD_FAILURE() << "the IRC servers could not listen on three pairs of ports";
            return;
        }
        // Each new port goes to both sides, and the next start() writes the configuration files
        // anew from these fields.
        a.port = b.peerPort = freePort();
        b.port = a.peerPort = freePort();
    }
}

Board::~Board() {
    // The doors first: they end before the link and nodeweaver they talk to.
    callers_.clear();
    // The other members follow in reverse order of declaration, so weaver_ is destroyed before
    // dir_ and the directory outlasts the programs using it.
    link_.reset();
}

::testing::AssertionResult Board::start(int ircPort) {
    // Kept so that startLink can be called again without the port after stopLink.
    ircPort_ = ircPort;
    // An action word for the callers.
    ActionTable table{};
    setActionRecord(table.slots[0], "WAVE", "%1 waves at everyone.");
    std::string bytes(ACTION_TABLE_SIZE, '\0');
    encodeActionTable(table, reinterpret_cast<unsigned char*>(bytes.data()));
    gbe2e::writeFile(dir_.file(ACTION_TABLE_FILE), bytes);
    // The nodeweaver has to come before the link, as startLink passes weaver_->dir() in the link's
    // environment.
    weaver_ = std::make_unique<gbe2e::Nodeweaver>(dir_);
    auto started = weaver_->start();
    if (!started) return started;
    return startLink();
}

// The boards of these tests trust each other.
std::string Board::peerLines() const {
    // Board ALPHA with a mask M set for BETA gets "peer = BETA M" and "peer = GAMMA"; a board
    // never lists itself.
    std::string lines;
    for (const char* peer : {"ALPHA", "BETA", "GAMMA"})
        if (name_ != peer)
            lines += std::string("peer = ") + peer +
                     (peerMasks_.count(peer) > 0 ? " " + peerMasks_.at(peer) : std::string()) + "\n";
    return lines;
}

::testing::AssertionResult Board::startLink() {
    const std::string conf = dir_.file("link.conf");
    // Written from the current fields at every start, with the extra lines of setLinkConfig last.
    gbe2e::writeFile(conf, "server = 127.0.0.1\nport = " + std::to_string(ircPort_) + "\nboard = " + name_ +
                               "\noper = link link-pw\ndirectory = " + dir_.path() + "\n" + peerLines() +
                               linkConfig_);
    const std::string err = dir_.file("link.err");
    // A stopped link leaves its list: the new one is known started when it wrote its own.
    unlink(dir_.file(REMOTE_LIST_FILE).c_str());
    // O_APPEND keeps the messages of earlier links, so after a restart linkStderr() shows them
    // all.
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    gbe2e::ProcessSpec job;
    job.program = std::string(GBNET_BIN_DIR) + "/gbnet-link";
    job.args = {"-c", conf};
    job.env = {{"NODEWEAVER_DIR", weaver_->dir()}};
    job.fds = {{2, errFd}};
    link_ = std::make_unique<gbe2e::Process>(job);
    close(errFd);
    const std::string list = dir_.file(REMOTE_LIST_FILE);
    // Watching for the exit too makes a link that fails at start-up report at once instead of
    // using up the time-out.
    if (!gbe2e::waitUntil([&] { return gbe2e::fileExists(list) || link_->exited(); }))
        return ::testing::AssertionFailure() << "the link of " << name_ << " wrote no remote list:\n"
                                             << linkStderr();
    if (link_->exited())
        return ::testing::AssertionFailure() << "the link of " << name_ << " ended:\n" << linkStderr();
    return ::testing::AssertionSuccess();
}

// Leaves link_ empty while the nodeweaver and the doors keep running; startLink must come before
// another stopLink.
int Board::stopLink(int signal) {
    link_->signal(signal);
    const int status = link_->waitForExit();
    link_.reset();
    return status;
}

BoardCaller& Board::caller(int n, const std::string& name, const std::vector<std::string>& extra) {
    gbe2e::appendFile(dir_.file("GBNT!ALS.GBD"), chat::aliasRecord(aliases_++, name, 3));
    gbe2e::UseronEntry entry;
    entry.name = name;
    // useron_ holds the callers of all nodes, because the file is written whole each time and
    // would otherwise lose the earlier ones. Both files are ready before the door starts.
    useron_[n] = entry;
    gbe2e::writeUseron(dir_.file("USERON.BBS"), useron_);
    // A std::map does not move its elements, so the reference returned stays valid when more
    // callers are added.
    BoardCaller& c = callers_[n];
    c.node = n;
    c.name = name;
    c.door = std::make_unique<gbe2e::Door>(dir_);
    std::vector<std::string> options = {"N" + std::to_string(n), "P1", "A1", "T60", "F0", "U0"};
    options.insert(options.end(), extra.begin(), extra.end());
    c.door->startRemote(options);
    // The two text waits follow the door's output in order; the last wait holds until the node
    // shows as active in the user file. A failed wait is recorded and the caller is returned all
    // the same.
    EXPECT_TRUE(c.term().waitForText("Welcome back " + name)) << c.door->describe();
    EXPECT_TRUE(c.term().waitForText(" minutes.\n")) << c.door->describe();
    EXPECT_TRUE(
        gbe2e::waitUntil([&] { return gbe2e::activeNode(dir_.file("GBNT!USR.GBD"), n).has_value(); }));
    return c;
}

::testing::AssertionResult Board::listsRemote(const std::string& room, const std::string& nameAtBoard) {
    const size_t at = nameAtBoard.rfind('@');
    // Splits at the last '@', which must be present: "ANN@BETA" becomes "ANN" and "BETA".
    const RemoteEntry wanted{room, nameAtBoard.substr(0, at), nameAtBoard.substr(at + 1)};
    std::string text;
    bool found = gbe2e::waitUntil(
        [&] {
            // text lives outside the lambda so that the failure message can show the last contents
            // read. A list that does not parse counts as not there yet and is read again.
            text = gbe2e::readFile(dir_.file(REMOTE_LIST_FILE));
            RemoteList list;
            if (!parseRemoteList(text, list)) return false;
            for (const auto& e : list.entries)
                if (e == wanted) return true;
            return false;
        },
        LIST_WAIT);
    if (found) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name_ << " never listed " << nameAtBoard << " in " << room << ":\n"
           << text << "\n"
           << linkStderr();
}

std::string Board::linkStderr() const { return gbe2e::readFile(dir_.file("link.err")); }

}  // namespace linke2e
