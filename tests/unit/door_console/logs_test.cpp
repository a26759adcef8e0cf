// The activity log, the sysop capture and the room transcripts.
#include <unistd.h>

#include <regex>
#include <string>

#include "door/console/sysop.h"
#include "door/table/commands.h"
#include "door/terminal/codec.h"
#include "platform/dosfile.h"
#include "tests/support/terminal_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

class ConsoleRecords : public TerminalTest {};

const std::regex LOG_LINE(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4} ( \d|\d\d) (.*)\r\n$)");

TEST_F(ConsoleRecords, LogRecordsHaveTheNodeInTwoColumnsAndAppend) {
    startupConfig().node = 3;
    logActivity("++ entering");
    startupConfig().node = 12;
    snprintf(ownRecord().name, sizeof ownRecord().name, "MARY");
    logActivity("-- leaving");
    const std::string log = readFile(path("GBNT!LOG.GBD"));
    const size_t split = log.find("\r\n") + 2;
    const std::string first = log.substr(0, split), second = log.substr(split);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, LOG_LINE)) << first;
    EXPECT_EQ(m[1].str(), " 3");
    EXPECT_EQ(m[2].str(), "JOHN SMITH ++ entering");
    ASSERT_TRUE(std::regex_match(second, m, LOG_LINE)) << second;
    EXPECT_EQ(m[1].str(), "12");
    EXPECT_EQ(m[2].str(), "MARY -- leaving");
}

TEST_F(ConsoleRecords, LogNamesTheNodeEvenBeforeTheOwnRecordIsFilled) {
    // During start-up the own node record still holds its initial node number 1.
    startupConfig().node = 7;
    ownRecord().node = 1;
    logActivity("early error");
    EXPECT_NE(readFile(path("GBNT!LOG.GBD")).find("  7 JOHN SMITH early error\r\n"), std::string::npos);
}

TEST_F(ConsoleRecords, LogFoundWhateverTheCaseOfItsName) {
    writeFile(path("gbnt!log.gbd"), "old\r\n");
    logActivity("x");
    const std::string log = readFile(path("gbnt!log.gbd"));
    EXPECT_EQ(log.rfind("old\r\n", 0), 0u);
    EXPECT_NE(log.find("JOHN SMITH x\r\n"), std::string::npos);
}

TEST_F(ConsoleRecords, LogInAMissingDirectoryIsLostQuietly) {
    snprintf(startupConfig().nodePath, sizeof startupConfig().nodePath, "%s/missing/", dir_.c_str());
    logActivity("lost");
    EXPECT_EQ(row(1), "");
}

std::string header(const std::string& captured) {
    // "\r\n---TIME: <24>\r\n---USER: ...\r\n---NODE: n\r\n"
    const size_t end = captured.find("---NODE: ");
    return end == std::string::npos ? "" : captured.substr(0, captured.find("\r\n", end) + 2);
}

TEST_F(ConsoleRecords, CaptureStartedAndStoppedAtOnceLeavesTheHeader) {
    startupConfig().node = 4;
    openCapture();
    EXPECT_EQ(logs().captureOn, 1);
    EXPECT_NE(screen().find("*** capturing text to " + path("GBNT!CAP.4") + "..."), std::string::npos);
    closeCapture();
    EXPECT_EQ(logs().captureOn, 0);
    EXPECT_EQ(logs().captureBuffer, nullptr);
    EXPECT_NE(screen().find("*** capture buffer closed."), std::string::npos);
    const std::string file = readFile(path("GBNT!CAP.4"));
    EXPECT_TRUE(std::regex_match(
        file,
        std::regex(
            R"(\r\n---TIME: [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}\r\n---USER: JOHN SMITH\r\n---NODE: 4\r\n)")))
        << file;
}

TEST_F(ConsoleRecords, CaptureHoldsWhatTheCallerSeesWithBackspacesTakenBack) {
    connectCaller();
    snprintf(knownNodes().namesByNode[2], NODE_NAME_SIZE, "MARY JONES");
    toggles().setGraphics(GRAPHICS_ANSI);
    openCapture();
    printCoded("~@FHello\n");
    showChar('a', 2);
    showChar('b', 2);
    showChar('\b', 2);
    showChar(' ', 2);
    showChar('\b', 2);
    showChar('c', 2);
    printLocal("sysop only");
    for (unsigned char c : std::string("\x1b[1;31mRED\x1b[0m\r\n")) showFileByte(c);
    closeCapture();
    const std::string file = readFile(path("GBNT!CAP.1"));
    EXPECT_EQ(file.substr(header(file).size()), "Hello\r\nMARY JONES> acRED\r\n");
}

TEST_F(ConsoleRecords, CaptureWritesFullBlocksAndTheRestAtTheEnd) {
    openCapture();
    const size_t headerLength = logs().captureCount;
    const std::string text(3000 - headerLength, 'q');
    for (size_t i = 0; i < 1024 - headerLength; ++i) putChar('q');
    EXPECT_EQ(readFile(path("GBNT!CAP.1")).size(), 1024u);  // one block is on disk
    EXPECT_EQ(logs().captureCount, 0);
    // A backspace cannot take back what is already written.
    putChar('\b');
    EXPECT_EQ(readFile(path("GBNT!CAP.1")).size(), 1024u);
    for (size_t i = 0; i < 1000; ++i) putChar('r');
    closeCapture();
    const std::string file = readFile(path("GBNT!CAP.1"));
    EXPECT_EQ(file.size(), 2024u);
    EXPECT_EQ(file.substr(headerLength), std::string(1024 - headerLength, 'q') + std::string(1000, 'r'));
}

TEST_F(ConsoleRecords, CaptureAppendsToAnExistingFileAndHoldsItExclusively) {
    writeFile(path("GBNT!CAP.1"), "before");
    openCapture();
    EXPECT_EQ(dosOpen(path("GBNT!CAP.1").c_str(), DOS_READ | DOS_DENY_NONE), -1);
    putChar('z');
    closeCapture();
    const std::string file = readFile(path("GBNT!CAP.1"));
    EXPECT_EQ(file.rfind("before\r\n---TIME: ", 0), 0u);
    EXPECT_EQ(file.back(), 'z');
}

TEST_F(ConsoleRecords, CaptureRefusedWhileTheRoomTranscriptIsOpen) {
    const int other = dosOpen(path("GBNT!CAP.1").c_str(), DOS_READ | DOS_DENY_NONE);
    EXPECT_EQ(other, -1);  // not there yet
    writeFile(path("GBNT!CAP.1"), "");
    const int transcript = dosOpen(path("GBNT!CAP.1").c_str(), DOS_WRITE | DOS_DENY_NONE);
    ASSERT_GE(transcript, 0);
    openCapture();
    EXPECT_EQ(logs().captureOn, 0);
    EXPECT_EQ(logs().captureBuffer, nullptr);
    EXPECT_NE(screen().find("*** unable to create/open " + path("GBNT!CAP.1") + "..."), std::string::npos);
    dosClose(transcript);
    openCapture();  // F9 can be tried again
    EXPECT_EQ(logs().captureOn, 1);
}

TEST_F(ConsoleRecords, TranscriptLinesOfARoom) {
    toggles().setTranscript(true);
    roomRecord().number = 7;
    openTranscript();
    EXPECT_EQ(std::string(logs().transcriptPath), path("GBNT!CAP.7"));
    writeTranscript("%s> %s", "JOHN SMITH", "hello there");
    closeTranscript();
    EXPECT_EQ(logs().transcriptFile, -1);
    const std::string visit = "--- JOHN SMITH enters\r\nJOHN SMITH> hello there\r\n--- JOHN SMITH leaves\r\n";
    EXPECT_EQ(readFile(path("GBNT!CAP.7")), visit);
    // Another visit appends.
    openTranscript();
    closeTranscript();
    EXPECT_EQ(readFile(path("GBNT!CAP.7")), visit + "--- JOHN SMITH enters\r\n--- JOHN SMITH leaves\r\n");
}

// The caller's own name as stored may hold the door's codes: the transcript shows it by the name
// rule, as every screen does.
TEST_F(ConsoleRecords, TranscriptLinesNameTheCallerByTheNameRule) {
    toggles().setTranscript(true);
    roomRecord().number = 7;
    std::snprintf(ownRecord().name, sizeof ownRecord().name, "%s", "@0@0~X");
    openTranscript();
    for (char c : std::string("hi")) handleEvent(ChatEvent{uint8_t(c), 1, 7, ORIGIN_LOCAL});
    handleEvent(ChatEvent{KEY_ENTER, 1, 7, ORIGIN_LOCAL});
    closeTranscript();
    EXPECT_EQ(readFile(path("GBNT!CAP.7")), "--- ?0?0?X enters\r\n?0?0?X> hi\r\n--- ?0?0?X leaves\r\n");
}

TEST_F(ConsoleRecords, TranscriptFileIsCreatedEvenWhenTranscriptsAreOff) {
    roomRecord().number = 2;
    openTranscript();
    writeTranscript("not written");
    closeTranscript();
    EXPECT_EQ(access(path("GBNT!CAP.2").c_str(), F_OK), 0);
    EXPECT_EQ(readFile(path("GBNT!CAP.2")), "");
}

TEST_F(ConsoleRecords, TranscriptThatCannotBeOpenedEndsTranscripts) {
    toggles().setTranscript(true);
    snprintf(startupConfig().nodePath, sizeof startupConfig().nodePath, "%s/missing/", dir_.c_str());
    openTranscript();
    EXPECT_EQ(logs().transcriptFile, -1);
    EXPECT_FALSE(toggles().transcript());
    EXPECT_NE(screen().find("Error accessing " + dir_ + "/missing/GBNT!CAP.1..."), std::string::npos);
}

TEST_F(ConsoleRecords, TranscriptLineIsBounded) {
    toggles().setTranscript(true);
    openTranscript();
    const std::string longText(2000, 't');
    writeTranscript("%s", longText.c_str());
    closeTranscript();
    const std::string file = readFile(path("GBNT!CAP.1"));
    EXPECT_NE(file.find(std::string(509, 't') + "\r\n"), std::string::npos);
    EXPECT_EQ(file.find(std::string(510, 't')), std::string::npos);
}

}  // namespace

namespace {

// A second session in the same process starts with no capture and no transcript of the first.
TEST_F(ConsoleRecords, TheResetLetsGoOfTheCaptureAndTheTranscript) {
    startupConfig().node = 4;
    toggles().setTranscript(true);
    roomRecord().number = 7;
    openCapture();
    openTranscript();
    ASSERT_EQ(logs().captureOn, 1);
    ASSERT_GE(logs().transcriptFile, 0);
    resetConsole();
    EXPECT_EQ(logs().captureOn, 0);
    EXPECT_EQ(logs().captureFile, -1);
    EXPECT_EQ(logs().captureBuffer, nullptr);
    EXPECT_EQ(logs().transcriptFile, -1);
    EXPECT_STREQ(logs().transcriptPath, "");
}

}  // namespace
