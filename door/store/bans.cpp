// Names the sysop banned from the door.
#include "door/store/bans.h"

#include <strings.h>

#include <cstring>

#include "door/store/record_file.h"

namespace door::store {

namespace {

constexpr size_t UNTIL_AT = BAN_NAME_SIZE;
// The end time takes bytes 36 to 39, which puts the kind at byte 40.
constexpr size_t KIND_AT = UNTIL_AT + 4;
constexpr char KIND_BAN = '\0';
constexpr char KIND_MUTED = 'M';

// A zeroed free record has the same kind byte as a ban, so the name's first byte must be tested as
// well. Records must have their full size, since KIND_AT is read unchecked.
bool isKind(const std::string& record, char kind) { return record[0] != '\0' && record[KIND_AT] == kind; }

// The length is bounded because a name filling all 36 bytes has no NUL to stop at.
std::string nameOf(const std::string& record) {
    return std::string(record.data(), strnlen(record.data(), BAN_NAME_SIZE));
}

uint32_t untilOf(const std::string& record) {
    // Read as unsigned bytes, since a plain char of 0x80 or more could be negative and spoil the
    // higher bits.
    const auto* p = reinterpret_cast<const unsigned char*>(record.data() + UNTIL_AT);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Keeps at most 35 bytes, so a stored name always has its closing NUL. Only a to z are raised;
// other bytes stay as they are.
std::string upper(const char* text) {
    std::string out(text, strnlen(text, BAN_NAME_SIZE - 1));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// The end itself is already outside the ban: until 1000 holds at 999 but not at 1000.
bool inForce(uint32_t until, uint32_t now) { return until == 0 || until > now; }

}  // namespace

// The list is emptied first, so a failed read leaves it empty. Expired bans are only skipped here
// and stay in the file.
bool readBans(uint32_t now, std::vector<Ban>& bans) {
    bans.clear();
    std::vector<std::string> records;
    if (!readRecords(BAN_FILE, BAN_RECORD_SIZE, records)) return false;
    for (const std::string& record : records) {
        if (!isKind(record, KIND_BAN) || !inForce(untilOf(record), now)) continue;
        bans.push_back(Ban{nameOf(record), untilOf(record)});
    }
    return true;
}

bool findBan(const char* name, uint32_t now, Ban& ban, bool* unreadable) {
    std::vector<Ban> bans;
    const bool read = readBans(now, bans);
    if (unreadable != nullptr) *unreadable = !read;
    for (const Ban& b : bans) {
        if (strcasecmp(b.name.c_str(), name) == 0) {
            ban = b;
            return true;
        }
    }
    return false;
}

bool addBan(const char* name, uint32_t until) {
    const std::string wanted = upper(name);
    // An empty name would make a record that counts as free, so it is refused before the file is
    // touched.
    if (wanted.empty()) return false;
    std::string record(BAN_RECORD_SIZE, '\0');
    std::memcpy(record.data(), wanted.data(), wanted.size());
    // Lowest byte first, as untilOf reads it: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) record[UNTIL_AT + size_t(i)] = char((until >> (8 * i)) & 0xFF);
    return changeRecord(
        BAN_FILE, BAN_RECORD_SIZE,
        [&](const std::string& r) {
            // The kind is compared too, so a mute of the same name keeps its own record.
            return isKind(r, KIND_BAN) && strcasecmp(nameOf(r).c_str(), wanted.c_str()) == 0;
        },
        [](const std::string& r) { return r[0] == '\0'; }, record);
}

// No ban on the name is a success with found false, and nothing is written. The end time is not
// looked at, so an expired ban still in the file counts as found.
bool liftBan(const char* name, bool& found) {
    const std::string wanted = upper(name);
    found = false;
    std::vector<std::string> records;
    if (!readRecords(BAN_FILE, BAN_RECORD_SIZE, records)) return false;
    for (const std::string& r : records)
        if (isKind(r, KIND_BAN) && strcasecmp(nameOf(r).c_str(), wanted.c_str()) == 0) found = true;
    if (!found) return true;
    return changeRecord(
        BAN_FILE, BAN_RECORD_SIZE,
        [&](const std::string& r) {
            return isKind(r, KIND_BAN) && strcasecmp(nameOf(r).c_str(), wanted.c_str()) == 0;
        },
        [](const std::string& r) { return r[0] == '\0'; }, std::string());
}

bool setMutedName(const char* name, bool muted) {
    const std::string wanted = upper(name);
    if (wanted.empty()) return false;
    // Stays empty when unmuting, as in liftBan. For a mute the end time stays zero, and mutedName
    // does not look at it.
    std::string record;
    if (muted) {
        record.assign(BAN_RECORD_SIZE, '\0');
        std::memcpy(record.data(), wanted.data(), wanted.size());
        record[KIND_AT] = KIND_MUTED;
    }
    return changeRecord(
        BAN_FILE, BAN_RECORD_SIZE,
        [&](const std::string& r) {
            return isKind(r, KIND_MUTED) && strcasecmp(nameOf(r).c_str(), wanted.c_str()) == 0;
        },
        [](const std::string& r) { return r[0] == '\0'; }, record);
}

bool mutedName(const char* name) {
    std::vector<std::string> records;
    if (!readRecords(BAN_FILE, BAN_RECORD_SIZE, records)) return false;
    for (const std::string& r : records)
        if (isKind(r, KIND_MUTED) && strcasecmp(nameOf(r).c_str(), name) == 0) return true;
    return false;
}

}  // namespace door::store
