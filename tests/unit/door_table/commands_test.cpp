// The command table's abbreviations, the dispatch's fall-backs and target resolution.
#include "door/table/commands.h"
#include "door/commands/parser.h"
#include "door/store/line_ring.h"
#include "door/terminal/input.h"
#include "platform/clock.h"
#include "tests/support/store_fixture.h"

#include "door/terminal/input_internal.h"
#include "tests/support/door_namespaces.h"

namespace {

// An abbreviation goes to the first table entry that begins with it, so the order of the table
// decides ties. "E" fits EDIT, EXIT and EXPEL and gives EDIT; "EX" gives EXIT, and only "EXP"
// reaches EXPEL. Moving an entry can change what callers' short forms run.
TEST(CommandTable, AbbreviationsResolveInTableOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "?"},        {"?", "?"},      {"A", "ACTION"},  {"B", "BYE"},          {"C", "COLORS"},
        {"E", "EDIT"},    {"ED", "EDIT"},  {"EX", "EXIT"},   {"EXP", "EXPEL"},      {"EXPEL", "EXPEL"},
        {"G", "GRANT"},   {"H", "HELP"},   {"I", "IGNORE"},  {"J", "JOIN"},         {"L", "LINE"},
        {"LI", "LINE"},   {"LIS", "LIST"}, {"LIST", "LIST"}, {"LISTC", "LISTCONF"}, {"LO", "LOOK"},
        {"O", "ONLINE"},  {"P", "PAGE"},   {"PR", "PROMPT"}, {"Q", "QUIT"},         {"T", "TIME"},
        {"W", "WHISPER"}, {"X", "X"},
    };
    for (const auto& [word, name] : cases) {
        const CommandEntry* entry = lookupCommand(word);
        ASSERT_NE(entry, nullptr) << word;
        EXPECT_STREQ(entry->name, name) << word;
    }
    // A word longer than the entry it starts with finds nothing, and "lis" fails because the
    // lookup compares capitals only; a typed line has its case folded before it gets here.
    for (const char* word : {"LISTCONFS", "Z", "JOINS", "lis", "XX"})
        EXPECT_EQ(lookupCommand(word), nullptr) << word;
    EXPECT_EQ(lookupCommand("BYE")->handler, lookupCommand("QUIT")->handler);
    EXPECT_EQ(lookupCommand("EXIT")->handler, lookupCommand("X")->handler);
}

// Runs command lines against real store files with three named nodes. Nodes 3 and 5 share the
// prefix JOHN, so tests can tell which of two matches wins.
class Commands : public StoreFixture {
  protected:
    void TearDown() override {
        resetInput();
        StoreFixture::TearDown();
    }
    void SetUp() override {
        StoreFixture::SetUp();

        writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 3)});
        openFiles();
        // The path keeps its trailing slash because file names are put straight after it, as the
        // missing-menu message shows.
        std::snprintf(startupConfig().exePath, sizeof startupConfig().exePath, "%s/", dir.c_str());
        name(3, "JOHN SMITH");
        name(5, "JOHNNY");
        name(7, "MARY");
        // Drops whatever the setup printed, so a test's first takeScreen() holds only its own
        // command's output.
        takeScreen();
    }
    // Changes the table in memory only, not the node file. The first letter goes into the high
    // byte of the initials and the low byte stays zero: 'M' (0x4D) gives 0x4D00.
    static void name(int n, const char* text) {
        std::snprintf(knownNodes().namesByNode[n], NODE_NAME_SIZE, "%s", text);
        knownNodes().initialsByNode[n] = uint16_t(text[0]) << 8;
    }
    static void typed(const char* line) { runCommandLine(line); }
    // Reads the file again on each call, so it shows what the command stored; a slot outside the
    // file makes at() throw and fails the test.
    LineRecord slot(int s) const { return readRecords<LineRecord>("GBNT!LIN.GBD").at(size_t(s)); }
};

// Zero means no target. Leading blanks and anything after the digits are ignored, and numbers
// count from 1 to 49 even for a node without a name, such as 12. Other text is a name prefix in
// either case, the lowest node winning: "jo" fits 3 and 5 and gives 3.
TEST_F(Commands, ResolveTarget) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},  {"7", 7},  {"  12x", 12}, {"49", 49},  {"50", 0},    {"200", 0}, {"-3", 0},
        {"0", 0}, {"jo", 3}, {"JOHNN", 5},  {"mary", 7}, {"MARYS", 0}, {"Z", 0},
    };
    for (const auto& [text, node] : cases) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%s", text);
        EXPECT_EQ(resolveTarget(buffer), node) << '"' << text << '"';
    }
}

TEST_F(Commands, BlanksBeforeTheWordAndLowerCase) {
    toggles().setAutoLine(false);
    typed("/   line");
    EXPECT_TRUE(toggles().lineMode());
    EXPECT_EQ(takeScreen(), "--- Line Chat Activated.\r\n");
    typed("/Li");
    EXPECT_FALSE(toggles().lineMode());
    EXPECT_EQ(takeScreen(), "--- Line Chat Disabled.\r\n");
}

TEST_F(Commands, UnknownWordAfterCommandsActionsAndNames) {
    typed("/xyz something");
    EXPECT_EQ(takeScreen(), "*** Unknown Command \"XYZ\", Enter /? for help.\r\n");
}

TEST_F(Commands, WhisperByNameTakesTheLowerNodeAndTheRestOfTheLine) {
    typed("/john   how are you");  // (/JO would be JOIN)
    EXPECT_EQ(takeScreen(), "--- Whispered to node 3.\r\n");
    LineRecord posted = slot(lastPostedSlot());
    EXPECT_STREQ(posted.text, "how are you");
    EXPECT_EQ(posted.node, 4);

    typed("/MARY");  // an empty text is whispered too
    EXPECT_EQ(takeScreen(), "--- Whispered to node 7.\r\n");
    EXPECT_STREQ(slot(lastPostedSlot()).text, "");
}

TEST_F(Commands, BoardsComesOnlyAfterCommandsActionsAndNames) {
    // No abbreviation that ran something before runs the list now.
    EXPECT_STREQ(lookupCommand("B")->name, "BYE");
    // BOARDS is found only when the second argument is true, which lets the dispatch try actions
    // and names before it.
    EXPECT_STREQ(lookupCommand("BO", true)->name, "BOARDS");
    EXPECT_EQ(lookupCommand("BO"), nullptr);
    name(9, "BOB");
    typed("/BO hi");  // still a whisper to BOB
    EXPECT_EQ(takeScreen(), "--- Whispered to node 9.\r\n");

    // Each call replaces the whole file, and the command's answer follows at once. The first line
    // gives the link state; the rest are room, caller and board, parted by tabs.
    auto listFile = [this](const char* text) {
        FILE* file = std::fopen(path("GBNT!RMT.GBD").c_str(), "wb");
        std::fputs(text, file);
        std::fclose(file);
    };
    typed("/BOARDS");
    EXPECT_EQ(takeScreen(), "*** This board is not linked to other boards.\r\n");
    listFile("GBNET-LINK DOWN\nPUBLIC\tANN\tALPHA\n");
    // "BOA" is no prefix of BOB, so the whisper fall-back passes it by and the list runs. A link
    // that is down hides the rows, even ANN's in this room.
    typed("/boa");
    EXPECT_EQ(takeScreen(), "*** The other boards are out of reach.\r\n");
    listFile("GBNET-LINK UP\nCHAT\tCAT\tGAMMA\n");
    typed("/BOARDS");
    EXPECT_EQ(takeScreen(), "*** Nobody is in this room on the other boards.\r\n");
    // Room names match in either case, so the "public" row is listed and the CHAT row is not. Each
    // @ or ~ inside a name is shown as ?, leaving the @ between caller and board as the only one.
    listFile("GBNET-LINK UP\nPUBLIC\tANN LEE\tALPHA\nCHAT\tCAT\tGAMMA\npublic\t@1~X\tB@2\n");
    typed("/BOARDS");
    EXPECT_EQ(takeScreen(), "*** In this room on the other boards:\r\n  ANN LEE@ALPHA\r\n  ?1?X@B?2\r\n");
}

TEST_F(Commands, SlashAloneShowsTheMenuOrSaysItIsMissing) {
    typed("/");
    const std::string shown = takeScreen();
    EXPECT_NE(shown.find("Unable to find menu, please notify sysop.  /X exits Gabblenet!\r\n"),
              std::string::npos);
    EXPECT_NE(shown.find("*** Unable to find " + dir + "/GBNT!MNU...\n\r"), std::string::npos);

    FILE* menu = std::fopen(path("GBNT!MNU.ASC").c_str(), "wb");
    std::fputs("THE MENU\r\n", menu);
    std::fclose(menu);
    typed("/");
    EXPECT_NE(takeScreen().find("THE MENU"), std::string::npos);
}

TEST_F(Commands, SmallSettingsCycle) {
    // Starting at the last mode makes the first /PR wrap to 0, so the mode equals i on each pass.
    toggles().setPromptMode(3);
    const char* prompts[] = {"*** No Names.\r\n", "*** Short Names.\r\n", "*** Line Names.\r\n",
                             "*** Leading Name.\r\n"};
    for (int i = 0; i < 4; ++i) {
        typed("/PR");
        EXPECT_EQ(toggles().promptMode(), i);
        EXPECT_EQ(takeScreen(), prompts[i]);
    }
    // Mode 3 steps to 1, then 2, then 0; the cycle does not come back to 3.
    toggles().setGraphics(3);  // ANSI and AVATAR from the command line
    const char* colours[] = {"ANSI Color Codes.\r\n", "AVATAR Color Codes.\r\n", "No Color Codes.\r\n"};
    for (int i = 0; i < 3; ++i) {
        typed("/colors");
        EXPECT_EQ(toggles().graphics(), (i + 1) % 3);
        EXPECT_EQ(takeScreen(), colours[i]);
    }
    startupConfig().nonBbsMode = 1;
    typed("/ONLINE");
    typed("/PAGE 3");
    EXPECT_EQ(takeScreen(),
              "--- not available in non-bbs mode.\r\n\r\n--- not available in non-bbs mode.\r\n\r\n");
    for (const char* word : {"/BYE", "/EXIT", "/QUIT", "/X"}) {
        toggles().setAutoLine(false);
        typed(word);
        EXPECT_TRUE(toggles().leaving()) << word;
    }
}

TEST_F(Commands, TimeShowsTheClockThenTheMinutesOnALineOfTheirOwn) {
    startSessionClockAt(nowSeconds() + 10 * 60 + 30);  // ten whole minutes even a few seconds on
    typed("/TIME");
    EXPECT_EQ(takeScreen(),
              std::string("*** ") + timeText(lastTimeSample()) + "\r\n*** 10 minute(s) remaining.\r\n");
    // The minutes are those the clock gives, also past the end of the caller's time.
    inputState().sessionEnd = (nowSeconds() - 5 * 60 - 30);
    // About -330 seconds divide to -5, since the fraction is cut towards zero; a delay of a few
    // seconds leaves the result unchanged.
    typed("/t");
    const std::string shown = takeScreen();
    EXPECT_NE(shown.find("\r\n*** -5 minute(s) remaining.\r\n"), std::string::npos) << shown;
}

TEST_F(Commands, WhisperWithArgumentsNeedsNoPrompt) {
    typed("/WHISPER 7 hello  there ");
    EXPECT_EQ(takeScreen(), "--- Whispered to node 7.\r\n");
    EXPECT_STREQ(slot(lastPostedSlot()).text, "hello  there ");
    // 60 lies above the highest node, so it resolves to no target and the command answers with a
    // refusal.
    typed("/W 60 hi");
    EXPECT_EQ(takeScreen(), "That person is not in Gabblenet!.\r\n");
}

// Alone, IGNORE flips the whisper flag and lists the ignored callers (nobody here).
TEST_F(Commands, IgnoreFlipsTheFlagOnly) {
    typed("/IGNORE");
    EXPECT_TRUE(ownNode().flags & NODE_NO_WHISPERS);
    EXPECT_EQ(takeScreen(),
              "--- You will no longer receive whispers.\r\n--- You are not ignoring anyone.\r\n");
    typed("/I");
    EXPECT_FALSE(ownNode().flags & NODE_NO_WHISPERS);
    EXPECT_EQ(takeScreen(), "--- You will now receive whispers.\r\n--- You are not ignoring anyone.\r\n");
    // Both flips stay in memory: no node record is written, so the file is still empty.
    EXPECT_EQ(fileSize("GBNT!USR.GBD"), 0);
}

}  // namespace
