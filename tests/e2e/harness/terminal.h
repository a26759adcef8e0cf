// A terminal in a test: a pseudo-terminal whose master side the test holds, rendered on a Screen.
// It is the caller's BBS terminal or the sysop's local terminal: the test types on it and reads
// what the program shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/harness/pty.h"
#include "tests/e2e/harness/screen.h"
#include "tests/e2e/harness/wait.h"

namespace gbe2e {

// Keys as an xterm sends them; concatenate them with text: type("hello" + key::Enter).
namespace key {
inline const std::string Enter = "\r";
inline const std::string Backspace = "\x08";
inline const std::string Del = "\x7f";  // the Backspace key of most terminals
inline const std::string Esc = "\x1b";
inline const std::string Tab = "\t";
inline const std::string F1 = "\x1bOP";
inline const std::string F2 = "\x1bOQ";
inline const std::string F3 = "\x1bOR";
inline const std::string F4 = "\x1bOS";
inline const std::string F5 = "\x1b[15~";
inline const std::string F6 = "\x1b[17~";
inline const std::string F7 = "\x1b[18~";
inline const std::string F8 = "\x1b[19~";
inline const std::string F9 = "\x1b[20~";
inline const std::string F10 = "\x1b[21~";
inline const std::string AltJ =
    "\x1b"
    "j";
inline const std::string AltT =
    "\x1b"
    "t";
inline const std::string AltX =
    "\x1b"
    "x";
inline const std::string Up = "\x1b[A";
inline const std::string Down = "\x1b[B";
inline const std::string Right = "\x1b[C";
inline const std::string Left = "\x1b[D";
// ALT with a letter: ESC and the letter.
std::string alt(char letter);
}  // namespace key

struct TerminalOptions {
    int rows = 25;
    Emulation emulation = Emulation::Ansi;
    Charset charset = Charset::Cp437;
    bool raw = true;  // see Pty: raw line (BBS caller) or cooked terminal (sysop's xterm)
    // The terminal answers cursor-position and device queries, as xterm and libvterm do; false:
    // a terminal that never answers (an old CP437 BBS terminal).
    bool answers = true;
};

class Terminal : public Source {
  public:
    explicit Terminal(const TerminalOptions& options = {});
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    Pty& pty() { return pty_; }
    Screen& screen() { return screen_; }
    const Screen& screen() const { return screen_; }

    // Sends keys or text as typed (all at once, in order).
    void type(std::string_view keys);
    // type(text + Enter).
    void typeLine(std::string_view text) { type(std::string(text) + key::Enter); }

    // The three waits read every terminal meanwhile and return false (with the screen and the
    // recent output in the message) on time-out. Use them with ASSERT_TRUE / EXPECT_TRUE.
    //
    // The text is printed after the point of the last match (escape sequences stripped, line ends
    // as '\n'; see Screen::printed). On success the point moves past this match, so consecutive
    // waits follow the output in order, and a text printed before the last match does not count.
    ::testing::AssertionResult waitForText(std::string_view text, Millis timeout = defaultWait());
    // The visible screen shows the text now, in one row or run on into the next (Screen::contains;
    // stateless; for screens the program repaints, such as the sysop's console).
    ::testing::AssertionResult waitForScreen(std::string_view text, Millis timeout = defaultWait());
    // The exact bytes arrived after the point of the last raw match; moves that point past them.
    ::testing::AssertionResult waitForRaw(std::string_view bytes, Millis timeout = defaultWait());

    // Everything received so far: exact bytes, and as printed text.
    const std::string& raw() const { return screen_.raw(); }
    const std::string& printed() const { return screen_.printed(); }
    // Printed text after the point of the last waitForText match, and raw bytes after the point
    // of the last waitForRaw match.
    std::string printedSinceMatch() const { return printed().substr(textMark_); }
    std::string rawSinceMatch() const { return raw().substr(rawMark_); }
    // Moves both points to the end: only output from now on counts for the next waits.
    void skipOutput();

    // Reads what the program wrote, without waiting.
    void pump();
    // Hang-up: the caller drops the line (the master side is closed).
    void hangUp();
    bool hungUp() const { return pty_.master() < 0; }

    // The screen and the last printed lines, for failure messages.
    std::string describe() const;

    // Source
    int pollFd() const override { return eof_ ? -1 : pty_.master(); }
    void readable() override { pump(); }

  private:
    ::testing::AssertionResult timedOut(const char* what, std::string_view needle) const;

    Pty pty_;
    Screen screen_;
    bool answers_ = true;
    size_t textMark_ = 0;
    size_t rawMark_ = 0;
    bool eof_ = false;
};

}  // namespace gbe2e
