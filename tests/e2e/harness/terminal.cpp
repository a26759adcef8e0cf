/*
 * Joins a pseudo-terminal to a Screen and lets a test wait for what appears there. Output flows
 * from the master through pump() into the Screen's logs, and the Screen's replies go back the same
 * way. Registration as a Source makes the wait loop call pump() for each open terminal, whichever
 * one is being waited on. Two marks, one for printed text and one for raw bytes, record how far
 * the waits have consumed the logs.
 */
#include "tests/e2e/harness/terminal.h"

#include <unistd.h>

#include <cerrno>

namespace gbe2e {

std::string key::alt(char letter) { return std::string("\x1b") + letter; }

Terminal::Terminal(const TerminalOptions& options)
    : pty_(options.rows, Screen::kCols, options.raw),
      screen_(options.rows, options.emulation, options.charset),
      answers_(options.answers) {
    addSource(this);
}

// Unregisters in the body, before the members are destroyed, so the wait loop never holds a
// pointer to a dead terminal.
Terminal::~Terminal() { removeSource(this); }

void Terminal::type(std::string_view keys) { pty_.write(keys); }

void Terminal::pump() {
    if (eof_ || pty_.master() < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(pty_.master(), buf, sizeof buf);
        if (n > 0) {
            screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // From here pollFd() gives -1, which keeps a hung-up descriptor from waking every poll at
        // once.
        if (n == 0 || (n < 0 && errno != EAGAIN)) eof_ = true;  // no slave open any more
        break;
    }
    // Replies are taken even when they are not sent, so a terminal that never answers does not
    // pile them up.
    std::string replies = screen_.takeReplies();
    if (!replies.empty() && !eof_ && answers_) pty_.write(replies);
}

void Terminal::hangUp() {
    // Reads what is still buffered first; after the close it could no longer reach the logs.
    pump();
    pty_.closeMaster();
    eof_ = true;
}

void Terminal::skipOutput() {
    pump();
    textMark_ = printed().size();
    rawMark_ = raw().size();
}

::testing::AssertionResult Terminal::waitForText(std::string_view text, Millis timeout) {
    size_t at = std::string::npos;
    bool ok = waitUntil(
        [&] {
            // Each pass searches again from the mark, so text split over several reads is still
            // found.
            at = printed().find(text, textMark_);
            return at != std::string::npos;
        },
        timeout);
    if (!ok) return timedOut("printed text", text);
    // A 5-character match at offset 10 moves the mark to 15. On a time-out the mark stays, and a
    // later wait sees the same output.
    textMark_ = at + text.size();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Terminal::waitForScreen(std::string_view text, Millis timeout) {
    if (!waitUntil([&] { return screen_.contains(text); }, timeout)) return timedOut("screen", text);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Terminal::waitForRaw(std::string_view bytes, Millis timeout) {
    size_t at = std::string::npos;
    bool ok = waitUntil(
        [&] {
            at = raw().find(bytes, rawMark_);
            return at != std::string::npos;
        },
        timeout);
    if (!ok) return timedOut("raw bytes", bytes);
    rawMark_ = at + bytes.size();
    return ::testing::AssertionSuccess();
}

static std::string visible(std::string_view bytes) {
    std::string out;
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        // Without the cast a signed char such as 0xC4 would be negative and pass for a control
        // byte. ESC (0x1B) comes out as \x1B: high digit 1, low digit 11, which is 'B'.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n\n";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += cp437ToUtf8(std::string_view(&ch, 1));
        }
    }
    return out;
}

std::string Terminal::describe() const {
    // Keeps at most the last 1200 bytes: a log of 1500 starts at 300, a shorter one is shown
    // whole.
    std::string tail = printed().substr(printed().size() > 1200 ? printed().size() - 1200 : 0);
    return "screen:\n" + screen_.dump() + "last printed text:\n" + visible(tail) +
           (hungUp() ? "\n(line hung up)"
            : eof_   ? "\n(no program on the line)"
                     : "");
}

::testing::AssertionResult Terminal::timedOut(const char* what, std::string_view needle) const {
    return ::testing::AssertionFailure()
           << "time-out waiting for " << what << " \"" << visible(needle) << "\"\n"
           << describe();
}

}  // namespace gbe2e
