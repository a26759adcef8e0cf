// Between the board's chat and the IRC channels: which board texts go out and how, what comes in
// and how the board shows it, who is where on the other boards, and the board's callers told
// when the other boards are out of reach. Without sockets: the program feeds board texts and the
// IRC client's events, and shows the lines this returns.
//
// On IRC each board is one client whose nick is the board's name. Only the nicks of the boards
// listed as peers speak for a board (the network keeps anyone else from taking a peer's nick);
// everyone else is an IRC user, shown as "nick@IRC" whatever the text looks like, whose notices
// change nothing. A caller's line
// is "<NAME> text", an action its text as an action, and the callers' comings and goings in a
// linked room are channel notices "GBNET ENTER NAME", "GBNET LEAVE NAME", "GBNET DROP NAME" and
// "GBNET TIMEOUT NAME". Who is already there is told to each peer alone, in notices to its nick
// "GBNET HERE #channel NAME" (to a peer that joins, and to each peer there when we join); a
// "GBNET HERE NAME" in the channel is still understood.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/irc_client.h"

namespace gblink {

// Longest remote name and text shown on the board (a door's name and line fields).
inline constexpr size_t REMOTE_NAME_MAX = 30;
inline constexpr size_t REMOTE_TEXT_MAX = 160;
// A said text from IRC is shown whole: no IRC line holds more.
inline constexpr size_t REMOTE_SAID_MAX = 512;
// The most boards per room and callers per board the remote list remembers.
inline constexpr size_t REMOTE_BOARDS_MAX = 64;
inline constexpr size_t REMOTE_CALLERS_MAX = 100;

// What the board is to show in one of its rooms. Every text is CP437 and harmless.
struct BoardLine {
    enum class Kind {
        Said,          // speaker ("NAME@BOARD") said text
        Acted,         // an action of board's caller, text as that board gave it
        Entered,       // speaker came into the room on the other board
        Left,          // speaker left the room there
        Dropped,       // speaker's carrier dropped there
        TimedOut,      // speaker's time ran out there
        OutOfReach,    // the other boards cannot be reached
        BackInReach,   // the other boards are reached again
        Whispered,     // speaker whispered text to the caller on node
        WhisperAnswer  // to the caller on node: his whisper to speaker ("NAME@BOARD") was
                       // answered with text (a WHISPER_* word of common/remote_text.h)
    };
    Kind kind;
    std::string room;
    std::string speaker;
    std::string text;
    int node = 0;  // a whisper's node (and no room)
    bool operator==(const BoardLine&) const = default;
};

// A whisper that came from IRC for one of the board's callers: from a peer's caller (board is
// the peer, id its number for the answer) or from an IRC user (board "IRC", no id).
struct WhisperIn {
    std::string replyNick;  // who gets the answer
    std::string board;
    std::string id;
    std::string to;    // the name as the sender gave it (UTF-8 from IRC)
    std::string from;  // the speaker as the board shows him, "NAME@BOARD"
    std::string text;  // CP437, harmless
    bool operator==(const WhisperIn&) const = default;
};

// How a board caller's presence in a room changed.
enum class Presence { Entered, Left, Dropped, TimedOut };

class Bridge {
  public:
    Bridge(Config config, IrcClient& irc);

    // From the board (CP437). Only a linked public room's texts go; a private room or an unlinked
    // one is refused here as well, whatever the caller of this passed.
    void boardSaid(const std::string& room, const std::string& name, const std::string& text);
    void boardActed(const std::string& room, const std::string& text);
    void boardPresence(const std::string& room, const std::string& name, Presence change);
    // A caller who was in the room before the link started: known, announced to the other boards
    // only as present when the channel is joined, never as an arrival.
    void boardPresent(const std::string& room, const std::string& name);

    // A caller's whisper (CP437) for NAME@BOARD, from the caller on node: to the board's link
    // alone, its answer a WhisperAnswer line for node later; or that line at once when it cannot go.
    void boardWhisper(int node, const std::string& from, const std::string& to, const std::string& board,
                      const std::string& text);
    // Whispers from IRC for the board's callers since the last call.
    std::vector<WhisperIn> takeWhispers();
    // Tells the sender of a whisper from IRC how it went (a WHISPER_* word, the caller's name as
    // found, empty when nobody was).
    void answerWhisper(const WhisperIn& whisper, const char* word, const std::string& name);
    // Whispers of the board's callers a board never answered are told as such once this long
    // has passed; when the next of them is due, -1 for none.
    int64_t whisperDueAt() const;
    void expireWhispers(int64_t now);

    // An event of the IRC client.
    void ircEvent(const IrcEvent& event);
    // The connection to the server is gone: the board is told once per loss.
    void lostServer();

    // Lines for the board since the last call.
    std::vector<BoardLine> takeLines();

    // Nicks that spoke as a board (its notices of callers) without being a listed peer, each once
    // (and so many at most): the sysop hears of them, since their callers are not shown.
    std::vector<std::string> takeUnlistedBoards();

    // Who is in the room on the other boards: "NAME@BOARD", sorted.
    std::vector<std::string> remoteList(const std::string& room) const;

    // The channel of a room, empty when the room is not linked.
    std::string channelOf(const std::string& room) const;

    // The board a nick speaks for: a listed peer's name, or empty for anyone else (an IRC user).
    // With a host mask for the peer, the prefix the server showed ("nick!user@host") must match
    // it; a nick alone (no prefix known) then speaks for no board.
    std::string peerOf(const std::string& nick, const std::string& prefix) const;
    // By nick alone: for what no prefix comes with (names, renames).
    std::string peerOf(const std::string& nick) const;

  private:
    std::string roomOf(const std::string& channel) const;
    void announceHere(const std::string& room, const std::string& peerNick);
    void backInReach(const std::string& room);
    void answerPrivately(const std::string& nick, const std::string& text);
    // An IRC user (no peer) came into the channel or left it.
    void ircUser(const std::string& room, const std::string& nick, bool came);
    void boardGone(const std::string& room, const std::string& board);
    void emit(BoardLine::Kind kind, const std::string& room, const std::string& speaker,
              const std::string& text);
    void whisperFromIrc(const IrcEvent& event, const std::string& board);
    void whisperAnswered(const IrcEvent& event, const std::string& board);
    // An IRC user's line beyond the flood limit: held (he is told once per burst).
    bool floodHeld(const std::string& nick);

    Config config_;
    IrcClient& irc_;
    std::set<std::string> awaitingBack_;                  // rooms told the other boards are out of reach
    std::map<std::string, std::set<std::string>> local_;  // room -> our callers there
    // room -> board -> its callers there (names as shown)
    std::map<std::string, std::map<std::string, std::set<std::string>>> remote_;
    // room -> board -> its callers told as gone when the board went (a quit, a netsplit): when
    // the board is back and says they are here, they are told as back in the room.
    std::map<std::string, std::map<std::string, std::set<std::string>>> departed_;
    std::vector<BoardLine> lines_;
    std::vector<WhisperIn> whispersIn_;
    std::set<std::string> unlistedSeen_;  // lower-case nicks already told of
    std::vector<std::string> unlisted_;   // not yet taken
    // The board's callers' whispers waiting for the other board's answer, by number.
    struct Pending {
        int node;
        std::string to, board;
        int64_t dueAt;
    };
    std::map<uint64_t, Pending> pending_;
    uint64_t whispers_ = 0;
    // Per IRC user (lower-case nick): when his recent lines came, and when he was last told.
    struct Flood {
        std::vector<int64_t> times;
        int64_t toldAt = -1;
        int64_t heldAt = -1;
    };
    std::map<std::string, Flood> flood_;
};

// The wait before the next connection attempt: doubling from a second to a minute, back to a
// second once a connection was registered.
class Backoff {
  public:
    int64_t nextDelayMs();
    void succeeded() { delayMs_ = 0; }

  private:
    int64_t delayMs_ = 0;
};

}  // namespace gblink
