// Self-tests of the harness: libvterm screen, PC colours, the AVATAR filter, CP437, byte logs.
#include <gtest/gtest.h>

#include "tests/e2e/harness/screen.h"

namespace gbe2e {
namespace {

// A PC attribute holds the background in the high four bits and the foreground in the low four.
// Bold adds 8 to the foreground and blink adds 0x80. Red and blue swap places between the two
// numberings: ESC[0;1;34;42m is ANSI blue 4, PC blue 1, bright 9, on green 2, so 0x29.
TEST(HarnessScreen, AnsiColoursReadAsPcAttributes) {
    // The sequences the door's setColour sends, and what a terminal shows for them.
    struct Case {
        const char* sgr;
        uint8_t attr;
    } cases[] = {
        {"\x1b[0m", 0x07},    {"\x1b[0;1;33m", 0x0E},      {"\x1b[0;31m", 0x04},    {"\x1b[0;1;44m", 0x1F},
        {"\x1b[0;30m", 0x00}, {"\x1b[0;1;34;42m", 0x29},   {"\x1b[0;36;47m", 0x73}, {"\x1b[0;5;1;35m", 0x8D},
        {"\x1b[0;1m", 0x0F},  {"\x1b[0;32m\x1b[1m", 0x0A},
    };
    for (const auto& c : cases) {
        // The + 1 skips the ESC byte so that the trace does not disturb the terminal it is printed
        // on.
        SCOPED_TRACE(c.sgr + 1);
        Screen s;
        s.feed(std::string(c.sgr) + "X");
        EXPECT_EQ(s.cell(0, 0).attr(), c.attr);
        EXPECT_EQ(s.cell(0, 0).ch, 'X');
    }
    Screen s;
    // The second sequence resets first, so bold and yellow must not carry over: "b" is grey 7 on
    // blue, ANSI 4 and PC 1.
    s.feed("\x1b[0;1;33mY\x1b[0;44mb");
    Cell y = s.cell(0, 0), b = s.cell(0, 1);
    EXPECT_EQ(y.fg, 14);
    EXPECT_EQ(y.bg, 0);
    EXPECT_EQ(b.fg, 7);
    EXPECT_EQ(b.bg, 1);
    EXPECT_EQ(s.cell(0, 2).attr(), 0x07);  // untouched cells: light grey on black
}

TEST(HarnessScreen, AvatarFilterTranslatesTheDoorsSubset) {
    // Some literals are split because a hex escape takes every hex digit that follows: "\x19A"
    // would be one escape, not 0x19 and an A.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x16\x01\x0e", "\x1b[0;1;33;40m"},
        {"\x16\x01\x1f", "\x1b[0;1;37;44m"},
        {"\x16\x01\x04", "\x1b[0;31;40m"},
        {"\x16\x01\x70", "\x1b[0;30;47m"},
        {"\x16\x01\x8c", "\x1b[0;1;5;31;40m"},
        {"\x16\x07", "\x1b[K"},
        {"\x0c", "\x1b[2J\x1b[H\x1b[0;36m"},
        {"\x16\x08\x05\x0a", "\x1b[5;10H"},
        {"\x19"
         "A"
         "\x03",
         "AAA"},
        {"\x16\x03\x16\x04\x16\x05\x16\x06", "\x1b[A\x1b[B\x1b[D\x1b[C"},
        {"a\x16\x7f"
         "b",
         "ab"},  // unknown command dropped
        {"\xC9\xCD plain \x1b[1m", "\xC9\xCD plain \x1b[1m"},
    };
    for (const auto& c : cases) {
        AvatarFilter f;
        EXPECT_EQ(f.filter(c.in), c.out) << "input of " << c.in.size() << " bytes";
        // Split at every point, the result is the same.
        for (size_t cut = 1; cut < c.in.size(); ++cut) {
            // The filter must keep an unfinished command between calls. With 0x16 0x07 cut after
            // the first byte, passing 0x16 on at once would leave a stray byte in the joined
            // result.
            AvatarFilter g;
            std::string split = g.filter(c.in.substr(0, cut));
            split += g.filter(c.in.substr(cut));
            EXPECT_EQ(split, c.out) << "cut at " << cut;
        }
    }
}

TEST(HarnessScreen, AvatarSessionOnTheScreen) {
    Screen s(25, Emulation::Avatar);
    s.feed("\x16\x01\x1fHi\x16\x01\x0e!");
    EXPECT_EQ(s.row(0), "Hi!");
    EXPECT_EQ(s.cell(0, 0).attr(), 0x1F);
    EXPECT_EQ(s.cell(0, 2).attr(), 0x0E);
    // The CR goes back to column 0, the AVATAR command clears to the end of the line, and X is
    // left alone in the row.
    s.feed("\r\nabcdef\r\x16\x07X");
    EXPECT_EQ(s.row(1), "X");
    s.feed(
        "\x0c"
        "new");
    EXPECT_EQ(s.text(), "new");
    EXPECT_EQ(s.cursor(), (Pos{0, 3}));
    // The clear-screen byte also sets the colour: the filter turns it into a clear, a home and
    // ESC[0;36m, cyan, PC colour 3.
    EXPECT_EQ(s.cell(0, 0).attr(), 0x03);
    // The printed text is a log, not a picture: it keeps what was overwritten or cleared and
    // starts a new line where the cursor went back.
    EXPECT_EQ(s.printed(), "Hi!\nabcdef\nX\nnew");

    Screen ansi;  // without the filter the AVATAR bytes do not colour anything
    ansi.feed("\x16\x01\x1fHi");
    EXPECT_EQ(ansi.cell(0, 0).attr(), 0x07);
}

TEST(HarnessScreen, Cp437BytesStayBytes) {
    Screen s;
    s.feed("\xC9\xCD\xCD\xBB \x80\xE1\xFE");
    EXPECT_EQ(s.row(0), "\xC9\xCD\xCD\xBB \x80\xE1\xFE");
    EXPECT_EQ(s.cell(0, 1).ch, 0xCD);
    // row() returns the CP437 bytes as received, while dump() converts them to UTF-8 for people to
    // read.
    EXPECT_NE(s.dump().find("╔══╗ Çß■"), std::string::npos);

    Screen u(25, Emulation::Ansi, Charset::Utf8);  // a console drawn for a UTF-8 locale
    u.feed("╔═╗☺ ok €");
    // Characters that CP437 has come back as its bytes, the smiley as 0x01; the euro sign has none
    // and becomes '?'.
    EXPECT_EQ(u.row(0), "\xC9\xCD\xBB\x01 ok ?");
    EXPECT_EQ(u.printed(), "\xC9\xCD\xBB\x01 ok ?");
    EXPECT_EQ(cp437ToUtf8("\x01\xB0", true), "☺░");
    EXPECT_EQ(utf8ToCp437("Ç░x"), "\x80\xB0x");
}

TEST(HarnessScreen, PrintedTextAndRawBytes) {
    Screen s;
    // After "abc" two backspaces reach column 1, X replaces b and the blank replaces c, giving "aX
    // end"; the bell leaves no trace. LF CR counts as one line end, and the jump home starts a new
    // line.
    const std::string in =
        "\x1b[0;1;33mHello\x1b[0m\r\nWorld\n\rNext\r\n\r\nabc\b\bX\x07 end\x1b[2J\x1b[Hhome";
    // Byte 7 lies inside the first colour sequence, so the parser has to carry it over to the next
    // call.
    s.feed(in.substr(0, 7));
    s.feed(in.substr(7));
    EXPECT_EQ(s.raw(), in);
    EXPECT_EQ(s.printed(), "Hello\nWorld\nNext\n\naX end\nhome");
}

TEST(HarnessScreen, RowsCursorScrollbackAndReplies) {
    Screen s;
    for (int i = 0; i < 30; ++i) s.feed("L" + std::to_string(i) + "\r\n");
    ASSERT_FALSE(s.scrollback().empty());
    EXPECT_EQ(s.scrollback().front(), "L0");
    // 30 lines and the empty one after them need 31 rows, so 6 scroll off on 25 rows and L6 is on
    // top: the count of lost lines names the first one left.
    EXPECT_EQ(s.row(0), "L" + std::to_string(s.scrollback().size()));
    s.feed("\x1b[25;1Hstatus line\x1b[24;5Hup");
    EXPECT_EQ(s.row(-1), "status line");
    EXPECT_EQ(s.row(-2), "L29 up");
    // Sequences count from 1, Pos from 0. Row 24, column 5 is {23, 4}, and the two letters move
    // the cursor to column 6.
    EXPECT_EQ(s.cursor(), (Pos{23, 6}));
    EXPECT_EQ(s.find("line"), (Pos{24, 7}));
    EXPECT_FALSE(s.find("absent"));
    s.feed("\x1b[6n");
    // The reply to the cursor query counts from 1 again, so {23, 6} is reported as 24;7. Taking it
    // empties the store.
    EXPECT_EQ(s.takeReplies(), "\x1b[24;7R");
    EXPECT_EQ(s.takeReplies(), "");
}

}  // namespace
}  // namespace gbe2e
