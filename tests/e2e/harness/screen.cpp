/*
 * Turns terminal output into a libvterm screen that is read back as CP437 bytes and PC colours,
 * with the raw bytes and a linear transcript kept beside it. feed() translates AVATAR codes to
 * ANSI first when that emulation is chosen, then hands the text to the transcript and, as UTF-8,
 * to vterm. cell() maps vterm's glyphs and colours back, and row(), text(), find(), contains() and
 * dump() build on it. Incomplete AVATAR, UTF-8 and escape sequences are carried over to the next
 * feed(), so output may arrive cut at any byte.
 */
#include "tests/e2e/harness/screen.h"

#include <vterm.h>

#include <cstdio>
#include <unordered_map>

namespace gbe2e {
namespace {

// Unicode glyphs of CP437: the control bytes' glyphs first, then 0x80-0xFF.
constexpr char32_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kDelGlyph = 0x2302;
constexpr char32_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ANSI colour n is PC colour kAnsiToPc[n] and the other way round (the map is its own inverse).
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The same map as characters, indexed by PC colour: PC 4 (red) gives '1', which filter() puts
// after 3 or 4 to form 31 or 41.
constexpr char kAnsiDigit[] = "04261537";

// Picks the shortest encoding by range and spreads the bits 6 at a time: U+2502 becomes E2 94 82.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

uint8_t toCp437(char32_t cp) {
    static const std::unordered_map<char32_t, uint8_t> reverse = [] {
        std::unordered_map<char32_t, uint8_t> m;
        for (int b = 1; b < 32; ++b) m[kControlGlyphs[b]] = static_cast<uint8_t>(b);
        m[kDelGlyph] = 0x7F;
        for (int b = 0; b < 128; ++b) m[kHighGlyphs[b]] = static_cast<uint8_t>(0x80 + b);
        return m;
    }();
    // vterm reports 0 for a cell nothing was written to, which counts as a space. Codes below 0x80
    // pass unchanged, controls included, because feed() sends them on to addPrinted(); other
    // characters without a CP437 byte become '?'.
    if (cp == 0) return ' ';
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    auto it = reverse.find(cp);
    return it == reverse.end() ? '?' : it->second;
}

// Decodes complete UTF-8 sequences at the front of `in` into code points; an incomplete
// sequence at the end is left in `in`. Invalid bytes decode as '?'.
template <typename Out>
void decodeUtf8(std::string& in, Out out) {
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so 3 bytes. Stray
        // continuation bytes get 0 and are invalid.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0) {
            out(U'?');
            ++i;
            continue;
        }
        if (i + static_cast<size_t>(len) > in.size()) break;
        // Keeps the payload bits of the lead byte: for length 3 the mask is 0x7F >> 3 = 0x0F, so
        // 0xE2 contributes 2.
        char32_t cp = len == 1 ? b : (b & (0x7F >> len));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Only the lead byte is given up, so the bytes after it are decoded afresh: E2 41 42
        // yields "?AB".
        if (!ok) {
            out(U'?');
            ++i;
            continue;
        }
        out(cp);
        i += static_cast<size_t>(len);
    }
    in.erase(0, i);
}

// Folds vterm's colours into PC numbers, 0-15 for the foreground and 0-7 for the background. Bold
// adds 8 to a basic foreground: ANSI 3 in bold is 6 + 8 = 14. Indexes 8-15 are bright already, so
// 9 gives 8 + 4 = 12 with or without bold. Colours outside these 16 fall back to 7 on 0.
int pcColour(const VTermColor& c, bool isFg, bool bold) {
    if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return isFg ? (bold ? 15 : 7) : 0;
    if (!VTERM_COLOR_IS_INDEXED(&c)) return isFg ? 7 : 0;
    int idx = c.indexed.idx;
    if (!isFg) return kAnsiToPc[idx & 7];
    if (idx < 8) return kAnsiToPc[idx] + (bold ? 8 : 0);
    if (idx < 16) return 8 + kAnsiToPc[idx - 8];
    return 7;
}

int onPushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string row;
    for (int c = 0; c < cols; ++c) row += static_cast<char>(toCp437(cells[c].chars[0]));
    // For an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // row is erased. row() and text() rely on the same wrap.
    row.erase(row.find_last_not_of(' ') + 1);
    static_cast<Screen*>(user)->pushScrollback(std::move(row));
    return 1;
}

void onOutput(const char* s, size_t len, void* user) { static_cast<Screen*>(user)->addReply(s, len); }

// Set by position: the seventh member is vterm's callback for a line scrolled off the top, so the
// order must match the struct in vterm.h.
const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onPushLine, nullptr,
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const Pos& p) {
    return os << "(row " << p.row << ", col " << p.col << ")";
}

// Translates as far as complete commands reach; each break below leaves the unfinished one to
// pending_, which is put in front of the next call's bytes.
std::string AvatarFilter::filter(std::string_view bytes) {
    std::string in = pending_;
    in.append(bytes);
    pending_.clear();
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        size_t left = in.size() - i;
        if (b == 0x0C) {
            out += "\x1b[2J\x1b[H\x1b[0;36m";
            ++i;
        } else if (b == 0x19) {  // ^Y char count: repeat
            if (left < 3) break;
            // The count is the third byte and may be 0, which writes nothing; ^Y '-' 5 becomes
            // "-----".
            out.append(static_cast<unsigned char>(in[i + 2]), in[i + 1]);
            i += 3;
        } else if (b == 0x16) {
            if (left < 2) break;
            auto cmd = static_cast<unsigned char>(in[i + 1]);
            if (cmd == 0x01) {
                if (left < 3) break;
                auto a = static_cast<unsigned char>(in[i + 2]);
                // Starts with a reset because the attribute byte replaces all earlier attributes.
                // Example: 0x1E gives ESC[0;1;33;44m, bright yellow on blue.
                out += "\x1b[0";
                if (a & 0x08) out += ";1";
                if (a & 0x80) out += ";5";
                out += ";3";
                out += kAnsiDigit[a & 7];
                out += ";4";
                out += kAnsiDigit[(a >> 4) & 7];
                out += "m";
                i += 3;
            } else if (cmd == 0x08) {
                if (left < 4) break;
                out += "\x1b[" + std::to_string(static_cast<unsigned char>(in[i + 2])) + ";" +
                       std::to_string(static_cast<unsigned char>(in[i + 3])) + "H";
                i += 4;
            } else {
                static const char* const simple[] = {nullptr,  nullptr,  "\x1b[5m", "\x1b[A",
                                                     "\x1b[B", "\x1b[D", "\x1b[C",  "\x1b[K"};
                // The index is the command byte; 1 was handled above. An unknown command loses
                // only its two bytes, so anything following it is read as ordinary input.
                if (cmd < 8 && simple[cmd]) out += simple[cmd];
                i += 2;  // unknown AVATAR commands are dropped
            }
        } else {
            // ESC passes through as well, so ANSI sequences work inside an AVATAR stream.
            out += static_cast<char>(b);
            ++i;
        }
    }
    pending_ = in.substr(i);
    return out;
}

Screen::Screen(int rows, Emulation emulation, Charset charset)
    : rows_(rows), emulation_(emulation), charset_(charset) {
    vt_ = vterm_new(rows_, kCols);
    vterm_set_utf8(vt_, 1);
    // vterm keeps this pointer for its callbacks, so the Screen must stay at its address while vt_
    // lives.
    vterm_output_set_callback(vt_, onOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view bytes) {
    raw_.append(bytes);
    std::string s = emulation_ == Emulation::Avatar ? avatar_.filter(bytes) : std::string(bytes);
    if (charset_ == Charset::Utf8) {
        utf8Pending_ += s;
        // Glyphs of control bytes (U+263A...) are text here, not controls.
        decodeUtf8(utf8Pending_, [&](char32_t c) {
            char b = static_cast<char>(toCp437(c));
            // ASCII goes through the escape parser. Other characters bypass it, since their CP437
            // byte may look like a control: U+263A becomes 0x01. Inside an escape sequence they
            // are dropped.
            if (c < 0x80) {
                addPrinted(std::string_view(&b, 1));
            } else if (escState_ == 0) {
                lineEndPair_ = 0;
                printed_ += b;
            }
        });
        vterm_input_write(vt_, s.data(), s.size());
    } else {
        addPrinted(s);
        // Control bytes stay as they are, because vterm must still act on ESC, CR and LF; only
        // bytes from 0x80 up turn into glyphs.
        std::string u = cp437ToUtf8(s, false);
        vterm_input_write(vt_, u.data(), u.size());
    }
}

// Builds the transcript in printed_: text in order of arrival, without escape sequences. Colour
// changes leave no trace, so a word coloured halfway through stays in one piece. escState_ and
// lineEndPair_ persist between calls.
void Screen::addPrinted(std::string_view s) {
    auto lineBreak = [this] {
        // Adds nothing at the start of a line, so several cursor moves in a row make no empty
        // lines.
        if (!printed_.empty() && printed_.back() != '\n') printed_ += '\n';
    };
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (escState_) {
        case 1:  // after ESC
            // An intermediate byte such as '(' in ESC ( B means a final byte is still to come; any
            // other byte except '[' ends the sequence here.
            escState_ = c == '[' ? 2 : (c >= 0x20 && c <= 0x2F) ? 3 : 0;
            continue;
        case 2:  // inside CSI: parameters up to the final byte
            if (c >= 0x40 && c <= 0x7E) {
                escState_ = 0;
                if (c == 'H' || c == 'f' || c == 'J') lineBreak();  // text elsewhere on the screen
            }
            continue;
        case 3:  // ESC with intermediates
            if (c >= 0x30 && c <= 0x7E) escState_ = 0;
            continue;
        default:
            break;
        }
        if (c == 0x1B) {
            escState_ = 1;
        } else if (c == '\r' || c == '\n') {
            // CR LF and LF CR count as one line end: the first byte writes the newline and stores
            // its partner, which is then swallowed. LF LF still gives two.
            if (lineEndPair_ == ch) {
                lineEndPair_ = 0;
            } else {
                printed_ += '\n';
                lineEndPair_ = c == '\r' ? '\n' : '\r';
            }
        } else {
            lineEndPair_ = 0;
            if (c == 0x08) {
                // Backspace takes back the last character but stops at a line start.
                if (!printed_.empty() && printed_.back() != '\n') printed_.pop_back();
            } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
                printed_ += ch;
            }
        }
    }
}

std::string Screen::row(int r) const {
    r = rowIndex(r);
    std::string out;
    if (r < 0 || r >= rows_) return out;
    for (int c = 0; c < kCols; ++c) out += static_cast<char>(cell(r, c).ch);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string Screen::text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        out += row(r);
        out += '\n';
    }
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
}

bool Screen::contains(std::string_view text) const {
    if (find(text)) return true;
    // Joins the rows at full width, so text that wraps at the right edge or ends in blanks is
    // found too; find() searches trimmed single rows and has no position for it.
    std::string cells;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < kCols; ++c) cells += static_cast<char>(cell(r, c).ch);
    return cells.find(text) != std::string::npos;
}

// Returns the topmost, leftmost match. A row holds one byte per cell, so the byte offset is the
// column.
std::optional<Pos> Screen::find(std::string_view text) const {
    for (int r = 0; r < rows_; ++r) {
        size_t at = row(r).find(text);
        if (at != std::string::npos) return Pos{r, static_cast<int>(at)};
    }
    return std::nullopt;
}

// A position outside the screen yields a default Cell, not an error.
Cell Screen::cell(int row, int col) const {
    row = rowIndex(row);
    Cell out;
    VTermScreenCell c{};
    if (row < 0 || row >= rows_ || col < 0 || col >= kCols ||
        !vterm_screen_get_cell(screen_, VTermPos{row, col}, &c))
        return out;
    out.ch = toCp437(c.chars[0]);
    bool bold = c.attrs.bold;
    out.fg = pcColour(c.fg, true, bold);
    out.bg = pcColour(c.bg, false, false);
    // Reverse is resolved here, so callers compare the colours as seen. Backgrounds have no bright
    // half: 15 on 0 reversed becomes 0 on 7.
    if (c.attrs.reverse) {
        int fg = out.fg;
        out.fg = out.bg;
        out.bg = fg & 7;
    }
    out.blink = c.attrs.blink;
    return out;
}

// Counts from 0, unlike the positions in the byte stream: after ESC[5;10H it is row 4, col 9.
Pos Screen::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return Pos{p.row, p.col};
}

std::string Screen::dump() const {
    std::string out;
    char num[16];
    for (int r = 0; r < rows_; ++r) {
        std::snprintf(num, sizeof num, "%2d|", r);
        out += num;
        // Control glyphs are on here, so a stray control code shows as a symbol instead of acting
        // on the terminal that prints the dump.
        out += cp437ToUtf8(row(r), true);
        out += '\n';
    }
    Pos c = cursor();
    std::snprintf(num, sizeof num, "%d,%d", c.row, c.col);
    out += std::string("cursor at row,col ") + num + "\n";
    return out;
}

std::string Screen::takeReplies() {
    std::string out;
    // The swap empties replies_, so each reply is handed out once.
    out.swap(replies_);
    return out;
}

void Screen::pushScrollback(std::string row) {
    // Keeps the newest 10000 rows; once full, every push moves the indexes of the older rows down
    // by one.
    if (scrollback_.size() >= 10000) scrollback_.erase(scrollback_.begin());
    scrollback_.push_back(std::move(row));
}

// NUL passes through unchanged in either mode; controlGlyphs affects only 0x01-0x1F and 0x7F.
std::string cp437ToUtf8(std::string_view cp437, bool controlGlyphs) {
    std::string out;
    for (char ch : cp437) {
        auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80)
            appendUtf8(out, kHighGlyphs[b - 0x80]);
        else if (controlGlyphs && b > 0 && b < 0x20)
            appendUtf8(out, kControlGlyphs[b]);
        else if (controlGlyphs && b == 0x7F)
            appendUtf8(out, kDelGlyph);
        else
            out += ch;
    }
    return out;
}

// Gives one byte per code point, so C3 A9 becomes 0x82. It works on a copy because decodeUtf8
// consumes its input.
std::string utf8ToCp437(std::string_view utf8) {
    std::string in(utf8), out;
    decodeUtf8(in, [&](char32_t c) { out += static_cast<char>(toCp437(c)); });
    if (!in.empty()) out += '?';  // cut-off sequence at the end
    return out;
}

}  // namespace gbe2e
