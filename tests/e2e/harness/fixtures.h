// Files a test lays out before it starts a program: raw files, the BBS's node information file
// USERON.BBS, the drop files DOOR.SYS and DORINFO1.DEF, display files, node message files.
// Directory arguments may end in "/" or not.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gbe2e {

// dir + "/" + name (no second "/" when dir ends in one).
std::string joinPath(std::string_view dir, std::string_view name);

// Raw files. writeFile throws when the file cannot be written; readFile gives "" for a missing
// file.
void writeFile(const std::string& path, std::string_view bytes);
void appendFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Every "\n" that is not already after "\r" becomes "\r\n".
std::string crlf(std::string_view text);
// The lines, each followed by CR LF.
std::string crlfLines(const std::vector<std::string>& lines);

// ---- USERON.BBS: 214-byte records, record of node n at (n - 1) * 214, little-endian,
// length-prefixed strings (a length byte, then the characters, the rest of the field zero).
struct UseronEntry {
    std::string name{};        // up to 35 characters (longer is cut)
    std::string handle{};      // up to 35
    int line = -1;             // node number in the record; -1: the record's own position
    uint16_t speed = 38400;    // connect speed (0: a local login)
    std::string city{};        // up to 25
    uint8_t status = 3;        // 0-7: activity index, 255: statusText
    std::string statusText{};  // up to 10
};
inline constexpr size_t kUseronRecordSize = 214;
std::string useronRecord(const UseronEntry& entry, int position);
// Records for the given nodes; positions in between (and before) are all-zero records, which
// are not in use.
void writeUseron(const std::string& path, const std::map<int, UseronEntry>& byNode);

// ---- GBNT!ALS.GBD: the record of a caller who has been here before (no first-time interview):
// record number, real name and alias (each cut to its 35 bytes), sex, prompt mode.
std::string aliasRecord(int number, const std::string& realName, const std::string& alias, char sex = 'M',
                        int promptMode = 3);
// The same, with the alias the real name.
inline std::string aliasRecord(int number, const std::string& name, int promptMode = 3, char sex = 'M') {
    return aliasRecord(number, name, name, sex, promptMode);
}

// ---- DOOR.SYS: the 52-line standard drop file.
struct DoorSys {
    std::string portLine = "COM1:";   // line 1: "COM0:" for a local caller
    int node = 1;                     // line 4
    int minutes = 30;                 // line 19 (line 18: the seconds)
    std::string graphics = "GR";      // line 20: "GR" ANSI, "NG" none
    std::string name = "JOHN SMITH";  // line 10
    int baud = 38400;                 // line 2
};
std::vector<std::string> doorSysLines(const DoorSys& d = {});
// Writes dir/DOOR.SYS from the fields, or from given lines (each ended with CR LF).
void writeDoorSys(const std::string& dir, const DoorSys& d = {});
void writeDoorSys(const std::string& dir, const std::vector<std::string>& lines);

// ---- DORINFO1.DEF: the 13-line drop file.
struct Dorinfo {
    std::string portLine = "COM1";  // line 4: "COM0" for a local caller
    int graphics = 1;               // line 10: 0 none, 1 ANSI, 2 AVATAR, 3 both
    int minutes = 30;               // line 12
    std::string firstName = "JOHN";
    std::string lastName = "SMITH";  // lines 7 and 8
    int baud = 38400;                // line 5
};
std::vector<std::string> dorinfoLines(const Dorinfo& d = {});
void writeDorinfo(const std::string& dir, const Dorinfo& d = {});
void writeDorinfo(const std::string& dir, const std::vector<std::string>& lines);

// ---- A BBS of today's drop files in one node directory, as Envy writes them into
// <run dir>/tmp/<node>/: door32.sys, door.sys, dorinfo1.def and chain.txt, lower case names,
// CR LF lines.
struct BbsDropFiles {
    int node = 1;
    std::string realName = "John Smith";  // door32.sys line 6, door.sys line 10, dorinfo1.def 7-8
    std::string handle = "jsmith";        // door32.sys line 7, door.sys line 36
    int minutes = 30;
    int commType = 0;      // door32.sys line 1: 0 local (Envy's word for its pty), 1 serial, 2 telnet
    int handleNumber = 9;  // door32.sys line 2: the socket
    int emulation = 1;     // door32.sys line 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3, 4
    std::string bbsName = "Envy Test BBS";  // door32.sys line 4
    int pageLength = 0;                     // door.sys line 21 (0: left empty)
};
std::vector<std::string> door32Lines(const BbsDropFiles& d = {});
// Writes the four files into dir (made when missing); returns dir.
std::string writeBbsDropFiles(const std::string& dir, const BbsDropFiles& d = {});

// ---- Display files: dir/<baseName>.<ext> (ext "ANS" or "ASC"), text with LF turned into CR LF.
// writeDisplayFile(dir, "GBNT!HI", "ANS", "\x1b[1;33mWelcome\n")
void writeDisplayFile(const std::string& dir, std::string_view baseName, std::string_view ext,
                      std::string_view text);

// ---- NODE<n>.RA node message files in the semaphore directory.
std::string nodeRaPath(const std::string& dir, int node);
// The exact bytes of one page as the door writes it.
std::string raPage(std::string_view fromName, int fromNode, std::string_view message);
void writeNodeRa(const std::string& dir, int node, std::string_view bytes);

}  // namespace gbe2e
