// The caller codec rows for UTF-8 terminals: CP437 out as UTF-8 with the ANSI colours, UTF-8 in
// as CP437, and DEL as Backspace on every row.
#include <string>

#include "door/terminal/codec.h"
#include "platform/caller_line.h"
#include "tests/support/terminal_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

class CallerCodecTest : public TerminalTest {
  protected:
    // What the codec of the mode gives for the caller's bytes: each key, or nothing.
    static std::string decodeAll(const CallerCodec& codec, const std::string& bytes) {
        std::string keys;
        for (unsigned char byte : bytes) {
            uint8_t key = 0;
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
        for (unsigned char byte : std::string("\xc9\xcd\xbb caf\x82\r\n\x1b[K\x7f")) codec.glyph(byte);
        lineFlush();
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

}  // namespace
