// One board's link in the one wait loop: the server's connection, the board's exchange
// connection and (in the trial mode) the input, each a watch; the loop's time-out is the earliest
// of the next connection attempt, the paced output and the liveness deadline.
#include "link/link.h"

#include <algorithm>

#include "common/remote_list.h"
#include "common/remote_text.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/exchange_protocol.h"
#include "platform/signals.h"
#include "platform/syscalls.h"
#include "platform/tcp_client.h"
#include "platform/wait.h"

namespace gblink {
namespace {

// Polls for nodeweaver's connection while it is lost: the exchange client reconnects from inside
// its calls.
constexpr int EXCHANGE_RECONNECT_MS = 500;
// Information calls (half a second each at most) waited for nodeweaver's answer to the
// registration at start.
constexpr int REGISTER_TRIES = 10;
// The kernel's own watch on an idle connection, a second net under the link's PINGs: probes after
// 30 s of silence, every 10 s, 3 unanswered ones end it; unacknowledged data gives up after 60 s.
constexpr int KEEPALIVE_IDLE_S = 30;
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 3;
constexpr int UNACKED_GIVE_UP_MS = 60000;

// How often a taken nick is asked for again.
constexpr int64_t NICK_RETRY_MS = 30000;

// The other boards' lines go into the line ring at the configured pace (ring_rate slots a second),
// so every door reads a local caller's line long before the link could write over it: a burst
// of up to half the ring's 40 slots at once; up to INGEST_MAX lines wait, then the oldest are
// skipped.
constexpr double RING_BURST_MAX = 20;
constexpr size_t INGEST_MAX = 200;

constexpr unsigned GROUP_SERVER = 1u << 8;
constexpr unsigned GROUP_INPUT = 1u << 9;
constexpr unsigned GROUP_EXCHANGE = 1u << 10;

const char* kindText(BoardLine::Kind kind) {
    using K = BoardLine::Kind;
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
    case K::Whispered:
        return "whispered";
    case K::WhisperAnswer:
        return "whisper-answer";
    }
    return "?";
}

IrcClient::Settings settingsOf(const Config& config, const Link::Options& options) {
    IrcClient::Settings s;
    s.heldMaxMs = options.heldMaxMs;
    s.nickRetryMs = NICK_RETRY_MS;
    s.nick = config.board;
    s.password = config.password;
    s.operName = config.operName;
    s.operPassword = config.operPassword;
    for (const auto& r : config.rooms) s.channels.push_back(r.channel);
    return s;
}

}  // namespace

double Link::slotsPerMs() const { return double(config_.ringRate) / 1000.0; }
double Link::ringBurst() const { return std::min(RING_BURST_MAX, double(config_.ringRate)); }

Link::Link(const Config& config, Options options)
    : config_(config), options_(options), irc_(settingsOf(config, options)), bridge_(config, irc_) {
    board_.linkNode = config.node;
    LoopWatch server;
    server.callback = [](int, short revents, void* self) { static_cast<Link*>(self)->serverReady(revents); };
    server.context = this;
    server.group = GROUP_SERVER;
    serverWatch_ = eventLoop().watch(server);
    if (options_.trial) {
        LoopWatch input;
        input.fd = options_.input;
        input.events = POLLIN;
        input.group = GROUP_INPUT;
        input.callback = [](int, short, void* self) { static_cast<Link*>(self)->inputReady(); };
        input.context = this;
        inputWatch_ = eventLoop().watch(input);
    }
}

Link::~Link() {
    leaveBoard();
    if (fd_ >= 0) tcpClose(fd_);
    for (int id : {serverWatch_, inputWatch_, exchangeWatch_})
        if (id > 0) eventLoop().unwatch(id);
}

bool Link::joinBoard() {
    std::string error;
    if (!openBoardFiles(config_.directory, files_, error)) {
        fprintf(options_.log, "gbnet-link: %s\n", error.c_str());
        return false;
    }
    if (!holdNodeMark(files_, config_.node, error)) {
        fprintf(options_.log, "gbnet-link: %s\n", error.c_str());
        closeBoardFiles(files_);
        return false;
    }
    if (!error.empty()) fprintf(options_.log, "gbnet-link: %s\n", error.c_str());
    ExchangeHello hello{};
    if (!exchangeConnect(uint8_t(config_.interrupt), hello) || hello.signature != EXCHANGE_SIGNATURE) {
        char socket[128] = "(a path too long)";
        exchangeSocketPath(uint8_t(config_.interrupt), socket, sizeof socket);
        fprintf(options_.log,
                "gbnet-link: nodeweaver is not running for interrupt 0x%02X (no service at %s)\n",
                config_.interrupt, socket);
        closeBoardFiles(files_);
        return false;
    }
    exchangeRegister(uint8_t(config_.node));
    // A door killed outright is told by the service alone: its caller must not stay listed.
    exchangeReportsGone(true);
    // The service answers in order: once the answer to an information call is in, so is the
    // one to the registration. Each call waits at most half a second.
    for (int i = 0; i < REGISTER_TRIES && exchangeLink() == ExchangeLink::Pending; ++i)
        exchangeInfo(uint8_t(config_.node));
    if (exchangeLink() != ExchangeLink::Up) {
        fprintf(options_.log, "gbnet-link: nodeweaver %s node %d\n",
                exchangeLink() == ExchangeLink::Refused ? "refused (another connection holds it)"
                                                        : "did not answer the registration of",
                config_.node);
        exchangeDisconnect();
        closeBoardFiles(files_);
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
    boardStart(board_, files_, bridge_);
    onBoard_ = true;
    tellRooms("The link to the other boards has started.");
    writeList();
    return true;
}

// A word of the link itself to the callers of every linked room, marked with the board's name.
void Link::tellRooms(const std::string& text) {
    for (const auto& r : config_.rooms)
        for (const BoardEvent& e :
             postBoardLine(board_, files_, {BoardLine::Kind::Acted, r.room, config_.board, text}))
            exchangeSend({e.code, e.target, e.fromNode, e.check});
}

void Link::leaveBoard() {
    if (!onBoard_) return;
    tellRooms("The link to the other boards has stopped.");
    // The list stays, empty and down: once the node's mark goes with the files, the doors'
    // /BOARDS tells the link is not running (without a list it would tell the board is not linked).
    RemoteList stopped;
    stopped.node = config_.node;
    if (!writeRemoteList(files_.directory, stopped)) removeRemoteList(files_.directory);
    exchangeDisconnect();
    closeBoardFiles(files_);
    if (exchangeWatch_ > 0) eventLoop().unwatch(exchangeWatch_);
    exchangeWatch_ = -1;
    onBoard_ = false;
}

int Link::run() {
    signalsInstall();
    while (runOnce(60000)) {}
    return status_;
}

bool Link::runOnce(int maxWaitMs) {
    if (stop_ || signalTerminate() || signalHangup()) return false;
    const int64_t now = int64_t(monotonicMs());
    if (fd_ < 0 && now >= retryAt_) startConnection(now);
    irc_.advance(now);
    bridge_.expireWhispers(now);
    checkLiveness(now);
    if (fd_ < 0) takeIrcEvents(now);
    if (onBoard_) takeBoardEvents();
    if (onBoard_ && (!ingest_.empty() || skipped_ > 0)) postIngest(now);
    flush(now);
    eventLoop().runOnce(waitMs(int64_t(monotonicMs()), maxWaitMs));
    return !stop_;
}

int Link::waitMs(int64_t now, int maxWaitMs) {
    int64_t wake = fd_ < 0 ? retryAt_ : irc_.nextOutputAt(now);
    if (fd_ >= 0 && !connecting_) {
        const int64_t due = pingedAt_ < 0 ? pingDueAt() : pingedAt_ + options_.answerWaitMs;
        wake = wake < 0 ? due : std::min(wake, due);
    }
    for (const int64_t at : {irc_.heldExpiresAt(), irc_.nickRetryAt(), bridge_.whisperDueAt()})
        if (at >= 0) wake = wake < 0 ? at : std::min(wake, at);
    for (const GoneLook& look : goneLooks_)
        if (look.at >= 0) wake = wake < 0 ? look.at : std::min(wake, look.at);
    int64_t timeout = wake < 0 ? maxWaitMs : std::clamp<int64_t>(wake - now, 0, maxWaitMs);
    if (!ingest_.empty() || skipped_ > 0) {
        const double lack = std::max(0.0, 1 - slotCredit_);
        timeout = std::min<int64_t>(timeout, int64_t(lack / slotsPerMs()) + 1);
    }
    if (onBoard_) {
        // While nodeweaver is away its client reconnects from inside its calls.
        eventLoop().setFd(exchangeWatch_, exchangeFd());
        if (exchangeFd() < 0) timeout = std::min<int64_t>(timeout, EXCHANGE_RECONNECT_MS);
        if (exchangePending()) timeout = 0;
    }
    return int(timeout);
}

void Link::startConnection(int64_t now) {
    fd_ = tcpConnectStart(config_.host, config_.port);
    if (fd_ < 0) {
        lost(now, "no connection could be started");
        return;
    }
    connecting_ = true;
    eventLoop().setFd(serverWatch_, fd_);
    eventLoop().setEvents(serverWatch_, POLLOUT);
}

void Link::lost(int64_t now, const char* why) {
    // Only a connection the server took us on was lost; any other never was one (refused, a
    // certificate not trusted, a server that never answered).
    fprintf(options_.log, "gbnet-link: %s %s port %d: %s\n", registeredHere_ ? "lost" : "cannot reach",
            config_.host.c_str(), config_.port, why);
    registeredHere_ = false;
    fflush(options_.log);
    if (fd_ >= 0) tcpClose(fd_);
    fd_ = -1;
    tls_.reset();
    connecting_ = false;
    pingedAt_ = -1;
    ++losses_;
    outbox_.clear();
    eventLoop().setFd(serverWatch_, -1);
    eventLoop().setEvents(serverWatch_, 0);
    irc_.disconnected();
    bridge_.lostServer();
    serverUp_ = false;
    retryAt_ = now + backoff_.nextDelayMs();
    showLines();
}

int64_t Link::pingDueAt() const {
    const int64_t quiet = heardAt_ + options_.quietPingMs;
    const int64_t unconfirmed = irc_.unconfirmedSince();
    return unconfirmed < 0 ? quiet : std::min(quiet, unconfirmed + options_.confirmAfterMs);
}

void Link::checkLiveness(int64_t now) {
    if (fd_ < 0 || connecting_) return;
    if (pingedAt_ < 0 && now >= pingDueAt()) {
        irc_.ping();
        pingedAt_ = now;
    } else if (pingedAt_ >= 0 && now - pingedAt_ >= options_.answerWaitMs) {
        const std::string why =
            "no answer from the server for " + std::to_string((now - heardAt_ + 500) / 1000) + " s";
        lost(now, why.c_str());
    }
}

void Link::serverReady(short revents) {
    const int64_t now = int64_t(monotonicMs());
    irc_.advance(now);
    if (connecting_) {
        if (tcpConnectResult(fd_) != 0) return lost(now, "connection refused or failed");
        connecting_ = false;
        heardAt_ = now;
        pingedAt_ = -1;
        tcpKeepAlive(fd_, KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_PROBES, UNACKED_GIVE_UP_MS);
        if (config_.tls) {
            std::string error;
            tls_ = TlsSession::client(config_.host, config_.tlsTrust, error);
            if (!tls_) return lost(now, error.c_str());
        } else {
            irc_.connected();
        }
    }
    const char* gone = nullptr;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        while (gone == nullptr) {
            const long n = tcpReceive(fd_, buffer, sizeof buffer);
            if (n == -2) break;
            if (n <= 0) {
                gone = n == 0 ? "the server closed the connection" : "read failed";
            } else {
                heardAt_ = now;
                pingedAt_ = -1;
                received(std::string_view(buffer, size_t(n)));
            }
        }
    }
    std::string tlsError;
    if (tls_ && tls_->state() == TlsSession::State::Failed && gone == nullptr) {
        tlsError = tls_->error();
        gone = tlsError.c_str();
    }
    if (irc_.relaxed() && !toldRelaxed_) {
        fprintf(options_.log, "gbnet-link: the server relaxed its flood protection for %s\n",
                irc_.currentNick().c_str());
        toldRelaxed_ = true;
    }
    if (!irc_.relaxed()) toldRelaxed_ = false;
    // What came before the end still counts.
    if (!takeIrcEvents(now)) return;
    if (gone != nullptr) return lost(now, gone);
    showLines();
    flush(now);
}

bool Link::takeIrcEvents(int64_t now) {
    for (const auto& e : irc_.takeEvents()) {
        if (e.kind == IrcEvent::Kind::Registered) {
            backoff_.succeeded();
            registeredHere_ = true;
        }
        if (e.kind == IrcEvent::Kind::Joined) serverUp_ = true;
        if (e.kind == IrcEvent::Kind::Closed) {
            lost(now, e.text.c_str());
            return false;
        }
        if (e.kind == IrcEvent::Kind::NickTaken)
            fprintf(options_.log,
                    "gbnet-link: the nick %s is taken on %s port %d: the link stays out of the channels "
                    "(it never speaks as another name) and asks for it again every %lld s\n",
                    e.nick.c_str(), config_.host.c_str(), config_.port, (long long)(NICK_RETRY_MS / 1000));
        if (e.kind == IrcEvent::Kind::NickBack)
            fprintf(options_.log, "gbnet-link: the nick %s is the link's again\n", e.nick.c_str());
        bridge_.ircEvent(e);
        deliverWhispers();
    }
    showLines();
    return true;
}

bool Link::postToNode(const BoardLine& line) {
    const auto events = postBoardLine(board_, files_, line);
    for (const BoardEvent& e : events) exchangeSend({e.code, e.target, e.fromNode, e.check});
    return !events.empty();
}

// Whispers from IRC to the board's callers: each to its caller's node alone, its sender told how
// it went. One for a caller who refuses whispers is answered as delivered, as a whisper between
// the board's own nodes is: the sender learns nothing of the refusal.
void Link::deliverWhispers() {
    std::vector<std::string> rooms;
    for (const auto& r : config_.rooms) rooms.push_back(r.room);
    for (const WhisperIn& w : bridge_.takeWhispers()) {
        if (!onBoard_) {
            fprintf(options_.output, "whispered %s %s %s\n", w.to.c_str(), w.from.c_str(), w.text.c_str());
            fflush(options_.output);
            bridge_.answerWhisper(w, WHISPER_DELIVERED, w.to);
            continue;
        }
        const FoundCaller found = findCaller(board_, files_, w.to, rooms);
        if (found.node == 0) {
            bridge_.answerWhisper(w, WHISPER_NOBODY, "");
            continue;
        }
        if (!found.refuses) {
            board_.nodes[found.node].roomNumber = found.roomNumber;
            if (!postToNode({BoardLine::Kind::Whispered, "", w.from, w.text, found.node})) {
                bridge_.answerWhisper(w, WHISPER_AWAY, found.name);
                continue;
            }
        }
        bridge_.answerWhisper(w, WHISPER_DELIVERED, found.name);
    }
}

// Bytes from the server: IRC text as it stands, or through the TLS session (whose handshake
// ends before the IRC registration starts).
void Link::received(std::string_view bytes) {
    if (!tls_) return irc_.receive(bytes);
    const bool wasOpen = tls_->state() == TlsSession::State::Open;
    tls_->received(bytes);
    if (!wasOpen && tls_->state() == TlsSession::State::Open) irc_.connected();
    irc_.receive(tls_->takeText());
}

void Link::flush(int64_t now) {
    if (fd_ < 0 || connecting_) return;
    if (!tls_) {
        outbox_ += irc_.takeOutput(now);
    } else {
        if (tls_->state() == TlsSession::State::Open) tls_->send(irc_.takeOutput(now));
        outbox_ += tls_->takeBytes();
    }
    if (!outbox_.empty()) {
        const long n = tcpSend(fd_, outbox_.data(), outbox_.size());
        if (n < 0) return lost(now, "send failed");
        outbox_.erase(0, size_t(n));
    }
    eventLoop().setEvents(serverWatch_, short(POLLIN | (outbox_.empty() ? 0 : POLLOUT)));
}

void Link::inputReady() {
    char buffer[1024];
    const long n = long(sysCalls().read(options_.input, buffer, sizeof buffer));
    if (n <= 0) {
        stop_ = true;
        return;
    }
    input_.append(buffer, size_t(n));
    for (size_t end; (end = input_.find('\n')) != std::string::npos; input_.erase(0, end + 1))
        boardText(input_.substr(0, end));
    showLines();
    flush(int64_t(monotonicMs()));
}

// "verb ROOM rest" of the trial input.
void Link::boardText(const std::string& line) {
    const size_t a = line.find(' ');
    if (a == std::string::npos) return;
    const size_t b = line.find(' ', a + 1);
    const std::string verb = line.substr(0, a);
    const std::string room = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    const std::string rest = b == std::string::npos ? std::string() : line.substr(b + 1);
    if (verb == "say") {
        const size_t c = rest.find(' ');
        if (c != std::string::npos) bridge_.boardSaid(room, rest.substr(0, c), rest.substr(c + 1));
    } else if (verb == "act") {
        bridge_.boardActed(room, rest);
    } else if (verb == "enter") {
        bridge_.boardPresence(room, rest, Presence::Entered);
    } else if (verb == "leave") {
        bridge_.boardPresence(room, rest, Presence::Left);
    } else if (verb == "drop") {
        bridge_.boardPresence(room, rest, Presence::Dropped);
    } else if (verb == "timeout") {
        bridge_.boardPresence(room, rest, Presence::TimedOut);
    } else if (verb == "who") {
        std::string list;
        for (const auto& name : bridge_.remoteList(room)) list.append(" ").append(name);
        fprintf(options_.output, "who %s%s\n", room.c_str(), list.c_str());
        fflush(options_.output);
    }
}

namespace {

// A nick as the log may print it: bytes a terminal would act on become '?'.
std::string printableNick(const std::string& nick) {
    std::string out;
    for (const unsigned char c : nick) out.push_back(c >= 0x21 && c < 0x7F ? char(c) : '?');
    return out;
}

}  // namespace

// What the bridge has for the board: posted into the rooms (or written out in the trial mode);
// the remote list file follows.
void Link::showLines() {
    for (const auto& nick : bridge_.takeUnlistedBoards()) {
        const std::string shown = printableNick(nick);
        fprintf(options_.log,
                "gbnet-link: %s speaks as a board but is no peer of this one: it shows as %s@IRC and its "
                "callers go unseen (list it with \"peer = %s\" to link the boards)\n",
                shown.c_str(), shown.c_str(), shown.c_str());
    }
    for (auto& l : bridge_.takeLines()) {
        if (!onBoard_) {
            fprintf(options_.output, "%s %s %s %s\n", kindText(l.kind),
                    l.node != 0 ? std::to_string(l.node).c_str() : l.room.c_str(),
                    l.speaker.empty() ? "-" : l.speaker.c_str(), l.text.c_str());
            continue;
        }
        if (l.node != 0) {
            // To one caller: told at once, never skipped with the rooms' lines.
            postToNode(l);
            continue;
        }
        ingest_.push_back(std::move(l));
        if (ingest_.size() > INGEST_MAX) {
            ingest_.pop_front();
            ++skipped_;
        }
    }
    if (!onBoard_) fflush(options_.output);
    if (onBoard_) postIngest(int64_t(monotonicMs()));
    writeList();
}

void Link::postIngest(int64_t now) {
    if (creditAt_ < 0)
        slotCredit_ = ringBurst();
    else
        slotCredit_ = std::min(ringBurst(), slotCredit_ + double(now - creditAt_) * slotsPerMs());
    creditAt_ = now;
    while (!ingest_.empty() && slotCredit_ >= 1) {
        const BoardLine line = std::move(ingest_.front());
        ingest_.pop_front();
        const auto events = postBoardLine(board_, files_, line);
        for (const BoardEvent& e : events) exchangeSend({e.code, e.target, e.fromNode, e.check});
        slotCredit_ -= double(std::max<size_t>(events.size(), 1));
    }
    // Once the queue is through, the rooms hear what was skipped, once.
    if (ingest_.empty() && skipped_ > 0 && slotCredit_ >= 1) {
        for (const auto& r : config_.rooms) {
            const BoardLine told{BoardLine::Kind::Acted, r.room, config_.board,
                                 std::to_string(skipped_) + " lines from the other boards were skipped"};
            for (const BoardEvent& e : postBoardLine(board_, files_, told))
                exchangeSend({e.code, e.target, e.fromNode, e.check});
        }
        fprintf(options_.log,
                "gbnet-link: %llu lines from the other boards were skipped (more came than the rooms hold)\n",
                (unsigned long long)skipped_);
        skipped_ = 0;
    }
}

void Link::writeList() {
    if (!onBoard_) return;
    const RemoteList list = remoteListOf(config_, bridge_, serverUp_);
    const std::string text = formatRemoteList(list);
    if (text == listWritten_) return;
    if (writeRemoteList(files_.directory, list))
        listWritten_ = text;
    else
        fprintf(options_.log, "gbnet-link: cannot write the remote list into %s\n", files_.directory.c_str());
}

void Link::nodeGone(int node, int64_t now) {
    if (node < 1 || node > BOARD_NODES) return;
    if (boardNodeGone(board_, files_, bridge_, node))
        goneLooks_[size_t(node)] = GoneLook{};
    else
        goneLooks_[size_t(node)] = GoneLook{now + GONE_LOOK_MS, GONE_LOOKS};
}

// Everything nodeweaver has for the link, then what it made the bridge say.
void Link::takeBoardEvents() {
    const int64_t now = int64_t(monotonicMs());
    for (ExchangeEvent e; exchangePoll(e);) {
        if (e.gone) {
            nodeGone(e.fromNode, now);
            continue;
        }
        boardEvent(board_, files_, bridge_, {e.code, e.fromNode, e.target, e.check});
    }
    for (int n = 1; n <= BOARD_NODES; ++n) {
        GoneLook& look = goneLooks_[size_t(n)];
        if (look.at < 0 || now < look.at) continue;
        // Still held after the last look: only its connection was cut, and it registers again.
        if (boardNodeGone(board_, files_, bridge_, n) || --look.looksLeft <= 0)
            look = GoneLook{};
        else
            look.at = now + GONE_LOOK_MS;
    }
    const ExchangeLink link = exchangeLink();
    if (link != lastExchange_) {
        if (link == ExchangeLink::Down) {
            fprintf(options_.log, "gbnet-link: lost nodeweaver; reconnecting\n");
        } else if (link == ExchangeLink::Refused) {
            // Another program took the node while nodeweaver was away: the link cannot speak for
            // the board any more.
            fprintf(options_.log, "gbnet-link: nodeweaver refused node %d after a reconnect\n", config_.node);
            stop_ = true;
            status_ = 1;
        } else if (link == ExchangeLink::Up) {
            fprintf(options_.log, "gbnet-link: nodeweaver is back\n");
            // What changed while it was away came in no event.
            boardRescan(board_, files_, bridge_);
        }
        lastExchange_ = link;
    }
    showLines();
    flush(int64_t(monotonicMs()));
}

}  // namespace gblink
