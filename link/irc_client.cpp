// The IRC client core: registration, channels, members, messages and pacing.
#include "link/irc_client.h"
#include "link/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace gblink {
namespace {

// RFC 1459 limits a line to 512 bytes with CR LF; what the server puts before our text when it
// relays it (":nick!user@host ") is kept free.
constexpr size_t MAX_LINE = 510;
constexpr size_t RELAY_PREFIX_ROOM = 100;
constexpr size_t MAX_INBOX = 4096;
constexpr size_t MAX_QUEUED = 2000;
constexpr size_t MAX_HELD = 500;
constexpr char PING_TOKEN[] = "gbnet-";

// The one form in which channels and members are stored and compared: the keys of channels_ and
// namesBuild_ and the names in their sets all pass through here. "Bot[1]" and "bot{1}" both become
// "bot{1}", as they are one nick to the server.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
        // The server's case mapping: []\~ are the upper case of {}|^.
        if (c == '[')
            c = '{';
        else if (c == ']')
            c = '}';
        else if (c == '\\')
            c = '|';
        else if (c == '~')
            c = '^';
    }
    return out;
}

// Looks at the form alone: a dot inside, none at either end, and just letters, digits, ".", "-"
// and "*". The asterisk is let through for servers that mask their names in split messages.
bool isServerName(std::string_view s) {
    if (s.empty() || s.find('.') == std::string_view::npos || s.front() == '.' || s.back() == '.')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*';
    });
}

// Text put into a message: no CR, LF or NUL (each would end or break the line), cut at a
// character boundary of UTF-8 to at most room bytes.
std::string fitText(std::string_view text, size_t room) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    if (out.size() > room) {
        // out is longer than room here, so out[cut] exists. With room 5 and "abcd" followed by a
        // two-byte letter, byte 5 is a continuation byte, so the cut moves back to 4 and the whole
        // letter goes.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

}  // namespace

// Takes one line without its line end and gives nothing when there is no usable command. ":ann!a@h
// PRIVMSG #c :hi all" gives the prefix "ann!a@h", the command PRIVMSG and the parameters "#c" and
// "hi all".
std::optional<IrcMessage> parseIrcLine(std::string_view line) {
    IrcMessage m;
    auto skipBlanks = [&] {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    };
    // Message tags (IRCv3) are not asked for; a server sending them anyway is read past them.
    if (!line.empty() && line.front() == '@') {
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return std::nullopt;
        line.remove_prefix(sp);
        skipBlanks();
    }
    if (!line.empty() && line.front() == ':') {
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return std::nullopt;
        m.prefix = std::string(line.substr(1, sp - 1));
        line.remove_prefix(sp);
        skipBlanks();
    }
    size_t sp = line.find(' ');
    std::string_view command = line.substr(0, sp);
    if (command.empty()) return std::nullopt;
    for (char c : command) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
        // Put in upper case so that handle can compare commands directly.
        m.command.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp);
    while (true) {
        skipBlanks();
        if (line.empty()) break;
        // A parameter starting with ":" is the last one and runs to the end of the line, blanks
        // included. It is kept even when empty, so a message with an empty text still has its full
        // number of parameters.
        if (line.front() == ':') {
            m.params.emplace_back(line.substr(1));
            break;
        }
        sp = line.find(' ');
        m.params.emplace_back(line.substr(0, sp));
        line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp);
    }
    return m;
}

// A prefix without "!" or "@", such as a server's name, comes back whole.
std::string nickOf(std::string_view prefix) {
    size_t end = prefix.find_first_of("!@");
    return std::string(prefix.substr(0, end));
}

// When servers lose each other, the quit reason is the names of two servers with one blank between
// them. Exactly two words are required, and both must look like server names, so "see you" is an
// ordinary quit.
bool isSplitReason(std::string_view reason) {
    size_t sp = reason.find(' ');
    if (sp == std::string_view::npos || reason.find(' ', sp + 1) != std::string_view::npos) return false;
    return isServerName(reason.substr(0, sp)) && isServerName(reason.substr(sp + 1));
}

// How many messages may go out at once at this time. What was spent is earned back at one message
// per interval, never beyond the full burst. Before the first message the whole burst is there,
// and an interval of 0 earns everything back at once.
double Pacer::credit(int64_t now) const {
    if (clock_ == INT64_MIN) return burst_;
    double earned = intervalMs_ > 0 ? double(now - clock_) / double(intervalMs_) : double(burst_);
    double spent = std::max(0.0, spent_ - earned);
    return burst_ - spent;
}

void Pacer::sent(int64_t now) {
    double left = credit(now);
    // Carries over what is still unpaid at this moment and adds the new message, then restarts the
    // clock. Taking the credit first matters, since it depends on the old spent_ and clock_.
    spent_ = burst_ - left + 1;
    clock_ = now;
}

int64_t Pacer::nextAt(int64_t now) const {
    double lack = 1 - credit(now);
    if (lack <= 0) return now;
    // Rounds up, so that a caller who waits until then does not wake too early. With an interval
    // of 2000 and a credit of 0.5, half a message is lacking, which gives now + 1000.
    return now + int64_t(lack * double(intervalMs_) + 0.999);
}

// The pacer reads the member settings_ and not the parameter, which has been moved from. settings_
// therefore has to be declared before pacer_ in the class.
IrcClient::IrcClient(Settings settings)
    : settings_(std::move(settings)), pacer_(settings_.paceIntervalMs, settings_.paceBurst) {}

void IrcClient::connected() {
    disconnected();
    // The server counts a new connection's messages afresh.
    pacer_ = Pacer(settings_.paceIntervalMs, settings_.paceBurst);
    nickTries_ = 0;
    nickRetryAt_ = -1;
    nick_ = wantedNick();
    if (!settings_.password.empty()) urgent_.push_back(concat({"PASS ", fitText(settings_.password, 100)}));
    urgent_.push_back(concat({"NICK ", nick_}));
    urgent_.push_back(concat({"USER ", settings_.user, " 0 * :", fitText(settings_.realName, 100)}));
}

void IrcClient::disconnected() {
    // Lines that may not have reached the server are held for the next connection, oldest first.
    for (auto* from : {&sent_, &queue_})
        for (auto& line : *from)
            if (line.command == "PRIVMSG") hold(std::move(line));
    sent_.clear();
    registered_ = false;
    relaxed_ = false;
    inbox_.clear();
    discarding_ = false;
    urgent_.clear();
    queue_.clear();
    channels_.clear();
    namesBuild_.clear();
    events_.clear();
}

// Bytes may come in any portions: an unfinished line waits in inbox_ for the next call. A newline
// ends the line, and a CR before it is optional.
void IrcClient::receive(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            if (!discarding_) {
                if (!inbox_.empty() && inbox_.back() == '\r') inbox_.pop_back();
                if (auto m = parseIrcLine(inbox_)) handle(*m);
            }
            inbox_.clear();
            discarding_ = false;
        } else if (!discarding_) {
            // A line longer than any server may send is no message: its rest is dropped.
            if (inbox_.size() >= MAX_INBOX) {
                inbox_.clear();
                discarding_ = true;
            } else {
                inbox_.push_back(c);
            }
        }
    }
}

// Shortens the configured nick so that the "_" and the number still fit. With a limit of 9,
// GABBLENET becomes GABBLEN_1 and on the tenth try GABBLE_10. It builds on the configured nick
// each time, so the suffixes do not pile up.
std::string IrcClient::nextNick() {
    ++nickTries_;
    std::string suffix = std::to_string(nickTries_);
    size_t keep =
        settings_.maxNickLength > suffix.size() + 1 ? settings_.maxNickLength - suffix.size() - 1 : 1;
    return settings_.nick.substr(0, keep) + "_" + suffix;
}

bool IrcClient::isMe(std::string_view nick) const { return lower(nick) == lower(nick_); }

std::string IrcClient::wantedNick() const { return settings_.nick.substr(0, settings_.maxNickLength); }

bool IrcClient::ownNick() const { return registered_ && lower(nick_) == lower(wantedNick()); }

int64_t IrcClient::nickRetryAt() const { return registered_ && !ownNick() ? nickRetryAt_ : -1; }

void IrcClient::joinChannels() {
    std::string list;
    for (const auto& ch : settings_.channels) {
        if (!list.empty()) list += ',';
        list += ch;
    }
    if (!list.empty()) urgent_.push_back(concat({"JOIN ", list}));
}

void IrcClient::handle(const IrcMessage& m) {
    const auto& p = m.params;
    const std::string& c = m.command;
    if (c == "PING") {
        urgent_.push_front(concat({"PONG :", fitText(p.empty() ? std::string() : p.back(), 400)}));
    } else if (c == "PONG" && !p.empty() && p.back().rfind(PING_TOKEN, 0) == 0) {
        // Everything sent before that PING reached the server.
        const uint64_t answered = std::strtoull(p.back().c_str() + sizeof PING_TOKEN - 1, nullptr, 10);
        while (!sent_.empty() && sent_.front().afterPing < answered) sent_.pop_front();
    } else if (c == "001") {
        registered_ = true;
        if (!p.empty()) nick_ = p[0];
        events_.push_back({IrcEvent::Kind::Registered, "", nick_, ""});
        // Under a stand-in nick the link speaks for nobody: it stays out of the channels (no
        // line of the board goes out under another name) and asks for its own nick again.
        if (ownNick()) {
            joinChannels();
        } else {
            events_.push_back({IrcEvent::Kind::NickTaken, "", wantedNick(), ""});
            nickRetryAt_ = now_ + settings_.nickRetryMs;
        }
        if (!settings_.operName.empty())
            urgent_.push_back(concat(
                {"OPER ", fitText(settings_.operName, 100), " ", fitText(settings_.operPassword, 100)}));
    } else if (c == "381") {
        // An operator now: asks for the relaxed flood protection.
        urgent_.push_back(concat({"MODE ", nick_, " +F"}));
    } else if (c == "MODE" && p.size() >= 2 && isMe(p[0]) && !relaxed_) {
        // Only "+...F..." (before any "-") grants it.
        std::string_view modes = p[1];
        size_t f = modes.find('F'), minus = modes.find('-');
        if (!modes.empty() && modes.front() == '+' && f != std::string_view::npos &&
            (minus == std::string_view::npos || f < minus)) {
            relaxed_ = true;
            pacer_ = Pacer(settings_.relaxedIntervalMs, settings_.relaxedBurst);
        }
    } else if (c == "005") {
        for (const auto& token : p)
            if (token.rfind("NICKLEN=", 0) == 0) {
                size_t n = std::strtoul(token.c_str() + 8, nullptr, 10);
                if (n >= 2 && n <= 64) settings_.maxNickLength = n;
            }
    } else if ((c == "433" || c == "432" || c == "436") && !registered_) {
        // The nick is taken (or not allowed): another one, until the server takes one.
        nick_ = nextNick();
        urgent_.push_back(concat({"NICK ", nick_}));
    } else if (c == "NICK" && p.size() >= 1) {
        std::string from = nickOf(m.prefix);
        if (isMe(from)) {
            const bool had = ownNick();
            nick_ = p[0];
            if (!had && ownNick()) {
                nickRetryAt_ = -1;
                events_.push_back({IrcEvent::Kind::NickBack, "", nick_, ""});
                joinChannels();
            }
            return;
        }
        bool known = false;
        for (auto& [ch, members] : channels_)
            if (members.erase(lower(from)) > 0) {
                members.insert(lower(p[0]));
                known = true;
            }
        if (known) events_.push_back({IrcEvent::Kind::Renamed, "", from, p[0]});
    } else if (c == "JOIN" && !p.empty()) {
        std::string nick = nickOf(m.prefix);
        std::string channel = lower(p[0]);
        if (isMe(nick)) {
            channels_[channel];
            events_.push_back({IrcEvent::Kind::Joined, channel, nick, ""});
        } else if (auto it = channels_.find(channel); it != channels_.end()) {
            if (it->second.insert(lower(nick)).second)
                events_.push_back({IrcEvent::Kind::Arrived, channel, nick, "", m.prefix});
        }
    } else if ((c == "PART" || c == "KICK") && !p.empty()) {
        std::string channel = lower(p[0]);
        std::string nick = c == "PART" ? nickOf(m.prefix) : (p.size() > 1 ? p[1] : "");
        std::string reason = p.size() > (c == "PART" ? 1u : 2u) ? p.back() : "";
        auto it = channels_.find(channel);
        if (it == channels_.end()) return;
        if (isMe(nick)) {
            channels_.erase(it);
            // Put out of a linked channel: back in, the board's room stays linked.
            if (c == "KICK") urgent_.push_back(concat({"JOIN ", p[0]}));
        } else if (it->second.erase(lower(nick)) > 0) {
            events_.push_back({IrcEvent::Kind::Left, channel, nick, reason});
        }
    } else if (c == "QUIT") {
        std::string reason = p.empty() ? "" : p.back();
        removeMember(nickOf(m.prefix), isSplitReason(reason) ? IrcEvent::Kind::Split : IrcEvent::Kind::Quit,
                     reason);
    } else if (c == "353" && p.size() >= 4 && channels_.count(lower(p[2])) > 0) {
        auto& names = namesBuild_[lower(p[2])];
        std::string_view list = p[3];
        while (!list.empty()) {
            size_t sp = list.find(' ');
            std::string_view name = list.substr(0, sp);
            list = sp == std::string_view::npos ? std::string_view{} : list.substr(sp + 1);
            while (!name.empty() && std::string_view("@+%&~!").find(name.front()) != std::string_view::npos)
                name.remove_prefix(1);
            if (!name.empty() && !isMe(name)) names.insert(lower(name));
        }
    } else if (c == "366" && p.size() >= 2) {
        std::string channel = lower(p[1]);
        auto built = namesBuild_.find(channel);
        std::set<std::string> names = built == namesBuild_.end() ? std::set<std::string>{} : built->second;
        if (built != namesBuild_.end()) namesBuild_.erase(built);
        auto it = channels_.find(channel);
        if (it == channels_.end()) return;
        it->second = names;
        std::string text;
        for (const auto& n : names) {
            if (!text.empty()) text += ' ';
            text += n;
        }
        events_.push_back({IrcEvent::Kind::Names, channel, "", text});
        releaseHeld(channel);
    } else if (c == "352" && p.size() >= 6) {
        // A WHO reply: me channel user host server nick ...
        const std::string channel = lower(p[1]);
        if (channels_.count(channel) > 0 && !isMe(p[5]))
            events_.push_back(
                {IrcEvent::Kind::Seen, channel, p[5], "", concat({p[5], "!", p[2], "@", p[3]})});
    } else if (c == "PRIVMSG" || c == "NOTICE") {
        handlePrivmsg(m, c == "NOTICE");
    } else if (c == "ERROR") {
        events_.push_back({IrcEvent::Kind::Closed, "", "", p.empty() ? "" : p.back()});
    }
}

void IrcClient::handlePrivmsg(const IrcMessage& m, bool isNotice) {
    if (m.params.size() < 2 || m.prefix.empty()) return;
    std::string channel = lower(m.params[0]);
    std::string nick = nickOf(m.prefix);
    if (isMe(nick)) return;
    std::string_view text = m.params[1];
    // A notice to us alone telling who is in a channel of ours ("GBNET HERE #channel NAME") is
    // that channel's; any other private message or server notice does not reach the board.
    if (isNotice && isMe(m.params[0]) && text.rfind("GBNET HERE ", 0) == 0) {
        std::string_view rest = text.substr(11);
        const size_t sp = rest.find(' ');
        if (sp == std::string_view::npos) return;
        channel = lower(rest.substr(0, sp));
        if (channels_.find(channel) == channels_.end()) return;
        events_.push_back(
            {IrcEvent::Kind::Noticed, channel, nick, concat({"GBNET HERE ", rest.substr(sp + 1)}), m.prefix});
        return;
    }
    if (isNotice && isMe(m.params[0]) && text.rfind("GBNET WHISPERED ", 0) == 0) {
        events_.push_back({IrcEvent::Kind::Answered, "", nick, std::string(text), m.prefix});
        return;
    }
    // A message to us alone (a notice never gets an answer, so only a PRIVMSG counts).
    if (!isNotice && isMe(m.params[0])) {
        if (!text.empty() && text.front() == '\x01') return;  // client-to-client requests go unanswered
        events_.push_back({IrcEvent::Kind::Private, "", nick, std::string(text), m.prefix});
        return;
    }
    if (channels_.find(channel) == channels_.end()) return;
    if (!text.empty() && text.front() == '\x01') {
        text.remove_prefix(1);
        if (!text.empty() && text.back() == '\x01') text.remove_suffix(1);
        // Of the client-to-client requests only an action is shown; others are not answered.
        if (isNotice || text.substr(0, 7) != "ACTION ") return;
        events_.push_back({IrcEvent::Kind::Acted, channel, nick, std::string(text.substr(7)), m.prefix});
        return;
    }
    events_.push_back({isNotice ? IrcEvent::Kind::Noticed : IrcEvent::Kind::Said, channel, nick,
                       std::string(text), m.prefix});
}

void IrcClient::removeMember(const std::string& nick, IrcEvent::Kind kind, const std::string& reason) {
    // Ranks and reasons do not matter here: the nick is taken out of each joined channel, and the
    // channels where it was not a member get no event.
    for (auto& [channel, members] : channels_)
        if (members.erase(lower(nick)) > 0) events_.push_back({kind, channel, nick, reason});
}

std::string IrcClient::wireLine(const ChannelLine& line) const {
    std::string head = concat({line.command, " ", line.channel, " :"});
    size_t room = MAX_LINE - RELAY_PREFIX_ROOM - head.size() - (line.action ? 9 : 0);
    std::string body = fitText(line.text, room);
    if (line.action) {
        // An action's own text may not end the request early.
        body.erase(std::remove(body.begin(), body.end(), '\x01'), body.end());
        body =
            concat({"\x01"
                    "ACTION ",
                    body, "\x01"});
    } else if (!body.empty() && body.front() == '\x01') {
        body.front() = ' ';
    }
    return head + body;
}

void IrcClient::hold(ChannelLine line) {
    if (held_.size() >= MAX_HELD) {
        held_.pop_front();
        ++dropped_;
    }
    held_.push_back(std::move(line));
}

// The channel is joined again: its held lines go, marked with how late they are, or are told of
// as not sent when they waited too long.
void IrcClient::releaseHeld(const std::string& channel) {
    uint64_t expired = 0;
    for (auto it = held_.begin(); it != held_.end();) {
        if (lower(it->channel) != channel) {
            ++it;
            continue;
        }
        ChannelLine line = std::move(*it);
        it = held_.erase(it);
        const int64_t age = now_ - line.at;
        if (age > settings_.heldMaxMs) {
            ++expired;
            continue;
        }
        const std::string mark = concat({"(", std::to_string((age + 500) / 1000), " s late) "});
        // A caller's line "<NAME> text" keeps its speaker first.
        const size_t speaker = line.text.rfind('<', 0) == 0 ? line.text.find("> ") : std::string::npos;
        if (speaker != std::string::npos)
            line.text.insert(speaker + 2, mark);
        else
            line.text.insert(0, mark);
        if (queue_.size() >= MAX_QUEUED) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(line));
    }
    if (expired > 0) events_.push_back({IrcEvent::Kind::NotSent, channel, "", std::to_string(expired)});
}

void IrcClient::expireHeld() {
    std::map<std::string, uint64_t> expired;
    while (!held_.empty() && now_ - held_.front().at > settings_.heldMaxMs) {
        ++expired[lower(held_.front().channel)];
        held_.pop_front();
    }
    for (const auto& [channel, n] : expired)
        events_.push_back({IrcEvent::Kind::NotSent, channel, "", std::to_string(n)});
}

void IrcClient::advance(int64_t now) {
    now_ = now;
    expireHeld();
    if (nickRetryAt() >= 0 && now >= nickRetryAt_) {
        urgent_.push_back(concat({"NICK ", wantedNick()}));
        nickRetryAt_ = now + settings_.nickRetryMs;
    }
}

int64_t IrcClient::unconfirmedSince() const {
    for (const auto& line : sent_)
        if (line.afterPing >= pings_) return line.sentAt;
    return -1;
}

int64_t IrcClient::heldExpiresAt() const {
    return held_.empty() ? -1 : held_.front().at + settings_.heldMaxMs + 1;
}

void IrcClient::ping() {
    ++pings_;
    urgent_.push_back(concat({"PING :", PING_TOKEN, std::to_string(pings_)}));
}

void IrcClient::queueText(const char* command, const std::string& channel, std::string_view text,
                          bool ctcpAction) {
    ChannelLine line{command, channel, std::string(text), ctcpAction, now_, 0};
    if (!registered_ || !inChannel(channel)) {
        // A line for a channel of ours said while we are not in it waits for the way back; a
        // notice (who is where) is told afresh then.
        if (line.command != "PRIVMSG") return;
        for (const auto& ours : settings_.channels)
            if (lower(ours) == lower(channel)) return hold(std::move(line));
        return;
    }
    // A line too long for one message goes in several, cut at blanks; a caller's "<NAME> "
    // heads each part, so every part reads as his.
    const std::string head = concat({line.command, " ", line.channel, " :"});
    const size_t room = MAX_LINE - RELAY_PREFIX_ROOM - head.size() - (line.action ? 9 : 0);
    std::string speaker;
    const size_t close =
        line.text.rfind('<', 0) == 0 && !line.action ? line.text.find("> ") : std::string::npos;
    if (close != std::string::npos && close + 2 < room / 2) speaker = line.text.substr(0, close + 2);
    const std::string body = fitText(std::string_view(line.text).substr(speaker.size()), SIZE_MAX);
    for (const std::string& part : splitForIrc(body, room - speaker.size())) {
        ChannelLine piece = line;
        piece.text = speaker + part;
        // A board that outruns a slow server for long loses its oldest lines, not its memory.
        if (queue_.size() >= MAX_QUEUED) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(piece));
    }
}

void IrcClient::noticeTo(const std::string& nick, std::string_view text) {
    if (!registered_ || nick.empty() || nick.front() == '#' || nick.front() == '&') return;
    if (queue_.size() >= MAX_QUEUED) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(ChannelLine{"NOTICE", nick, std::string(text), false, now_, 0, 0});
}

bool IrcClient::privmsgTo(const std::string& nick, std::string_view text) {
    if (!registered_ || nick.empty() || nick.front() == '#' || nick.front() == '&') return false;
    // Ahead of the channel lines: a whisper waits for no busy room, and is never dropped for one.
    urgent_.push_back(
        concat({"PRIVMSG ", nick, " :", fitText(text, MAX_LINE - RELAY_PREFIX_ROOM - nick.size() - 10)}));
    return true;
}

void IrcClient::who(const std::string& channel) {
    if (registered_) urgent_.push_back(concat({"WHO ", channel}));
}

void IrcClient::say(const std::string& channel, std::string_view text) {
    queueText("PRIVMSG", channel, text, false);
}
void IrcClient::action(const std::string& channel, std::string_view text) {
    queueText("PRIVMSG", channel, text, true);
}
void IrcClient::notice(const std::string& channel, std::string_view text) {
    queueText("NOTICE", channel, text, false);
}

std::string IrcClient::takeOutput(int64_t now) {
    now_ = std::max(now_, now);
    std::string out;
    while ((!urgent_.empty() || !queue_.empty()) && pacer_.ready(now)) {
        if (!urgent_.empty()) {
            out += urgent_.front() + "\r\n";
            urgent_.pop_front();
        } else {
            out += wireLine(queue_.front()) + "\r\n";
            if (queue_.front().command == "PRIVMSG") {
                queue_.front().afterPing = pings_;
                queue_.front().sentAt = now;
                sent_.push_back(std::move(queue_.front()));
            }
            queue_.pop_front();
        }
        pacer_.sent(now);
    }
    return out;
}

// -1 means nothing is waiting; otherwise the time to call takeOutput again, which is now itself
// when a message may go at once.
int64_t IrcClient::nextOutputAt(int64_t now) const {
    if (urgent_.empty() && queue_.empty()) return -1;
    return pacer_.nextAt(now);
}

// Hands over the events in the order they happened and leaves none behind, so each is seen once.
std::vector<IrcEvent> IrcClient::takeEvents() {
    std::vector<IrcEvent> out;
    out.swap(events_);
    return out;
}

bool IrcClient::inChannel(const std::string& channel) const { return channels_.count(lower(channel)) > 0; }

// The nicks come in lower case and sorted, as the set keeps them, and without our own once the
// names list has been read. A channel that is not joined gives an empty list.
std::vector<std::string> IrcClient::members(const std::string& channel) const {
    auto it = channels_.find(lower(channel));
    if (it == channels_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

}  // namespace gblink
