// A terminal screen for end-to-end tests, rendered by libvterm: what a caller's BBS terminal or
// the sysop's terminal shows, as CP437 text with PC colours.
//
// Text. Every cell holds one CP437 byte: row(), text() and cell().ch give the bytes the program
// sent (box drawing 0xC4, 0xCD...), never Unicode. Internally the bytes are shown to libvterm as
// their Unicode glyphs; a screen fed UTF-8 (Charset::Utf8, a console drawn for a UTF-8 locale)
// maps the glyphs back to CP437 bytes, the control-byte glyphs (U+263A = 0x01, ...) included,
// anything else to '?'. dump() shows the screen in UTF-8 for failure messages.
//
// Colour. cell() gives PC colour numbers: fg 0-15 (ANSI bold makes 0-7 bright, as BBS terminals
// do), bg 0-7, blink; default colours count as light grey on black.
//
// AVATAR. Emulation::Avatar puts an AVATAR/0 filter in front of libvterm (ANSI still works, as
// graphics mode 3 sends both): ^V^A attr (set attribute), ^V^B (blink on), ^V^C/^V^D/^V^E/^V^F
// (cursor up/down/left/right), ^V^G (clear to end of line), ^V^H row col (goto), ^Y char count
// (repeat), ^L (clear screen, cursor home, attribute 3 as AVT/0 says).
//
// Byte logs. raw() is every byte fed, exactly. printed() is the text without escape sequences:
// ANSI and AVATAR sequences removed, CR LF / LF CR / lone CR or LF become one '\n', BS removes
// the character before it, other control bytes are dropped; CP437 bytes as they came.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace gbe2e {

enum class Emulation { Ansi, Avatar };
enum class Charset { Cp437, Utf8 };

struct Cell {
    uint8_t ch = ' ';
    int fg = 7;
    int bg = 0;
    bool blink = false;
    // The PC text attribute byte: blink << 7 | bg << 4 | fg.
    uint8_t attr() const { return static_cast<uint8_t>((blink ? 0x80 : 0) | (bg << 4) | fg); }
};

struct Pos {
    int row = 0;  // 0-based
    int col = 0;  // 0-based
    bool operator==(const Pos&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pos& p);

// AVATAR/0 to ANSI, a byte stream filter (stateful: a sequence may be split across calls).
class AvatarFilter {
  public:
    std::string filter(std::string_view bytes);

  private:
    std::string pending_;
};

class Screen {
  public:
    static constexpr int kCols = 80;
    explicit Screen(int rows = 25, Emulation emulation = Emulation::Ansi, Charset charset = Charset::Cp437);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);

    int rows() const { return rows_; }
    // Row r (0-based; negative counts from the bottom: -1 is the last row), trailing blanks cut.
    std::string row(int r) const;
    // The visible rows joined by '\n', trailing blanks and empty last rows cut.
    std::string text() const;
    // The text is shown in one row, or runs on from the end of a row into the next as a line
    // longer than the width does (so a text holding a path of any length is found).
    bool contains(std::string_view text) const;
    std::optional<Pos> find(std::string_view text) const;  // first match, within one row
    Cell cell(int row, int col) const;                     // row may be negative as for row()
    Pos cursor() const;
    // Rows that scrolled off the top, oldest first (at most 10000 kept).
    const std::vector<std::string>& scrollback() const { return scrollback_; }
    const std::string& raw() const { return raw_; }
    const std::string& printed() const { return printed_; }
    // The screen in UTF-8 with row numbers and the cursor, for failure messages.
    std::string dump() const;
    // Bytes the terminal answers (to a cursor position or device query); taken once.
    std::string takeReplies();

    // Internal hooks of libvterm (public for its C callbacks).
    void pushScrollback(std::string row);
    void addReply(const char* bytes, size_t len) { replies_.append(bytes, len); }

  private:
    void addPrinted(std::string_view cp437);
    int rowIndex(int r) const { return r < 0 ? rows_ + r : r; }

    int rows_;
    Emulation emulation_;
    Charset charset_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    AvatarFilter avatar_;
    std::string raw_;
    std::string printed_;
    std::string replies_;
    std::vector<std::string> scrollback_;
    // State of the printed() log and the UTF-8 decoder.
    int escState_ = 0;
    char lineEndPair_ = 0;
    std::string utf8Pending_;
};

// CP437 helpers (the glyph table of code page 437, control-byte glyphs included).
std::string cp437ToUtf8(std::string_view cp437, bool controlGlyphs = false);
std::string utf8ToCp437(std::string_view utf8);  // unknown characters become '?'

}  // namespace gbe2e
