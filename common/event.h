// The event word that keystrokes, notices and posted lines travel in between nodes.
#pragma once

#include <cstdint>

// Event codes (ChatEvent::code).
inline constexpr uint8_t KEY_BACKSPACE = 0x08;
inline constexpr uint8_t KEY_ENTER = 0x0D;
inline constexpr uint8_t EV_ROSTER = 0x80;
inline constexpr uint8_t EV_DROPPED = 0x81;
inline constexpr uint8_t EV_TIMEOUT = 0x82;
inline constexpr uint8_t EV_SYSOP_JOIN = 0x83;
inline constexpr uint8_t EV_SYSOP_LEAVE = 0x84;
inline constexpr uint8_t EV_NOTICE_LAST = 0xC7;  // codes EV_ROSTER..EV_NOTICE_LAST are notices
inline constexpr uint8_t EV_LINE_BASE = 200;

// Typed characters above 0x7F travel under notice codes no node acts on (an older node ignores
// them): CP437 0x80-0xAF (accented letters, currency, fractions) as 0x90-0xBF, and a few more.
inline constexpr uint8_t EV_HIGH_CHAR_BASE = 0x90;
inline constexpr uint8_t HIGH_CHAR_EXTRA[] = {0xE1, 0xE6, 0xF1, 0xF6, 0xF8, 0xFA, 0xFD};  // ß µ ± ÷ ° · ²
inline constexpr uint8_t EV_HIGH_CHAR_EXTRA = 0xC0;
// The event code of a typed CP437 byte above 0x7F; 0 when it cannot be sent.
inline constexpr uint8_t highCharCode(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0xAF) return uint8_t(EV_HIGH_CHAR_BASE + (byte - 0x80));
    for (uint8_t i = 0; i < sizeof HIGH_CHAR_EXTRA; ++i)
        if (HIGH_CHAR_EXTRA[i] == byte) return uint8_t(EV_HIGH_CHAR_EXTRA + i);
    return 0;
}
// The CP437 byte an event code carries; 0 for any other code.
inline constexpr uint8_t highCharOfCode(uint8_t code) {
    if (code >= EV_HIGH_CHAR_BASE && code <= EV_HIGH_CHAR_BASE + 0x2F)
        return uint8_t(0x80 + (code - EV_HIGH_CHAR_BASE));
    if (code >= EV_HIGH_CHAR_EXTRA && code < EV_HIGH_CHAR_EXTRA + sizeof HIGH_CHAR_EXTRA)
        return HIGH_CHAR_EXTRA[code - EV_HIGH_CHAR_EXTRA];
    return 0;
}

// fromNode bit: typed by the sysop at that node's keyboard.
inline constexpr uint8_t SOURCE_SYSOP = 0x80;

// Targets.
inline constexpr uint8_t TARGET_ALL = 0;
inline constexpr uint8_t WHISPER_BASE = 0x80;

// Origins (never sent between nodes).
inline constexpr uint8_t ORIGIN_NONE = 0;
inline constexpr uint8_t ORIGIN_SYSOP = 1;
inline constexpr uint8_t ORIGIN_LOCAL = 2;
inline constexpr uint8_t ORIGIN_REMOTE = 3;
inline constexpr uint8_t ORIGIN_RECEIVED = 4;

struct ChatEvent {
    uint8_t code = 0;
    uint8_t fromNode = 0;
    uint8_t target = 0;
    uint8_t origin = 0;
    // A posted line's event: the check of the slot's content as it was written (lineCheck,
    // common/shared_files/line_slots.h), carried beside the word; 0 from a sender that sets none.
    uint32_t check = 0;

    // The 32-bit word, byte 0 the least significant.
    uint32_t word() const {
        return uint32_t(code) | uint32_t(fromNode) << 8 | uint32_t(target) << 16 | uint32_t(origin) << 24;
    }
};

// The notice that sends every node to read the node table again.
inline constexpr ChatEvent rosterChanged() { return ChatEvent{EV_ROSTER, 0, TARGET_ALL, ORIGIN_LOCAL}; }

inline constexpr int NODE_SLOTS = 50;  // entries 0-49, entry 0 never filled
inline constexpr int NODE_NAME_SIZE = 40;
