/*
 * Converts between the door's fixed-size binary records and plain structs, and takes or probes the
 * locks that mark a node as running. Reading goes from the whole file through readAll, which cuts
 * it into records, to one decode function per type; writing goes the opposite way through writeAll
 * and the encode functions. Each encode function must use the same offsets as its decode partner.
 * The locks lie on the node table file itself, but far beyond its records, so they do not touch
 * the data.
 */
#include "tests/e2e/harness/record_readers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/e2e/harness/fixtures.h"

namespace gbe2e {
namespace {

// A text that fills its field has no NUL, so the search for one is bounded by the field size.
std::string cString(const std::string& rec, size_t offset, size_t size) {
    const char* p = rec.data() + offset;
    return std::string(p, strnlen(p, size));
}

// Copies at most size - 1 bytes: a 45-character name in a 40-byte field keeps 39. No NUL is
// written, so the record must be zero-filled beforehand.
void putCString(std::string& rec, size_t offset, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.begin(), n, rec.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The cast keeps bytes from 0x80 up positive: 0xFF gives 255, not -1.
int byteAt(const std::string& rec, size_t offset) { return static_cast<uint8_t>(rec[offset]); }

int le16At(const std::string& rec, size_t offset) {
    return byteAt(rec, offset) | (byteAt(rec, offset + 1) << 8);
}

// Bits above the low 16 are dropped: 0x12345 is stored as 45 23.
void putLe16(std::string& rec, size_t offset, int value) {
    rec[offset] = static_cast<char>(value & 0xFF);
    rec[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

template <typename Rec, typename Decode>
std::vector<Rec> readAll(const std::string& path, size_t size, Decode decode) {
    std::string file = readFile(path);
    std::vector<Rec> out;
    // Only full records pass the test: a 100-byte file of 45-byte records gives two, and the last
    // 10 bytes are ignored.
    for (size_t at = 0; at + size <= file.size(); at += size) out.push_back(decode(file.substr(at, size)));
    return out;
}

template <typename Rec, typename Encode>
void writeAll(const std::string& path, const std::vector<Rec>& records, Encode encode) {
    std::string file;
    for (const auto& r : records) file += encode(r);
    writeFile(path, file);
}

NodeRec decodeNode(const std::string& rec) {
    return NodeRec{cString(rec, 0, 40), static_cast<uint16_t>(le16At(rec, 40)), byteAt(rec, 42),
                   byteAt(rec, 43), byteAt(rec, 44)};
}

// The occupants start at the odd offset 41, so they are put together from single bytes and need no
// alignment.
RoomRec decodeRoom(const std::string& rec) {
    return RoomRec{cString(rec, 0, 40), byteAt(rec, 40), le16At(rec, 41), byteAt(rec, 43), byteAt(rec, 44)};
}

LineRec decodeLine(const std::string& rec) {
    return LineRec{byteAt(rec, 0), byteAt(rec, 1), cString(rec, 2, 81)};
}

}  // namespace

// GoogleTest prints records with these operators when an assert fails. Initials outside printable
// ASCII show as dots; 0x4142 shows as AB.
std::ostream& operator<<(std::ostream& os, const NodeRec& r) {
    auto shown = [](int c) { return static_cast<char>(c >= 0x20 && c < 0x7F ? c : '.'); };
    return os << "NodeRec{\"" << r.name << "\", initials '" << shown(r.initials >> 8)
              << shown(r.initials & 0xFF) << "', node " << r.node << ", room " << r.room << ", flags "
              << r.flags << "}";
}

std::ostream& operator<<(std::ostream& os, const RoomRec& r) {
    return os << "RoomRec{\"" << r.name << "\", number " << r.number << ", occupants " << r.occupants
              << ", lastSlot " << r.lastSlot << ", owner " << r.owner << "}";
}

std::ostream& operator<<(std::ostream& os, const LineRec& r) {
    return os << "LineRec{node " << r.node << ", room " << r.room << ", \"" << r.text << "\"}";
}

std::vector<NodeRec> readNodeTable(const std::string& path) {
    return readAll<NodeRec>(path, kNodeRecordSize, decodeNode);
}

std::vector<RoomRec> readRooms(const std::string& path) {
    return readAll<RoomRec>(path, kRoomRecordSize, decodeRoom);
}

std::vector<LineRec> readLineFile(const std::string& path) {
    return readAll<LineRec>(path, kLineRecordSize, decodeLine);
}

std::optional<NodeRec> activeNode(const std::string& nodeTablePath, int node) {
    auto table = readNodeTable(nodeTablePath);
    // Node numbers start at 1 and index the table at node - 1, so the range is checked before the
    // access.
    if (node < 1 || static_cast<size_t>(node) > table.size()) return std::nullopt;
    const NodeRec& r = table[static_cast<size_t>(node - 1)];
    if (r.node != node || r.name.empty()) return std::nullopt;
    return r;
}

std::optional<RoomRec> findRoom(const std::string& roomFilePath, const std::string& name) {
    for (const auto& r : readRooms(roomFilePath))
        if (r.name == name) return r;
    return std::nullopt;
}

// The numeric fields keep only their low byte, so a node of 256 would be stored as 0. Values from
// 0 to 255 come back unchanged through decodeNode.
std::string encodeNode(const NodeRec& r) {
    std::string rec(kNodeRecordSize, '\0');
    putCString(rec, 0, 40, r.name);
    putLe16(rec, 40, r.initials);
    rec[42] = static_cast<char>(r.node);
    rec[43] = static_cast<char>(r.room);
    rec[44] = static_cast<char>(r.flags);
    return rec;
}

std::string encodeRoom(const RoomRec& r) {
    std::string rec(kRoomRecordSize, '\0');
    putCString(rec, 0, 40, r.name);
    rec[40] = static_cast<char>(r.number);
    putLe16(rec, 41, r.occupants);
    rec[43] = static_cast<char>(r.lastSlot);
    rec[44] = static_cast<char>(r.owner);
    return rec;
}

std::string encodeLine(const LineRec& r) {
    std::string rec(kLineRecordSize, '\0');
    rec[0] = static_cast<char>(r.node);
    rec[1] = static_cast<char>(r.room);
    putCString(rec, 2, 81, r.text);
    return rec;
}

void writeNodeTable(const std::string& path, const std::vector<NodeRec>& records) {
    writeAll(path, records, encodeNode);
}

void writeRooms(const std::string& path, const std::vector<RoomRec>& records) {
    writeAll(path, records, encodeRoom);
}

void writeLineFile(const std::string& path, const std::vector<LineRec>& records) {
    writeAll(path, records, encodeLine);
}

namespace {

// Runs one lock command on the single byte of a node; node 5 uses offset 0x100000005. File locks
// may lie past the end of the file, so it does not grow. OFD commands need l_pid to be 0, which
// the empty initializer gives. A GETLK command writes its answer into the struct, and out hands
// that to the caller.
bool nodeLock(int fd, short type, int cmd, int node, struct flock* out = nullptr) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kNodeLivenessBase + node);
    fl.l_len = 1;
    const bool ok = fcntl(fd, cmd, &fl) == 0;
    if (out != nullptr) *out = fl;
    return ok;
}

}  // namespace

RunningNodes::RunningNodes(const std::string& nodeTablePath, const std::vector<int>& nodes) {
    // A write lock needs a descriptor open for writing. Without O_TRUNC, records already in the
    // table stay. O_CLOEXEC matters because a started program that kept the descriptor would keep
    // the locks alive after the destructor.
    fd_ = open(nodeTablePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0) << nodeTablePath;
    if (fd_ < 0) return;
    // SETLK does not wait: a lock held elsewhere fails the expectation at once, and the remaining
    // nodes are still tried.
    for (int n : nodes)
        EXPECT_TRUE(nodeLock(fd_, F_WRLCK, F_OFD_SETLK, n)) << "node " << n << " runs already";
}

RunningNodes::~RunningNodes() {
    if (fd_ >= 0) close(fd_);
}

// Opens the file anew, because OFD locks belong to the open file description: this way locks held
// by a RunningNodes in the same process conflict too, and closing this descriptor does not release
// them.
bool nodeRunning(const std::string& nodeTablePath, int node) {
    const int fd = open(nodeTablePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    const bool probed = nodeLock(fd, F_WRLCK, F_OFD_GETLK, node, &fl);
    close(fd);
    // GETLK sets the type to F_UNLCK when the lock could be taken. After a failed call the type is
    // still F_WRLCK and would look like a running node, hence the check of probed.
    return probed && fl.l_type != F_UNLCK;
}

}  // namespace gbe2e
