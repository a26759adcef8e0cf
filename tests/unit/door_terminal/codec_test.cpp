// The caller codec rows for UTF-8 terminals: CP437 out as UTF-8 with the ANSI colours, UTF-8 in
// as CP437, and DEL as Backspace on every row.
#include <string>

#include "door/terminal/codec.h"
#include "platform/caller_line.h"
#include "tests/support/terminal_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

// Feeds bytes through the caller codecs in both directions. On the way out, a test picks a row
// with codecFor by graphics mode and UTF-8 flag, sends a colour and glyphs, and compares what
// reached the caller. On the way in, decodeAll runs typed bytes through decode and gathers the
// resulting keys, so a whole sequence can be checked as one string.
class CallerCodecTest : public TerminalTest {
  protected:
    // What the codec of the mode gives for the caller's bytes: each key, or nothing.
    static std::string decodeAll(const CallerCodec& codec, const std::string& bytes) {
        std::string keys;
        for (unsigned char byte : bytes) {
            uint8_t key = 0;
            // A byte that ends no character adds nothing: C3 alone gives no key, then A9 completes
            // it and gives 82.
            if (codec.decode(byte, key)) keys += char(key);
        }
        return keys;
    }
};

TEST_F(CallerCodecTest, Utf8TerminalsGetEveryCp437ByteAsItsCharacter) {
    connectCaller();
    for (uint8_t mode : {uint8_t(0), GRAPHICS_ANSI}) {
        const CallerCodec& codec = codecFor(mode, true);
        codec.colour(0x09);
        // C9 becomes E2 95 94 and 82 becomes C3 A9, while CR, LF and the escape sequence pass
        // unchanged. 7F goes out as the house character, E2 8C 82.
        for (unsigned char byte : std::string("\xc9\xcd\xbb caf\x82\r\n\x1b[K\x7f")) codec.glyph(byte);
        lineFlush();
        // Attribute 09 is bright blue, hence 1;34; mode 0 must send no colour sequence.
        const std::string colour = mode == GRAPHICS_ANSI ? "\x1b[0;1;34m" : "";
        EXPECT_EQ(callerBytes(),
                  colour + "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 caf\xc3\xa9\r\n\x1b[K\xe2\x8c\x82")
            << codec.name;
    }
    EXPECT_STREQ(codecFor(GRAPHICS_AVATAR, true).name, "AVATAR") << "AVATAR stays CP437";
    EXPECT_TRUE(codecFor(GRAPHICS_ANSI, true).ansiFiles);
}

TEST_F(CallerCodecTest, Utf8InputIsReadAsCp437) {
    const struct {
        const char* label;
        std::string typed, keys;
    } cases[] = {
        {"accents and symbols", "caf\xc3\xa9 \xc3\xbc \xc2\xa3 \xc2\xbd", "caf\x82 \x81 \x9c \xab"},
        {"a character CP437 lacks is dropped, not a blank",
         "a\xe2\x82\xac"
         "b\xf0\x9f\x98\x80"
         "c",
         "abc"},
        {"stray continuation and cut sequences", "\xa9x\xc3y", "xy"},
        {"box drawing", "\xe2\x95\x90", "\xcd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeAll(codecFor(GRAPHICS_ANSI, true), c.typed), c.keys) << c.label;
}

TEST_F(CallerCodecTest, DelIsBackspaceOnEveryRow) {
    for (uint8_t mode : {uint8_t(0), GRAPHICS_ANSI, GRAPHICS_AVATAR, uint8_t(3)})
        for (bool utf8 : {false, true}) EXPECT_EQ(decodeAll(codecFor(mode, utf8), "a\x7f"), "a\x08");
    EXPECT_EQ(decodeAll(codecFor(GRAPHICS_ANSI, false), "\xe9"), " ") << "a PC terminal's high byte: a blank";
}

// What selects each row: the A value, the drop files' words and numbers, the /COLORS cycle.
TEST(CodecTable, RowsSayWhatSelectsThem) {
    EXPECT_STREQ(graphicsOptionForm(), "<0,1,2,3>");
    EXPECT_STREQ(graphicsOptionUsage(), "selects graphics (1 ANSI, 2 AVATAR, 3 BOTH)");

    const struct {
        uint8_t mode;
        const char* name;
        uint8_t nextColors;
        bool utf8Form, asksCharset, colours;
    } modes[] = {
        {0, "plain", 1, true, false, false},  {1, "ANSI", 2, true, true, true},
        {2, "AVATAR", 0, false, false, true}, {3, "AVATAR", 1, false, false, true},
        {5, "ANSI", 0, true, true, true},  // a mode no row has: its two low bits
    };
    for (const auto& m : modes) {
        EXPECT_STREQ(codecFor(m.mode).name, m.name) << int(m.mode);
        EXPECT_EQ(nextColorsMode(m.mode), m.nextColors) << int(m.mode);
        EXPECT_EQ(hasUtf8Form(m.mode), m.utf8Form) << int(m.mode);
        EXPECT_EQ(codecFor(m.mode).asksCharset, m.asksCharset) << int(m.mode);
        EXPECT_EQ(codecFor(m.mode).colours, m.colours) << int(m.mode);
        EXPECT_FALSE(codecFor(m.mode).utf8) << int(m.mode);
        EXPECT_EQ(codecFor(m.mode, true).utf8, m.utf8Form) << int(m.mode);
    }

    EXPECT_EQ(graphicsForDoorSys("GR"), 1);
    EXPECT_EQ(graphicsForDoorSys("NG"), -1);
    EXPECT_EQ(graphicsForDoorSys("7E"), -1);
    for (uint32_t number : {0u, 1u, 2u, 7u}) EXPECT_EQ(graphicsForDorinfo(number), number);
    const std::pair<uint32_t, uint8_t> door32[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {99, 1}};
    for (const auto& [number, mode] : door32) EXPECT_EQ(graphicsForDoor32(number), mode) << number;
}

// A PC terminal's letters and signs are text under a BBS of today; box drawing and blocks, and
// everything above 0x80 in a Remote Access setup, are blanks.
TEST_F(CallerCodecTest, PcTerminalsAccentsAreTextUnderABbsOfToday) {
    const std::string typed =
        "caf\x82 \xab \x9c \x81 \xe1\xe6\xf1\xf6\xf8\xfa\xfd \xcd \xdb \xb0\xe0\xfe\xff";
    startupConfig().bbsLaunch = 1;
    // A box-drawing lead byte waits for a UTF-8 continuation; the blank after it ends the wait.
    EXPECT_EQ(decodeAll(codecFor(GRAPHICS_ANSI), typed),
              "caf\x82 \xab \x9c \x81 \xe1\xe6\xf1\xf6\xf8\xfa\xfd       ");
    // UTF-8 keys passed on as they are: two-byte characters that travel are read as CP437.
    EXPECT_EQ(decodeAll(codecFor(GRAPHICS_ANSI), "caf\xc3\xa9 \xc2\xbd \xc2\xa3 \xc3\xbc \xc3\x9f"),
              "caf\x82 \xab \x9c \x81 \xe1");
    EXPECT_EQ(decodeAll(codecFor(GRAPHICS_ANSI), "\xce\xb1x"), "x") << "alpha: no event carries it";
    startupConfig().bbsLaunch = 0;
    EXPECT_EQ(decodeAll(codecFor(GRAPHICS_ANSI), typed), "caf" + std::string(typed.size() - 3, ' '));
}

}  // namespace
