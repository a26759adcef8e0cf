// USERON.BBS: the length-prefixed texts, this node's caller and the list of
// users online.

#include <cstring>
#include <string>

#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/bbs/nodeinfo.h"
#include "door/engine/events.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

struct Useron {
    std::string name, handle, city, statusText;
    uint8_t line = 0;
    uint16_t speed = 0;
    uint8_t status = 0;
};

void putPascal(std::string& record, int offset, int fieldSize, const std::string& text) {
    std::size_t n = std::min<std::size_t>(text.size(), std::size_t(fieldSize - 1));
    record[std::size_t(offset)] = char(n);
    std::memcpy(&record[std::size_t(offset) + 1], text.data(), n);
}

std::string useronRecord(const Useron& u) {
    std::string r(USERON_RECORD_SIZE, '\0');
    putPascal(r, 0, 36, u.name);
    putPascal(r, 36, 36, u.handle);
    r[72] = char(u.line);
    r[73] = char(u.speed & 0xFF);
    r[74] = char(u.speed >> 8);
    putPascal(r, 75, 26, u.city);
    r[101] = char(0x7F);  // not read
    r[102] = char(u.status);
    putPascal(r, 103, 11, u.statusText);
    return r;
}

class NodeInfoTest : public ProfileTest {
  protected:
    void writeUseron(const std::string& bytes) {
        writeFile(path("USERON.BBS"), bytes);
        ASSERT_TRUE(openNodeInfo());
    }
};

TEST(PascalToC, MovesTheTextAndBoundsTheLength) {
    char field[11];
    field[0] = 3;
    std::memcpy(field + 1, "abcdefghij", 10);
    pascalToC(field, sizeof field);
    EXPECT_STREQ(field, "abc");

    // A length byte larger than the field keeps only what the field holds.
    char small[11];
    small[0] = char(200);
    std::memcpy(small + 1, "0123456789", 10);
    pascalToC(small, sizeof small);
    EXPECT_STREQ(small, "0123456789");

    char empty[4] = {0, 'x', 'y', 'z'};
    pascalToC(empty, sizeof empty);
    EXPECT_STREQ(empty, "");

    char wide[256];
    std::memset(wide, 'q', sizeof wide);
    wide[0] = char(255);
    pascalToC(wide);
    EXPECT_EQ(std::strlen(wide), 255u);
}

TEST_F(NodeInfoTest, OwnEntryGivesUpperCasedNameOrHandleAndSpeed) {
    writeUseron(useronRecord({"someone", "", "", "", 1, 0, 0}) +
                useronRecord({"John Smith", "Jsmith", "Here", "", 2, 38400, 3}) +
                useronRecord({"Mary", "", "", "", 3, 2400, 0}));
    ASSERT_TRUE(loadOwnNodeEntry(2));
    EXPECT_STREQ(ownNode().name, "JOHN SMITH");
    EXPECT_EQ(startupConfig().speed, 38400u);
    EXPECT_EQ(std::string(nodeInfo().pageFilePath), dir_ + "/NODE2.RA");

    startupConfig().useHandles = 1;
    ASSERT_TRUE(loadOwnNodeEntry(2));
    EXPECT_STREQ(ownNode().name, "JSMITH");
    // An empty handle gives the name.
    ASSERT_TRUE(loadOwnNodeEntry(3));
    EXPECT_STREQ(ownNode().name, "MARY");
    // Beyond the end of the file.
    EXPECT_FALSE(loadOwnNodeEntry(4));
}

TEST_F(NodeInfoTest, MissingFileIsReported) {
    EXPECT_FALSE(openNodeInfo());
    std::string screen = shown();
    EXPECT_NE(screen.find("DOS ERROR: 2"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Unable to open node information file: " + dir_ + "/USERON.BBS\n\rAborting..."),
              std::string::npos)
        << screen;
}

TEST_F(NodeInfoTest, ListShowsRecordsInUse) {
    std::string file;
    file += useronRecord({"Alice Cooperstown-Smithers", "", "Detroit", "", 1, 2400, 6});
    file += useronRecord({"Wrong Line", "", "Nowhere", "", 7, 2400, 0});
    file += useronRecord({"", "", "", "", 3, 0, 0});
    file += useronRecord({"Bob", "", "Boston", "Away", 4, 2400, 255});
    file += useronRecord({"Carl", "", "Chicago", "", 5, 2400, 0});
    file += useronRecord({"Dana", "Dee", "Denver", "", 6, 2400, 42});
    file += useronRecord({"Eve", "", "Eden", "", 0, 0, 0});
    file += std::string(100, '\0');  // a part record at the end
    writeUseron(file);
    std::snprintf(knownNodes().namesByNode[5], sizeof knownNodes().namesByNode[5], "CHATTY");
    startupConfig().useHandles = 1;
    shown();
    listUsersOnline();
    std::string screen = shown();
    EXPECT_NE(screen.find("List of Users Online"), std::string::npos);
    EXPECT_NE(screen.find(" # Name                 Action               From"), std::string::npos);
    EXPECT_NE(screen.find(std::string(73, '-')), std::string::npos);
    EXPECT_NE(screen.find(" 1 Alice Cooperstown-Sm Real Time Conference Detroit"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Wrong Line"), std::string::npos);
    EXPECT_NE(screen.find(" 4 Bob                  Away                 Boston"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(" 5 CHATTY               Gabblenet!           Chicago"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(" 6 Dee                  Busy                 Denver"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Eve"), std::string::npos);
    EXPECT_EQ(nodeInfo().highestListedNode, 6);
}

}  // namespace
