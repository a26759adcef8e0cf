// Initials, the two windows of the local screen and the error report.
#include <fstream>
#include <sstream>

#include "door/session/session.h"
#include "tests/support/session_fixture.h"

#include "door/console/logs.h"
#include "door/console/sysop.h"
#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

// Checks three small parts of the session: the initials packed into one 16-bit value, the switch
// between chat and status windows, and the error report. The initials need no fixture. The screen
// tests work on the shared console and start-up configuration, and those that report errors first
// point the node directory at a temporary one, because the log is written there.
TEST(InitialsOf, FirstLetterAndTheLetterAfterTheFirstSpace) {
    struct Case {
        const char* name;
        uint16_t initials;
    };
    // The first letter is the high byte, the other the low byte. Without a space the low byte is a
    // blank; with nothing after the space it is the terminating zero, as for "BOB ". An empty name
    // gives zero and a blank. Case is kept.
    const Case cases[] = {
        {"JOHN SMITH", uint16_t('J' << 8 | 'S')},
        {"CHER", uint16_t('C' << 8 | ' ')},
        {"MARY ANN LEE", uint16_t('M' << 8 | 'A')},
        {"BOB ", uint16_t('B' << 8 | 0)},
        {"", uint16_t(0 << 8 | ' ')},
        {"john smith", uint16_t('j' << 8 | 's')},
        {" LEADING", uint16_t(' ' << 8 | 'L')},
    };
    for (const Case& c : cases) EXPECT_EQ(initialsOf(c.name), c.initials) << '"' << c.name << '"';
}

class SessionScreenTest : public DoorStateTest {};

TEST_F(SessionScreenTest, StatusWindowKeepsTheChatCursorAndAttribute) {
    // With 25 rows the status window takes rows 24 and 25, and the chat window keeps 1 to 23.
    startupConfig().screenWidth = 80;
    startupConfig().screenHeight = 25;
    useStatusWindow();
    useChatWindow();
    consolePuts("line one\r\nab");
    // Changed after the text, so the value that must come back is the last one set in the chat
    // window, not the one it began with.
    textattr(0x0E);
    useStatusWindow();
    EXPECT_EQ(consoleWindow().top, 24);
    EXPECT_EQ(consoleWindow().bottom, 25);
    EXPECT_EQ(consoleAttr(), 0x70);
    consolePuts("status");
    useChatWindow();
    EXPECT_EQ(consoleWindow().top, 1);
    EXPECT_EQ(consoleWindow().bottom, 23);
    // Two characters on the second line leave the cursor at column 3, counted from 1; the status
    // text must not have moved it.
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 2);
    EXPECT_EQ(consoleAttr(), 0x0E);
    char row[CONSOLE_WIDTH + 1];
    consoleRowText(24, row, sizeof row);
    EXPECT_STREQ(row, "status");
}

TEST_F(SessionScreenTest, ErrorReportGoesToTheScreenAndTheLog) {
    TempDirectory dir;
    snprintf(startupConfig().nodePath, PATH_FIELD, "%s", dir.slash().c_str());
    reportError("NULL Username.");
    EXPECT_NE(screenText().find("*** ERROR : NULL Username."), std::string::npos) << screenText();
    std::ifstream log(dir.path() + "/GBNT!LOG.GBD", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("NULL Username."), std::string::npos) << text.str();
}

TEST_F(SessionScreenTest, ErrorReportInDebugModeWithoutKeyboardGoesOn) {
    TempDirectory dir;
    snprintf(startupConfig().nodePath, PATH_FIELD, "%s", dir.slash().c_str());
    toggles().setDebug(1);
    // Debug mode asks for a key after the message. With no keyboard there is none to wait for, so
    // the call has to return or the test would hang.
    reportError("something");
    EXPECT_NE(screenText().find("*** Press Any Key to Contiue:"), std::string::npos) << screenText();
}

}  // namespace
}  // namespace sessiontest
