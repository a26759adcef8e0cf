// The console drawn on a pseudo-terminal and read back through a terminal emulator.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace {

// The console is attached to the slave side of a pseudo-terminal. What it sends comes out at the
// master and is fed to an emulator of the same 30 by 80 size, so the tests judge the resulting
// picture as well as the bytes. The usual order is write, consoleFlush, pump, then look at cells.
class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        consoleReset();
        // The locale decides between UTF-8 and raw bytes, so it has to be in place before
        // consoleAttach. The last test replaces it with "C".
        setenv("LC_ALL", "C.UTF-8", 1);
        struct winsize ws = {};
        ws.ws_row = 30;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        vt = vterm_new(30, 80);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    void TearDown() override {
        consoleReset();
        vterm_free(vt);
        close(master);
        close(slave);
        unsetenv("LC_ALL");
    }
    // Feeds what the console sent to the emulator; returns it.
    std::string pump() {
        std::string all;
        for (;;) {
            struct pollfd pfd = {master, POLLIN, 0};
            // A quiet 100 ms counts as the end of the output, so an empty result means that
            // nothing was sent.
            if (poll(&pfd, 1, 100) <= 0) break;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, static_cast<size_t>(n));
        }
        vterm_input_write(vt, all.data(), all.size());
        return all;
    }
    VTermScreenCell cellAt(int col, int row) {
        VTermScreenCell c = {};
        // Callers count from 1 as the console does, the emulator from 0.
        VTermPos pos = {row - 1, col - 1};
        vterm_screen_get_cell(screen, pos, &c);
        return c;
    }
    // Gives -1 for a colour that is no palette entry, so a comparison with an expected index
    // fails.
    static int index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

    int master = -1, slave = -1;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
};

TEST_F(RenderTest, CellsAppearWithTheirColoursAndGlyphs) {
    ASSERT_TRUE(consoleAttach(slave));
    EXPECT_EQ(consoleHeight(), 30);  // follows the terminal
    // The low half of the attribute is the text colour, the high half the background. PC and ANSI
    // numbering swap red and blue: in 0x1E, background 1 becomes ANSI 4, and 0xE, bright 6,
    // becomes 3 + 8 = 11.
    textattr(0x1E);
    consolePuts("Hi");
    textattr(0x4F);
    gotoxy(10, 5);
    consolePutByte(0xDB);
    consolePutByte(0x01);
    textattr(0x07);
    gotoxy(1, 30);
    consolePuts("last");
    consoleFlush();
    pump();

    VTermScreenCell h = cellAt(1, 1);
    EXPECT_EQ(h.chars[0], static_cast<uint32_t>('H'));
    EXPECT_EQ(index(h.fg), 11);  // yellow: bright brown
    EXPECT_EQ(index(h.bg), 4);   // blue
    VTermScreenCell block = cellAt(10, 5);
    // In code page 437, 0xDB is the full block and 0x01 the smiling face, so they arrive as U+2588
    // and U+263A.
    EXPECT_EQ(block.chars[0], 0x2588u);
    EXPECT_EQ(index(block.fg), 15);
    EXPECT_EQ(index(block.bg), 1);  // red
    EXPECT_EQ(cellAt(11, 5).chars[0], 0x263Au);
    EXPECT_EQ(cellAt(1, 30).chars[0], static_cast<uint32_t>('l'));

    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    // Zero-based again: row 30 is 29, and after the four letters of "last" the cursor stands in
    // the fifth column, 4.
    EXPECT_EQ(cursor.row, 29);
    EXPECT_EQ(cursor.col, 4);
}

TEST_F(RenderTest, RedrawsAreIncremental) {
    ASSERT_TRUE(consoleAttach(slave));
    for (int r = 1; r <= 20; ++r) consolePrintf("line %d of the screen\r\n", r);
    consoleFlush();
    std::string first = pump();
    consoleFlush();
    EXPECT_EQ(pump(), "");  // nothing changed, nothing sent
    gotoxy(1, 3);
    consolePutByte('L');
    consoleFlush();
    std::string second = pump();
    // One changed cell needs little more than a cursor move and a letter. A full redraw would
    // break this limit.
    EXPECT_LT(second.size(), 40u);
    EXPECT_EQ(cellAt(1, 3).chars[0], static_cast<uint32_t>('L'));
    EXPECT_EQ(cellAt(2, 3).chars[0], static_cast<uint32_t>('i'));
    EXPECT_EQ(cellAt(6, 20).chars[0], static_cast<uint32_t>('2'));  // "line 20"
    EXPECT_GT(first.size(), second.size() * 10);

    // Scrolling moves everything up on the terminal too.
    window(1, 1, 80, 21);
    gotoxy(1, 21);
    consolePuts("\nnew");
    consoleFlush();
    pump();
    EXPECT_EQ(cellAt(1, 1).chars[0], static_cast<uint32_t>('l'));
    EXPECT_EQ(cellAt(6, 1).chars[0], static_cast<uint32_t>('2'));  // "line 2"
    EXPECT_EQ(cellAt(1, 2).chars[0], static_cast<uint32_t>('L'));
    EXPECT_EQ(cellAt(1, 21).chars[0], static_cast<uint32_t>('n'));
}

TEST_F(RenderTest, ForcedHeightAndDetachRestoresTheTerminal) {
    // A height set before attaching wins over the terminal's 30 rows.
    consoleSetHeight(25);
    ASSERT_TRUE(consoleAttach(slave));
    EXPECT_EQ(consoleHeight(), 25);
    consolePuts("x");
    consoleFlush();
    std::string start = pump();
    EXPECT_NE(start.find("\x1b[?1049h"), std::string::npos);  // alternate screen
    consoleDetach();
    std::string end = pump();
    EXPECT_NE(end.find("\x1b[?1049l"), std::string::npos);
    // The cursor must be made visible again, or the user's shell would be left without one.
    EXPECT_NE(end.find("\x1b[?25h"), std::string::npos);
    EXPECT_FALSE(consoleAttached());
    consolePuts("headless");  // still works on the model
    // The "x" written before the detach still holds column 1, so the new text begins in column 2.
    EXPECT_EQ(consoleCell(2, 1).ch, 'h');
}

TEST_F(RenderTest, ANarrowTerminalShowsPartOfAnEightyColumnScreen) {
    struct winsize ws = {};
    ws.ws_row = 30;
    ws.ws_col = 40;
    // The size is changed before consoleAttach reads it, and the emulator is resized to match, so
    // both agree on 40 columns.
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    vterm_set_size(vt, 30, 40);
    ASSERT_TRUE(consoleAttach(slave));
    EXPECT_EQ(consoleWidth(), 80);
    // A text of 79 columns stays on its line in the model whatever the terminal shows.
    std::string text(78, 'w');
    consolePuts((text + "!").c_str());
    int col = 0, row = 0;
    consoleCursor(&col, &row);
    EXPECT_EQ(col, 80);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(consoleCell(79, 1).ch, '!');
    consoleFlush();
    std::string sent = pump();
    // Nothing is drawn beyond the terminal's last column, so its lines never wrap.
    EXPECT_EQ(cellAt(40, 1).chars[0], static_cast<uint32_t>('w'));
    // The "!" sits in column 79, beyond the 40 visible ones, so its absence shows that the row was
    // cut and not wrapped.
    EXPECT_EQ(sent.find('!'), std::string::npos);
    EXPECT_NE(cellAt(1, 2).chars[0], static_cast<uint32_t>('w'));
    EXPECT_NE(cellAt(1, 2).chars[0], static_cast<uint32_t>('!'));
}

TEST_F(RenderTest, WithoutUtf8TheCp437BytesGoOutAsTheyAre) {
    setenv("LC_ALL", "C", 1);
    ASSERT_TRUE(consoleAttach(slave));
    const uint8_t bytes[] = {'A', 0xDB, 0x81, 0x01};
    consoleWrite(bytes, sizeof bytes);
    consoleFlush();
    std::string sent = pump();
    EXPECT_NE(sent.find("A\xdb\x81?"), std::string::npos);  // a control byte is no glyph there
}

}  // namespace
