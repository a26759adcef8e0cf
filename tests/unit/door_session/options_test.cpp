// The command line and the directory variables.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "door/session/options.h"
#include "tests/support/session_fixture.h"

#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

// Runs parseCommandLine on made-up arguments and environment variables, then looks at the start-up
// configuration, the toggles and the screen. A parse that would end the door throws DoorExit,
// which the helper turns into an exit code: 2 goes with the usage text, 1 with the refused
// interrupt, and -1 means the door would go on. Accepted options are cases of a table; refusals,
// directories and drop-file launches have tests of their own. Tests that parse more than once call
// SetUp in between, because options change shared state.
class OptionsTest : public DoorStateTest {
  protected:
    // Parses the arguments; the exit code when the door would end, else -1.
    int parse(const std::vector<std::string>& arguments) {
        // The arguments are held by the fixture, not by this function, so they outlive the parse
        // and stay valid while the test checks the result.
        args_ = std::make_unique<Args>(arguments);
        args_->install();
        try {
            parseCommandLine();
        } catch (const DoorExit& exit) {
            return exit.code;
        }
        return -1;
    }
    std::unique_ptr<Args> args_;
};

// One row of the table. The label also becomes the test's name, so it may hold only letters,
// digits and underscores, and no two rows may share one.
struct OptionCase {
    const char* label;
    std::vector<std::string> args;
    std::function<void()> check;
};

// GoogleTest finds this by its name and argument types and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

// A class apart from OptionsTest, so that the plain tests can use the same parse helper without
// having a parameter.
class OptionTable : public OptionsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTable, SetsTheSessionState) {
    const OptionCase& c = GetParam();
    // An assertion and not an expectation: if the parse ended early, the state is only partly set
    // and the row's check would report misleading failures.
    ASSERT_EQ(parse(c.args), -1) << screenText();
    c.check();
}

// Numbers are cut to the width of their field. N65539 is 65536 + 3 and gives node 3; A257 is 256 +
// 1 and gives 1; I358 is 0x166, whose low byte is 0x66, the same as I102. Ports are stored one
// lower than typed, so P1 is 0 and P0 becomes -1, the value for no port.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTable,
    ::testing::Values(
        OptionCase{"lower_case_node", {"n3"}, [] { EXPECT_EQ(startupConfig().node, 3); }},
        OptionCase{"node_low_16_bits", {"N65539"}, [] { EXPECT_EQ(startupConfig().node, 3); }},
        OptionCase{"later_option_wins", {"N3", "N7"}, [] { EXPECT_EQ(startupConfig().node, 7); }},
        OptionCase{"caller_name", {"&john_smith"}, [] { EXPECT_STREQ(ownNode().name, "JOHN SMITH"); }},
        OptionCase{"room", {"cgames"}, [] { EXPECT_STREQ(currentRoom().name, "GAMES"); }},
        OptionCase{"room_default", {"N1"}, [] { EXPECT_STREQ(currentRoom().name, "PUBLIC"); }},
        OptionCase{"port_com1", {"P1"}, [] { EXPECT_EQ(startupConfig().port, 0); }},
        OptionCase{"port_com2", {"P2"}, [] { EXPECT_EQ(startupConfig().port, 1); }},
        OptionCase{"port_zero_is_none", {"P0"}, [] { EXPECT_EQ(startupConfig().port, -1); }},
        OptionCase{"no_port", {"N2"}, [] { EXPECT_EQ(startupConfig().port, -1); }},
        OptionCase{"auto_line_off",
                   {"U0"},
                   [] {
                       // The one option sets two things: the number of users and, when that number
                       // is 0, the auto-line toggle goes off.
                       EXPECT_EQ(startupConfig().autoLineUsers, 0);
                       EXPECT_FALSE(toggles().autoLine());
                   }},
        OptionCase{"auto_line_five",
                   {"U0", "U5"},
                   [] {
                       // U0 has just switched the toggle off, so this shows that a later number
                       // other than 0 switches it on again.
                       EXPECT_EQ(startupConfig().autoLineUsers, 5);
                       EXPECT_TRUE(toggles().autoLine());
                   }},
        OptionCase{
            "interrupt_358_is_66", {"I358"}, [] { EXPECT_EQ(startupConfig().exchangeInterrupt, 0x66); }},
        OptionCase{"interrupt_102", {"I102"}, [] { EXPECT_EQ(startupConfig().exchangeInterrupt, 0x66); }},
        OptionCase{"interrupt_255", {"i255"}, [] { EXPECT_EQ(startupConfig().exchangeInterrupt, 0xFF); }},
        OptionCase{"dorinfo_then_doorsys_share_the_path",
                   {"O/bbs/ra", "Y/bbs/door"},
                   [] {
                       // Both flags stay set, but there is one path field: the path of Y replaces
                       // the one of O, and gets the separator it lacked.
                       EXPECT_EQ(startupConfig().useDorinfo, 1);
                       EXPECT_EQ(startupConfig().useDoorSys, 1);
                       EXPECT_STREQ(startupConfig().dropFilePath, "/bbs/door/");
                   }},
        OptionCase{"semaphore_path", {"s/Sem"}, [] { EXPECT_STREQ(startupConfig().semaphorePath, "/Sem/"); }},
        OptionCase{
            "node_file", {"-myfile.bbs"}, [] { EXPECT_STREQ(startupConfig().nodeFileName, "myfile.bbs"); }},
        OptionCase{"numbers_and_flags",
                   {"A3", "M0", "F0", "T45", "Z30", "D", "G", "H", "Q", "!"},
                   [] {
                       // The last argument, the exclamation mark, changes nothing that is checked
                       // here; it only has to be accepted.
                       EXPECT_EQ(toggles().graphics(), 3);
                       EXPECT_EQ(toggles().promptMode(), 0);
                       EXPECT_EQ(startupConfig().pageCheckSeconds, 0);
                       EXPECT_EQ(startupConfig().minutesRemaining, 45);
                       EXPECT_EQ(startupConfig().screenHeight, 30);
                       EXPECT_EQ(toggles().debug(), 1);
                       EXPECT_EQ(startupConfig().activityLog, 1);
                       EXPECT_EQ(startupConfig().useHandles, 1);
                       EXPECT_EQ(toggles().questionnaire(), 1);
                   }},
        OptionCase{"mode_bits",
                   {"B", "E", "K", "L"},
                   [] {
                       EXPECT_TRUE(toggles().autoLine());
                       EXPECT_TRUE(toggles().mono());
                       EXPECT_TRUE(toggles().commit());
                       EXPECT_TRUE(toggles().transcript());
                       EXPECT_TRUE(toggles().lineMode());
                   }},
        OptionCase{
            "value_without_digits_is_zero", {"Tabc"}, [] { EXPECT_EQ(startupConfig().minutesRemaining, 0); }},
        OptionCase{"eight_bit_values_wrap", {"A257"}, [] { EXPECT_EQ(toggles().graphics(), 1); }},
        OptionCase{"defaults",
                   {"!"},
                   [] {
                       // The exclamation mark is there because an empty argument list would show
                       // the usage and end the door before any default could be read.
                       EXPECT_EQ(startupConfig().node, 1);
                       EXPECT_EQ(startupConfig().minutesRemaining, 10);
                       EXPECT_EQ(toggles().promptMode(), 3);
                       EXPECT_EQ(startupConfig().pageCheckSeconds, 5);
                       EXPECT_EQ(startupConfig().autoLineUsers, 3);
                       EXPECT_EQ(startupConfig().exchangeInterrupt, 0x66);
                       EXPECT_TRUE(toggles().autoLine());
                       EXPECT_FALSE(toggles().mono() || toggles().commit() || toggles().transcript() ||
                                    toggles().lineMode() || toggles().leaving());
                       EXPECT_STREQ(startupConfig().nodeFileName, "USERON.BBS");
                   }},
        OptionCase{"longest_values_fit",
                   {"&" + std::string(35, 'a'), "C" + std::string(39, 'b'),
                    "O/" + std::string(PATH_FIELD - 3, 'c'), "-" + std::string(19, 'd')},
                   [] {
                       EXPECT_EQ(strlen(ownNode().name), 35u);
                       EXPECT_EQ(strlen(currentRoom().name), 39u);
                       // The slash and PATH_FIELD - 3 letters make PATH_FIELD - 2 characters; the
                       // added separator makes PATH_FIELD - 1, which leaves one byte for the
                       // terminating zero.
                       EXPECT_EQ(strlen(startupConfig().dropFilePath), size_t(PATH_FIELD - 1));
                       EXPECT_EQ(startupConfig().dropFilePath[PATH_FIELD - 2], '/');
                       EXPECT_EQ(strlen(startupConfig().nodeFileName), 19u);
                   }},
        OptionCase{
            "doorsys_node_is_checked_later", {"N99", "Y/door"}, [] { EXPECT_EQ(startupConfig().node, 99); }}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.label); });

TEST_F(OptionsTest, NoArgumentsShowsTheUsage) {
    EXPECT_EQ(parse({}), 2);
    const std::string screen = screenText();
    EXPECT_NE(screen.find("Usage : GBNET! <options>"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  &<first_last>        use in non-bbs mode"), std::string::npos) << screen;
}

// The usage, line by line and in order; K (the transcript), the remark and the node file stay out.
TEST_F(OptionsTest, UsageListsTheOfferedOptionsInOrder) {
    static const char* const lines[] = {
        "Usage : GBNET! <options>",
        "  A<0,1,2,3>           selects graphics (1 ANSI, 2 AVATAR, 3 BOTH)",
        "  B                    selects black and white local screen",
        "  C<conference name>   selects a different conference",
        "  D                    debug mode",
        "  E                    enable DOS 3.3 COMMIT file flushing",
        "  F<0,1..60>           sets the number of seconds between page checks",
        "  G                    active user logging to GBNT!LOG.GBD",
        "  H                    use handles instead of real names (RA only)",
        "  I<int num>           sets the Nodeweaver! interrupt number (default $66)",
        "  L                    selects line chat default",
        "  M<0-3>               set prompt mode (0 none 1 short 2 long 3 prefix)",
        "  N<node number>       sets node",
        "  O<path>              sets path to DORINFO1.DEF",
        "  P<port number>       sets port for remote users (1 = COM1)",
        "  Q                    activate questionnaire feature",
        "  S<path>              set SEMAPHORE path",
        "  T<minutes>           set minutes remaining",
        "  U<0..10>             set no. of users to trigger auto-line mode",
        "  Y                    use DOOR.SYS (replaces A, N, and P options)",
        "  Z<lines>             force screen length (in lines)",
        "  &<first_last>        use in non-bbs mode",
    };
    // The screen is made 50 rows high so that all 22 lines can stand on it at once; a line that
    // scrolled away would count as missing.
    consoleSetHeight(50);
    EXPECT_EQ(parse({}), 2);
    const std::string screen = screenText();
    size_t at = 0;
    for (const char* line : lines) {
        // The search starts where the last match ended, so a line in the wrong place is not found.
        // The line break added to the text makes a line with extra words at its end fail too.
        const size_t found = screen.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << screen;
        at = found + strlen(line);
    }
    // The two blanks before the letter are the indent of the option list, so the same letter
    // inside a description does not count.
    EXPECT_EQ(screen.find("  K"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("  !"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("  -"), std::string::npos) << screen;
}

TEST_F(OptionsTest, UnknownOptionStopsAfterTheOptionsBeforeIt) {
    // Options take effect as they are read: N3 is already stored when x stops the parse, and N7 is
    // never reached. The message shows the letter in upper case.
    EXPECT_EQ(parse({"N3", "x", "N7"}), 2);
    EXPECT_EQ(startupConfig().node, 3);
    EXPECT_NE(screenText().find("Unknown option <X>!"), std::string::npos) << screenText();
    EXPECT_NE(screenText().find("Usage : GBNET! <options>"), std::string::npos);
}

TEST_F(OptionsTest, InterruptBelow66IsRefused) {
    // The option's number is decimal while the limit is hexadecimal: 66 is $42, below $66, which
    // is 102. This refusal has its own exit code, 1, and does not show the usage.
    EXPECT_EQ(parse({"I66"}), 1);
    const std::string screen = screenText();
    EXPECT_NE(screen.find("Illegal Interrupt setting with the I<int> command. Please use an"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("interrupt value from $66 to $FF."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Usage"), std::string::npos);
}

TEST_F(OptionsTest, RefusedValuesShowTheUsage) {
    // Each text value is one character longer than the longest that the table above accepts: 36
    // for the name, 40 for the room, 20 for the node file, and one more letter in the paths. The
    // nodes lie just outside 1 to 49; that range is not applied at this point when Y is given, as
    // the N99 case shows.
    const std::vector<std::vector<std::string>> refused = {
        {"N50"},
        {"N0"},
        {"&" + std::string(36, 'a')},
        {"C" + std::string(40, 'b')},
        {"O/" + std::string(PATH_FIELD - 2, 'c')},
        {"S/" + std::string(PATH_FIELD - 2, 'c')},
        {"Y/" + std::string(PATH_FIELD - 2, 'c')},
        {"-" + std::string(20, 'd')},
    };
    for (const auto& arguments : refused) {
        // Starts each round from fresh state, since a refused option may come after others have
        // been stored and the screen still holds the last usage text.
        SetUp();
        EXPECT_EQ(parse(arguments), 2) << arguments[0];
        EXPECT_NE(screenText().find("Usage : GBNET! <options>"), std::string::npos) << arguments[0];
    }
    SetUp();
    // The highest node accepted, so the limit lies between 49 and 50.
    EXPECT_EQ(parse({"N49"}), -1);
}

TEST_F(OptionsTest, ExeDirectoryFallsBackToTheNodeDirectory) {
    setenv("G_NODE", "/c/chat", 1);
    EXPECT_EQ(parse({"N1"}), -1);
    // The separator is added when the variable lacks one; the second half, where it is already
    // there, shows that it is not doubled.
    EXPECT_STREQ(startupConfig().nodePath, "/c/chat/");
    EXPECT_STREQ(startupConfig().exePath, "/c/chat/");

    SetUp();
    setenv("G_NODE", "/c/chat/", 1);
    // A variable that is set but empty counts as not set, so the display directory still falls
    // back to the node directory.
    setenv("G_EXE", "", 1);
    EXPECT_EQ(parse({"N1"}), -1);
    EXPECT_STREQ(startupConfig().nodePath, "/c/chat/");
    EXPECT_STREQ(startupConfig().exePath, "/c/chat/");
}

TEST_F(OptionsTest, BangNamesWinOverUnderscoreNames) {
    // The two directories are looked up separately: G!NODE hides G_NODE, while G_EXE is still used
    // because no G!EXE is set beside it.
    setenv("G!NODE", "/node", 1);
    setenv("G_NODE", "/other", 1);
    setenv("G_EXE", "/exe", 1);
    EXPECT_EQ(parse({"N1"}), -1);
    EXPECT_STREQ(startupConfig().nodePath, "/node/");
    EXPECT_STREQ(startupConfig().exePath, "/exe/");
}

TEST_F(OptionsTest, OverlongDirectoryVariableIsRefused) {
    const std::string longest = "/" + std::string(PATH_FIELD - 3, 'n');  // with its separator, the field
    setenv("G_NODE", longest.c_str(), 1);
    EXPECT_EQ(parse({"N1"}), -1);
    EXPECT_EQ(std::string(startupConfig().nodePath), longest + "/");
    EXPECT_EQ(std::string(startupConfig().exePath), longest + "/");

    SetUp();
    // One letter more and the path with its separator and terminating zero no longer fits. The
    // start is refused; the path is not cut short.
    setenv("G_NODE", (longest + "n").c_str(), 1);
    EXPECT_EQ(parse({"N1"}), 2);
    EXPECT_NE(screenText().find("Usage : GBNET! <options>"), std::string::npos);
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// digit. Text without digits gives 0, and -1 wraps to the largest 32-bit value. Callers cut the
// result to their own width, so 65536 becomes 0 in 16 bits.
TEST(DecimalValue, ReadsLikeTheDoorsNumbers) {
    EXPECT_EQ(decimalValue("  42x"), 42u);
    EXPECT_EQ(decimalValue("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(decimalValue("+7"), 7u);
    EXPECT_EQ(decimalValue("abc"), 0u);
    EXPECT_EQ(decimalValue(""), 0u);
    EXPECT_EQ(uint16_t(decimalValue("65536")), 0u);
}

}  // namespace
}  // namespace sessiontest

namespace sessiontest {
namespace {

// The forms today's BBSes start a door with: the node number, its drop file found in the node
// directory of GBNET_DROPDIR, or the drop file's path.
TEST_F(OptionsTest, TheNodeNumberOrTheDropFilesPathAlone) {
    TempDirectory dir;
    const std::string node4 = dir.slash() + "bbs/n4/";
    std::filesystem::create_directories(node4);
    // Both drop files lie in the directory of node 4, so the first case shows which one is
    // preferred. The file streams are temporaries, closed at the end of their statements, so the
    // files are complete before a parse.
    std::ofstream(node4 + "DOOR.SYS") << "COM1:\r\n";
    std::ofstream(node4 + "DORINFO1.DEF") << "x\r\n";
    std::ofstream(dir.slash() + "Door32.Sys") << "x\r\n";
    // Where the expected exit is 2, the path, name and kind are only fillers, because the loop
    // goes on to the next case before it compares them.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int exit;
        std::string path, name;
        DropKind kind;
    } cases[] = {
        {"node number: DOOR.SYS before DORINFO1.DEF, any case",
         {"4"},
         -1,
         node4,
         "door.sys",
         DropKind::DoorSys},
        {"a drop file's path in any case",
         {dir.slash() + "Door32.Sys", "G"},
         -1,
         dir.slash(),
         "Door32.Sys",
         DropKind::Door32},
        {"a node without its directory", {"5"}, 2, "", "", DropKind::None},
        {"node 50", {"50"}, 2, "", "", DropKind::None},
        {"a drop file's name that does not exist is an option",
         {dir.slash() + "door.sys"},
         2,
         "",
         "",
         DropKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // %N stands for the node number: argument 4 leads to bbs/n4, which exists, and 5 to
        // bbs/n5, which does not. It is set anew after each SetUp.
        setenv("GBNET_DROPDIR", (dir.slash() + "bbs/n%N").c_str(), 1);
        EXPECT_EQ(parse(c.args), c.exit) << screenText();
        if (c.exit != -1) continue;
        EXPECT_EQ(config().bbsLaunch, 1);
        EXPECT_EQ(config().dropKind, c.kind);
        EXPECT_EQ(std::string(config().dropFilePath), c.path);
        // For a node number the name is stored in lower case although the file was made as
        // DOOR.SYS; for a path it keeps the spelling given.
        EXPECT_EQ(std::string(config().dropFileName), c.name);
        EXPECT_EQ(config().charset, Charset::Auto) << "today's BBSes: the terminal is asked";
    }
    unsetenv("GBNET_DROPDIR");
    // This goes by the form of the argument alone: the path to DORINFO3.DEF counts although the
    // test makes no such file. A letter before the number, or a separator after the file name,
    // makes the argument an ordinary option.
    EXPECT_TRUE(isBbsLaunchArgument("12"));
    EXPECT_TRUE(isBbsLaunchArgument("/x/DORINFO3.DEF"));
    EXPECT_FALSE(isBbsLaunchArgument("N12"));
    EXPECT_FALSE(isBbsLaunchArgument("Y/bbs/door.sys/"));
}

}  // namespace
}  // namespace sessiontest
