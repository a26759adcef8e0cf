// The door's keys of the shared configuration file: laid into the start-up configuration under
// the environment and the command line; a bad option of the file names the file's line.
#include <cstdlib>
#include <fstream>
#include <functional>

#include "door/session/options.h"
#include "platform/config_file.h"
#include "tests/support/session_fixture.h"

#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

// Writes a configuration file for each case, points GBNET_CONFIG at it, sets the case's variables
// and runs parseCommandLine. What is checked is the order of precedence: the file gives way to the
// environment for directories and character set, and its options give way to those of the command
// line. The table holds starts that succeed; the tests after it hold the three ways a start ends
// with code 2, told apart by their messages.
struct SharedCase {
    const char* label;
    const char* file;                                            // the configuration file's text
    std::vector<std::pair<const char*, const char*>> variables;  // set for the case
    std::vector<std::string> args;
    std::function<void()> check;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.label; }

// All the variables a case may set. They are cleared before each parse as well as after each test,
// because a value left in the environment of the test run would win over the file.
const char* const VARIABLES[] = {"GBNET_CONFIG", "G!NODE", "G_NODE", "G!EXE", "G_EXE", "GBNET_CHARSET"};

class SharedConfigTest : public DoorStateTest, public ::testing::WithParamInterface<SharedCase> {
  protected:
    void TearDown() override {
        for (const char* name : VARIABLES) unsetenv(name);
        resetConfiguration();
        DoorStateTest::TearDown();
    }
    // Writes the file, sets the variables and parses the arguments; the exit code when the door
    // would end, else -1.
    int parse(const SharedCase& c) {
        for (const char* name : VARIABLES) unsetenv(name);
        const std::string path = dir_.path() + "/gabblenet.conf";
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the parse opens the file.
        std::ofstream(path) << c.file;
        // Comes after the clearing loop, which removes this variable too. The case's own variables
        // follow, so a case could even replace the path.
        setenv("GBNET_CONFIG", path.c_str(), 1);
        for (const auto& [name, value] : c.variables) setenv(name, value, 1);
        args_ = std::make_unique<Args>(c.args);
        args_->install();
        try {
            parseCommandLine();
        } catch (const DoorExit& exit) {
            return exit.code;
        }
        return -1;
    }
    TempDirectory dir_;
    std::unique_ptr<Args> args_;
};

TEST_P(SharedConfigTest, SetsTheStartUpConfiguration) {
    const SharedCase& c = GetParam();
    // Stops here if the start was refused; the check would otherwise compare a configuration that
    // is only partly filled.
    ASSERT_EQ(parse(c), -1) << screenText();
    c.check();
}

// Each case passes at least a node number, because a command line without arguments shows the
// usage instead of starting.
INSTANTIATE_TEST_SUITE_P(
    Keys, SharedConfigTest,
    ::testing::Values(SharedCase{"options_of_the_file",
                                 "options = Q G L U5 # for Envy\n",
                                 {},
                                 {"N2"},
                                 [] {
                                     // The value is split at blanks into options like those of the
                                     // command line, and the text from the # on is dropped;
                                     // otherwise its words would be read as options too.
                                     EXPECT_TRUE(toggles().questionnaire());
                                     EXPECT_EQ(startupConfig().activityLog, 1);
                                     EXPECT_TRUE(toggles().lineMode());
                                     EXPECT_EQ(startupConfig().autoLineUsers, 5);
                                     EXPECT_EQ(startupConfig().node, 2);
                                 }},
                      SharedCase{"the_command_line_wins_over_the_options",
                                 "options = U5 N4\n",
                                 {},
                                 {"U2"},
                                 [] {
                                     // The file's options are applied first, so U2 replaces U5,
                                     // while N4 stays because the command line names no node.
                                     EXPECT_EQ(startupConfig().autoLineUsers, 2);
                                     EXPECT_EQ(startupConfig().node, 4);
                                 }},
                      SharedCase{"directories_of_the_file",
                                 "node_dir = /f/nodes\n",
                                 {},
                                 {"N1"},
                                 [] {
                                     // The fallback for the display directory works for a
                                     // directory from the file as it does for one from the
                                     // environment, and the separator is added here too.
                                     EXPECT_STREQ(startupConfig().nodePath, "/f/nodes/");
                                     EXPECT_STREQ(startupConfig().exePath, "/f/nodes/");
                                 }},
                      SharedCase{"display_directory_of_the_file",
                                 "node_dir = /f/nodes\ndisplay_dir = /f/show/\n",
                                 {},
                                 {"N1"},
                                 [] {
                                     EXPECT_STREQ(startupConfig().nodePath, "/f/nodes/");
                                     // The value already ends in a separator and gets no second
                                     // one.
                                     EXPECT_STREQ(startupConfig().exePath, "/f/show/");
                                 }},
                      SharedCase{"the_environment_wins_over_the_file",
                                 "node_dir = /f/nodes\ndisplay_dir = /f/show\ncharset = utf8\n",
                                 {{"G_NODE", "/e/nodes"}, {"GBNET_CHARSET", "cp437"}},
                                 {"N1"},
                                 [] {
                                     EXPECT_STREQ(startupConfig().nodePath, "/e/nodes/");
                                     // Precedence is settled key by key: G_NODE replaces node_dir,
                                     // but the display directory still comes from the file and
                                     // does not follow the node directory of the environment.
                                     EXPECT_STREQ(startupConfig().exePath, "/f/show/");
                                     EXPECT_EQ(startupConfig().charset, door::Charset::Cp437);
                                 }},
                      SharedCase{"charset_of_the_file",
                                 "charset = UTF-8\n",
                                 {},
                                 {"N1"},
                                 [] { EXPECT_EQ(startupConfig().charset, door::Charset::Utf8); }},
                      SharedCase{"board_name_and_idle_minutes",
                                 "board_name = The Harbour\nidle_minutes = 12\n",
                                 {},
                                 {"N1"},
                                 [] {
                                     // The blank inside the value is kept; only the options key is
                                     // split into words.
                                     EXPECT_STREQ(startupConfig().boardName, "The Harbour");
                                     EXPECT_EQ(startupConfig().idleMinutes, 12);
                                 }},
                      SharedCase{"nothing_set",
                                 "# only a comment\n",
                                 {},
                                 {"N1"},
                                 [] {
                                     // A directory that nobody sets stays empty and is not turned
                                     // into a lone separator, which would mean the root directory.
                                     EXPECT_STREQ(startupConfig().nodePath, "");
                                     EXPECT_STREQ(startupConfig().boardName, "");
                                     // -1 means that no idle time was given, which keeps it apart
                                     // from any number of minutes in the file.
                                     EXPECT_EQ(startupConfig().idleMinutes, -1);
                                     EXPECT_FALSE(toggles().questionnaire());
                                     EXPECT_EQ(startupConfig().charset, door::Charset::Cp437);
                                 }}),
    [](const ::testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.label); });

// A bad option of the file: its error, then where it is; no usage text (the sysop edits the file).
TEST_F(SharedConfigTest, ABadOptionOfTheFileNamesItsLine) {
    EXPECT_EQ(parse({"bad_option", "\n# x\noptions = Q W3\n", {}, {"N1"}, {}}), 2);
    const std::string screen = screenText();
    EXPECT_NE(screen.find("Unknown option <W>!"), std::string::npos) << screen;
    EXPECT_NE(screen.find("*** Option from " + dir_.path() + "/gabblenet.conf line 3 (options)."),
              std::string::npos)
        << screen;
    // The usage would explain the command line, but the mistake is in the file, so only the file
    // and line are shown.
    EXPECT_EQ(screen.find("Usage :"), std::string::npos) << screen;
}

// A bad command-line option after the file's: the usage text, and no word of the file.
TEST_F(SharedConfigTest, ABadCommandLineOptionAfterTheFilesShowsTheUsage) {
    // The same W3 as in the test before, now an argument. The file's Q has been accepted by then,
    // so the report must not still point at the file.
    EXPECT_EQ(parse({"bad_argument", "options = Q\n", {}, {"N1", "W3"}, {}}), 2);
    const std::string screen = screenText();
    EXPECT_NE(screen.find("Usage : GBNET! <options>"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Option from"), std::string::npos) << screen;
}

// A bad file ends the start with the place and the fault on two lines.
TEST_F(SharedConfigTest, ABadFileEndsTheStart) {
    // A wrong value for a key is found while the file itself is read, so the message names the key
    // and the values it accepts, not an option letter.
    EXPECT_EQ(parse({"bad_file", "bbs = sometimes\n", {}, {"N1"}, {}}), 2);
    const std::string screen = screenText();
    // The temporary directory is part of the expected text, so the message must give the full path
    // as GBNET_CONFIG had it.
    EXPECT_NE(screen.find("*** Configuration " + dir_.path() + "/gabblenet.conf line 1:"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("*** bbs: must be ra (Remote Access) or other, not \"sometimes\""),
              std::string::npos)
        << screen;
}

}  // namespace
}  // namespace sessiontest
