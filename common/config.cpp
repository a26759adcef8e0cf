// The shared configuration: its keys, the checks of their values, the file's text and the
// environment's layer.
#include "common/config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/paths.h"

namespace gbconfig {
namespace {

// A directory the doors keep in their path fields (common/paths.h).
constexpr size_t DOOR_PATH_LIMIT = DIRECTORY_TEXT_LIMIT;
// The service's socket directory: a Unix socket's path holds 107 bytes, and "/node-49" or
// "/int-ff" follow it.
constexpr size_t SOCKET_DIR_LIMIT = 96;
// The text limits count bytes, so an accented letter in UTF-8 uses up two or more of them.
constexpr size_t BOARD_NAME_LIMIT = 60;
constexpr size_t OPTIONS_LIMIT = 240;
constexpr unsigned IDLE_MINUTES_LIMIT = 1440;

// One row of the table that ties a key to its spelling in the file, its variable and the text
// describe prints when nothing sets it.
struct KeyInfo {
    Key key;
    const char* name;
    const char* environment;  // nullptr: no variable
    const char* whenUnset;    // what a program does without the key
};

// The rows must stand in the order of enum Key, because keyName and environmentName index the
// table by the key's number. A key added to the enum without a row here would leave a last row of
// null pointers, which keyOfName would then compare with.
const KeyInfo KEYS[KEY_COUNT] = {
    {Key::NodeDir, "node_dir", "G!NODE", "the current directory"},
    {Key::DisplayDir, "display_dir", "G!EXE", "the node directory"},
    {Key::SocketDir, "socket_dir", "NODEWEAVER_DIR", "${XDG_RUNTIME_DIR:-/tmp}/nodeweaver-<uid>"},
    {Key::SocketGroup, "socket_group", "GBNET_SOCKET_GROUP", "none: only the service's own user"},
    {Key::Options, "options", nullptr, "none"},
    {Key::Charset, "charset", "GBNET_CHARSET", "auto when a BBS of today starts the door, else cp437"},
    {Key::DropDir, "drop_dir", "GBNET_DROPDIR", "tmp/%N/"},
    {Key::Bbs, "bbs", "GBNET_BBS", "Remote Access when USERON.BBS exists, else other"},
    {Key::BoardName, "board_name", nullptr, "none: the welcome names the BBS software of the drop file"},
    {Key::IdleMinutes, "idle_minutes", nullptr, "10 when a BBS of today starts the door, else no idle limit"},
    {Key::FloodLines, "flood_lines", nullptr, "5/2 when a BBS of today starts the door, else off"},
    {Key::FloodChars, "flood_chars", nullptr, "40/400 when a BBS of today starts the door, else off"},
};

// The link's keys ("link.<key>") are its own file's (link/config.h): the link checks their names
// and values itself, naming this file's lines.
constexpr std::string_view LINK_PREFIX = "link.";

// The carriage return counts as a blank so that a file with CRLF line ends reads the same; the
// line feed is absent because readFile has already split on it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns a view into the same characters, so the result lives only as long as the text passed in.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Compares whole words without regard to case; the length test keeps "utf" from matching "utf8".
// The casts are needed because tolower is undefined for a negative char.
bool sameLetters(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Bytes from 0x80 up pass, so names in UTF-8 are accepted.
bool hasControlByte(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The limit itself is still allowed. An empty text passes here, as checkValue has refused it
// before.
bool checkPath(std::string_view text, size_t limit, std::string& why) {
    if (text.size() > limit) {
        why = "is too long: at most " + std::to_string(limit) + " characters";
        return false;
    }
    if (hasControlByte(text)) {
        why = "holds a control character";
        return false;
    }
    return true;
}

// The value after "=": up to a comment, or the text between double quotes. A "#" starts a
// comment at the start of the value and after a blank; a link's room line keeps a leading "#",
// which is its channel's.
bool valueOf(std::string_view rest, bool channelFirst, std::string& value, std::string& why) {
    rest = trim(rest);
    if (!rest.empty() && rest.front() == '"') {
        // There is no escape character: the next double quote always ends the value. Blanks and
        // "#" between the quotes are kept, so "C# room" in quotes stays whole.
        const size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            why = "has an opening \" without its closing one";
            return false;
        }
        // After the closing quote only blanks or a comment may follow, and here the "#" needs no
        // blank before it.
        const std::string_view after = trim(rest.substr(close + 1));
        if (!after.empty() && after.front() != '#') {
            why = "has text after its closing \"";
            return false;
        }
        value = std::string(rest.substr(1, close - 1));
        return true;
    }
    size_t end = rest.size();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '#') continue;
        // Traced: 5/2 # slow gives 5/2, while a#b stays whole because no blank precedes the "#".
        // With channelFirst, #pub # note skips the "#" at 0 and ends at the one at 5, giving #pub;
        // without it the value is empty, which checkValue then refuses.
        if ((i == 0 && !channelFirst) || (i > 0 && blank(rest[i - 1]))) {
            end = i;
            break;
        }
    }
    value = std::string(trim(rest.substr(0, end)));
    return true;
}

// Appended piece by piece: GCC 12 at -O2 reports a false overlap (-Wrestrict) for a literal
// prepended to a temporary string.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

}  // namespace

// The range test covers Key::Count, which has no row in the table.
const char* keyName(Key key) { return size_t(key) < KEY_COUNT ? KEYS[size_t(key)].name : "?"; }

// The spelling must match exactly, case included. On false, key is left as it was.
bool keyOfName(std::string_view name, Key& key) {
    for (const KeyInfo& info : KEYS) {
        if (name == info.name) {
            key = info.key;
            return true;
        }
    }
    return false;
}

const char* environmentName(Key key) {
    return size_t(key) < KEY_COUNT ? KEYS[size_t(key)].environment : nullptr;
}

const char* sourceName(Source source) {
    switch (source) {
    case Source::Default:
        return "built-in default";
    case Source::File:
        return "file";
    case Source::Environment:
        return "environment";
    case Source::CommandLine:
        return "command line";
    }
    return "?";
}

// Both numbers are 0 after "off" and after a failure alike, so only the return value tells the two
// apart.
bool rateValue(std::string_view text, unsigned& first, unsigned& second) {
    first = second = 0;
    if (sameLetters(text, "off")) return true;
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    auto number = [](std::string_view digits, unsigned& out) {
        // Five digits are enough for 10000 and keep the sum below far from overflowing.
        if (digits.empty() || digits.size() > 5) return false;
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + unsigned(c - '0');
        }
        // Zero is refused on either side, so "0/5" is an error and "off" is the one way to write
        // no limit.
        return out >= 1 && out <= 10000;
    };
    // Blanks around the slash are allowed, as in "5 / 2". A second slash fails, because "2/3" is
    // then read as the second number.
    if (number(trim(text.substr(0, slash)), first) && number(trim(text.substr(slash + 1)), second))
        return true;
    // The first number may already be stored when the second fails, as in "5/x", so both are
    // cleared again.
    first = second = 0;
    return false;
}

// Sets why only when it returns false. The empty text is refused first, which lets the cases below
// call front() without a test of their own.
bool checkValue(Key key, std::string_view text, std::string& why) {
    if (text.empty()) {
        why = "has no value (leave the line out for the default)";
        return false;
    }
    switch (key) {
    case Key::NodeDir:
    case Key::DisplayDir:
    case Key::DropDir:
        return checkPath(text, DOOR_PATH_LIMIT, why);
    case Key::SocketDir:
        if (text.front() != '/') {
            why = "must be an absolute path (starting with /)";
            return false;
        }
        return checkPath(text, SOCKET_DIR_LIMIT, why);
    case Key::SocketGroup: {
        // A group's name as Debian allows it, or its number.
        bool number = true;
        for (char c : text) number = number && c >= '0' && c <= '9';
        // Ten digits hold any 32-bit group number. A longer run of digits falls through to the
        // name rule and fails there, since a name must start with a letter or "_".
        if (number && text.size() <= 10) return true;
        bool ok = text.size() <= 32 &&
                  (std::isalpha(static_cast<unsigned char>(text.front())) || text.front() == '_');
        for (size_t i = 0; ok && i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // A "$" is accepted only as the last character.
            ok = std::isalnum(c) || c == '_' || c == '-' || c == '.' || (c == '$' && i + 1 == text.size());
        }
        if (!ok) why = "must be a group's name (letters, digits, _ - .) or number, not " + quoted(text);
        return ok;
    }
    case Key::Options:
        if (text.size() > OPTIONS_LIMIT) {
            why = "is too long: at most " + std::to_string(OPTIONS_LIMIT) + " characters";
            return false;
        }
        if (hasControlByte(text)) {
            why = "holds a control character";
            return false;
        }
        return true;
    case Key::Charset:
        if (sameLetters(text, "utf8") || sameLetters(text, "utf-8") || sameLetters(text, "cp437") ||
            sameLetters(text, "pc") || sameLetters(text, "auto"))
            return true;
        why = "must be utf8, cp437 or auto, not " + quoted(text);
        return false;
    case Key::Bbs:
        if (sameLetters(text, "ra") || sameLetters(text, "other")) return true;
        why = "must be ra (Remote Access) or other, not " + quoted(text);
        return false;
    case Key::BoardName:
        if (text.size() > BOARD_NAME_LIMIT) {
            why = "is too long: at most " + std::to_string(BOARD_NAME_LIMIT) + " characters";
            return false;
        }
        if (hasControlByte(text)) {
            why = "holds a control character";
            return false;
        }
        return true;
    case Key::IdleMinutes: {
        unsigned minutes = 0;
        // Four digits cover the limit of 1440, which is one day. The loop goes on after a bad
        // character, but ok stays false and the unsigned sum is then not used.
        bool ok = text.size() <= 4;
        for (char c : text) {
            ok = ok && c >= '0' && c <= '9';
            minutes = minutes * 10 + unsigned(c - '0');
        }
        if (ok && minutes <= IDLE_MINUTES_LIMIT) return true;
        why = "must be a number of minutes from 0 (off) to " + std::to_string(IDLE_MINUTES_LIMIT) + ", not " +
              quoted(text);
        return false;
    }
    case Key::FloodLines:
    case Key::FloodChars: {
        unsigned first = 0, second = 0;
        if (rateValue(text, first, second)) return true;
        why = std::string("must be off or ") +
              (key == Key::FloodLines ? "lines/seconds, such as 5/2"
                                      : "characters a second/burst, such as 40/400") +
              ", not " + quoted(text);
        return false;
    }
    // Listed so that the switch names every enumerator; it leaves through the same error as a
    // number outside the enum.
    case Key::Count:
        break;
    }
    why = "is not a key";
    return false;
}

// Layers may be set in any order, since the comparison of sources and not the order of calls
// decides which one wins.
bool Configuration::set(Key key, std::string_view text, Source source, std::string origin, std::string& why,
                        int line) {
    if (size_t(key) >= KEY_COUNT) {
        why = "is not a key";
        return false;
    }
    // Checked before the layers are compared, so a bad line in the file is reported even when the
    // command line has already given that key.
    if (source != Source::Environment && !checkValue(key, text, why)) return false;
    Value& value = values_[size_t(key)];
    // Only a strictly higher layer blocks the new value; within one layer the later call replaces
    // the earlier. The result is true because the value was acceptable, merely outranked.
    if (source < value.source) return true;  // a higher layer gave it already
    value.text = std::string(text);
    value.source = source;
    value.origin = std::move(origin);
    value.line = line;
    return true;
}

// Leaves the source at Default, so given() stays false and any layer may still replace the text. A
// key that a layer has already given is not touched.
void Configuration::setDefault(Key key, std::string text) {
    if (size_t(key) >= KEY_COUNT) return;
    Value& value = values_[size_t(key)];
    if (value.source == Source::Default) value.text = std::move(text);
}

// Walks the text line by line and passes each key to set as it is found. When a bad line ends the
// reading, keys of earlier lines are already set, while the file name and the link's lines are
// stored only after the last line has passed.
bool Configuration::readFile(const std::string& path, std::string_view text, std::string& error) {
    int lineNo = 0;
    // Returns false itself, so that each error below can be written as one return statement.
    auto fail = [&](const std::string& what) {
        error = path + " line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    std::vector<LinkLine> linkLines;
    // The line on which each key was first seen; 0 means not yet, as lines count from 1.
    int firstLine[KEY_COUNT] = {};
    while (!text.empty()) {
        ++lineNo;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When no line feed is left, end is npos: the line took all the rest and the text becomes
        // empty, so a last line without its line feed is still read.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        // The first "=" divides the line, so a value may hold further ones.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("expected key = value, not " + quoted(line));
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) return fail("a value without its key");
        // Tested before keyOfName, which knows none of the link's keys and would report them as
        // unknown.
        if (key.substr(0, LINK_PREFIX.size()) == LINK_PREFIX) {
            const std::string_view linkKey = trim(key.substr(LINK_PREFIX.size()));
            if (linkKey.empty()) return fail("unknown key " + quoted(key));
            LinkLine l;
            l.line = lineNo;
            l.key = std::string(linkKey);
            std::string why;
            // Matches "room" alone or followed by a blank and a name, as "room PUBLIC", but not
            // "rooms"; only these lines may have a value that starts with "#".
            const bool room = linkKey == "room" || linkKey.substr(0, 5) == "room ";
            if (!valueOf(line.substr(eq + 1), room, l.value, why)) return fail(std::string(key) + ": " + why);
            linkLines.push_back(std::move(l));
            continue;
        }
        Key k;
        if (!keyOfName(key, k)) return fail("unknown key " + quoted(key));
        std::string value, why;
        if (!valueOf(line.substr(eq + 1), false, value, why)) return fail(std::string(key) + ": " + why);
        // Without this test the second line would silently win, because set lets a value replace
        // one of the same layer.
        if (firstLine[size_t(k)] != 0)
            return fail(std::string(key) + ": given twice (first on line " +
                        std::to_string(firstLine[size_t(k)]) + ")");
        firstLine[size_t(k)] = lineNo;
        if (!set(k, value, Source::File, path + " line " + std::to_string(lineNo), why, lineNo))
            return fail(std::string(key) + ": " + why);
    }
    fileName_ = path;
    linkLines_ = std::move(linkLines);
    return true;
}

void Configuration::readEnvironment() {
    for (const KeyInfo& info : KEYS) {
        if (info.environment == nullptr) continue;
        const char* value = envWithFallback(info.environment);
        // A variable set to nothing counts as not given here, so the file's value stands.
        if (value == nullptr || *value == '\0') continue;
        // The name actually read: G!NODE, or its fallback G_NODE.
        std::string name = info.environment;
        // envWithFallback does not tell which spelling it found. If the first name is unset, the
        // value must have come from the one with "_", so that name goes into the origin.
        if (std::getenv(info.environment) == nullptr)
            for (char& c : name)
                if (c == '!') c = '_';
        // Needed only for the call: set does not check values of the environment, and each key of
        // the table is in range, so it is not read afterwards.
        std::string why;
        set(info.key, value, Source::Environment, "environment " + name, why);
    }
}

std::string Configuration::linkText() const {
    std::string text;
    int line = 1;
    for (const LinkLine& l : linkLines_) {
        for (; line < l.line; ++line) text += '\n';
        text += l.key + " = " + l.value + "\n";
        ++line;
    }
    return text;
}

std::string Configuration::describe() const {
    std::string out;
    for (const KeyInfo& info : KEYS) {
        const Value& v = values_[size_t(info.key)];
        // A default that setDefault filled in is printed as a value further down; only a key with
        // no text at all becomes a comment line.
        if (v.source == Source::Default && v.text.empty()) {
            out += std::string("# ") + info.name + " not set: " + info.whenUnset + "\n";
            continue;
        }
        // Quoted where valueOf would otherwise cut the text at a "#" or trim its outer blanks.
        // front() and back() need a text that is not empty: checkValue refuses an empty one and
        // readEnvironment skips it.
        const bool quote =
            v.text.find('#') != std::string::npos || v.text.front() == ' ' || v.text.back() == ' ';
        out += std::string(info.name) + " = " + (quote ? quoted(v.text) : v.text) + "  # " +
               (v.source == Source::Default ? std::string(sourceName(v.source)) : v.origin) + "\n";
    }
    for (const LinkLine& l : linkLines_) {
        const std::string key = std::string(LINK_PREFIX) + l.key;
        // For these two keys the listing says only that a value is there, not what it is.
        const bool secret = l.key == "password" || l.key == "oper";
        out += key + " = " + (secret ? std::string("(set)") : l.value) + "  # " + fileName_ + " line " +
               std::to_string(l.line) + "\n";
    }
    return out;
}

std::string configPath() {
    const char* env = std::getenv("GBNET_CONFIG");
    // Only an unset variable leads to the default path; an empty one is returned as it is, since
    // that is how a user asks for no file.
    if (env != nullptr) return env;
    return DEFAULT_CONFIG_PATH;
}

}  // namespace gbconfig
