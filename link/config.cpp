// The link's configuration file.
#include "link/config.h"

#include <cctype>
#include <cstdlib>

#include "common/names.h"
#include "link/text.h"

namespace gblink {
namespace {

// The result is a view into the caller's characters, so it is valid only as long as they are. The
// casts matter: a byte above 0x7F in a signed char would be a negative argument, which
// std::isspace does not allow.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Folds names for comparing and for keys. It returns its own string, so the result may outlive the
// view it came from.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Accepts digits alone, so a sign, a blank or an empty text fails. On failure value keeps what it
// held, which lets parseConfig pass a field of the configuration directly.
bool parseInt(std::string_view s, int low, int high, int& value) {
    // Six digits give at most 999999, so the sum below cannot overflow an int. Leading zeros count
    // toward the six.
    if (s.empty() || s.size() > 6) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Board names travel in IRC nicks and are shown after "@": letters, digits, "-" and "_".
bool validBoard(std::string_view s) {
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    // The length check above has ruled out an empty name, so front() has a character to read.
    return std::isalpha(static_cast<unsigned char>(s.front()));
}

// A channel name as servers take it: "#" or "&", then no blank, comma, bell or control byte.
bool validChannel(std::string_view s) {
    if (s.size() < 2 || s.size() > 50 || (s.front() != '#' && s.front() != '&')) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c == ',' || c == 0x7F) return false;
    return true;
}

// A room name as the door keeps it (up to 39 characters); private rooms start with "/".
bool validRoom(std::string_view s) {
    if (s.empty() || s.size() > 39 || s.front() == '/') return false;
    // The view need not end in a zero byte, so it is copied into a string before its C pointer is
    // passed on.
    return plainName(std::string(s).c_str());
}

// nodeweaver's interrupt number as the doors' I option takes it (decimal, 102 to 255), or in
// hexadecimal with "0x" (0x66 to 0xFF).
bool parseInterrupt(std::string_view s, int& value) {
    // A bare "0x" is not longer than two characters, so it goes to the decimal branch and fails
    // there on the "x".
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        if (s.empty() || s.size() > 2) return false;
        int v = 0;
        for (char c : s) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (!std::isxdigit(u)) return false;
            // For "0x66" this gives 6, then 6 * 16 + 6 = 102, the lowest number accepted.
            v = v * 16 + (std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10);
        }
        // Only the lower bound needs a test here: two hexadecimal digits cannot exceed 0xFF.
        if (v < 0x66) return false;
        value = v;
        return true;
    }
    return parseInt(s, 0x66, 0xFF, value);
}

// A value without the comment after it: from a "#" that follows a blank (a value's own first
// "#" is a channel's) to the end of the line.
std::string_view withoutComment(std::string_view value) {
    // Starting at 1 keeps a channel's leading "#" and makes value[i - 1] valid. "#lobby # main" is
    // cut at index 7 and trimmed to "#lobby", while "#a#b" stays whole because no blank precedes
    // its second "#".
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return trim(value.substr(0, i));
    return value;
}

}  // namespace

// Reads the text line by line and stops at the first error, which the result carries with its line
// number. A repeated single-value key replaces the earlier one, while peers and rooms add up and
// refuse duplicates. Checks that need the whole file come after the loop, so the keys may stand in
// any order.
ConfigResult parseConfig(std::string_view text) {
    ConfigResult result;
    Config& c = result.config;
    int lineNo = 0;
    // Returns a copy of result, so after an error the caller also gets the settings read up to
    // that line; they count only when ok is true.
    auto fail = [&](const std::string& what) {
        result.ok = false;
        result.error = gblink::concat({"line ", std::to_string(lineNo), ": ", what});
        return result;
    };
    while (!text.empty()) {
        ++lineNo;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline. Without this case npos + 1 would wrap to 0, text would
        // stay the same and the loop would never end.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Trimming also removes the carriage return of a file with CRLF line ends.
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        // The first "=" splits the line, so a value such as a password may hold more of them, but
        // a room name cannot hold one.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("expected key = value");
        std::string_view key = trim(line.substr(0, eq));
        // The comment is cut for every key, so no value can contain a blank followed by "#".
        std::string_view value = withoutComment(trim(line.substr(eq + 1)));
        if (key == "server") {
            if (value.empty()) return fail("server needs a host");
            c.host = std::string(value);
        } else if (key == "port") {
            if (!parseInt(value, 1, 65535, c.port)) return fail("port must be 1 to 65535");
        } else if (key == "tls") {
            if (value == "on")
                c.tls = true;
            else if (value == "off")
                c.tls = false;
            else
                return fail("tls must be on or off");
        } else if (key == "tls_ca") {
            if (value.empty()) return fail("tls_ca needs a file");
            c.tlsTrust = std::string(value);
        } else if (key == "password") {
            // A carriage return or line feed would end the IRC line that carries the password.
            // Blanks inside it are allowed.
            for (unsigned char ch : value)
                if (ch < 0x20 || ch == 0x7F) return fail("password holds a control byte");
            c.password = std::string(value);
        } else if (key == "oper") {
            size_t sp = value.find(' ');
            std::string_view name = value.substr(0, sp);
            std::string_view word =
                sp == std::string_view::npos ? std::string_view{} : trim(value.substr(sp));
            // Exactly two words are accepted: several blanks between them are trimmed away, but a
            // blank inside the second word means a third and fails.
            bool plain = !name.empty() && !word.empty() && word.find(' ') == std::string_view::npos;
            for (unsigned char ch : value)
                if (ch < 0x20 || ch == 0x7F) plain = false;
            if (!plain) return fail("oper needs a name and a password, without control bytes");
            c.operName = std::string(name);
            c.operPassword = std::string(word);
        } else if (key == "board") {
            if (!validBoard(value))
                return fail("board must be 1 to 12 letters, digits, - or _, starting with a letter");
            c.board = std::string(value);
        } else if (key == "node") {
            if (!parseInt(value, 1, 49, c.node)) return fail("node must be 1 to 49");
        } else if (key == "directory") {
            // The doors' node path field holds 60 characters; room for the file names after it.
            if (value.empty() || value.size() > 200)
                return fail("directory needs a path of up to 200 characters");
            for (unsigned char ch : value)
                if (ch < 0x20 || ch == 0x7F) return fail("directory holds a control byte");
            c.directory = std::string(value);
            // Ending the path in a slash lets file names be appended directly. The value was
            // checked as not empty, so back() is valid.
            if (c.directory.back() != '/') c.directory += '/';
        } else if (key == "interrupt") {
            if (!parseInterrupt(value, c.interrupt))
                return fail("interrupt must be 102 to 255 (0x66 to 0xFF)");
        } else if (key == "irc_users") {
            if (value == "told")
                c.tellIrcUsers = true;
            else if (value == "quiet")
                c.tellIrcUsers = false;
            else
                return fail("irc_users must be told or quiet");
        } else if (key == "peer") {
            // NAME, or NAME and the host mask the server shows for that board's link.
            const size_t sp = value.find_first_of(" \t");
            const std::string_view name = value.substr(0, sp);
            const std::string_view mask =
                sp == std::string_view::npos ? std::string_view{} : trim(value.substr(sp));
            if (!validBoard(name))
                return fail(
                    "peer must be a board name: 1 to 12 letters, digits, - or _, starting with a letter");
            // Compared without regard to case, so "Alpha" and "ALPHA" count as the same peer.
            for (const auto& p : c.peers)
                if (upper(p) == upper(name)) return fail(concat({"peer ", name, " is listed twice"}));
            if (!mask.empty()) {
                bool plain = mask.size() <= 200 && mask.find('!') != std::string_view::npos &&
                             mask.find('@') != std::string_view::npos;
                for (unsigned char ch : mask)
                    if (ch <= 0x20 || ch == 0x7F) plain = false;
                if (!plain) return fail(concat({"peer ", name, ": the mask must read nick!user@host"}));
                // The key is the upper-case name, while the peers list keeps the spelling of the
                // file, so a lookup must fold the name first. A peer without a mask has no entry
                // here.
                c.peerMasks[upper(name)] = std::string(mask);
            }
            c.peers.push_back(std::string(name));
        } else if (key == "ring_rate") {
            if (!parseInt(value, 1, 1000, c.ringRate))
                return fail("ring_rate must be 1 to 1000 lines a second");
        } else if (key == "irc_flood") {
            // "LINES SECONDS", or off.
            int lines = 0, seconds = 0;
            const size_t sp = value.find(' ');
            if (value == "off") {
                // Zero in both fields stands for no limit being set, as 1 is the lowest number
                // accepted for either.
                c.floodLines = c.floodSeconds = 0;
            } else if (sp != std::string_view::npos && parseInt(value.substr(0, sp), 1, 1000, lines) &&
                       parseInt(trim(value.substr(sp)), 1, 3600, seconds)) {
                // Both numbers are read into locals first, so a bad second one does not leave the
                // configuration with half a pair.
                c.floodLines = lines;
                c.floodSeconds = seconds;
            } else {
                return fail("irc_flood must be LINES SECONDS (such as 5 2) or off");
            }
        } else if (key.substr(0, 5) == "room " || key == "room") {
            // For "room Lobby" the part after the first four characters is " Lobby", trimmed to
            // "Lobby". A bare "room" leaves an empty name, which validRoom refuses.
            std::string_view room = trim(key.substr(4));
            // validRoom would refuse the slash too; testing it first gives the error its own
            // wording.
            if (!room.empty() && room.front() == '/') return fail("private rooms are never linked");
            if (!validRoom(room)) return fail("room needs a public room name of up to 39 characters");
            if (!validChannel(value)) return fail(concat({"not a channel name: ", value}));
            // Rooms are stored in upper case, so the duplicate test below can compare them
            // directly. The channel keeps its spelling and is folded on both sides.
            std::string name = upper(room);
            for (const auto& r : c.rooms) {
                if (r.room == name) return fail(concat({"room ", name, " is linked twice"}));
                // Servers take channel names without regard to case: two rooms would share one.
                if (upper(r.channel) == upper(value))
                    return fail(concat({"channel ", value, " is linked to room ", r.room, " already"}));
            }
            c.rooms.push_back({name, std::string(value)});
        } else {
            return fail(concat({"unknown key ", key}));
        }
    }
    lineNo = 0;
    if (c.board.empty()) return fail("board is missing");
    for (const auto& p : c.peers)
        if (upper(p) == upper(c.board)) return fail(concat({"peer ", p, " is this board's own name"}));
    // "IRC" stands for the IRC users in NAME@BOARD: no board may be called so.
    if (upper(c.board) == "IRC") return fail("board IRC names the IRC users: choose another name");
    for (const auto& p : c.peers)
        if (upper(p) == "IRC") return fail("peer IRC names the IRC users: no board is called so");
    // A file without any room line still links one room; a single room line replaces this default.
    if (c.rooms.empty()) c.rooms.push_back({"PUBLIC", "#gabblenet-public"});
    result.ok = true;
    return result;
}

std::string defaultConfigPath() {
    // A variable that is set but empty counts as not set.
    const char* env = std::getenv("GBNET_LINK_CONFIG");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string("/etc/gabblenet/link.conf");
}

}  // namespace gblink
