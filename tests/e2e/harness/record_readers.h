// The door's shared files, read for asserts and written to prepare a test:
//   GBNT!USR.GBD node table, 45-byte records: name[40], initials LE16, node, room, flags
//   GBNT!CNF.GBD room file,  45-byte records: name[40], number, occupants LE16, lastSlot, owner
//   GBNT!LIN.GBD line file,  83-byte records: node, room, text[81]
// Text fields are read up to their first NUL (at most the field's size); written NUL-padded and
// cut to leave room for the NUL. A short record at the end of a file is not read.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace gbe2e {

inline constexpr size_t kNodeRecordSize = 45;
inline constexpr size_t kRoomRecordSize = 45;
inline constexpr size_t kLineRecordSize = 83;

// Initials as the node table stores them: first initial in the high byte.
constexpr uint16_t initials(char first, char second) {
    return static_cast<uint16_t>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

struct NodeRec {
    std::string name{};
    uint16_t initials = gbe2e::initials('*', '*');
    int node = 0;
    int room = 0;
    int flags = 0;
    bool operator==(const NodeRec&) const = default;
};

struct RoomRec {
    std::string name{};
    int number = 0;
    int occupants = 0;
    int lastSlot = 0;
    int owner = 0;
    bool operator==(const RoomRec&) const = default;
};

struct LineRec {
    int node = 0;
    int room = 0;
    std::string text{};
    bool operator==(const LineRec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const NodeRec& r);
std::ostream& operator<<(std::ostream& os, const RoomRec& r);
std::ostream& operator<<(std::ostream& os, const LineRec& r);

// Whole files, record by record (index 0 is node 1, room 1, slot 0); empty when missing.
std::vector<NodeRec> readNodeTable(const std::string& path);
std::vector<RoomRec> readRooms(const std::string& path);
std::vector<LineRec> readLineFile(const std::string& path);

// The record of node n when it is in the door: its record exists, its node field equals n and
// its name is not empty (the rule the door's readers use).
std::optional<NodeRec> activeNode(const std::string& nodeTablePath, int node);
// The first room record with this name (free slots included).
std::optional<RoomRec> findRoom(const std::string& roomFilePath, const std::string& name);

// A running door proves it is alive by a one-byte OFD write lock on the node table at
// kNodeLivenessBase + its node number; a named record with no such lock is a caller whose door is
// gone, and the doors empty it. RunningNodes holds those locks for the nodes given (creating the
// node table when missing), so records written straight into the table stand for callers whose
// doors run; they are released on destruction.
inline constexpr long long kNodeLivenessBase = 0x100000000LL;
class RunningNodes {
  public:
    RunningNodes(const std::string& nodeTablePath, const std::vector<int>& nodes);
    ~RunningNodes();
    RunningNodes(const RunningNodes&) = delete;
    RunningNodes& operator=(const RunningNodes&) = delete;

  private:
    int fd_ = -1;
};
// True when the door of node n holds its lock.
bool nodeRunning(const std::string& nodeTablePath, int node);

std::string encodeNode(const NodeRec& r);
std::string encodeRoom(const RoomRec& r);
std::string encodeLine(const LineRec& r);
void writeNodeTable(const std::string& path, const std::vector<NodeRec>& records);
void writeRooms(const std::string& path, const std::vector<RoomRec>& records);
void writeLineFile(const std::string& path, const std::vector<LineRec>& records);

}  // namespace gbe2e
