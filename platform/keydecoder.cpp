/*
 * Turns the bytes a terminal sends into key words, each built from a PC scan code and a character.
 * Each byte goes through feed, a state machine that handles plain bytes in groundByte, follows
 * escape sequences and UTF-8 across calls, and queues finished keys with push for takeKey to hand
 * out in order. A lone ESC looks like the start of a sequence, so time decides: when no more bytes
 * come, tick must be called once msUntilTimeout has run out, or the pending ESC stays unreported.
 */
#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace {

// PC scan codes of the US layout for the printable ASCII characters 0x20..0x7E.
const uint8_t kScanOfChar[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

uint8_t scanOfChar(uint8_t c) { return (c >= 0x20 && c <= 0x7E) ? kScanOfChar[c - 0x20] : 0; }

// ALT with a letter gives the letter's scan code; ALT with a digit 0x78 (1) .. 0x81 (0).
uint16_t altKey(uint8_t c) {
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    if (c >= 'A' && c <= 'Z') return keyWord(scanOfChar(c), 0);
    if (c >= '1' && c <= '9') return keyWord(static_cast<uint8_t>(0x78 + (c - '1')), 0);
    if (c == '0') return keyWord(0x81, 0);
    if (c == '-') return keyWord(0x82, 0);
    if (c == '=') return keyWord(0x83, 0);
    return 0;
}

// Serves both ESC O x and ESC [ x, so the two forms give the same key. 0 means no known key, and
// the callers queue nothing for it.
uint16_t cursorKey(uint8_t final) {
    switch (final) {
    case 'A':
        return keyWord(SCAN_UP, 0);
    case 'B':
        return keyWord(SCAN_DOWN, 0);
    case 'C':
        return keyWord(SCAN_RIGHT, 0);
    case 'D':
        return keyWord(SCAN_LEFT, 0);
    case 'H':
        return keyWord(SCAN_HOME, 0);
    case 'F':
        return keyWord(SCAN_END, 0);
    case 'P':
        return keyWord(SCAN_F1, 0);
    case 'Q':
        return keyWord(SCAN_F2, 0);
    case 'R':
        return keyWord(SCAN_F3, 0);
    case 'S':
        return keyWord(SCAN_F4, 0);
    default:
        return 0;
    }
}

// ESC [ n ~
uint16_t tildeKey(int n) {
    // The numbers have gaps (16 and 22 name no key here), so F5 to F12 can't be computed from an
    // offset. Home and End each answer to two numbers.
    switch (n) {
    case 1:
    case 7:
        return keyWord(SCAN_HOME, 0);
    case 2:
        return keyWord(SCAN_INSERT, 0);
    case 3:
        return keyWord(SCAN_DELETE, 0);
    case 4:
    case 8:
        return keyWord(SCAN_END, 0);
    case 5:
        return keyWord(SCAN_PGUP, 0);
    case 6:
        return keyWord(SCAN_PGDN, 0);
    case 11:
        return keyWord(SCAN_F1, 0);
    case 12:
        return keyWord(SCAN_F2, 0);
    case 13:
        return keyWord(SCAN_F3, 0);
    case 14:
        return keyWord(SCAN_F4, 0);
    case 15:
        return keyWord(SCAN_F5, 0);
    case 17:
        return keyWord(SCAN_F6, 0);
    case 18:
        return keyWord(SCAN_F7, 0);
    case 19:
        return keyWord(SCAN_F8, 0);
    case 20:
        return keyWord(SCAN_F9, 0);
    case 21:
        return keyWord(SCAN_F10, 0);
    case 23:
        return keyWord(0x85, 0);  // F11
    case 24:
        return keyWord(0x86, 0);  // F12
    default:
        return 0;
    }
}

constexpr uint16_t kEscKey = keyWord(SCAN_ESC, 0x1B);

}  // namespace

// Keys still queued are lost too. The code point and the ESC time may stay stale, because both are
// set again on entering the states that read them.
void KeyDecoder::reset() {
    state_ = State::Ground;
    paramLen_ = 0;
    utf8Left_ = 0;
    head_ = count_ = 0;
}

void KeyDecoder::push(uint16_t key) {
    // When the ring is full the new key is dropped and the older ones keep their order.
    if (count_ >= QUEUE_SIZE) return;
    queue_[(head_ + count_) % QUEUE_SIZE] = key;
    ++count_;
}

uint16_t KeyDecoder::takeKey() {
    if (count_ == 0) return 0;
    uint16_t k = queue_[head_];
    head_ = (head_ + 1) % QUEUE_SIZE;
    --count_;
    return k;
}

// Returns -1 when nothing is waiting on time, 0 when the wait is over, otherwise the milliseconds
// left. A half-read UTF-8 character never times out.
int KeyDecoder::msUntilTimeout(uint64_t nowMs) const {
    if (state_ == State::Ground || state_ == State::Utf8) return -1;
    uint64_t due = escAt_ + ESC_TIMEOUT_MS;
    return nowMs >= due ? 0 : static_cast<int>(due - nowMs);
}

void KeyDecoder::tick(uint64_t nowMs) {
    if (msUntilTimeout(nowMs) != 0) return;
    if (state_ == State::Esc) push(kEscKey);
    // ESC O is both the start of a sequence and ALT with O; only the silence after it shows that
    // it was ALT.
    if (state_ == State::EscO) push(altKey('O'));
    // An unfinished CSI sequence is dropped.
    state_ = State::Ground;
}

void KeyDecoder::groundByte(uint8_t b) {
    // Enter, Backspace and Tab have to be tested before the Ctrl range, which contains 0x08, 0x09,
    // 0x0A and 0x0D.
    if (b == '\r' || b == '\n') {
        push(keyWord(SCAN_ENTER, 0x0D));
    } else if (b == 0x08 || b == 0x7F) {
        push(keyWord(SCAN_BACKSPACE, 0x08));
    } else if (b == '\t') {
        push(keyWord(SCAN_TAB, 0x09));
    } else if (b >= 0x01 && b <= 0x1A) {
        // For example, 0x03 becomes 'c', so the key carries scan code 0x2E and character 0x03.
        push(keyWord(scanOfChar(static_cast<uint8_t>('a' + b - 1)), b));  // Ctrl with a letter
    } else if (b < 0x20) {
        push(keyWord(0, b));
    } else if (b < 0x7F) {
        push(keyWord(scanOfChar(b), b));
    } else if (!utf8_) {
        push(keyWord(0, b));
    } else if (b >= 0xC2 && b <= 0xF4) {
        // The lead byte tells how many continuation bytes follow and holds the top bits. 0xC3 0xA9
        // starts with 3 and one byte left, then gives (3 << 6) | 0x29 = 0xE9.
        utf8Left_ = b >= 0xF0 ? 3 : (b >= 0xE0 ? 2 : 1);
        codePoint_ = b & (b >= 0xF0 ? 0x07 : (b >= 0xE0 ? 0x0F : 0x1F));
        state_ = State::Utf8;
    }
    // Stray UTF-8 continuation and invalid lead bytes are dropped.
}

void KeyDecoder::finishCsi(uint8_t final) {
    // No key has a number of more than two digits: a longer one stays unknown.
    int first = 0;
    // Reading stops at the first non-digit, so ESC [ 3 ; 5 ~ counts as 3, Delete, and the modifier
    // is ignored. The limit keeps the number below 10000, so it can't overflow.
    for (size_t i = 0; i < paramLen_ && params_[i] >= '0' && params_[i] <= '9'; ++i)
        if (first < 1000) first = first * 10 + (params_[i] - '0');
    uint16_t key = final == '~' ? tildeKey(first) : cursorKey(final);
    if (key != 0) push(key);
}

void KeyDecoder::feed(uint8_t b, uint64_t nowMs) {
    // Expiring first keeps a late byte apart from an old ESC: past the timeout, ESC and then 'a'
    // are two keys, not ALT with A.
    tick(nowMs);
    switch (state_) {
    case State::Ground:
        if (b == 0x1B) {
            state_ = State::Esc;
            escAt_ = nowMs;
        } else {
            groundByte(b);
        }
        return;
    case State::Esc:
        if (b == '[') {
            state_ = State::Csi;
            paramLen_ = 0;
        } else if (b == 'O') {
            state_ = State::EscO;
        } else if (b == 0x1B) {
            // The first ESC was a key of its own; the second may still open a sequence, so the
            // state stays and its wait starts anew.
            push(kEscKey);
            escAt_ = nowMs;
        } else if (uint16_t alt = altKey(b)) {
            push(alt);
            state_ = State::Ground;
        } else {
            // Not a sequence or a known ALT key, so both count: ESC followed by CR gives Esc, then
            // Enter.
            push(kEscKey);
            state_ = State::Ground;
            groundByte(b);
        }
        return;
    case State::EscO:
        state_ = State::Ground;
        if (uint16_t key = cursorKey(b)) push(key);
        return;
    case State::Csi:
        if (b == '[' && paramLen_ == 0) {
            state_ = State::CsiBracket;
        } else if (b >= 0x30 && b <= 0x3F) {
            // Parameters that don't fit are discarded, but the sequence is still followed to its
            // final byte, so its tail isn't taken for typed text.
            if (paramLen_ < sizeof params_) params_[paramLen_++] = b;
        } else if (b >= 0x20 && b <= 0x2F) {
            // intermediate bytes: ignored
        } else if (b >= 0x40 && b <= 0x7E) {
            state_ = State::Ground;
            finishCsi(b);
        } else {
            state_ = State::Ground;
            // A byte that can't belong to the sequence abandons it and is then handled as if it
            // had come on its own.
            if (b == 0x1B) {
                state_ = State::Esc;
                escAt_ = nowMs;
            } else {
                groundByte(b);
            }
        }
        return;
    case State::CsiBracket:
        state_ = State::Ground;
        // ESC [ [ A to E are F1 to F5; this relies on their scan codes being consecutive.
        if (b >= 'A' && b <= 'E') push(keyWord(static_cast<uint8_t>(SCAN_F1 + (b - 'A')), 0));
        return;
    case State::Utf8:
        if ((b & 0xC0) != 0x80) {
            // The cut-off character is dropped and the byte is decoded afresh. Ground must be set
            // before the call, or feed would come back here without end.
            state_ = State::Ground;
            feed(b, nowMs);
            return;
        }
        codePoint_ = (codePoint_ << 6) | (b & 0x3F);
        if (--utf8Left_ == 0) {
            state_ = State::Ground;
            int c = unicodeToCp437(codePoint_);
            if (c >= 0x20) push(keyWord(0, static_cast<uint8_t>(c)));
        }
        return;
    }
}
