// Texts between the board's CP437 and IRC's UTF-8: converted both ways, received ones harmless.
#include <gtest/gtest.h>

#include "link/text.h"

namespace {

using gblink::boardToIrc;
using gblink::ircToBoard;

TEST(LinkText, BoardTextBecomesUtf8) {
    EXPECT_EQ(boardToIrc("hello"), "hello");
    EXPECT_EQ(boardToIrc("caf\x82 \x9C"
                         "5"),
              "caf\xC3\xA9 \xC2\xA3"
              "5");                                                 // é £
    EXPECT_EQ(boardToIrc("\xB0\xDB"), "\xE2\x96\x91\xE2\x96\x88");  // ░ █
}

TEST(LinkText, BoardCodesAndControlBytesNeverLeave) {
    EXPECT_EQ(boardToIrc("a@1b~c\x1B[2Jd\x07"), "a?1b?c?[2Jd?");
}

TEST(LinkText, ReceivedTextIsShownHarmlessly) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain words", "plain words"},
        {"caf\xC3\xA9 \xC2\xA3"
         "5",
         "caf\x82 \x9C"
         "5"},
        {"\xE2\x96\x91", "\xB0"},
        // Colour and line codes of the door, control bytes and the terminal's escapes.
        {"@4red~line", "?4red?line"},
        {"\x1B[2J\x07\x08\r\x7F", "?[2J????"},
        // CP437 glyphs of control bytes would reach the caller as the bytes themselves.
        {"\xE2\x98\xBA", "?"},
        // No CP437 glyph, broken or overlong UTF-8, a surrogate.
        {"\xE4\xB8\xAD", "?"},
        {"a\xC3", "a?"},
        {"\xC0\xAF", "?"},
        {"\xED\xA0\x80", "?"},
        // Nothing received reads as a command.
        {"/QUIT", " /QUIT"},
        {"  /exit", "   /exit"},
        {"a /b", "a /b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ircToBoard(c.in, 200), c.out) << c.in;
}

TEST(LinkText, ReceivedTextIsCut) {
    EXPECT_EQ(ircToBoard(std::string(300, 'x'), 160), std::string(160, 'x'));
    EXPECT_EQ(ircToBoard("/" + std::string(10, 'x'), 5), " /xxx");
}

// mIRC formatting goes before the CP437 rules, so none of it shows as "?".
TEST(LinkText, IrcFormattingIsStripped) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\x02"
         "bold\x02 and \x03"
         "04red\x03 text",
         "bold and red text"},
        {"\x03"
         "4,12on blue\x0F plain",
         "on blue plain"},
        {"\x03"
         "99,1",
         ""},
        {"\x03"
         "4,x comma stays",
         ",x comma stays"},
        {"\x1D"
         "it\x1D \x1F"
         "un\x1F \x16rev\x16 \x1Estrike\x1E \x11mono",
         "it un rev strike mono"},
        {"\x04"
         "FF0000,00FF00hex\x04 done",
         "hex done"},
        {"\x03"
         "123",
         "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(gblink::withoutIrcFormatting(c.in), c.out) << c.in;
    EXPECT_EQ(gblink::ircToBoard(gblink::withoutIrcFormatting("\x02"
                                                              "bold\x02 and \x03"
                                                              "04red\x03 text"),
                                 160),
              "bold and red text");
}

}  // namespace
