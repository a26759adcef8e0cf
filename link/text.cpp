// CP437 <-> UTF-8 for the link, with everything received made harmless.
#include "link/text.h"

#include <cctype>
#include <cstdint>

#include "common/names.h"
#include "platform/cp437.h"

namespace gblink {

// Takes views, so the pieces must outlive the call; the result owns its own copy.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out.append(part);
    return out;
}

// Each byte first passes shownNameByte, and a zero result ends the text there. What is left below
// 0x80 is the same byte in UTF-8, the rest is encoded from CP437 into up to 4 bytes.
std::string boardToIrc(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (unsigned char byte : cp437) {
        uint8_t shown = shownNameByte(byte);
        if (shown == 0) break;
        if (shown < 0x80) {
            out.push_back(char(shown));
            continue;
        }
        char utf8[4];
        out.append(utf8, cp437ToUtf8(shown, utf8));
    }
    return out;
}

namespace {

// The next code point of s at i (advancing i), or -1 for a broken or overlong sequence.
int32_t nextCodePoint(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(). The lead byte is consumed even when it is bad, so a
    // loop over broken text still moves on.
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int more;
    int32_t cp;
    if ((b & 0xE0) == 0xC0)
        more = 1, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0)
        more = 2, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0)
        more = 3, cp = b & 0x07;
    else
        return -1;
    // A byte that does not continue the sequence is not consumed: E2 82 41 gives one -1 for the
    // first two bytes, and then 41 is read as "A" by the next call.
    for (int k = 0; k < more; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    // Smallest value allowed for each count of continuation bytes. C0 AF decodes to 0x2F with one
    // such byte, below 0x80, so this overlong "/" is refused; surrogates and values above 0x10FFFF
    // are refused too.
    static const int32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

}  // namespace

std::string withoutIrcFormatting(std::string_view text) {
    // Moves i past at most `most` digits and returns how many it passed; the caller's index
    // changes, which is why the background is tried on a copy.
    auto digits = [&](size_t& i, size_t most, bool hex) {
        size_t n = 0;
        while (n < most && i < text.size() &&
               (hex ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                    : text[i] >= '0' && text[i] <= '9')) {
            ++i;
            ++n;
        }
        return n;
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i++];
        if (c == '\x03' || c == '\x04') {
            // Colour: a foreground, then optionally a comma and a background (the comma stays
            // text when no number follows it).
            const bool hex = c == '\x04';
            const size_t most = hex ? 6 : 2;
            // With colour 3, "12,345" loses "12,34" and keeps "5", as two digits are the most;
            // "4,hello" loses only the "4" and keeps ",hello".
            if (digits(i, most, hex) > 0 && i + 1 < text.size() && text[i] == ',') {
                size_t after = i + 1;
                if (digits(after, most, hex) > 0) i = after;
            }
            continue;
        }
        if (c == '\x02' || c == '\x0F' || c == '\x11' || c == '\x16' || c == '\x1D' || c == '\x1E' ||
            c == '\x1F')
            continue;
        out.push_back(c);
    }
    return out;
}

// A limit of 0 gives no parts, as no cut could make progress; an empty text gives one empty part.
std::vector<std::string> splitForIrc(std::string_view utf8, size_t maxBytes) {
    std::vector<std::string> parts;
    if (maxBytes == 0) return parts;
    while (utf8.size() > maxBytes) {
        size_t cut = maxBytes;
        // The search includes position maxBytes itself, so a word that exactly fills the part
        // stays whole: "abc def" with 3 gives "abc" and "def". A blank at position 0 is not used,
        // since it would make an empty part.
        const size_t blank = utf8.rfind(' ', maxBytes);
        if (blank != std::string_view::npos && blank > 0) {
            cut = blank;
        } else {
            while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
            // Only continuation bytes were found back to the start, so no character boundary
            // exists; cutting at the limit keeps the loop from standing still.
            if (cut == 0) cut = maxBytes;
        }
        parts.emplace_back(utf8.substr(0, cut));
        utf8.remove_prefix(cut);
        if (!utf8.empty() && utf8.front() == ' ') utf8.remove_prefix(1);
    }
    if (!utf8.empty() || parts.empty()) parts.emplace_back(utf8);
    return parts;
}

std::string ircToBoard(std::string_view utf8, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < utf8.size() && out.size() < maxBytes;) {
        int32_t cp = nextCodePoint(utf8, i);
        // ASCII keeps its value and -1 stays negative, so broken input falls under the test for
        // control bytes below and becomes the mark.
        int byte = cp < 0 ? -1 : cp < 0x80 ? cp : unicodeToCp437(uint32_t(cp));
        // CP437 draws glyphs for control bytes, but a caller's terminal would act on them.
        if (byte < 0x20 || byte == 0x7F || byte == 0xFF) byte = NAME_MARK;
        out.push_back(char(shownNameByte(uint8_t(byte))));
    }
    // Blanks before the slash are skipped in the test, so "  /x" gets another blank too. The
    // insertion may cost the last byte: "/who" with a limit of 4 becomes " /wh".
    size_t lead = out.find_first_not_of(' ');
    if (lead != std::string::npos && out[lead] == '/') {
        out.insert(out.begin(), ' ');
        if (out.size() > maxBytes) out.resize(maxBytes);
    }
    return out;
}

// The whole text must match, not a part of it; an empty mask matches only an empty text.
bool maskMatches(std::string_view mask, std::string_view text) {
    // Greedy with one step back to the last "*": linear enough for a mask of a line's length.
    size_t m = 0, t = 0, star = std::string_view::npos, mark = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (t < text.size()) {
        if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && same(mask[m], text[t])))) {
            ++m;
            ++t;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // Lets the last "*" take one more character and tries the rest of the mask again. For
            // "a*c" against "abcc" the star takes "b", then "bc", and the final "c" matches.
            m = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // The text is used up and trailing stars, which may match nothing, are skipped; anything still
    // left in the mask means no match.
    return m == mask.size();
}

}  // namespace gblink
