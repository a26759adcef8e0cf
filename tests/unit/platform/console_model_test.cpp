/*
 * Writes text to the console's screen model and reads the result back by row, cell and cursor,
 * with no terminal needed. The screen, window, attribute and cursor are shared by the whole
 * process, so the fixture resets them before and after a test. Two sets of coordinates are in
 * play, both starting at 1: gotoxy, wherex and wherey count from the window's corner, while row,
 * consoleCell and cursor count from the screen's. The last test also covers the two ways out, a
 * sink that receives the bytes as they are written and a snapshot of the finished screen.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace {

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { consoleReset(); }
    void TearDown() override { consoleReset(); }

    // The row without its trailing blanks, so an untouched row is "". The buffer has one byte more
    // than the width for the terminating zero.
    static std::string row(int r) {
        char buf[CONSOLE_WIDTH + 1];
        consoleRowText(r, buf, sizeof buf);
        return buf;
    }
    // Column first, then row, in screen coordinates.
    static std::pair<int, int> cursor() {
        int c = 0, r = 0;
        consoleCursor(&c, &r);
        return {c, r};
    }
};

TEST_F(ConsoleTest, HeadlessScreenIs80By25) {
    EXPECT_EQ(consoleWidth(), 80);
    EXPECT_EQ(consoleHeight(), 25);
    ConsoleWindow w = consoleWindow();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, 25);
}

TEST_F(ConsoleTest, CarriageReturnLineFeedAndBackspace) {
    consolePuts("abc\rX");
    EXPECT_EQ(row(1), "Xbc");
    // After "\rX" the cursor is in column 2, so Y lands there on row 2 and leaves the cursor in
    // column 3.
    consolePuts("\nY");  // down one line, column kept
    EXPECT_EQ(row(2), " Y");
    EXPECT_EQ(cursor(), std::make_pair(3, 2));
    // Backspace moves without erasing: Z replaces the blank in column 1, and Y in column 2 stays.
    consolePuts("\b\bZ");  // two left from column 3 is column 1
    EXPECT_EQ(row(2), "ZY");
    consolePuts("\r\b\b");  // never past column 1
    EXPECT_EQ(cursor(), std::make_pair(1, 2));
    consolePuts("\a");  // bell changes nothing
    EXPECT_EQ(cursor(), std::make_pair(1, 2));
}

TEST_F(ConsoleTest, ControlBytesAreDrawnAsGlyphs) {
    // Escape and form feed are among these: neither starts a sequence nor clears the screen, and
    // each takes one cell like a letter.
    const uint8_t bytes[] = {0x01, 0x1B, 0x7F, 0x0C, 0xDB};
    consoleWrite(bytes, sizeof bytes);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(consoleCell(i + 1, 1).ch, bytes[i]) << i;
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
}

TEST_F(ConsoleTest, AttributesAreStoredPerCell) {
    textattr(0x1E);
    consolePuts("A");
    textattr(0x70);
    consolePuts("B");
    EXPECT_EQ(consoleCell(1, 1).attr, 0x1E);
    EXPECT_EQ(consoleCell(2, 1).attr, 0x70);
    // A cell that was not written keeps the attribute from the reset, whatever textattr was set to
    // since.
    EXPECT_EQ(consoleCell(3, 1).attr, 0x07);
    EXPECT_EQ(consoleAttr(), 0x70);
}

TEST_F(ConsoleTest, WritingPastTheRightEdgeWraps) {
    window(11, 3, 20, 5);
    consolePuts("0123456789AB");
    EXPECT_EQ(row(3), std::string(10, ' ') + "0123456789");
    EXPECT_EQ(row(4), std::string(10, ' ') + "AB");
    // A and B fill the window's columns 1 and 2, so the next is 3, which is column 13 of the
    // screen.
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 2);
}

// A line longer than the screen is read back whole, its blanks at the row's edge kept, also after
// it scrolled; a line end, a clear or a narrower window ends what is joined.
TEST_F(ConsoleTest, ALineWrittenPastTheEdgeIsReadBackWhole) {
    // Six rows are just enough: "first" on row 1, the path on 2 and 3, the e's on 4 with the
    // wrapped cursor's row 5, and "last" on 6. The next line feed therefore scrolls.
    window(1, 1, 80, 6);
    const std::string path = "*** Configuration /tmp/" + std::string(56, 'd') + " /gabblenet.conf line 2:";
    // Makes sure that the path's blank falls in column 80, the cell that would be lost if rows
    // were trimmed before being joined.
    ASSERT_EQ(path[79], ' ');
    consolePuts(("first\r\n" + path + "\r\n" + std::string(80, 'e') + "\r\nlast").c_str());
    std::string line;
    EXPECT_EQ(consoleLineText(1, line), 1);
    EXPECT_EQ(line, "first");
    EXPECT_TRUE(consoleRowWrapped(2));
    EXPECT_EQ(consoleLineText(2, line), 2);
    EXPECT_EQ(line, path);
    // Exactly the width: the empty row after it is its own.
    EXPECT_EQ(consoleLineText(4, line), 2);
    EXPECT_EQ(line, std::string(80, 'e'));
    consolePuts("\r\n");  // scrolls: the joined rows move up together
    // Only 79 characters, because reading a single row drops the blank in column 80; the joined
    // line below keeps it.
    EXPECT_EQ(row(1), path.substr(0, 79));
    EXPECT_EQ(consoleLineText(1, line), 2);
    EXPECT_EQ(line, path);

    clrscr();
    EXPECT_FALSE(consoleRowWrapped(1));
    consolePuts(std::string(90, 'w').c_str());
    gotoxy(1, 1);
    consolePuts("short\r\n");
    EXPECT_EQ(consoleLineText(1, line), 1);
    // The line end cuts the join with row 2, but only five cells were overwritten, so the other 75
    // w's of the row remain.
    EXPECT_EQ(line, "short" + std::string(75, 'w'));

    window(11, 3, 20, 4);
    consolePuts("0123456789AB");
    // The text did wrap inside the window, but rows of a window narrower than the screen are not
    // joined.
    EXPECT_FALSE(consoleRowWrapped(3));
}

TEST_F(ConsoleTest, LineFeedAtTheBottomScrollsOnlyTheWindow) {
    consolePuts("outside");
    window(1, 2, 80, 4);
    textattr(0x17);
    // Four lines in a window of three rows: the last line feed pushes "one" out, and "outside" on
    // row 1 is not touched.
    consolePuts("one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(row(1), "outside");
    EXPECT_EQ(row(2), "two");
    EXPECT_EQ(row(3), "three");
    EXPECT_EQ(row(4), "four");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(consoleCell(10, 4).attr, 0x17);  // the new line is blank in the current attribute
    // Filling the last cell of the window scrolls too.
    gotoxy(1, 3);
    // Starts on the window's last row, screen row 4. The 80th x wraps the cursor, which scrolls
    // the x's up to row 3 and leaves row 4 empty.
    consolePuts(std::string(80, 'x').c_str());
    EXPECT_EQ(row(2), "three");
    EXPECT_EQ(row(3), std::string(80, 'x'));
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(wherey(), 3);
}

TEST_F(ConsoleTest, ANarrowWindowAndAOneRowWindowScrollOnlyTheirCells) {
    for (int r = 1; r <= 4; ++r) {
        gotoxy(1, r);
        consolePuts(std::string(30, char('a' + r - 1)).c_str());
    }
    window(11, 2, 20, 3);
    gotoxy(1, 2);
    // The cursor is on the window's bottom row, so the line feed scrolls columns 11 to 20 alone:
    // the c's there move up between the b's of row 2.
    consolePuts("\r\nnew");
    EXPECT_EQ(row(1), std::string(30, 'a'));
    EXPECT_EQ(row(2), std::string(10, 'b') + std::string(10, 'c') + std::string(10, 'b'));
    EXPECT_EQ(row(3), std::string(10, 'c') + "new" + std::string(7, ' ') + std::string(10, 'c'));
    EXPECT_EQ(row(4), std::string(30, 'd'));
    const int last = consoleHeight();
    // With a single row, any line feed scrolls, so "bottom" is gone by the time "line" is written.
    window(1, last, 80, last);
    consolePuts("bottom\r\nline");
    EXPECT_EQ(row(last), "line");
    EXPECT_EQ(row(4), std::string(30, 'd'));
}

TEST_F(ConsoleTest, ClearScreenAndClearToEndOfLineStayInTheWindow) {
    for (int r = 1; r <= 5; ++r) {
        gotoxy(1, r);
        consolePuts("abcdefghij");
    }
    window(3, 2, 6, 4);
    gotoxy(2, 1);
    textattr(0x4F);
    // Window column 2 is screen column 4, and the window ends at 6, so d, e and f are cleared
    // while g to j, to the right of it, stay.
    clreol();
    EXPECT_EQ(row(2), "abc   ghij");
    EXPECT_EQ(consoleCell(4, 2).attr, 0x4F);
    EXPECT_EQ(consoleCell(3, 2).ch, 'c');
    EXPECT_EQ(wherex(), 2);  // the cursor does not move
    clrscr();
    EXPECT_EQ(row(1), "abcdefghij");
    EXPECT_EQ(row(3), "ab    ghij");
    EXPECT_EQ(row(5), "abcdefghij");
    EXPECT_EQ(consoleCell(3, 3).attr, 0x4F);
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 1);
    // clrscr puts the cursor in the window's corner, which is column 3, row 2 of the screen.
    EXPECT_EQ(cursor(), std::make_pair(3, 2));
}

TEST_F(ConsoleTest, OutOfRangePositionsAreIgnored) {
    window(5, 5, 10, 10);
    gotoxy(3, 3);
    // The window covers columns 5 to 10, so it is six wide and column 7 is the first one outside.
    gotoxy(7, 1);  // outside the window: cursor stays
    gotoxy(0, 2);
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 3);
    window(10, 1, 5, 3);  // inverted: window stays
    window(1, 1, 81, 3);  // beyond the screen
    ConsoleWindow w = consoleWindow();
    EXPECT_EQ(w.left, 5);
    EXPECT_EQ(w.bottom, 10);
}

TEST_F(ConsoleTest, HeightCanBeForced) {
    consoleSetHeight(43);
    EXPECT_EQ(consoleHeight(), 43);
    EXPECT_EQ(consoleWindow().bottom, 43);
    window(1, 42, 80, 43);
    consolePuts("status");
    EXPECT_EQ(row(42), "status");
    // Zero ends the forced height and brings back the usual 25 rows.
    consoleSetHeight(0);
    EXPECT_EQ(consoleHeight(), 25);
}

TEST_F(ConsoleTest, SinkSeesEveryByteAndSnapshotShowsTheScreen) {
    std::string seen;
    // A lambda without captures can serve as a plain function, so the string travels through the
    // context pointer.
    consoleSetSink(
        [](uint8_t b, void* ctx) { static_cast<std::string*>(ctx)->push_back(static_cast<char>(b)); }, &seen);
    consolePuts("Hello\r\n");
    consolePrintf("n=%d", 42);
    EXPECT_EQ(seen, "Hello\r\nn=42");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    consoleSetSinkFd(fds[1]);
    consolePutByte('!');
    char b = 0;
    ASSERT_EQ(read(fds[0], &b, 1), 1);
    EXPECT_EQ(b, '!');
    // Detaches the pipe, so that what follows in it is the snapshot alone.
    consoleSetSinkFd(-1);

    ASSERT_EQ(consoleSnapshot(fds[1]), 0);
    // The write end must be closed first, or the loop below would wait for more and never see the
    // end. The snapshot is small enough to sit in the pipe until it is read.
    close(fds[1]);
    std::string snap;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) snap.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // All 25 rows, each ended by a line feed: two with text and 23 empty.
    EXPECT_EQ(snap, "Hello\nn=42!\n" + std::string(23, '\n'));
}

}  // namespace
