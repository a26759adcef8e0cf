// What the link posts into a room's line slots for the board's doors: a text of another board's
// caller, a move of one of them, or the other boards going out of reach and coming back.
//
// In the slot's text field: TEXT_REMOTE, the kind's letter, the caller's name, REMOTE_FIELD_END,
// the board's name, REMOTE_FIELD_END, the text. No caller can post this: a typed line holds no
// control bytes. The door shows the speaker as "NAME@BOARD" in the caller's prompt mode and
// builds every notice from texts of its own, so a remote text can only ever be a text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr char TEXT_REMOTE = 0x03;
inline constexpr char REMOTE_FIELD_END = 0x1F;
// The slot's text field and the longest name and board a remote text carries.
inline constexpr size_t REMOTE_SLOT_TEXT = 81;
inline constexpr size_t REMOTE_FIELD_MAX = 30;

enum class RemoteKind : char {
    Said = 'S',
    SaidMore = 's',  // a said text that goes on in the link's next slot
    Acted = 'A',
    Entered = 'E',
    Left = 'L',
    Dropped = 'D',
    TimedOut = 'T',
    OutOfReach = 'O',
    BackInReach = 'B',
    // A whisper to one caller: posted by the link to that caller's node alone, from NAME@BOARD;
    // posted by a door to the link's node alone, to NAME@BOARD (name as the caller typed it).
    Whispered = 'W',
    WhisperedMore = 'w',  // a whispered text that goes on in the next slot of the same sender
    // The link's answer to a door's whisper: NAME@BOARD as found, the text one of the
    // WHISPER_* words below.
    WhisperAnswer = 'R',
};

// The answers to a whisper for another board's caller.
inline constexpr char WHISPER_DELIVERED[] = "delivered";    // shown to the caller (or refused, unseen)
inline constexpr char WHISPER_NOBODY[] = "nobody";          // no such caller in that board's linked rooms
inline constexpr char WHISPER_NO_BOARD[] = "no-board";      // not a board linked to this one
inline constexpr char WHISPER_AWAY[] = "away";              // the board is not in reach now
inline constexpr char WHISPER_UNANSWERED[] = "unanswered";  // went out; the board never answered

struct RemoteText {
    RemoteKind kind = RemoteKind::Said;
    char name[REMOTE_FIELD_MAX + 1] = {};
    char board[REMOTE_FIELD_MAX + 1] = {};
    char text[REMOTE_SLOT_TEXT] = {};
};

// The slot texts of one remote text: one, or more when a said or whispered text does not fit one
// slot (all but the last of kind SaidMore or WhisperedMore, cut after a blank where there is one, so that the
// parts shown one after the other are the text; any other kind is cut to one slot). Name and board are cut to
// REMOTE_FIELD_MAX; an unknown kind gives none.
std::vector<std::string> encodeRemoteText(RemoteKind kind, const std::string& name, const std::string& board,
                                          const std::string& text);

// Reads a slot text (at most `size` bytes, NUL-ended or not). False when it is not a remote text
// or is malformed. Every control byte in the fields comes out as "?".
bool decodeRemoteText(const char* slot, size_t size, RemoteText& out);
