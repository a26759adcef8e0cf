// Who was expelled from which room lately.
#include "door/store/expel_bars.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/store/record_file.h"

namespace door::store {

namespace {

// The length stops at the field's width, so a field filled to its last byte without a NUL does not
// run on into the next one.
std::string field(const std::string& record, size_t at, size_t size) {
    return std::string(record.data() + at, strnlen(record.data() + at, size));
}

// The bytes are read as unsigned, since a plain char of 0x80 or more could be sign-extended and
// spoil the sum. Bytes 2C 01 00 00 give 0x012C, or 300.
uint32_t untilOf(const std::string& record) {
    const auto* p = reinterpret_cast<const unsigned char*>(record.data() + EXPEL_NAME_SIZE + EXPEL_ROOM_SIZE);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool sameBar(const std::string& record, const char* name, const char* room) {
    return record[0] != '\0' && strcasecmp(field(record, 0, EXPEL_NAME_SIZE).c_str(), name) == 0 &&
           strcasecmp(field(record, EXPEL_NAME_SIZE, EXPEL_ROOM_SIZE).c_str(), room) == 0;
}

}  // namespace

bool addExpelBar(const char* name, const char* room, uint32_t until, uint32_t now) {
    std::string record(EXPEL_RECORD_SIZE, '\0');
    const size_t nameLength = strnlen(name, EXPEL_NAME_SIZE - 1);
    const size_t roomLength = strnlen(room, EXPEL_ROOM_SIZE - 1);
    // An empty name would leave the first byte NUL, and the record would count as free.
    if (nameLength == 0 || roomLength == 0) return false;
    std::memcpy(record.data(), name, nameLength);
    std::memcpy(record.data() + EXPEL_NAME_SIZE, room, roomLength);
    for (int i = 0; i < 4; ++i)
        record[EXPEL_NAME_SIZE + EXPEL_ROOM_SIZE + size_t(i)] = char((until >> (8 * i)) & 0xFF);
    // The first test finds a bar already kept for this caller and room, the second a record that
    // may be reused: an emptied one, or one whose end is at or before `now`.
    return changeRecord(
        EXPEL_FILE, EXPEL_RECORD_SIZE, [&](const std::string& r) { return sameBar(r, name, room); },
        [&](const std::string& r) { return r[0] == '\0' || untilOf(r) <= now; }, record);
}

uint32_t expelBarUntil(const char* name, const char* room, uint32_t now) {
    std::vector<std::string> records;
    if (!readRecords(EXPEL_FILE, EXPEL_RECORD_SIZE, records)) return 0;
    // A bar ending exactly at `now` is over: with until 1000 and now 1000 the loop goes on, and 0
    // is returned if no other bar matches.
    for (const std::string& r : records)
        if (sameBar(r, name, room) && untilOf(r) > now) return untilOf(r);
    return 0;
}

}  // namespace door::store
