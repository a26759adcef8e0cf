// The board's chat and the IRC channels, both ways.
#include "link/bridge.h"

#include <algorithm>
#include <cctype>

#include "common/names.h"
#include "link/text.h"

namespace gblink {
namespace {

constexpr const char* NOTICE_TAG = "GBNET ";

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// A remote name as the board shows it: harmless, no command, no blanks around it.
std::string shownRemoteName(const std::string& utf8) { return trimmed(ircToBoard(utf8, REMOTE_NAME_MAX)); }

// Where IRC users are shown to be from.
constexpr const char* IRC_BOARD = "IRC";

}  // namespace

std::string Bridge::peerOf(const std::string& nick) const {
    if (lower(nick) == lower(config_.board)) return {};
    for (const auto& peer : config_.peers)
        if (lower(peer) == lower(nick)) return peer;
    return {};
}

Bridge::Bridge(Config config, IrcClient& irc) : config_(std::move(config)), irc_(irc) {}

std::string Bridge::channelOf(const std::string& room) const {
    if (room.empty() || room.front() == '/') return {};
    std::string name = upper(room);
    for (const auto& r : config_.rooms)
        if (r.room == name) return r.channel;
    return {};
}

std::string Bridge::roomOf(const std::string& channel) const {
    for (const auto& r : config_.rooms)
        if (lower(r.channel) == lower(channel)) return r.room;
    return {};
}

void Bridge::boardSaid(const std::string& room, const std::string& name, const std::string& text) {
    std::string channel = channelOf(room);
    if (channel.empty()) return;
    irc_.say(channel, concat({"<", boardToIrc(name), "> ", boardToIrc(text)}));
}

void Bridge::boardActed(const std::string& room, const std::string& text) {
    std::string channel = channelOf(room);
    if (channel.empty()) return;
    irc_.action(channel, boardToIrc(text));
}

void Bridge::boardPresence(const std::string& room, const std::string& name, Presence change) {
    std::string channel = channelOf(room);
    if (channel.empty()) return;
    static const char* const verbs[] = {"ENTER ", "LEAVE ", "DROP ", "TIMEOUT "};
    auto& here = local_[upper(room)];
    if (change == Presence::Entered)
        here.insert(name);
    else
        here.erase(name);
    irc_.notice(channel, std::string(NOTICE_TAG) + verbs[int(change)] + boardToIrc(name));
}

void Bridge::boardPresent(const std::string& room, const std::string& name) {
    if (channelOf(room).empty()) return;
    local_[upper(room)].insert(name);
}

// Who is here, told to one peer alone: the channel hears nothing of it.
void Bridge::announceHere(const std::string& room, const std::string& peerNick) {
    const std::string channel = channelOf(room);
    for (const auto& name : local_[room])
        irc_.noticeTo(peerNick, concat({NOTICE_TAG, "HERE ", channel, " ", boardToIrc(name)}));
}

void Bridge::emit(BoardLine::Kind kind, const std::string& room, const std::string& speaker,
                  const std::string& text) {
    lines_.push_back({kind, room, speaker, text});
}

void Bridge::boardGone(const std::string& room, const std::string& board) {
    auto& boards = remote_[room];
    auto it = boards.find(board);
    if (it == boards.end()) return;
    auto& away = departed_[room];
    const bool remembered = away.count(board) != 0 || away.size() < REMOTE_BOARDS_MAX;
    for (const auto& name : it->second) {
        emit(BoardLine::Kind::Left, room, name + "@" + board, "");
        if (remembered && away[board].size() < REMOTE_CALLERS_MAX) away[board].insert(name);
    }
    boards.erase(it);
}

void Bridge::ircUser(const std::string& room, const std::string& nick, bool came) {
    const std::string shown = shownRemoteName(nick);
    if (shown.empty()) return;
    auto& boards = remote_[room];
    auto& users = boards[IRC_BOARD];
    const bool changed =
        came ? users.size() < REMOTE_CALLERS_MAX && users.insert(shown).second : users.erase(shown) > 0;
    if (users.empty()) boards.erase(IRC_BOARD);
    if (changed && config_.tellIrcUsers)
        emit(came ? BoardLine::Kind::Entered : BoardLine::Kind::Left, room, shown + "@" + IRC_BOARD, "");
}

// An IRC user's /msg to the board's nick: "who" (or "help") is answered to him alone.
void Bridge::answerPrivately(const std::string& nick, const std::string& text) {
    if (!peerOf(nick).empty()) return;  // boards do not ask
    const std::string word = lower(trimmed(withoutIrcFormatting(text)));
    if (word == "who") {
        for (const auto& r : config_.rooms) {
            std::string names;
            for (const auto& name : local_[r.room]) names += (names.empty() ? "" : ", ") + boardToIrc(name);
            irc_.noticeTo(nick, concat({r.room, " (", r.channel, ") on ", config_.board, ": ",
                                        names.empty() ? "nobody" : names}));
        }
    } else if (word == "help") {
        irc_.noticeTo(nick, concat({"This is the link of board ", config_.board, ". /msg ",
                                    irc_.currentNick(), " who: who is in its linked rooms."}));
    } else {
        irc_.noticeTo(
            nick,
            concat({"Only who and help are understood here; say it in the channel to reach the board."}));
    }
}

void Bridge::backInReach(const std::string& room) {
    if (awaitingBack_.erase(room) > 0) emit(BoardLine::Kind::BackInReach, room, "", "");
}

void Bridge::lostServer() {
    // Who was there is told as there again when the boards name them after the way back.
    for (auto& [room, boards] : remote_)
        for (auto& [board, names] : boards) {
            auto& away = departed_[room];
            if (away.count(board) == 0 && away.size() >= REMOTE_BOARDS_MAX) continue;
            away[board].insert(names.begin(), names.end());
        }
    remote_.clear();
    for (const auto& r : config_.rooms)
        if (awaitingBack_.insert(r.room).second) emit(BoardLine::Kind::OutOfReach, r.room, "", "");
}

void Bridge::ircEvent(const IrcEvent& e) {
    using K = IrcEvent::Kind;
    if (e.kind == K::Renamed) {
        // A peer's nick that is not its name any more speaks for it no more: its callers go with it.
        const std::string was = peerOf(e.nick);
        if (was.empty() && peerOf(e.text).empty()) {
            // An IRC user's new nick, in the lists where the old one was (told as a leave and an
            // arrival only when the room hears of IRC users).
            for (auto& [room, boards] : remote_) {
                auto it = boards.find(IRC_BOARD);
                if (it == boards.end() || it->second.count(shownRemoteName(e.nick)) == 0) continue;
                ircUser(room, e.nick, false);
                ircUser(room, e.text, true);
            }
            return;
        }
        if (was.empty() || peerOf(e.text) == was) return;
        for (const auto& r : config_.rooms) boardGone(r.room, was);
        return;
    }
    if (e.kind == K::Private) {
        answerPrivately(e.nick, e.text);
        return;
    }
    std::string room = roomOf(e.channel);
    if (room.empty()) return;
    const std::string board = peerOf(e.nick);
    switch (e.kind) {
    case K::Joined:
        remote_[room].clear();
        // Without peers listed there is nobody to wait for: the channel is the other boards.
        if (config_.peers.empty()) backInReach(room);
        break;
    case K::Names: {
        // The IRC users there are listed, as they were before we came: not told.
        auto& users = remote_[room][IRC_BOARD];
        users.clear();
        for (size_t at = 0, end = 0; end != std::string::npos; at = end + 1) {
            end = e.text.find(' ', at);
            const std::string nick =
                e.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::string shown = shownRemoteName(nick);
            if (!nick.empty() && peerOf(nick).empty() && !shown.empty() && users.size() < REMOTE_CALLERS_MAX)
                users.insert(shown);
        }
        if (users.empty()) remote_[room].erase(IRC_BOARD);
        // The other boards are back once a peer is in the channel, not merely our server; each
        // peer there hears who is here from us alone, as we hear it from each of them.
        size_t at = 0;
        for (size_t end = 0; end != std::string::npos; at = end + 1) {
            end = e.text.find(' ', at);
            const std::string nick =
                e.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::string peer = peerOf(nick);  // NAMES come in lower case: the peer's own spelling
            if (peer.empty()) continue;
            backInReach(room);
            announceHere(room, peer);
        }
        break;
    }
    case K::Arrived:
        // Only a board that comes needs to hear who is here.
        if (!board.empty()) {
            backInReach(room);
            announceHere(room, e.nick);
        } else {
            ircUser(room, e.nick, true);
        }
        break;
    case K::Left:
    case K::Quit:
    case K::Split:
        if (!board.empty())
            boardGone(room, board);
        else
            ircUser(room, e.nick, false);
        break;
    case K::Said: {
        std::string name = e.nick;
        std::string text = withoutIrcFormatting(e.text);
        std::string from = IRC_BOARD;
        size_t close = text.find("> ");
        // A peer's caller speaks as "<NAME> text"; anyone else's text is theirs, as it stands.
        if (!board.empty() && text.size() > 1 && text.front() == '<' && close != std::string::npos &&
            close > 1) {
            name = text.substr(1, close - 1);
            text = text.substr(close + 2);
            from = board;
        }
        std::string shown = shownRemoteName(name);
        if (shown.empty()) shown.assign(1, NAME_MARK);
        // Shown whole, over as many board lines as it takes (an IRC line is bounded by the protocol).
        emit(BoardLine::Kind::Said, room, shown + "@" + from, ircToBoard(text, REMOTE_SAID_MAX));
        break;
    }
    case K::Acted:
        if (!board.empty())
            emit(BoardLine::Kind::Acted, room, board,
                 ircToBoard(withoutIrcFormatting(e.text), REMOTE_TEXT_MAX));
        else
            emit(BoardLine::Kind::Acted, room, IRC_BOARD,
                 ircToBoard(e.nick + " " + withoutIrcFormatting(e.text), REMOTE_TEXT_MAX));
        break;
    case K::NotSent:
        // Told as this board's own word, marked with its name as the other boards' actions are.
        emit(BoardLine::Kind::Acted, room, config_.board,
             e.text == "1" ? "1 line said here did not reach the other boards."
                           : e.text + " lines said here did not reach the other boards.");
        break;
    case K::Noticed: {
        // Who is where on a board is told by that board alone.
        if (board.empty() || e.text.rfind(NOTICE_TAG, 0) != 0) break;
        std::string rest = e.text.substr(6);
        size_t sp = rest.find(' ');
        if (sp == std::string::npos) break;
        std::string verb = rest.substr(0, sp);
        std::string name = shownRemoteName(withoutIrcFormatting(rest.substr(sp + 1)));
        if (name.empty()) break;
        // A remote board's say is bounded: so many boards and callers at most are remembered.
        auto& boards = remote_[room];
        if (boards.count(board) == 0 && boards.size() >= REMOTE_BOARDS_MAX) break;
        auto& names = boards[board];
        if (names.size() >= REMOTE_CALLERS_MAX && names.count(name) == 0 && verb != "LEAVE" &&
            verb != "DROP" && verb != "TIMEOUT")
            break;
        std::string speaker = name + "@" + board;
        // A caller told as gone with his board, back with it.
        auto cameBack = [&] {
            auto away = departed_.find(room);
            if (away == departed_.end()) return false;
            auto names = away->second.find(board);
            return names != away->second.end() && names->second.erase(name) > 0;
        };
        if (verb == "HERE") {
            if (names.insert(name).second && cameBack()) emit(BoardLine::Kind::Entered, room, speaker, "");
        } else if (verb == "ENTER") {
            cameBack();
            if (names.insert(name).second) emit(BoardLine::Kind::Entered, room, speaker, "");
        } else if (verb == "LEAVE" || verb == "DROP" || verb == "TIMEOUT") {
            if (names.erase(name) == 0) break;
            auto kind = verb == "LEAVE"  ? BoardLine::Kind::Left
                        : verb == "DROP" ? BoardLine::Kind::Dropped
                                         : BoardLine::Kind::TimedOut;
            emit(kind, room, speaker, "");
        }
        break;
    }
    default:
        break;
    }
}

std::vector<BoardLine> Bridge::takeLines() {
    std::vector<BoardLine> out;
    out.swap(lines_);
    return out;
}

std::vector<std::string> Bridge::remoteList(const std::string& room) const {
    std::vector<std::string> out;
    auto it = remote_.find(upper(room));
    if (it == remote_.end()) return out;
    for (const auto& [board, names] : it->second)
        for (const auto& name : names) out.push_back(name + "@" + board);
    std::sort(out.begin(), out.end());
    return out;
}

int64_t Backoff::nextDelayMs() {
    delayMs_ = delayMs_ == 0 ? 1000 : std::min<int64_t>(delayMs_ * 2, 60000);
    return delayMs_;
}

}  // namespace gblink
