/*
 * Builds the files that a door finds on disk, byte for byte, so that tests can put a known state
 * in front of it. Functions returning lines or records only compose data; the write functions turn
 * it into files, and nearly all of that goes through writeFile(), which replaces what was there.
 * Text formats depend on line position and CR LF endings, binary ones on fixed offsets in
 * zero-filled records.
 */
#include "tests/e2e/harness/fixtures.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gbe2e {
namespace {

// Stores a length byte at offset and the text after it, cut to maxChars. A field takes maxChars +
// 1 bytes: with offset 0 and 35 characters it fills bytes 0 to 35, and the next can start at 36.
// Bytes after a shorter text are left alone, so rec must already be zeroed and long enough.
void putPascal(std::string& rec, size_t offset, size_t maxChars, std::string_view text) {
    size_t n = std::min(text.size(), maxChars);
    rec[offset] = static_cast<char>(n);
    std::copy_n(text.begin(), n, rec.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

void writeWith(const std::string& path, std::string_view bytes, std::ios::openmode mode) {
    std::ofstream f(path, std::ios::binary | mode);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a full disk is reported as well as a failed
    // open.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // An empty dir gives the bare name rather than a path from the root, and an existing slash is
    // not doubled.
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

void writeFile(const std::string& path, std::string_view bytes) { writeWith(path, bytes, std::ios::trunc); }

void appendFile(const std::string& path, std::string_view bytes) { writeWith(path, bytes, std::ios::app); }

// A file that cannot be opened gives an empty string, the same as an empty file; use fileExists()
// to tell them apart.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a bare LF gains a CR, so "a\nb\r\n" becomes "a\r\nb\r\n" and converting twice
        // changes nothing.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string crlfLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

std::string aliasRecord(int number, const std::string& realName, const std::string& alias, char sex,
                        int promptMode) {
    std::string r(76, '\0');
    // The number is stored low byte first: 300 is 0x012C, giving 2C 01. The names have no length
    // byte, unlike those in useronRecord(); the cut at 35 leaves bytes 37 and 73 zero, so each
    // name is followed by at least one zero.
    r[0] = char(number & 0xFF);
    r[1] = char(number >> 8);
    realName.copy(&r[2], std::min<size_t>(realName.size(), 35));
    alias.copy(&r[38], std::min<size_t>(alias.size(), 35));
    r[74] = sex;
    r[75] = char(promptMode);
    return r;
}

std::string useronRecord(const UseronEntry& e, int position) {
    std::string rec(kUseronRecordSize, '\0');
    putPascal(rec, 0, 35, e.name);
    putPascal(rec, 36, 35, e.handle);
    // A negative line means "use the position", which writeUseron() passes as the node number. The
    // speed below is low byte first: 9600 is 0x2580, giving 80 25.
    rec[72] = static_cast<char>(e.line < 0 ? position : e.line);
    rec[73] = static_cast<char>(e.speed & 0xFF);
    rec[74] = static_cast<char>(e.speed >> 8);
    putPascal(rec, 75, 25, e.city);
    rec[102] = static_cast<char>(e.status);
    putPascal(rec, 103, 10, e.statusText);
    return rec;
}

void writeUseron(const std::string& path, const std::map<int, UseronEntry>& byNode) {
    std::string file;
    for (const auto& [node, entry] : byNode) {
        if (node < 1) throw std::invalid_argument("USERON.BBS node numbers start at 1");
        // The record's place is its node number: node 3 starts after two records. With only nodes
        // 1 and 3 given, the resize leaves record 2 all zeros. A bad node number throws before
        // anything is written.
        size_t at = static_cast<size_t>(node - 1) * kUseronRecordSize;
        if (file.size() < at + kUseronRecordSize) file.resize(at + kUseronRecordSize, '\0');
        file.replace(at, kUseronRecordSize, useronRecord(entry, node));
    }
    writeFile(path, file);
}

std::vector<std::string> doorSysLines(const DoorSys& d) {
    // Without a space, find() gives npos and the whole name is used as the alias.
    std::string first = d.name.substr(0, d.name.find(' '));
    return {
        d.portLine,              // 1 port
        std::to_string(d.baud),  // 2 baud
        "8",                     // 3 data bits
        std::to_string(d.node),  // 4 node
        std::to_string(d.baud),  // 5 locked DTE rate
        "Y",
        "Y",
        "Y",
        "Y",            // 6-9 screen, printer, page bell, caller alarm
        d.name,         // 10 user's name
        "SPRINGFIELD",  // 11 calling from
        "555-0100",
        "555-0101",                      // 12-13 phones
        "",                              // 14 password (left empty)
        "100",                           // 15 security level
        "12",                            // 16 times on
        "01/01/95",                      // 17 last date called
        std::to_string(d.minutes * 60),  // 18 seconds remaining
        std::to_string(d.minutes),       // 19 minutes remaining
        d.graphics,                      // 20 graphics
        "24",
        "N",  // 21-22 screen length, expert mode
        "1,2,3",
        "1",  // 23-24 conferences, conference exited from
        "12/31/99",
        "1",  // 25-26 expiry date, user record number
        "Z",
        "0",
        "0",  // 27-29 protocol, uploads, downloads
        "0",
        "9999",      // 30-31 daily download K, maximum
        "01/01/70",  // 32 birth date
        "C:\\BBS\\",
        "C:\\BBS\\GEN\\",  // 33-34 main and general directory
        "SYSOP",           // 35 sysop's name
        first,             // 36 alias
        "00:00",
        "Y",
        "Y",
        "Y",  // 37-40 event time, error correction, ANSI, locking
        "7",
        "0",  // 41-42 default colour, time credits
        "01/01/95",
        "10:00",
        "09:00",  // 43-45 last new scan, time of call, time of last call
        "9999",
        "0",
        "0",
        "0",  // 46-49 files per day, today, K up, K down
        "",
        "0",
        "0",  // 50-52 comment, doors opened, messages left
    };
}

void writeDoorSys(const std::string& dir, const DoorSys& d) { writeDoorSys(dir, doorSysLines(d)); }

// Taking plain lines lets a test change or drop some of doorSysLines() and write the result. The
// reader goes by position, so an empty value must stay as an empty line.
void writeDoorSys(const std::string& dir, const std::vector<std::string>& lines) {
    writeFile(joinPath(dir, "DOOR.SYS"), crlfLines(lines));
}

std::vector<std::string> dorinfoLines(const Dorinfo& d) {
    return {
        "GABBLE BBS",  // 1 BBS name
        "SYSOP",
        "PERSON",                                // 2-3 sysop's first and last name
        d.portLine,                              // 4 port
        std::to_string(d.baud) + " BAUD,N,8,1",  // 5 speed
        "0",                                     // 6 networked
        d.firstName,
        d.lastName,                  // 7-8 caller
        "SPRINGFIELD",               // 9 city
        std::to_string(d.graphics),  // 10 graphics
        "100",                       // 11 security level
        std::to_string(d.minutes),   // 12 minutes remaining
        "-1",                        // 13 FOSSIL in use
    };
}

void writeDorinfo(const std::string& dir, const Dorinfo& d) { writeDorinfo(dir, dorinfoLines(d)); }

void writeDorinfo(const std::string& dir, const std::vector<std::string>& lines) {
    writeFile(joinPath(dir, "DORINFO1.DEF"), crlfLines(lines));
}

std::vector<std::string> door32Lines(const BbsDropFiles& d) {
    return {
        std::to_string(d.commType),      // 1 comm type
        std::to_string(d.handleNumber),  // 2 comm or socket handle
        "38400",                         // 3 baud rate
        d.bbsName,                       // 4 BBS name
        "7",                             // 5 user record number
        d.realName,                      // 6 real name
        d.handle,                        // 7 handle
        "20",                            // 8 security level
        std::to_string(d.minutes),       // 9 minutes left
        std::to_string(d.emulation),     // 10 emulation
        std::to_string(d.node),          // 11 node
    };
}

std::string writeBbsDropFiles(const std::string& dir, const BbsDropFiles& d) {
    std::filesystem::create_directories(dir);
    writeFile(joinPath(dir, "door32.sys"), crlfLines(door32Lines(d)));
    std::vector<std::string> doorSys(52, "0");
    doorSys[0] = "COM1:";
    doorSys[1] = "38400";
    doorSys[3] = std::to_string(d.node);
    doorSys[9] = d.realName;
    doorSys[10] = "Somewhere";
    doorSys[17] = std::to_string(d.minutes * 60);
    doorSys[18] = std::to_string(d.minutes);
    doorSys[19] = d.emulation == 0 ? "NG" : "GR";
    doorSys[20] = d.pageLength > 0 ? std::to_string(d.pageLength) : "";
    doorSys[35] = d.handle;
    writeFile(joinPath(dir, "door.sys"), crlfLines(doorSys));
    // Splits at the first space: "ANN VAN DOE" gives "ANN" and "VAN DOE". A single word becomes
    // the first name, with an empty last name.
    const size_t blank = d.realName.find(' ');
    writeFile(
        joinPath(dir, "dorinfo1.def"),
        crlfLines({d.bbsName, "Sysop", " ", "COM1", "38400 BAUD,N,8,1", "0", d.realName.substr(0, blank),
                   blank == std::string::npos ? "" : d.realName.substr(blank + 1), "Somewhere",
                   std::to_string(d.emulation == 0 ? 0 : 1), "20", std::to_string(d.minutes), "-1"}));
    writeFile(joinPath(dir, "chain.txt"), crlfLines({"7", d.handle, d.realName, "NONE", "21", "M"}));
    return dir;
}

void writeDisplayFile(const std::string& dir, std::string_view baseName, std::string_view ext,
                      std::string_view text) {
    writeFile(joinPath(dir, std::string(baseName) + "." + std::string(ext)), crlf(text));
}

std::string nodeRaPath(const std::string& dir, int node) {
    return joinPath(dir, "NODE" + std::to_string(node) + ".RA");
}

std::string raPage(std::string_view fromName, int fromNode, std::string_view message) {
    // The page ends in LF CR, not CR LF. It must be written as it is, since crlf() would put
    // another CR before that LF; writeNodeRa() therefore passes bytes through unchanged.
    return "\x0b]497 " + std::string(fromName) + " \x0b]496 " + std::to_string(fromNode) +
           "\r\n*** is paging you from Gabblenet!\r\n: " + std::string(message) + "\n\r\x01";
}

void writeNodeRa(const std::string& dir, int node, std::string_view bytes) {
    // Replaces pages already in the file; to add one, use appendFile() with nodeRaPath().
    writeFile(nodeRaPath(dir, node), bytes);
}

}  // namespace gbe2e
