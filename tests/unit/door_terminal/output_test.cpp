// The output engine: the caller's exact bytes, the local screen model, prefixes and the wrap.
#include <cstring>
#include <string>

#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "platform/console.h"
#include "tests/support/terminal_fixture.h"

#include "door/table/commands.h"
#include "tests/support/door_namespaces.h"

namespace {

// These tests push characters, coded messages and display files through the output engine and
// compare two results: the exact bytes sent to the caller and the cells, colours and cursor of the
// local screen. The engine keeps the current line, its source, the colour and the cursor between
// calls. Tests with several cases therefore reset that state, end the line or empty callerBytes
// between rounds. Text shown for a node only appears on the screen, while keys given to
// handleEvent as this node's own also reach the transcript and the shared line file.
class TerminalOutput : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        snprintf(knownNodes().namesByNode[1], NODE_NAME_SIZE, "JOHN SMITH");
        // The first initial sits in the high byte, so 'J' << 8 | 'S' is shown as "JS".
        knownNodes().initialsByNode[1] = 'J' << 8 | 'S';
        snprintf(knownNodes().namesByNode[2], NODE_NAME_SIZE, "MARY JONES");
        knownNodes().initialsByNode[2] = 'M' << 8 | 'J';
    }
    void show(const std::string& text, uint8_t source) {
        // The loop variable is unsigned so that bytes above 0x7F reach showChar as 128 to 255 and
        // not as negative values.
        for (unsigned char c : text) showChar(c, source);
    }
    // Keys of this node's caller (node 1), through the chat's dispatch as the wait loop hands
    // them over: only such keys form the caller's posted and transcribed lines.
    static void typeOwn(const std::string& text) {
        for (unsigned char c : text) handleEvent(ChatEvent{c, 1, currentRoom().number, ORIGIN_LOCAL});
    }
    // Built from pointer and length, because the buffer keeps the finished line after its length
    // has gone back to 0.
    static std::string lineText() { return std::string(door::terminal::lineText(), lineLength()); }
};

const std::string ESC = "\x1b";

TEST_F(TerminalOutput, SetColourSendsTheSequenceOfEachGraphicsMode) {
    struct Case {
        uint8_t attr;
        std::string ansi;
    };
    // Bits 0 to 2 are the foreground, bit 3 is bright (1), bits 4 to 6 the background and bit 7
    // blink (5). The PC and ANSI orders differ: attribute red 4 becomes 31 and blue background 1
    // becomes 44. Each sequence starts with 0, so nothing of the old colour stays, and light grey
    // on black needs no number of its own: 0x1F gives only "0;1;44".
    const Case cases[] = {
        {0x07, ESC + "[0m"},        {0x0E, ESC + "[0;1;33m"}, {0x04, ESC + "[0;31m"},
        {0x1F, ESC + "[0;1;44m"},   {0x00, ESC + "[0;30m"},   {0x2A, ESC + "[0;1;32;42m"},
        {0x8C, ESC + "[0;1;5;31m"},
    };
    connectCaller();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.attr));
        // Without graphics the caller gets no bytes, yet the local attribute and the current
        // colour still change.
        toggles().setGraphics(0);
        setColour(c.attr);
        EXPECT_EQ(callerBytes(), "");
        EXPECT_EQ(consoleAttr(), c.attr);
        EXPECT_EQ(currentColour(), c.attr);
        toggles().setGraphics(GRAPHICS_ANSI);
        setColour(c.attr);
        EXPECT_EQ(callerBytes(), c.ansi);
        // With both bits set Avatar wins. Its command is two fixed bytes and then the raw
        // attribute, which may be 0x00, so the expected text is built by length and not as a C
        // string.
        for (uint8_t avatar : {uint8_t(GRAPHICS_AVATAR), uint8_t(GRAPHICS_AVATAR | GRAPHICS_ANSI)}) {
            toggles().setGraphics(avatar);
            setColour(c.attr);
            EXPECT_EQ(callerBytes(), std::string("\x16\x01", 2) + char(c.attr));
        }
    }
}

TEST_F(TerminalOutput, MonoKeepsTheLocalAttributeButStillColoursTheCaller) {
    connectCaller();
    toggles().setGraphics(GRAPHICS_ANSI);
    toggles().setMono(true);
    // Fixes the local attribute beforehand, so that the check shows it was left alone.
    textattr(0x07);
    setColour(0x0C);
    EXPECT_EQ(consoleAttr(), 0x07);
    EXPECT_EQ(currentColour(), 0x0C);
    EXPECT_EQ(callerBytes(), ESC + "[0;1;31m");
}

TEST_F(TerminalOutput, CodedMessageGivesTheCallerExactBytesInEveryMode) {
    connectCaller();
    const struct {
        uint8_t mode;
        std::string bytes;
    } cases[] = {
        {0, "Hello world\r\n"},
        {GRAPHICS_ANSI, ESC + "[0;1mHello " + ESC + "[0;1;33mworld\r\n"},
        {GRAPHICS_AVATAR, "\x16\x01\x0fHello \x16\x01\x0eworld\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        consoleReset();
        toggles().setGraphics(c.mode);
        // "~" at the start of a line adds nothing, "@F" and "@E" set 0x0F and 0x0E, and "\n" goes
        // out as CR LF. "Hello " fills columns 1 to 6, so "world" begins in column 7.
        printCoded("~@FHello @E%s\n", "world");
        EXPECT_EQ(callerBytes(), c.bytes);
        EXPECT_EQ(row(1), "Hello world");
        EXPECT_EQ(attrAt(1, 1), 0x0F);
        EXPECT_EQ(attrAt(7, 1), 0x0E);
        int col = 0, r = 0;
        consoleCursor(&col, &r);
        EXPECT_EQ(col, 1);
        EXPECT_EQ(r, 2);
    }
}

TEST_F(TerminalOutput, LocalSessionSendsNothingToTheLine) {
    connectCaller();
    toggles().setRemote(0);
    toggles().setGraphics(GRAPHICS_ANSI);
    printCoded("~@CHi\n");
    clearScreen();
    showFileByte('x');
    EXPECT_EQ(callerBytes(), "");
}

TEST_F(TerminalOutput, TildeBeginsAFreshLineAtMostOnce) {
    connectCaller();
    printCoded("~~A");
    // The "A" is still on the line here, so the two leading tildes together give one line end. The
    // last "~" then ends the line of "B".
    printCoded("~~B~");
    EXPECT_EQ(callerBytes(), "A\r\nB\r\n");
    EXPECT_EQ(row(1), "A");
    EXPECT_EQ(row(2), "B");
}

TEST_F(TerminalOutput, ColourCodeValues) {
    printCodedText("@a");
    // A lower-case letter adds a green background: "a" gives 0x2A, whereas "9" and "F" below give
    // plain 0x09 and 0x0F.
    EXPECT_EQ(currentColour(), 0x2A);
    printCodedText("@9");
    EXPECT_EQ(currentColour(), 0x09);
    printCodedText("@F");
    EXPECT_EQ(currentColour(), 0x0F);
    // A lone "@" at the end is shown as it stands and nothing past the text is read.
    printCodedText("50@");
    EXPECT_EQ(row(1), "50@");
    EXPECT_EQ(currentColour(), 0x0F);
}

TEST_F(TerminalOutput, NewlineEndsTheLineAndLoneLfOnlyMovesDown) {
    connectCaller();
    show("ab", 2);
    EXPECT_EQ(lastSource(), 2);
    showChar('\n', 2);
    // A lone LF forgets the source but keeps the two characters of the line; only CR sets the
    // length back to 0.
    EXPECT_EQ(lastSource(), 0);
    EXPECT_EQ(lineLength(), 2);
    showChar('\r', 2);
    EXPECT_EQ(lineLength(), 0);
    EXPECT_EQ(lineText(), "");
    EXPECT_STREQ(door::terminal::lineText(), "ab");  // the finished line stays readable
    EXPECT_EQ(callerBytes(), "MARY JONES> ab\n\r\n");
}

TEST_F(TerminalOutput, PrefixModes) {
    connectCaller();
    // Mode 0 shows no name, 1 the initials, 2 a heading line and 3 the full name. Source 0x82 is
    // node 2 with the high bit set, which stands for the sysop, shown as "**" or "SysOp" instead
    // of the node's name.
    const struct {
        uint8_t mode;
        uint8_t source;
        std::string bytes;
    } cases[] = {
        {0, 2, "hi"},        {1, 2, "MJ> hi"},       {2, 2, "--- MARY JONES\r\nhi"}, {3, 2, "MARY JONES> hi"},
        {1, 0x82, "**> hi"}, {3, 0x82, "SysOp> hi"}, {2, 0x82, "--- SysOp\r\nhi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode) * 1000 + c.source);
        // Without the reset, the source of the previous round could still count as announced and
        // the prefix would be missing.
        resetOutput();
        toggles().setPromptMode(c.mode);
        show("hi", c.source);
        EXPECT_EQ(callerBytes(), c.bytes);
        EXPECT_EQ(lineText(), "hi");
        showChar('\r', c.source);
        callerBytes();
    }
}

TEST_F(TerminalOutput, EachSourceHasItsColour) {
    connectCaller();
    toggles().setGraphics(GRAPHICS_ANSI);
    // Without names a change of source does not end the line, so four sources can stand side by
    // side and the bytes show nothing but colour changes.
    toggles().setPromptMode(0);
    show("a", 2);
    show("b", 0x82);
    show("c", 7);
    show("d", 8);
    EXPECT_EQ(callerBytes(), ESC + "[0;1;32ma" + ESC + "[0;1mb" + ESC + "[0;31mc" + ESC + "[0;1;33md");
    // A run of one source costs one sequence.
    show("eee", 8);
    EXPECT_EQ(callerBytes(), "eee");
}

TEST_F(TerminalOutput, ChangeOfSourceEndsTheLineExceptWithoutNames) {
    connectCaller();
    toggles().setPromptMode(3);
    show("a", 1);
    show("b", 2);
    // The line end comes before the prefix of node 2, so each line belongs to one source.
    EXPECT_EQ(callerBytes(), "JOHN SMITH> a\r\nMARY JONES> b");
    showChar('\r', 2);
    callerBytes();
    toggles().setPromptMode(0);
    show("a", 1);
    show("b", 2);
    EXPECT_EQ(callerBytes(), "ab");
    // In mode 0 the line buffer holds the characters of both nodes as one line.
    EXPECT_EQ(lineText(), "ab");
}

TEST_F(TerminalOutput, CodedTextInTheMiddleOfALineMakesTheSourceAnnounceItselfAgain) {
    connectCaller();
    toggles().setPromptMode(1);
    show("ab", 2);
    // The "~" closes the line of node 2 first. The note has no source, so the "c" after it needs
    // its prefix again although the node is the same.
    printCoded("~@F*** note\n");
    show("c", 2);
    EXPECT_EQ(callerBytes(), "MJ> ab\r\n*** note\r\nMJ> c");
}

TEST_F(TerminalOutput, LineNamesShowTheirCodesAsMarks) {
    connectCaller();
    toggles().setPromptMode(2);
    // The name holds both code characters. "~" and "@" each become "?", and the "C" stays as a
    // letter.
    snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "A~@CB");
    show("x", 3);
    // Neither "~" nor "@C" of a name acts on the screen: no early line end, no colour.
    EXPECT_EQ(callerBytes(), "--- A??CB\r\nx");
}

TEST_F(TerminalOutput, ControlBytesAreShownAndKeptLikeText) {
    connectCaller();
    // The length is given explicitly, so the text is exactly these two bytes.
    show(std::string("\x01\x07", 2), 2);
    EXPECT_EQ(lineLength(), 2);
    EXPECT_EQ(lineText()[0], 0x01);
    EXPECT_EQ(lineText()[1], 0x07);
    // Below 0x20 nothing announces the source.
    EXPECT_EQ(callerBytes(), std::string("\x01\x07", 2));
}

TEST_F(TerminalOutput, WrapMovesThePartialWordToTheNextLine) {
    connectCaller();
    toggles().setPromptMode(0);
    toggles().setTranscript(true);
    openTranscript();
    consoleReset();  // away with the note about creating the transcript
    const std::string first(60, 'a'), word(16, 'b');
    typeOwn(first + " " + word);  // 77 columns: the cursor reaches column 78
    // The 16 letters and the space before them make 17 backspaces, and 17 blanks then rub them out
    // on the caller's screen. CR LF and the word follow on the next line.
    EXPECT_EQ(callerBytes(),
              first + " " + word + std::string(17, '\b') + std::string(17, ' ') + "\r\n" + word);
    EXPECT_EQ(row(1), first);
    EXPECT_EQ(row(2), word);
    EXPECT_EQ(lineText(), word);
    EXPECT_TRUE(lineInProgress());
    // Closed while the moved word is still being typed. The transcript therefore holds the
    // finished first part only.
    closeTranscript();
    EXPECT_EQ(readFile(path("GBNT!CAP.1")),
              "--- JOHN SMITH enters\r\nJOHN SMITH> " + first + "\r\n--- JOHN SMITH leaves\r\n");
}

TEST_F(TerminalOutput, WrapInLineModePostsTheOwnFinishedPartOnly) {
    // An assertion and not an expectation, since the posting steps cannot work without the shared
    // files.
    ASSERT_TRUE(openSharedFiles());
    joinRoomIfFree("PUBLIC");
    toggles().setPromptMode(0);
    toggles().setLineMode(true);
    const std::string first(60, 'a'), word(16, 'b');
    show(first + " " + word, 2);  // another node's text: shown, not posted
    showChar('\r', 2);
    // Text of another node does not post, even when its line wraps and is then ended with CR.
    EXPECT_EQ(lastPostedSlot(), 0);
    typeOwn(first + " " + word);
    EXPECT_EQ(lastPostedSlot(), 1);
    EXPECT_TRUE(lineInProgress());  // the moved word is still being typed
    const std::string ring = readFile(path("GBNT!LIN.GBD"));
    // A record takes 83 bytes, so slot 1 covers bytes 83 to 165 and the file must have at least
    // 166. The text starts after the node and room bytes and ends with a NUL.
    ASSERT_GE(ring.size(), 2u * 83u);
    EXPECT_EQ(ring[83], 1);  // node
    EXPECT_EQ(ring[84], 1);  // room
    // Neither the space at the break nor the moved word belongs to the posted line.
    EXPECT_STREQ(ring.c_str() + 85, first.c_str());
    // The room is left while the shared files are still open.
    leaveRoom();
    closeSharedFiles();
}

TEST_F(TerminalOutput, WrapWithoutASpaceFromColumn40BreaksTheLineHard) {
    connectCaller();
    toggles().setPromptMode(0);
    // Both texts are 77 characters long. In the second, the only space is in column 31, too far
    // left to break at, so the line ends where it stands and no word is moved.
    for (const std::string& text :
         {std::string(77, 'x'), std::string(30, 'a') + " " + std::string(46, 'x')}) {
        SCOPED_TRACE(text);
        consoleReset();
        resetEngine();
        show(text, 2);
        EXPECT_EQ(callerBytes(), text + "\r\n");
        EXPECT_EQ(lineLength(), 0);
        EXPECT_FALSE(lineInProgress());
        // The break has already moved to row 2. A second line end here would put the "y" on row 3.
        show("y", 2);
        EXPECT_EQ(row(2), "y");
        showChar('\r', 2);
        callerBytes();
    }
}

TEST_F(TerminalOutput, WrapCountsThePrefixColumnsAndRepeatsThePrefix) {
    toggles().setPromptMode(3);
    const std::string first(50, 'a'), word(14, 'b');
    // 12 + 50 + 1 + 14 makes 77 columns, so the wrap comes although the text itself has only 65
    // characters.
    show(first + " " + word, 2);  // "MARY JONES> " takes 12 columns
    EXPECT_EQ(row(1), "MARY JONES> " + first);
    EXPECT_EQ(row(2), "MARY JONES> " + word);
    // The prefix is repeated on the screen but is not part of the line buffer.
    EXPECT_EQ(lineText(), word);
}

// A whole text shows as its characters one by one do, and ends its line: across the wrap column,
// with controls inside, after other text on the line, in a narrow window and past the line
// buffer's bound.
TEST_F(TerminalOutput, ATextShowsAsItsCharactersOneByOne) {
    struct Case {
        const char* what;
        std::string before;  // shown first, by another node
        std::string text;
        int promptMode;
        int windowRight;
    };
    const Case cases[] = {
        {"a short line", "", "hello there", 3, 80},
        {"a word carried over the wrap", "", std::string(60, 'a') + " " + std::string(20, 'b'), 3, 80},
        {"no space: a hard break", "", std::string(150, 'x'), 0, 80},
        {"controls and high characters", "", "one\btwo\x07three\x7f\xb0\xdb four", 1, 80},
        {"after another node's text", "abc", std::string(70, 'c') + " tail", 3, 80},
        {"a narrow window", "", std::string(200, 'z'), 0, 40},
    };
    connectCaller();
    toggles().setGraphics(GRAPHICS_ANSI);
    struct Shown {
        std::string caller, screen, line;
        uint32_t count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ways start from the same empty screen, engine and output state; otherwise the
        // second run would begin where the first one stopped.
        auto run = [&](bool whole) {
            consoleReset();
            resetEngine();
            resetOutput();
            window(1, 1, c.windowRight, 25);
            toggles().setPromptMode(uint8_t(c.promptMode));
            show(c.before, 1);
            // Read after the earlier text is shown, so that the difference counts the characters
            // of the text under test only.
            const uint32_t start = shownCount();
            if (whole) {
                showText(c.text.c_str(), 2);
            } else {
                show(c.text, 2);
                // showText ends its line itself, so the single characters need an Enter to match.
                // If a hard break has just emptied the line, an Enter would add a blank line, so
                // it is left out.
                if (lineLength() != 0) showChar(KEY_ENTER, 2);
            }
            return Shown{callerBytes(), screen(), lineText(), shownCount() - start};
        };
        const Shown byChar = run(false), whole = run(true);
        EXPECT_EQ(whole.caller, byChar.caller);
        EXPECT_EQ(whole.screen, byChar.screen);
        EXPECT_EQ(whole.line, byChar.line);
        EXPECT_EQ(whole.count, byChar.count);
    }
    // Back to the full screen after the case with 40 columns.
    window(1, 1, 80, 25);
}

TEST_F(TerminalOutput, LineBufferNeverOverflowsWhereTheWrapColumnIsNotReached) {
    // In a window of 40 columns the cursor never gets to column 78, where the wrap would empty the
    // line. Only the engine's own bound can then keep 400 characters within the buffer.
    window(1, 1, 40, 25);
    toggles().setPromptMode(0);
    for (int i = 0; i < 400; ++i) {
        showChar('z', 2);
        ASSERT_LT(lineLength(), LINE_BUFFER_SIZE);
    }
}

TEST_F(TerminalOutput, PrintLocalIsBoundedAndReachesOnlyTheLocalScreen) {
    connectCaller();
    std::string sink;
    // The lambda captures nothing, so it can serve as a plain function pointer; the string to fill
    // travels through ctx.
    consoleSetSink([](uint8_t b, void* ctx) { static_cast<std::string*>(ctx)->push_back(char(b)); }, &sink);
    const std::string longText(2 * LOCAL_TEXT_SIZE, 'x');
    printLocal("%s", longText.c_str());
    // LOCAL_TEXT_SIZE bytes hold the text, the line end and the terminating NUL.
    EXPECT_EQ(sink, std::string(LOCAL_TEXT_SIZE - 3, 'x') + "\n\r");
    sink.clear();
    printLocal("node %d", 7);
    EXPECT_EQ(sink, "node 7\n\r");
    EXPECT_EQ(callerBytes(), "");
}

TEST_F(TerminalOutput, PrintCodedIsBoundedTo1023Characters) {
    connectCaller();
    const std::string longText(2000, 'y');
    printCoded("%s", longText.c_str());
    const std::string bytes = callerBytes();
    size_t ys = 0;
    // Only the letters are counted, because line breaks add bytes of their own to what the caller
    // gets.
    for (char c : bytes) ys += c == 'y';
    EXPECT_EQ(ys, 1023u);
}

TEST_F(TerminalOutput, DisplayFileColoursOnTheLocalScreen) {
    connectCaller();
    // Each letter shows the colour left by the sequences before it. The "[0m" ahead of "E" clears
    // the bright of "D", so that "33;1" is judged alone. "F" keeps light grey on blue, 0x17, and
    // "G" changes only the background to red, 0x47.
    const std::string file = ESC + "[0;1;33mA" + ESC + "[0mB" + ESC + "[33mC" + ESC + "[1;33mD" + ESC +
                             "[0m" + ESC + "[33;1mE" + ESC + "[0;44mF" + ESC + "[5;41mG" + ESC + "[mH";
    for (unsigned char c : file) showFileByte(c);
    EXPECT_EQ(callerBytes(), file);  // the caller gets the file as stored
    EXPECT_EQ(row(1), "ABCDEFGH");
    EXPECT_EQ(attrAt(1, 1), 0x0E);  // 0;1;33
    EXPECT_EQ(attrAt(2, 1), 0x07);  // 0 resets, bright off
    EXPECT_EQ(attrAt(3, 1), 0x06);  // 33 after the reset: brown
    EXPECT_EQ(attrAt(4, 1), 0x0E);  // 1;33: yellow
    EXPECT_EQ(attrAt(5, 1), 0x06);  // 33;1: brown, bright counts only later
    EXPECT_EQ(attrAt(6, 1), 0x17);  // blue background
    EXPECT_EQ(attrAt(7, 1), 0x47);  // blink adds nothing visible to the background
    EXPECT_EQ(attrAt(8, 1), 0x07);  // an empty parameter text resets
}

TEST_F(TerminalOutput, DisplayFileColoursLeaveAMonoScreenAlone) {
    toggles().setMono(true);
    textattr(0x07);
    for (unsigned char c : ESC + "[1;31;44mQ") showFileByte(c);
    EXPECT_EQ(attrAt(1, 1), 0x07);
}

TEST_F(TerminalOutput, DisplayFileCursorMoves) {
    auto feed = [](const std::string& bytes) {
        for (unsigned char c : bytes) showFileByte(c);
    };
    auto cursor = [] {
        int col = 0, r = 0;
        consoleCursor(&col, &r);
        return std::make_pair(col, r);
    };
    // "ABC" leaves the cursor in column 4; two to the left is column 2, and five to the right is
    // then column 7.
    feed("ABC" + ESC + "[2D");
    EXPECT_EQ(cursor(), std::make_pair(2, 1));
    feed(ESC + "[5C");
    EXPECT_EQ(cursor(), std::make_pair(7, 1));
    // Saves column 7 of row 1 and then moves away, so that the restore further down has a visible
    // effect.
    feed(ESC + "[s\r\n\r\nxx");
    EXPECT_EQ(cursor(), std::make_pair(3, 3));
    feed(ESC + "[A");
    EXPECT_EQ(cursor(), std::make_pair(3, 2));
    feed(ESC + "[B");
    EXPECT_EQ(cursor(), std::make_pair(3, 3));
    // A move that would leave the window is dropped whole and not cut to row 1.
    feed(ESC + "[99A");  // outside the window: stays
    EXPECT_EQ(cursor(), std::make_pair(3, 3));
    feed(ESC + "[u");
    EXPECT_EQ(cursor(), std::make_pair(7, 1));
    feed(ESC + "[2J" + ESC + "[1;1H");  // ignored locally
    EXPECT_EQ(cursor(), std::make_pair(7, 1));
}

TEST_F(TerminalOutput, DisplayFileOddSequences) {
    auto feed = [](const std::string& bytes) {
        for (unsigned char c : bytes) showFileByte(c);
    };
    // ESC without "[" shows both bytes.
    feed(ESC + "Z");
    EXPECT_EQ(consoleCell(1, 1).ch, 0x1B);
    EXPECT_EQ(consoleCell(2, 1).ch, 'Z');
    // A parameter text longer than is kept still ends at its final byte.
    std::string longSequence = ESC + "[";
    // Sixty parameter characters are far more than a usual sequence has. The "m" must still end
    // it, which puts "K" in column 3, right after the two cells used above.
    for (int i = 0; i < 30; ++i) longSequence += "1;";
    feed(longSequence + "33mK");
    EXPECT_EQ(consoleCell(3, 1).ch, 'K');
    feed("Q");  // the sequence is over: the next byte is shown
    EXPECT_EQ(consoleCell(4, 1).ch, 'Q');
}

TEST_F(TerminalOutput, ClearScreenAndEndOfLineBytes) {
    connectCaller();
    // Avatar wins over ANSI here as well, and without graphics the caller's screen is not cleared
    // at all.
    const struct {
        uint8_t mode;
        std::string cls, eol;
    } cases[] = {
        {0, "", ""},
        {GRAPHICS_ANSI, ESC + "[2J", ESC + "[K"},
        {GRAPHICS_AVATAR, "\x0c", "\x16\x07"},
        {GRAPHICS_AVATAR | GRAPHICS_ANSI, "\x0c", "\x16\x07"},
    };
    for (const auto& c : cases) {
        toggles().setGraphics(c.mode);
        // consolePuts writes to the local screen only, so callerBytes then holds nothing but the
        // clearing sequence.
        consolePuts("text");
        clearScreen();
        EXPECT_EQ(row(1), "");
        EXPECT_EQ(callerBytes(), c.cls);
        consolePuts("abcdef");
        // The cursor stands on the "c". Clearing includes that cell, so "ab" is left.
        gotoxy(3, 1);
        clearToEndOfLine();
        EXPECT_EQ(row(1), "ab");
        EXPECT_EQ(callerBytes(), c.eol);
    }
}

}  // namespace
