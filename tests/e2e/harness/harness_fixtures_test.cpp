// Self-tests of the harness: fixture writers and record readers give the files' exact bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/record_readers.h"
#include "tests/e2e/harness/temp_dir.h"

namespace gbe2e {
namespace {

// Cuts at each CR LF and drops the pair: "a\r\nb\r\n" gives "a" and "b". A lone CR or LF stays
// inside its line, and two pairs in a row give an empty line.
std::vector<std::string> splitCrlf(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0, at;
    while ((at = text.find("\r\n", pos)) != std::string::npos) {
        lines.push_back(text.substr(pos, at - pos));
        pos = at + 2;
    }
    // pos stands just after the last pair, so it equals the size only when the text ends in CR LF
    // or is empty. A remainder fails the test but is not returned as a line.
    EXPECT_EQ(pos, text.size()) << "text after the last CR LF";
    return lines;
}

TEST(HarnessFixtures, UseronRecordHasTheExactLayout) {
    // Node 2's record, byte by byte: length-prefixed name, handle, line, LE16 speed, city, status,
    // status description; everything else zero.
    unsigned char expected[214] = {};
    // The first byte counts the characters that follow, here 10; the bytes after them stay zero.
    const unsigned char name[] = {10, 'J', 'O', 'H', 'N', ' ', 'S', 'M', 'I', 'T', 'H'};
    const unsigned char handle[] = {2, 'J', 'S'};
    const unsigned char city[] = {5, 'D', 'O', 'V', 'E', 'R'};
    const unsigned char status[] = {4, 'A', 'W', 'A', 'Y'};
    // The name slot is one length byte and 35 characters, bytes 0 to 35, so the handle starts at
    // 36. A handle slot of the same width puts the line byte at 72.
    std::copy(std::begin(name), std::end(name), expected + 0);
    std::copy(std::begin(handle), std::end(handle), expected + 36);
    expected[72] = 2;     // line = node 2
    expected[73] = 0x80;  // 9600 = 0x2580
    expected[74] = 0x25;
    std::copy(std::begin(city), std::end(city), expected + 75);
    expected[102] = 255;
    std::copy(std::begin(status), std::end(status), expected + 103);

    UseronEntry e{.name = "JOHN SMITH",
                  .handle = "JS",
                  .speed = 9600,
                  .city = "DOVER",
                  .status = 255,
                  .statusText = "AWAY"};
    // The explicit length of 214 is needed because the record contains zero bytes, at which a
    // plain C string would end. The entry gives no line, so the 2 in byte 72 comes from the node
    // argument.
    EXPECT_EQ(useronRecord(e, 2), std::string(reinterpret_cast<char*>(expected), 214));
}

TEST(HarnessFixtures, UseronFileCutsLongFieldsAndLeavesGapsEmpty) {
    TempDir dir;
    const std::string path = dir.file("USERON.BBS");
    // Node n lies at (n - 1) * 214. Writing nodes 2 and 4 therefore needs four records, with 1 and
    // 3 filled with zeros.
    writeUseron(path, {{2, {.name = std::string(50, 'N'), .city = std::string(30, 'C')}},
                       {4, {.name = "ANN", .line = 7}}});
    std::string file = readFile(path);
    ASSERT_EQ(file.size(), 4u * 214);
    EXPECT_EQ(file.substr(0, 214), std::string(214, '\0'));
    EXPECT_EQ(file.substr(2 * 214, 214), std::string(214, '\0'));
    std::string rec2 = file.substr(214, 214);
    // The length byte must count the 35 characters kept, not the 50 given, or a reader would run
    // into the next field.
    EXPECT_EQ(rec2[0], 35);
    EXPECT_EQ(rec2.substr(1, 35), std::string(35, 'N'));
    EXPECT_EQ(rec2[72], 2);
    // The casts matter: 38400 is 0x9600, and its high byte 0x96 is negative in a signed char and
    // would spoil the sum by sign extension.
    EXPECT_EQ(static_cast<unsigned char>(rec2[73]) | static_cast<unsigned char>(rec2[74]) << 8,
              38400);  // the default: a caller online
    EXPECT_EQ(rec2[75], 25);
    EXPECT_EQ(rec2[100], 'C');  // last of the 25 city characters
    // The city takes bytes 75 to 100, length included; a 26th character would land here.
    EXPECT_EQ(rec2[101], 0);
    EXPECT_EQ(rec2[102], 3);
    // The fourth record starts at 3 * 214. Without the explicit line this byte would be the node
    // number, as in node 2's record.
    EXPECT_EQ(file[3 * 214 + 72], 7);  // a line byte given explicitly
}

TEST(HarnessFixtures, DropFilesHaveTheirLinesInPlace) {
    TempDir dir;
    writeDoorSys(dir.path(), DoorSys{.portLine = "COM2:", .node = 5, .minutes = 42, .graphics = "NG"});
    auto door = splitCrlf(readFile(dir.file("DOOR.SYS")));
    ASSERT_EQ(door.size(), 52u);
    EXPECT_EQ(door[0], "COM2:");
    EXPECT_EQ(door[3], "5");
    // The index counts from 0. The time left is written twice from one value: 42 minutes as 2520
    // seconds here and as 42 on the next line.
    EXPECT_EQ(door[17], "2520");
    EXPECT_EQ(door[18], "42");
    EXPECT_EQ(door[19], "NG");

    // This overload writes just the given lines, each ended by CR LF, and replaces the 52-line
    // file from above. It also gets the directory with a trailing slash.
    writeDoorSys(dir.slash(), std::vector<std::string>{"COM0:", "x"});
    EXPECT_EQ(readFile(dir.file("DOOR.SYS")), "COM0:\r\nx\r\n");

    writeDorinfo(dir.path(), Dorinfo{.portLine = "COM0", .graphics = 2, .minutes = 7});
    auto dor = splitCrlf(readFile(dir.file("DORINFO1.DEF")));
    ASSERT_EQ(dor.size(), 13u);
    EXPECT_EQ(dor[3], "COM0");
    EXPECT_EQ(dor[9], "2");
    EXPECT_EQ(dor[11], "7");
}

TEST(HarnessFixtures, DisplayAndNodeMessageFiles) {
    TempDir dir;
    writeDisplayFile(dir.path(), "GBNT!HI", "ANS", "\x1b[1;33mHi\nthere\r\n\nend");
    // A lone LF becomes CR LF, an existing CR LF is not doubled, and text without a line end at
    // its close gets none.
    EXPECT_EQ(readFile(dir.file("GBNT!HI.ANS")), "\x1b[1;33mHi\r\nthere\r\n\r\nend");

    // The closing bytes are LF, CR and 1 in that order, unlike the CR LF used before them; the
    // exact comparison catches a swap.
    EXPECT_EQ(raPage("JOHN", 3, "hello"),
              "\x0b]497 JOHN \x0b]496 3\r\n*** is paging you from Gabblenet!\r\n: hello\n\r\x01");
    writeNodeRa(dir.slash(), 3, "abc");
    EXPECT_EQ(nodeRaPath(dir.slash(), 3), dir.file("NODE3.RA"));
    EXPECT_EQ(readFile(dir.file("NODE3.RA")), "abc");
    appendFile(dir.file("NODE3.RA"), "def");
    EXPECT_EQ(readFile(dir.file("NODE3.RA")), "abcdef");
    // A missing file reads as empty text instead of failing, so a test that must tell the two
    // apart needs fileExists.
    EXPECT_EQ(readFile(dir.file("missing")), "");
    EXPECT_EQ(crlf("a\nb\r\n"), "a\r\nb\r\n");
}

TEST(HarnessRecords, NodeTableFromHandMadeBytes) {
    TempDir dir;
    // Each record has 45 bytes: the name from 0, the initials in 40 and 41, then one byte each for
    // node, room and flags.
    std::string rec1(45, '\0'), rec2(45, '\0');
    rec1.replace(0, 7, "ANN LEE");
    rec1[40] = 'L';  // second initial in the low byte, stored first
    rec1[41] = 'A';
    rec1[42] = 1;
    rec1[43] = 4;
    rec1[44] = 1;
    rec2.replace(0, 3, "BOB");
    rec2[42] = 9;  // a stale record: its node field is not its position
    writeFile(dir.file("GBNT!USR.GBD"), rec1 + rec2 + std::string(10, 'x'));
    auto table = readNodeTable(dir.file("GBNT!USR.GBD"));
    ASSERT_EQ(table.size(), 2u);  // the short tail is not a record
    EXPECT_EQ(table[0], (NodeRec{"ANN LEE", initials('A', 'L'), 1, 4, 1}));
    // Encoding what was read must give the hand-made bytes again, which ties the encoder to the
    // layout and not just to the reader.
    EXPECT_EQ(encodeNode(table[0]), rec1);
    EXPECT_TRUE(activeNode(dir.file("GBNT!USR.GBD"), 1));
    EXPECT_FALSE(activeNode(dir.file("GBNT!USR.GBD"), 2));
    // Record 3 would need bytes 90 to 134, but the file ends after 100.
    EXPECT_FALSE(activeNode(dir.file("GBNT!USR.GBD"), 3));
    std::ostringstream os;
    os << table[0];
    EXPECT_EQ(os.str(), "NodeRec{\"ANN LEE\", initials 'AL', node 1, room 4, flags 1}");
}

TEST(HarnessRecords, RoomAndLineRecords) {
    TempDir dir;
    std::string room(45, '\0');
    room.replace(0, 6, "PUBLIC");
    room[40] = 1;
    room[41] = 0x02;  // occupants 258, little-endian
    room[42] = 0x01;
    room[43] = 39;
    room[44] = 0;
    const RoomRec pub{"PUBLIC", 1, 258, 39, 0};
    const RoomRec games{"/GAMES", 2, 0, 3, 7};
    // One record is made by hand and the other by encodeRoom, so the reader is checked against
    // fixed bytes and the encoder against the reader.
    writeFile(dir.file("GBNT!CNF.GBD"), room + encodeRoom(games));
    EXPECT_EQ(readRooms(dir.file("GBNT!CNF.GBD")), (std::vector<RoomRec>{pub, games}));
    EXPECT_EQ(findRoom(dir.file("GBNT!CNF.GBD"), "/GAMES"), games);
    // The whole name has to match, slash included; "GAMES" does not find "/GAMES".
    EXPECT_FALSE(findRoom(dir.file("GBNT!CNF.GBD"), "GAMES"));

    // 83 bytes: two number bytes, 80 characters of text and a closing NUL.
    std::string line(83, '\0');
    line[0] = 2;
    line[1] = 1;
    line.replace(2, 5, "hello");
    const LineRec long80{3, 2, std::string(100, 'z')};
    writeLineFile(dir.file("GBNT!LIN.GBD"), {LineRec{2, 1, "hello"}, long80});
    std::string file = readFile(dir.file("GBNT!LIN.GBD"));
    ASSERT_EQ(file.size(), 2u * 83);
    EXPECT_EQ(file.substr(0, 83), line);
    // 83 + 2 + 80 = 165 is the last byte of the second record, so the 100 characters were cut
    // before it.
    EXPECT_EQ(file[83 + 2 + 80], '\0');  // 80 characters and the NUL
    auto lines = readLineFile(dir.file("GBNT!LIN.GBD"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, std::string(80, 'z'));

    writeNodeTable(dir.file("n"), {NodeRec{std::string(45, 'Q'), initials('Q', ' '), 1, 1, 0}});
    // The name field ends at byte 39, before the initials; 39 characters fill it and still leave
    // room for a zero byte.
    EXPECT_EQ(readNodeTable(dir.file("n"))[0].name, std::string(39, 'Q'));
}

}  // namespace
}  // namespace gbe2e
