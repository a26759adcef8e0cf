// The board's chat and the IRC channels, both ways.
#include "link/bridge.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "common/remote_text.h"

#include "common/names.h"
#include "link/text.h"

namespace gblink {
namespace {

constexpr const char* NOTICE_TAG = "GBNET ";
// Nicks told of as unlisted boards, at most: anyone may send such notices.
constexpr size_t UNLISTED_TOLD_MAX = 16;

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces from both ends but no other characters. A text of nothing but spaces comes back
// empty, which ircEvent tests for after cleaning a remote name.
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
// How long a whisper to another board waits for its answer.
constexpr int64_t WHISPER_ANSWER_MS = 20000;
// IRC users whose lines are counted before the quiet ones are forgotten.
constexpr size_t FLOOD_USERS_MAX = 1000;

}  // namespace

std::string Bridge::peerOf(const std::string& nick) const {
    if (lower(nick) == lower(config_.board)) return {};
    for (const auto& peer : config_.peers)
        if (lower(peer) == lower(nick)) return peer;
    return {};
}

std::string Bridge::peerOf(const std::string& nick, const std::string& prefix) const {
    const std::string peer = peerOf(nick);
    if (peer.empty()) return {};
    const auto mask = config_.peerMasks.find(upper(peer));
    if (mask == config_.peerMasks.end()) return peer;
    return !prefix.empty() && maskMatches(mask->second, prefix) ? peer : std::string();
}

// The client is kept by reference, so it must outlive the bridge. The configuration is the
// bridge's own copy.
Bridge::Bridge(Config config, IrcClient& irc) : config_(std::move(config)), irc_(irc) {}

// The gate for everything the board sends out: an empty result makes the callers drop the text.
// The private-room test comes before the lookup, so a name starting with "/" is refused even if
// the table held it. The comparison is against the stored name as it is, which parseConfig has put
// in upper case.
std::string Bridge::channelOf(const std::string& room) const {
    if (room.empty() || room.front() == '/') return {};
    std::string name = upper(room);
    for (const auto& r : config_.rooms)
        if (r.room == name) return r.channel;
    return {};
}

// Compares without regard to case, since the IRC client hands out channel names in lower case
// while the configuration keeps them as typed. Empty when no room is linked to the channel.
std::string Bridge::roomOf(const std::string& channel) const {
    for (const auto& r : config_.rooms)
        if (lower(r.channel) == lower(channel)) return r.room;
    return {};
}

// The name in angle brackets followed by a blank is what the other side's ircEvent splits on to
// find the speaker; BOB saying hi goes out as "<BOB> hi".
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

// Keeps local_ in step with the room as well as sending the notice, because announceHere later
// recites local_ to boards that arrive. Nothing is recorded for a room that is not linked.
void Bridge::boardPresence(const std::string& room, const std::string& name, Presence change) {
    std::string channel = channelOf(room);
    if (channel.empty()) return;
    // Indexed by the value of Presence, so the order here must follow the order of that enum.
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

// Tells every known caller of the board as having left and moves the names to departed_, so that a
// later HERE can tell them as back. A board with no entry gives no lines.
void Bridge::boardGone(const std::string& room, const std::string& board) {
    auto& boards = remote_[room];
    auto it = boards.find(board);
    if (it == boards.end()) return;
    auto& away = departed_[room];
    // When the memory is full, the lines still go out and just the remembering is skipped. A board
    // already in departed_ may still gain names, up to the limit per board.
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
                                    irc_.currentNick(), " who: who is in its linked rooms; /msg ",
                                    irc_.currentNick(), " NAME text: a whisper to NAME there."}));
    } else {
        const std::string plain = trimmed(withoutIrcFormatting(text));
        const size_t sp = plain.find(' ');
        if (sp == std::string::npos) {
            irc_.noticeTo(nick, concat({"Only who, help and NAME text (a whisper) are understood here."}));
            return;
        }
        std::string shown = shownRemoteName(nick);
        if (shown.empty()) shown.assign(1, NAME_MARK);
        whispersIn_.push_back({nick, IRC_BOARD, "", plain.substr(0, sp), shown + "@" + IRC_BOARD,
                               ircToBoard(trimmed(plain.substr(sp + 1)), REMOTE_SAID_MAX)});
    }
}

// "GBNET WHISPER <number> <to> <<from>> text" from a peer: one of its callers whispers to one of ours.
void Bridge::whisperFromIrc(const IrcEvent& e, const std::string& board) {
    constexpr std::string_view tag = "GBNET WHISPER ";
    const std::string& t = e.text;
    if (t.rfind(tag, 0) != 0) return;
    const size_t idEnd = t.find(' ', tag.size());
    if (idEnd == std::string::npos) return;
    const size_t toEnd = t.find(' ', idEnd + 1);
    if (toEnd == std::string::npos || toEnd + 1 >= t.size() || t[toEnd + 1] != '<') return;
    const size_t close = t.find("> ", toEnd + 2);
    const size_t fromEnd = close == std::string::npos && t.back() == '>' ? t.size() - 1 : close;
    if (fromEnd == std::string::npos || fromEnd <= toEnd + 2) return;
    const std::string id = t.substr(tag.size(), idEnd - tag.size());
    if (id.empty() || id.size() > 12 || id.find_first_not_of("0123456789") != std::string::npos) return;
    std::string from = shownRemoteName(withoutIrcFormatting(t.substr(toEnd + 2, fromEnd - toEnd - 2)));
    if (from.empty()) from.assign(1, NAME_MARK);
    const std::string text = fromEnd + 2 <= t.size() ? t.substr(std::min(t.size(), fromEnd + 2)) : "";
    whispersIn_.push_back({e.nick, board, id, t.substr(idEnd + 1, toEnd - idEnd - 1), from + "@" + board,
                           ircToBoard(withoutIrcFormatting(text), REMOTE_SAID_MAX)});
}

// "GBNET WHISPERED <number> <word> <name>" from the peer a caller of ours whispered to.
void Bridge::whisperAnswered(const IrcEvent& e, const std::string& board) {
    std::istringstream in(e.text.substr(16));
    uint64_t id = 0;
    std::string word, name;
    if (!(in >> id >> word)) return;
    std::getline(in >> std::ws, name);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.board != board) return;
    for (const char* known : {WHISPER_DELIVERED, WHISPER_NOBODY})
        if (word == known) {
            const std::string shown = word == WHISPER_DELIVERED ? shownRemoteName(name) : std::string();
            lines_.push_back({BoardLine::Kind::WhisperAnswer, "",
                              (shown.empty() ? it->second.to : shown) + "@" + board, known, it->second.node});
            pending_.erase(it);
            return;
        }
}

void Bridge::boardWhisper(int node, const std::string& from, const std::string& to, const std::string& board,
                          const std::string& text) {
    auto answer = [&](const char* word) {
        lines_.push_back({BoardLine::Kind::WhisperAnswer, "", to + "@" + board, word, node});
    };
    const std::string peer = peerOf(board);
    if (peer.empty()) return answer(WHISPER_NO_BOARD);
    // Only to a peer in one of the linked channels: a nick elsewhere may be anyone's.
    bool there = false;
    for (const auto& r : config_.rooms)
        for (const auto& member : irc_.members(r.channel))
            if (lower(member) == lower(peer)) there = true;
    if (!there ||
        !irc_.privmsgTo(peer, concat({"GBNET WHISPER ", std::to_string(++whispers_), " ", boardToIrc(to),
                                      " <", boardToIrc(from), "> ", boardToIrc(text)})))
        return answer(WHISPER_AWAY);
    pending_[whispers_] = {node, to, peer, irc_.now() + WHISPER_ANSWER_MS};
}

std::vector<WhisperIn> Bridge::takeWhispers() {
    std::vector<WhisperIn> out;
    out.swap(whispersIn_);
    return out;
}

void Bridge::answerWhisper(const WhisperIn& w, const char* word, const std::string& name) {
    if (!w.id.empty()) {
        irc_.noticeTo(w.replyNick, concat({"GBNET WHISPERED ", w.id, " ", word, " ", boardToIrc(name)}));
        return;
    }
    if (std::string_view(word) == WHISPER_DELIVERED)
        irc_.noticeTo(w.replyNick, concat({"Whispered to ", boardToIrc(name), " on ", config_.board, "."}));
    else
        irc_.noticeTo(w.replyNick, concat({"Nobody called ", w.to, " is in the linked rooms of ",
                                           config_.board, ": the whisper was not sent."}));
}

int64_t Bridge::whisperDueAt() const {
    int64_t due = -1;
    for (const auto& [id, p] : pending_) due = due < 0 ? p.dueAt : std::min(due, p.dueAt);
    return due;
}

void Bridge::expireWhispers(int64_t now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (now < it->second.dueAt) {
            ++it;
            continue;
        }
        lines_.push_back({BoardLine::Kind::WhisperAnswer, "", it->second.to + "@" + it->second.board,
                          WHISPER_UNANSWERED, it->second.node});
        it = pending_.erase(it);
    }
}

bool Bridge::floodHeld(const std::string& nick) {
    if (config_.floodLines <= 0 || config_.floodSeconds <= 0) return false;
    const int64_t now = irc_.now();
    const int64_t window = int64_t(config_.floodSeconds) * 1000;
    Flood& f = flood_[lower(nick)];
    std::erase_if(f.times, [&](int64_t at) { return now - at >= window; });
    if (int(f.times.size()) < config_.floodLines) {
        f.times.push_back(now);
        return false;
    }
    // Told once per burst: again only after a quiet spell as long as the window.
    if (f.heldAt < 0 || now - f.heldAt >= window)
        irc_.noticeTo(nick, "*** Slow down: your last lines were not sent.");
    f.heldAt = now;
    // Users who stopped long ago are forgotten (a network's worth of nicks is no memory to keep).
    if (flood_.size() > FLOOD_USERS_MAX)
        std::erase_if(flood_, [&](const auto& entry) {
            return entry.second.times.empty() || now - entry.second.times.back() >= window;
        });
    return true;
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
    if (e.kind == K::Private || e.kind == K::Answered) {
        const std::string peer = peerOf(e.nick, e.prefix);
        if (!peer.empty()) {
            if (e.kind == K::Private)
                whisperFromIrc(e, peer);
            else
                whisperAnswered(e, peer);
        } else if (e.kind == K::Private && peerOf(e.nick).empty() && !floodHeld(e.nick)) {
            // An IRC user (a peer's nick from a host not its own is nobody's, and gets no answer).
            answerPrivately(e.nick, e.text);
        }
        return;
    }
    std::string room = roomOf(e.channel);
    if (room.empty()) return;
    // Departures need no proof (an impostor of a peer cannot hold its nick while it is there);
    // everything else counts for a board only from the prefix the peer's mask allows.
    const bool leaving = e.kind == K::Left || e.kind == K::Quit || e.kind == K::Split;
    const std::string board = leaving ? peerOf(e.nick) : peerOf(e.nick, e.prefix);
    if (!leaving && board.empty() && !peerOf(e.nick).empty() && e.kind != K::Seen) return;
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
        bool askedWho = false;
        for (size_t end = 0; end != std::string::npos; at = end + 1) {
            end = e.text.find(' ', at);
            const std::string nick =
                e.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::string peer = peerOf(nick);  // NAMES come in lower case: the peer's own spelling
            if (peer.empty()) continue;
            // A peer bound to a host mask is known by its prefix, which NAMES does not show: the
            // server is asked (Seen).
            if (config_.peerMasks.count(upper(peer)) > 0) {
                if (!askedWho) irc_.who(e.channel);
                askedWho = true;
                continue;
            }
            backInReach(room);
            announceHere(room, peer);
        }
        break;
    }
    case K::Seen:
        if (!board.empty() && config_.peerMasks.count(upper(board)) > 0) {
            backInReach(room);
            announceHere(room, board);
        }
        break;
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
        if (board.empty() && floodHeld(e.nick)) break;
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
        if (board.empty() && floodHeld(e.nick)) break;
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
        if (e.text.rfind(NOTICE_TAG, 0) != 0) break;
        if (board.empty()) {
            // Another board, most likely, that this one does not list: its callers stay unseen.
            if (unlistedSeen_.size() < UNLISTED_TOLD_MAX && unlistedSeen_.insert(lower(e.nick)).second)
                unlisted_.push_back(e.nick);
            break;
        }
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

std::vector<std::string> Bridge::takeUnlistedBoards() {
    std::vector<std::string> out;
    out.swap(unlisted_);
    return out;
}

// Hands over the lines in the order they arose and leaves the list empty, so each line is
// delivered once.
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
    // The maps give board order first. ZED on A and ANN on B come out as ZED@A, ANN@B and need the
    // sort to put ANN@B first.
    std::sort(out.begin(), out.end());
    return out;
}

int64_t Backoff::nextDelayMs() {
    // Successive calls give 1000, 2000, 4000 and so on to 32000, then 60000, where it stays until
    // succeeded() sets it back to 0.
    delayMs_ = delayMs_ == 0 ? 1000 : std::min<int64_t>(delayMs_ * 2, 60000);
    return delayMs_;
}

}  // namespace gblink
