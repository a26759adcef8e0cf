// Display files: the form by graphics mode, Continue paging and read failures.
#include <cerrno>
#include <string>

#include "door/terminal/codec.h"
#include "door/terminal/display.h"
#include "platform/syscalls.h"
#include "tests/support/terminal_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

// Each test writes a display file, queues the caller's keys, calls showDisplayFile and compares
// its result with the bytes on the caller's line and with the local screen. Keys are typed before
// the call because the Continue prompt reads them while the call runs. callerBytes hands over what
// has arrived since it was last asked, so a test can also call it just to drop earlier output. The
// read failure test swaps the system calls instead and needs no caller.
class TerminalDisplay : public TerminalTest {
  protected:
    // Numbering starts at 1, so lines(22) is also the beginning of lines(30) and can stand for its
    // first page.
    static std::string lines(int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
        return text;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

const std::string PROMPT = "Continue (Y/n)? ";

TEST_F(TerminalDisplay, FormByGraphicsMode) {
    connectCaller();
    writeFile(path("GBNT!HI.ANS"), "ansi form\r\n");
    writeFile(path("GBNT!HI.ASC"), "plain form\r\n");
    writeFile(path("GBNT!MNU.ASC"), "plain menu\r\n");
    // An odd mode prefers the .ANS form and an even one takes .ASC. The last row has no .ANS file,
    // so mode 1 falls back to .ASC.
    const struct {
        uint8_t mode;
        const char* name;
        std::string shown;
    } cases[] = {
        {0, "GBNT!HI", "plain form\r\n"}, {1, "GBNT!HI", "ansi form\r\n"},   {2, "GBNT!HI", "plain form\r\n"},
        {3, "GBNT!HI", "ansi form\r\n"},  {1, "GBNT!MNU", "plain menu\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        toggles().setGraphics(c.mode);
        EXPECT_EQ(showDisplayFile(c.name), 1);
        EXPECT_EQ(callerBytes(), c.shown);
    }
}

TEST_F(TerminalDisplay, MissingFileIsReportedLocallyOnly) {
    connectCaller();
    toggles().setGraphics(GRAPHICS_ANSI);
    EXPECT_EQ(showDisplayFile("GBNT!HLP"), 0);
    // The message names the .ASC form although ANSI graphics is on, because that is the fallback.
    EXPECT_NE(screen().find("*** unable to open -" + path("GBNT!HLP.ASC") + "-"), std::string::npos);
    EXPECT_EQ(callerBytes(), "");
}

TEST_F(TerminalDisplay, FileIsSentAsStoredWithColourCodesUntouched) {
    connectCaller();
    // "@C" and "~" would act as codes in printCoded; here they must arrive as plain bytes.
    const std::string file = "\x1b[1;33m@C~tilde\xdb\r\n\x1b[0m";
    writeFile(path("GBNT!HI.ANS"), file);
    toggles().setGraphics(GRAPHICS_ANSI);
    EXPECT_EQ(showDisplayFile("GBNT!HI"), 1);
    EXPECT_EQ(callerBytes(), file);
    EXPECT_EQ(row(1), "@C~tilde\xdb");
}

TEST_F(TerminalDisplay, ExactlyOneScreenfulPausesOnceAfterItsLastLine) {
    connectCaller();
    writeFile(path("GBNT!HI.ASC"), lines(22));
    callerTypes("y");
    EXPECT_EQ(showDisplayFile("GBNT!HI"), 1);
    const std::string bytes = callerBytes();
    EXPECT_EQ(count(bytes, PROMPT), 1);
    // The prompt comes even though no line follows it.
    EXPECT_EQ(bytes, lines(22) + PROMPT + "Yes\r\n");
}

TEST_F(TerminalDisplay, AnswerNStopsTheFile) {
    connectCaller();
    writeFile(path("GBNT!HI.ASC"), lines(30));
    callerTypes("n");
    EXPECT_EQ(showDisplayFile("GBNT!HI"), 1);
    EXPECT_EQ(callerBytes(), lines(22) + PROMPT + "No\r\n");
}

TEST_F(TerminalDisplay, AnyOtherKeyShowsTheNextScreenful) {
    connectCaller();
    writeFile(path("GBNT!HI.ASC"), lines(50));
    // Enter and "x" both count as yes. Fifty lines pause after 22 and 44, and the last six need no
    // prompt.
    callerTypes("\rx");
    EXPECT_EQ(showDisplayFile("GBNT!HI"), 1);
    const std::string bytes = callerBytes();
    EXPECT_EQ(count(bytes, PROMPT + "Yes\r\n"), 2);
    EXPECT_NE(bytes.find("line 50\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("line 44\r\n" + PROMPT), bytes.find("line 44\r\n"));
}

TEST_F(TerminalDisplay, ScreenLengthDecidesThePage) {
    connectCaller();
    startupConfig().screenHeight = 10;
    writeFile(path("GBNT!HI.ASC"), lines(8));
    callerTypes("y");
    EXPECT_EQ(showDisplayFile("GBNT!HI"), 1);
    // A height of 10 gives pages of 7 lines, three fewer than the screen has.
    EXPECT_EQ(callerBytes(), lines(7) + PROMPT + "Yes\r\nline 8\r\n");
}

TEST_F(TerminalDisplay, PromptKeepsTheFilesColour) {
    connectCaller();
    toggles().setGraphics(GRAPHICS_ANSI);
    writeFile(path("GBNT!HI.ANS"), lines(22));
    setColour(0x0B);
    callerBytes();
    callerTypes("y");
    EXPECT_EQ(showDisplayFile("GBNT!HI"), 1);
    const std::string bytes = callerBytes();
    // The sequence is 9 bytes long: 0x0B is bright (1) cyan (36), set again after the answer.
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "\x1b[0;1;36m");
    EXPECT_EQ(currentColour(), 0x0B);
}

// Counts the calls, to prove that the replaced functions were really reached.
int failingReads = 0;
ssize_t failingRead(int, void*, size_t) {
    ++failingReads;
    errno = EIO;
    return -1;
}
// Both calls are replaced, so the test holds whichever one the file reader uses.
ssize_t failingPread(int fd, void* buffer, size_t count, off_t) { return failingRead(fd, buffer, count); }

TEST_F(TerminalDisplay, ReadFailureIsReportedAndGivesZero) {
    writeFile(path("GBNT!HI.ASC"), lines(3));
    SysCalls calls = realSysCalls();
    calls.read = failingRead;
    calls.pread = failingPread;
    setSysCalls(calls);
    const int result = showDisplayFile("GBNT!HI");
    // The real calls come back before the checks, so nothing after this point meets the failing
    // ones.
    resetSysCalls();
    EXPECT_EQ(result, 0);
    EXPECT_GT(failingReads, 0);
    EXPECT_NE(screen().find("Error #" + std::to_string(EIO) + " reading " + path("GBNT!HI.ASC") + "..."),
              std::string::npos);
}

}  // namespace
