// gbnet-link: links a board's rooms to channels of an IRC network, one per board, in the
// foreground like nodeweaver.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/event.h"
#include "link/board.h"
#include "link/bridge.h"
#include "link/config.h"
#include "link/irc_client.h"
#include "link/tls.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/exchange.h"
#include "platform/wait.h"
#include "platform/syscalls.h"
#include "platform/tcp_client.h"

namespace {

void usage(FILE* out) {
    fprintf(out,
            "usage: gbnet-link [-c <file>] [-t] [-s] [-h]\n"
            "  -c <file>  the configuration, default $GBNET_LINK_CONFIG or /etc/gabblenet/link.conf\n"
            "  -t         check the configuration, print what it links and stop\n"
            "  -s         take board texts from standard input instead of the board (a trial\n"
            "             without a board): say|act|enter|leave|drop|timeout ROOM NAME|TEXT,\n"
            "             who ROOM; what the board is to show goes to standard output\n"
            "  -h         this text\n");
}

const char* kindText(gblink::BoardLine::Kind kind) {
    using K = gblink::BoardLine::Kind;
    switch (kind) {
    case K::Said:
        return "said";
    case K::Acted:
        return "acted";
    case K::Entered:
        return "entered";
    case K::Left:
        return "left";
    case K::Dropped:
        return "dropped";
    case K::TimedOut:
        return "timed-out";
    case K::OutOfReach:
        return "out-of-reach";
    case K::BackInReach:
        return "back-in-reach";
    }
    return "?";
}

// Polls for nodeweaver's connection while it is lost: the exchange client reconnects from inside
// its calls.
constexpr int EXCHANGE_RECONNECT_MS = 500;
// Information calls (half a second each at most) waited for nodeweaver's answer to the
// registration at start.
constexpr int REGISTER_TRIES = 10;

constexpr unsigned GROUP_SERVER = 1u << 8;
constexpr unsigned GROUP_STDIN = 1u << 9;
constexpr unsigned GROUP_EXCHANGE = 1u << 10;

// One board's link: the connection to the IRC server, kept up with backoff, the bridge, and the
// board's side through nodeweaver and the node directory's files. In the trial mode (-s) board
// texts come from standard input instead and what the board is to show is written to standard
// output, one line each: "<kind> <room> <speaker> <text>".
class Link {
  public:
    Link(const gblink::Config& config, bool fromStdin)
        : irc_(settings(config)), bridge_(config, irc_), config_(config), fromStdin_(fromStdin) {
        board_.linkNode = config.node;
    }

    // The board's side: nodeweaver takes the link as its node, the node directory's files are
    // open and who is where is known. False (told on stderr) when it cannot be.
    bool joinBoard() {
        std::string error;
        if (!gblink::openBoardFiles(config_.directory, files_, error)) {
            fprintf(stderr, "gbnet-link: %s\n", error.c_str());
            return false;
        }
        if (!gblink::holdNodeMark(files_, config_.node, error)) {
            fprintf(stderr, "gbnet-link: %s\n", error.c_str());
            return false;
        }
        if (!error.empty()) fprintf(stderr, "gbnet-link: %s\n", error.c_str());
        ExchangeHello hello{};
        if (!exchangeConnect(uint8_t(config_.interrupt), hello) || hello.signature != EXCHANGE_SIGNATURE) {
            fprintf(stderr, "gbnet-link: nodeweaver is not running for interrupt 0x%02X\n",
                    config_.interrupt);
            return false;
        }
        exchangeRegister(uint8_t(config_.node));
        // The service answers in order: once the answer to an information call is in, so is the
        // one to the registration. Each call waits at most half a second.
        for (int i = 0; i < REGISTER_TRIES && exchangeLink() == ExchangeLink::Pending; ++i)
            exchangeInfo(uint8_t(config_.node));
        if (exchangeLink() != ExchangeLink::Up) {
            fprintf(stderr, "gbnet-link: nodeweaver %s node %d\n",
                    exchangeLink() == ExchangeLink::Refused ? "refused (another connection holds it)"
                                                            : "did not answer the registration of",
                    config_.node);
            return false;
        }
        lastExchange_ = ExchangeLink::Up;
        LoopWatch w;
        w.fd = exchangeFd();
        w.events = POLLIN;
        w.group = GROUP_EXCHANGE;
        w.callback = [](int, short, void* self) { static_cast<Link*>(self)->takeBoardEvents(); };
        w.context = this;
        exchangeWatch_ = eventLoop().watch(w);
        gblink::boardStart(board_, files_, bridge_);
        onBoard_ = true;
        writeList();
        return true;
    }

    void leaveBoard() {
        if (!onBoard_) return;
        gblink::removeRemoteList(files_.directory);
        exchangeDisconnect();
        gblink::closeBoardFiles(files_);
        onBoard_ = false;
    }

    int run() {
        signalsInstall();
        LoopWatch server;
        server.callback = [](int, short revents, void* self) {
            static_cast<Link*>(self)->serverReady(revents);
        };
        server.context = this;
        server.group = GROUP_SERVER;
        serverWatch_ = eventLoop().watch(server);
        if (fromStdin_) {
            LoopWatch input;
            input.fd = 0;
            input.events = POLLIN;
            input.group = GROUP_STDIN;
            input.callback = [](int, short, void* self) { static_cast<Link*>(self)->stdinReady(); };
            input.context = this;
            eventLoop().watch(input);
        }
        while (!stop_ && !signalTerminate() && !signalHangup()) {
            int64_t now = int64_t(monotonicMs());
            if (fd_ < 0 && now >= retryAt_) startConnection(now);
            if (onBoard_) takeBoardEvents();
            flush(now);
            int64_t wake = fd_ < 0 ? retryAt_ : irc_.nextOutputAt(now);
            int timeout = wake < 0 ? -1 : int(std::max<int64_t>(0, std::min<int64_t>(wake - now, 60000)));
            if (onBoard_) {
                // While nodeweaver is away its client reconnects from inside its calls.
                eventLoop().setFd(exchangeWatch_, exchangeFd());
                if (exchangeFd() < 0 && (timeout < 0 || timeout > EXCHANGE_RECONNECT_MS))
                    timeout = EXCHANGE_RECONNECT_MS;
                if (exchangePending()) timeout = 0;
            }
            eventLoop().runOnce(timeout);
        }
        return status_;
    }

  private:
    static gblink::IrcClient::Settings settings(const gblink::Config& config) {
        gblink::IrcClient::Settings s;
        s.nick = config.board;
        s.password = config.password;
        s.operName = config.operName;
        s.operPassword = config.operPassword;
        for (const auto& r : config.rooms) s.channels.push_back(r.channel);
        return s;
    }

    void startConnection(int64_t now) {
        fd_ = tcpConnectStart(config_.host, config_.port);
        if (fd_ < 0) {
            lost(now, "no connection could be started");
            return;
        }
        connecting_ = true;
        eventLoop().setFd(serverWatch_, fd_);
        eventLoop().setEvents(serverWatch_, POLLOUT);
    }

    void lost(int64_t now, const char* why) {
        fprintf(stderr, "gbnet-link: %s %s port %d: %s\n", fd_ >= 0 && !connecting_ ? "lost" : "cannot reach",
                config_.host.c_str(), config_.port, why);
        if (fd_ >= 0) tcpClose(fd_);
        fd_ = -1;
        tls_.reset();
        connecting_ = false;
        outbox_.clear();
        eventLoop().setFd(serverWatch_, -1);
        eventLoop().setEvents(serverWatch_, 0);
        irc_.disconnected();
        bridge_.lostServer();
        serverUp_ = false;
        retryAt_ = now + backoff_.nextDelayMs();
        showLines();
    }

    void serverReady(short revents) {
        int64_t now = int64_t(monotonicMs());
        if (connecting_) {
            if (tcpConnectResult(fd_) != 0) return lost(now, "connection refused or failed");
            connecting_ = false;
            if (config_.tls) {
                std::string error;
                tls_ = gblink::TlsSession::client(config_.host, config_.tlsTrust, error);
                if (!tls_) return lost(now, error.c_str());
            } else {
                irc_.connected();
            }
        }
        const char* gone = nullptr;
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            while (gone == nullptr) {
                long n = tcpReceive(fd_, buffer, sizeof buffer);
                if (n == -2) break;
                if (n <= 0)
                    gone = n == 0 ? "the server closed the connection" : "read failed";
                else
                    received(std::string_view(buffer, size_t(n)));
            }
        }
        std::string tlsError;
        if (tls_ && tls_->state() == gblink::TlsSession::State::Failed && gone == nullptr) {
            tlsError = tls_->error();
            gone = tlsError.c_str();
        }
        if (irc_.relaxed() && !toldRelaxed_) {
            fprintf(stderr, "gbnet-link: the server relaxed its flood protection for %s\n",
                    irc_.currentNick().c_str());
            toldRelaxed_ = true;
        }
        if (!irc_.relaxed()) toldRelaxed_ = false;
        // What came before the end still counts.
        for (const auto& e : irc_.takeEvents()) {
            if (e.kind == gblink::IrcEvent::Kind::Registered) backoff_.succeeded();
            if (e.kind == gblink::IrcEvent::Kind::Joined) serverUp_ = true;
            if (e.kind == gblink::IrcEvent::Kind::Closed) return lost(now, e.text.c_str());
            bridge_.ircEvent(e);
        }
        if (gone != nullptr) return lost(now, gone);
        showLines();
        flush(now);
    }

    // Bytes from the server: IRC text as it stands, or through the TLS session (whose handshake
    // ends before the IRC registration starts).
    void received(std::string_view bytes) {
        if (!tls_) return irc_.receive(bytes);
        const bool wasOpen = tls_->state() == gblink::TlsSession::State::Open;
        tls_->received(bytes);
        if (!wasOpen && tls_->state() == gblink::TlsSession::State::Open) irc_.connected();
        irc_.receive(tls_->takeText());
    }

    void flush(int64_t now) {
        if (fd_ < 0 || connecting_) return;
        if (!tls_) {
            outbox_ += irc_.takeOutput(now);
        } else {
            if (tls_->state() == gblink::TlsSession::State::Open) tls_->send(irc_.takeOutput(now));
            outbox_ += tls_->takeBytes();
        }
        if (!outbox_.empty()) {
            long n = tcpSend(fd_, outbox_.data(), outbox_.size());
            if (n < 0) return lost(now, "send failed");
            outbox_.erase(0, size_t(n));
        }
        eventLoop().setEvents(serverWatch_, short(POLLIN | (outbox_.empty() ? 0 : POLLOUT)));
    }

    void stdinReady() {
        char buffer[1024];
        long n = long(sysCalls().read(0, buffer, sizeof buffer));
        if (n <= 0) {
            stop_ = true;
            return;
        }
        input_.append(buffer, size_t(n));
        for (size_t end; (end = input_.find('\n')) != std::string::npos; input_.erase(0, end + 1))
            boardText(input_.substr(0, end));
        flush(int64_t(monotonicMs()));
    }

    // "verb ROOM rest" from standard input.
    void boardText(const std::string& line) {
        size_t a = line.find(' ');
        if (a == std::string::npos) return;
        size_t b = line.find(' ', a + 1);
        std::string verb = line.substr(0, a);
        std::string room = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        std::string rest = b == std::string::npos ? std::string() : line.substr(b + 1);
        if (verb == "say") {
            size_t c = rest.find(' ');
            if (c != std::string::npos) bridge_.boardSaid(room, rest.substr(0, c), rest.substr(c + 1));
        } else if (verb == "act") {
            bridge_.boardActed(room, rest);
        } else if (verb == "enter") {
            bridge_.boardPresence(room, rest, gblink::Presence::Entered);
        } else if (verb == "leave") {
            bridge_.boardPresence(room, rest, gblink::Presence::Left);
        } else if (verb == "drop") {
            bridge_.boardPresence(room, rest, gblink::Presence::Dropped);
        } else if (verb == "timeout") {
            bridge_.boardPresence(room, rest, gblink::Presence::TimedOut);
        } else if (verb == "who") {
            std::string list;
            for (const auto& name : bridge_.remoteList(room)) list.append(" ").append(name);
            printf("who %s%s\n", room.c_str(), list.c_str());
            fflush(stdout);
        }
    }

    // What the bridge has for the board: posted into the rooms (or shown on standard output in
    // the trial mode); the remote list file follows.
    void showLines() {
        for (const auto& l : bridge_.takeLines()) {
            if (!onBoard_) {
                printf("%s %s %s %s\n", kindText(l.kind), l.room.c_str(),
                       l.speaker.empty() ? "-" : l.speaker.c_str(), l.text.c_str());
                continue;
            }
            for (const gblink::BoardEvent& e : gblink::postBoardLine(board_, files_, l))
                exchangeSend({e.code, e.target, e.fromNode});
        }
        if (!onBoard_) fflush(stdout);
        writeList();
    }

    void writeList() {
        if (!onBoard_) return;
        const std::string text = formatRemoteList(gblink::remoteListOf(config_, bridge_, serverUp_));
        if (text == listWritten_) return;
        if (gblink::writeRemoteList(files_.directory, gblink::remoteListOf(config_, bridge_, serverUp_)))
            listWritten_ = text;
        else
            fprintf(stderr, "gbnet-link: cannot write the remote list into %s\n", files_.directory.c_str());
    }

    // Everything nodeweaver has for the link, then what it made the bridge say.
    void takeBoardEvents() {
        for (ExchangeEvent e; exchangePoll(e);)
            gblink::boardEvent(board_, files_, bridge_, {e.code, e.fromNode, e.target});
        const ExchangeLink now = exchangeLink();
        if (now != lastExchange_) {
            if (now == ExchangeLink::Down)
                fprintf(stderr, "gbnet-link: lost nodeweaver; reconnecting\n");
            else if (now == ExchangeLink::Refused) {
                // Another program took the node while nodeweaver was away: the link cannot speak
                // for the board any more.
                fprintf(stderr, "gbnet-link: nodeweaver refused node %d after a reconnect\n", config_.node);
                stop_ = true;
                status_ = 1;
            } else if (now == ExchangeLink::Up) {
                fprintf(stderr, "gbnet-link: nodeweaver is back\n");
                // What changed while it was away came in no event.
                gblink::boardRescan(board_, files_, bridge_);
            }
            lastExchange_ = now;
        }
        showLines();
        flush(int64_t(monotonicMs()));
    }

    gblink::IrcClient irc_;
    gblink::Bridge bridge_;
    gblink::Config config_;
    gblink::BoardState board_;
    gblink::BoardFiles files_;
    bool onBoard_ = false;
    bool serverUp_ = false;  // in the channels: the other boards can be reached
    int exchangeWatch_ = 0;
    ExchangeLink lastExchange_ = ExchangeLink::None;
    std::string listWritten_;
    gblink::Backoff backoff_;
    bool fromStdin_;
    bool stop_ = false;
    int status_ = 0;
    int fd_ = -1;
    bool connecting_ = false;
    bool toldRelaxed_ = false;
    int serverWatch_ = 0;
    int64_t retryAt_ = 0;
    std::string outbox_;
    std::unique_ptr<gblink::TlsSession> tls_;  // with tls = on, once connected
    std::string input_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string path = gblink::defaultConfigPath();
    bool checkOnly = false;
    bool fromStdin = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "-t") == 0) {
            checkOnly = true;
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
        if (c.tls)
            printf("tls trusts %s\n",
                   c.tlsTrust.empty() ? "the system's certificate authorities" : c.tlsTrust.c_str());
        printf("node directory %s, nodeweaver interrupt 0x%02X\n",
               c.directory.empty() ? "(none)" : c.directory.c_str(), c.interrupt);
        for (const auto& room : c.rooms) printf("room %s = %s\n", room.room.c_str(), room.channel.c_str());
        return 0;
    }
    if (c.tls) {
        // A trust file that cannot be read is told now, not as a server out of reach.
        std::string error;
        if (!gblink::TlsSession::client(c.host, c.tlsTrust, error)) {
            fprintf(stderr, "gbnet-link: %s\n", error.c_str());
            return 1;
        }
    }
    Link link(c, fromStdin);
    if (!fromStdin) {
        if (c.directory.empty()) {
            fprintf(stderr, "gbnet-link: %s: directory is missing (the board's node directory)\n",
                    path.c_str());
            return 1;
        }
        if (!link.joinBoard()) return 1;
    }
    const int status = link.run();
    link.leaveBoard();
    return status;
}
