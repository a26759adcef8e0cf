/*
 * Checks how the bytes a terminal sends become 16-bit BIOS key words, with the scan code in the
 * high byte and the character in the low byte. Many tests go through a helper that feeds a whole
 * string at one instant to a fresh decoder, moves the clock on and then empties the queue. The
 * others drive the decoder by hand, because their result depends on when a byte comes or on how
 * full the queue is. The caller passes the time in, so no test has to sleep.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace {

// All bytes carry the same time, so no escape time-out can pass between them; only the final tick
// lets it run out. Keys are taken after the last byte, so the input must not bring more of them
// than the queue holds.
std::vector<uint16_t> decode(const std::string& bytes, bool utf8 = false) {
    KeyDecoder d;
    d.setUtf8(utf8);
    uint64_t now = 1000;
    for (char c : bytes) d.feed(static_cast<uint8_t>(c), now);
    d.tick(now + 1000);  // let any lone ESC out
    std::vector<uint16_t> keys;
    while (d.hasKey()) keys.push_back(d.takeKey());
    return keys;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys;
};

TEST(KeyDecoder, SequencesGiveBiosKeyWords) {
    // "a" is scan code 0x1E with character 0x61, so 0x1E61; function, cursor and ALT keys have 0
    // as character. An unknown sequence must be swallowed up to its final byte: in ESC [99zq the z
    // ends it and only the q arrives, as 0x1071. The literal for ALT-1 is split because a hex
    // escape takes in every hex digit that follows it.
    const std::vector<Case> cases = {
        {"letter", "a", {0x1E61}},
        {"capital", "Q", {0x1051}},
        {"digit", "1", {0x0231}},
        {"space", " ", {0x3920}},
        {"enter CR", "\r", {0x1C0D}},
        {"enter LF", "\n", {0x1C0D}},
        {"backspace BS", "\b", {0x0E08}},
        {"backspace DEL", "\x7f", {0x0E08}},
        {"tab", "\t", {0x0F09}},
        {"ctrl-C", "\x03", {0x2E03}},
        {"F1 SS3", "\x1bOP", {0x3B00}},
        {"F4 SS3", "\x1bOS", {0x3E00}},
        {"F1 CSI", "\x1b[11~", {0x3B00}},
        {"F5 CSI", "\x1b[15~", {0x3F00}},
        {"F6 CSI", "\x1b[17~", {0x4000}},
        {"F9 CSI", "\x1b[20~", {0x4300}},
        {"F10 CSI", "\x1b[21~", {0x4400}},
        {"F1 linux", "\x1b[[A", {0x3B00}},
        {"F5 linux", "\x1b[[E", {0x3F00}},
        {"ALT-T", "\x1bt", {0x1400}},
        {"ALT-J", "\x1bj", {0x2400}},
        {"ALT-X", "\x1bx", {0x2D00}},
        {"ALT-X upper", "\x1bX", {0x2D00}},
        {"ALT-Q", "\x1bq", {0x1000}},
        {"ALT-M", "\x1bm", {0x3200}},
        {"ALT-1",
         "\x1b"
         "1",
         {0x7800}},
        {"up", "\x1b[A", {0x4800}},
        {"left SS3", "\x1bOD", {0x4B00}},
        {"delete", "\x1b[3~", {0x5300}},
        {"modified up", "\x1b[1;5A", {0x4800}},
        {"unknown CSI swallowed", "\x1b[99zq", {0x1071}},
        {"number too long for any key swallowed", "\x1b[30113011013011~q", {0x1071}},
        {"lone ESC", "\x1b", {0x011B}},
        {"ESC ESC", "\x1b\x1b", {0x011B, 0x011B}},
        {"ESC then CR", "\x1b\r", {0x011B, 0x1C0D}},
        {"run", "hi\x1bOQ!", {0x2368, 0x1769, 0x3C00, 0x0221}},
        {"high byte raw", "\x81", {0x0081}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, EveryFunctionKeyInEveryForm) {
    // F1-F10 as xterm (SS3 for F1-F4, CSI n ~ for all) and the Linux console (ESC [[A..E) send them.
    const char* const tilde[10] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21"};
    // The scan codes of F1 to F10 are consecutive: F5 has f = 4, and 0x3B + 4 = 0x3F gives 0x3F00.
    // The numbers before the tilde skip 16, so they come from a table.
    for (int f = 0; f < 10; ++f) {
        std::vector<uint16_t> key = {static_cast<uint16_t>((SCAN_F1 + f) << 8)};
        EXPECT_EQ(decode(std::string("\x1b[") + tilde[f] + "~"), key) << "CSI F" << f + 1;
        if (f < 4) {
            EXPECT_EQ(decode(std::string("\x1bO") + static_cast<char>('P' + f)), key) << "SS3 F" << f + 1;
        }
        if (f < 5) {
            EXPECT_EQ(decode(std::string("\x1b[[") + static_cast<char>('A' + f)), key) << "linux F" << f + 1;
        }
    }
}

TEST(KeyDecoder, AltWithEveryLetterAndDigitGivesThePcScanCode) {
    // The PC keyboard's scan codes of A..Z.
    const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // ALT keeps the scan code and clears the character: "a" is 0x1E61, ALT-A is 0x1E00. The case
    // of the letter after the ESC makes no difference.
    for (int i = 0; i < 26; ++i) {
        std::vector<uint16_t> key = {static_cast<uint16_t>(letters[i] << 8)};
        EXPECT_EQ(decode(std::string("\x1b") + static_cast<char>('a' + i)), key) << "ALT-" << char('A' + i);
        // ESC O starts an SS3 sequence; alone it is ALT-O once the time-out passed.
        if (i != 'o' - 'a') {
            EXPECT_EQ(decode(std::string("\x1b") + static_cast<char>('A' + i)), key)
                << "ALT-" << char('A' + i);
        }
    }
    EXPECT_EQ(decode("\x1bO"), std::vector<uint16_t>{0x1800});
    // The letters plain carry the same scan codes.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(decode(std::string(1, static_cast<char>('a' + i))),
                  std::vector<uint16_t>{static_cast<uint16_t>(letters[i] << 8 | ('a' + i))});
    // These codes follow the keyboard's top row, not the digits' values: 1 to 9 are 0x78 to 0x80,
    // then 0 is 0x81, followed by minus and equals.
    const std::vector<Case> digits = {
        {"ALT-1",
         "\x1b"
         "1",
         {0x7800}},
        {"ALT-9",
         "\x1b"
         "9",
         {0x8000}},
        {"ALT-0",
         "\x1b"
         "0",
         {0x8100}},
        {"ALT--", "\x1b-", {0x8200}},
        {"ALT-=", "\x1b=", {0x8300}},
        // Punctuation has no ALT key: the ESC and the character both arrive.
        {"ESC !", "\x1b!", {0x011B, 0x0221}},
    };
    for (const Case& c : digits) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

// A waiting ESC is no key yet, but it already takes a place in the count. With one place free, a
// next byte such as "!" would bring two keys, ESC and itself, so room must say 0.
TEST(KeyDecoder, RoomCountsTheKeyAPendingEscapeOwes) {
    KeyDecoder d;
    EXPECT_EQ(d.room(), KeyDecoder::QUEUE_SIZE);
    for (size_t i = 0; i + 1 < KeyDecoder::QUEUE_SIZE; ++i) d.feed('a', 0);
    EXPECT_EQ(d.room(), 1u);
    d.feed(0x1B, 0);  // no key yet, but the next byte may bring two
    EXPECT_EQ(d.room(), 0u);
    while (d.hasKey()) d.takeKey();
    // The loop above took out the letters only; the ESC is still pending and keeps its place
    // reserved.
    EXPECT_EQ(d.room(), KeyDecoder::QUEUE_SIZE - 1);
    d.feed('!', 0);
    EXPECT_EQ(d.takeKey(), 0x011B);
    EXPECT_EQ(d.takeKey(), 0x0221);
    EXPECT_EQ(d.room(), KeyDecoder::QUEUE_SIZE);
}

TEST(KeyDecoder, Utf8BecomesCp437) {
    // C3 BC is U+00FC, which is 0x81 in code page 437. Such characters have no scan code, so the
    // high byte is 0.
    EXPECT_EQ(decode("\xc3\xbc", true), std::vector<uint16_t>{0x0081});      // u umlaut
    EXPECT_EQ(decode("\xe2\x96\x88", true), std::vector<uint16_t>{0x00DB});  // full block
    // The euro sign, U+20AC, is not in code page 437. Its three bytes give no key, and the "a"
    // after them must still decode normally.
    EXPECT_EQ(decode("\xe2\x82\xac"
                     "a",
                     true),
              std::vector<uint16_t>{0x1E61});  // euro: none
}

TEST(KeyDecoder, LoneEscapeWaitsForItsTimeOut) {
    KeyDecoder d;
    d.feed(0x1B, 100);
    EXPECT_FALSE(d.hasKey());
    EXPECT_EQ(d.msUntilTimeout(100), KeyDecoder::ESC_TIMEOUT_MS);
    // The time left is measured from the arrival of the ESC at 100, so asking again later gives
    // less.
    EXPECT_EQ(d.msUntilTimeout(130), KeyDecoder::ESC_TIMEOUT_MS - 30);
    // The limit is inclusive: one millisecond before it there is no key, exactly on it the ESC is
    // delivered.
    d.tick(100 + KeyDecoder::ESC_TIMEOUT_MS - 1);
    EXPECT_FALSE(d.hasKey());
    d.tick(100 + KeyDecoder::ESC_TIMEOUT_MS);
    ASSERT_TRUE(d.hasKey());
    EXPECT_EQ(d.takeKey(), 0x011B);
    // With no ESC pending there is nothing to time out, and -1 says so.
    EXPECT_EQ(d.msUntilTimeout(200), -1);
}

TEST(KeyDecoder, LetterWithinTheTimeOutIsAnAltKeyAfterItALetter) {
    KeyDecoder d;
    d.feed(0x1B, 100);
    d.feed('x', 120);
    ASSERT_TRUE(d.hasKey());
    EXPECT_EQ(d.takeKey(), 0x2D00);
    // A letter arriving after the time-out is an ESC followed by the letter.
    d.feed(0x1B, 200);
    // No tick comes between the two bytes, so feed itself has to see that the ESC has expired. It
    // delivers the ESC first and then "x" as a plain letter, 0x2D78 in place of 0x2D00.
    d.feed('x', 200 + KeyDecoder::ESC_TIMEOUT_MS + 5);
    EXPECT_EQ(d.takeKey(), 0x011B);
    EXPECT_EQ(d.takeKey(), 0x2D78);
    EXPECT_FALSE(d.hasKey());
}

}  // namespace
