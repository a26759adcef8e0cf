// An IRC client without sockets: bytes from the server go in, bytes for the server and events for
// the board come out, time is given by the caller. The program moves the bytes; tests feed
// recorded server lines.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gblink {

// One protocol message: ":prefix COMMAND param param :trailing".
struct IrcMessage {
    std::string prefix;
    std::string command;  // upper case, or a three-digit reply
    std::vector<std::string> params;
};

// The message of one line (no CR LF), or none for an empty or malformed line.
std::optional<IrcMessage> parseIrcLine(std::string_view line);

// The nick of a prefix "nick!user@host" (a server name stays as it is).
std::string nickOf(std::string_view prefix);

// True for a QUIT reason servers give when the network splits: two server names.
bool isSplitReason(std::string_view reason);

// What the board is told.
struct IrcEvent {
    enum class Kind {
        Registered,  // the server took us (nick holds the nick we got)
        Joined,      // we are in channel (after a (re)join); members follow as Names
        Names,       // the members of channel are known (text: blank-separated nicks)
        Said,        // nick said text in channel
        Acted,       // nick's action text in channel
        Noticed,     // nick's notice text in channel
        Arrived,     // nick joined channel
        Left,        // nick parted from channel (text: the reason)
        Quit,        // nick left the network from channel (text: the reason)
        Split,       // nick left channel because the network split
        Renamed,     // nick is now text
        Closed,      // the server ended the session (text: why)
        NotSent,     // lines said in channel were held too long to go late (text: how many)
        NickTaken,   // registered under a stand-in nick: the board's own (nick) is someone else's
        NickBack,    // the board's own nick is ours again; the channels are joined now
        Private,     // nick sent text to us alone (a PRIVMSG to our nick)
        Answered,    // nick's notice to us alone answering a whisper ("GBNET WHISPERED ...")
        Seen,        // the server told who nick in channel is (a WHO reply): prefix holds it
    };
    Kind kind;
    std::string channel;
    std::string nick;
    std::string text;
    // Who sent it as the server shows him, "nick!user@host" (empty where the server gives none).
    std::string prefix = {};
    bool operator==(const IrcEvent&) const = default;
};

// Pacing of what is sent under a server's flood control: a burst of messages at once, then one
// every interval. Servers delay or drop a client sending faster, so the queue waits instead.
class Pacer {
  public:
    Pacer(int64_t intervalMs, int burst) : intervalMs_(intervalMs), burst_(burst) {}
    // True when a message may go at now.
    bool ready(int64_t now) const { return credit(now) >= 1; }
    // Counts a message sent at now.
    void sent(int64_t now);
    // The time the next message may go (now when it may already).
    int64_t nextAt(int64_t now) const;

  private:
    double credit(int64_t now) const;
    int64_t intervalMs_;
    int burst_;
    int64_t clock_ = INT64_MIN;  // when the budget was last counted
    double spent_ = 0;           // messages not yet earned back at clock_
};

class IrcClient {
  public:
    struct Settings {
        std::string nick;
        std::string user = "gabblenet";
        std::string realName = "Gabblenet board link";
        std::string password;  // PASS, empty for none
        std::string operName;  // OPER after registration, then user mode F; empty for none
        std::string operPassword;
        std::vector<std::string> channels;
        size_t maxNickLength = 9;  // until the server tells its own (NICKLEN)
        int64_t paceIntervalMs = 300;
        int paceBurst = 5;
        // The pacing once the server relaxed its flood protection for us (user mode F).
        int64_t relaxedIntervalMs = 20;
        int relaxedBurst = 20;
        // A channel line that did not surely reach the server (said while the connection was
        // down, or sent and not yet confirmed by the server's answer to a later PING) is held and
        // sent again, marked late, once the channel is joined again within this long; after it,
        // a NotSent event tells of it instead.
        int64_t heldMaxMs = 120000;
        // While another client holds the board's nick the link asks for it this often.
        int64_t nickRetryMs = 30000;
    };

    explicit IrcClient(Settings settings);

    // A new connection: registration starts (earlier state is forgotten).
    void connected();
    // The connection is gone: nothing queued goes, no event is left and no channel is joined any more.
    void disconnected();

    // Bytes from the server (any split); lines are handled as they complete.
    void receive(std::string_view bytes);

    // A line for channel: text (UTF-8) is cut to fit one message.
    void say(const std::string& channel, std::string_view text);
    void action(const std::string& channel, std::string_view text);
    void notice(const std::string& channel, std::string_view text);
    // A notice to one nick alone (never held: it is about now).
    void noticeTo(const std::string& nick, std::string_view text);
    // A message to one nick alone (a whisper between boards): never held either, and false when
    // it cannot go now (not registered).
    bool privmsgTo(const std::string& nick, std::string_view text);
    // Asks the server who is in a channel (answered as Seen events).
    void who(const std::string& channel);
    // Asks the server for a sign of life (its PONG), ahead of the paced lines; the answer also
    // confirms every channel line sent before it.
    void ping();
    // When the oldest line sent since the last PING went out: -1 when there is none (a PING the
    // caller sends then confirms it).
    int64_t unconfirmedSince() const;
    // The time now, for the held lines' ages (the caller's clock, as takeOutput's).
    void advance(int64_t now);
    // When the oldest held line is too old to go late: -1 when none is held.
    int64_t heldExpiresAt() const;
    size_t heldLines() const { return held_.size(); }
    // When the board's own nick is asked for again (it is someone else's now): -1 when not.
    int64_t nickRetryAt() const;
    // True while registered under the board's own nick (only then are the channels joined).
    bool ownNick() const;

    // Bytes for the server that are due at now under the pacing; PONGs and registration first.
    std::string takeOutput(int64_t now);
    // When more output will be due: -1 when nothing waits.
    int64_t nextOutputAt(int64_t now) const;
    size_t queuedLines() const { return urgent_.size() + queue_.size(); }
    // Lines given up because too many waited (the oldest go first).
    uint64_t droppedLines() const { return dropped_; }

    std::vector<IrcEvent> takeEvents();

    bool registered() const { return registered_; }
    bool relaxed() const { return relaxed_; }
    const std::string& currentNick() const { return nick_; }
    // The time last given (advance, takeOutput).
    int64_t now() const { return now_; }
    bool inChannel(const std::string& channel) const;
    // The members of a joined channel (without us).
    std::vector<std::string> members(const std::string& channel) const;

  private:
    // A channel line, kept apart from its wire form so it can be sent again marked late.
    struct ChannelLine {
        std::string command;  // PRIVMSG or NOTICE
        std::string channel;
        std::string text;  // as given, before fitting
        bool action = false;
        int64_t at = 0;          // when it was said
        uint64_t afterPing = 0;  // PINGs queued before it went out
        int64_t sentAt = 0;
    };
    std::string wireLine(const ChannelLine& line) const;
    void hold(ChannelLine line);
    void releaseHeld(const std::string& channel);
    void expireHeld();
    void handle(const IrcMessage& m);
    void handlePrivmsg(const IrcMessage& m, bool isNotice);
    void removeMember(const std::string& nick, IrcEvent::Kind kind, const std::string& reason);
    void queueText(const char* command, const std::string& channel, std::string_view text, bool ctcpAction);
    std::string nextNick();
    std::string wantedNick() const;
    void joinChannels();
    bool isMe(std::string_view nick) const;

    Settings settings_;
    std::string nick_;
    int nickTries_ = 0;
    int64_t nickRetryAt_ = -1;
    bool registered_ = false;
    bool relaxed_ = false;
    uint64_t dropped_ = 0;
    std::string inbox_;
    bool discarding_ = false;  // inside an over-long line, until its end
    std::deque<std::string> urgent_;
    std::deque<ChannelLine> queue_;
    std::deque<ChannelLine> sent_;  // out, not yet confirmed by a PONG
    std::deque<ChannelLine> held_;  // to go again once their channel is joined
    uint64_t pings_ = 0;            // PINGs queued so far; token "gbnet-<n>"
    int64_t now_ = 0;
    Pacer pacer_;
    std::vector<IrcEvent> events_;
    std::map<std::string, std::set<std::string>> channels_;    // joined channels, lower-case keys
    std::map<std::string, std::set<std::string>> namesBuild_;  // NAMES replies being gathered
};

}  // namespace gblink
