// The shared configuration file as every program reads it: a bad file ends each program with its
// usage exit code and the file's line and key on standard error (a door started for a caller
// also tells the caller); --show-config prints each value with where it came from; a service,
// doors and gbnet-monitor that share only the file find each other; the door's options, node
// and display directories and board name set only in the file under a BBS that passes only the
// node number.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace confige2e {
namespace {

using gbe2e::BbsDropFiles;
using gbe2e::Door;
using gbe2e::Process;
using gbe2e::ProcessSpec;
using gbe2e::TempDir;

std::string bin(const std::string& name) { return std::string(GBNET_BIN_DIR) + "/" + name; }

struct RunResult {
    int code = -1;
    std::string out, err;
};

// Runs a program to its end in dir with the configuration file config (and no socket
// directory of the environment), standard output and error kept.
RunResult runProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                     const std::string& config,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    static int serial = 0;
    const std::string outPath = dir.file("out." + std::to_string(++serial));
    const std::string errPath = outPath + ".err";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProcessSpec job;
    job.program = bin(program);
    job.args = args;
    job.workDir = dir.path();
    job.unsetEnv = {"NODEWEAVER_DIR", "XDG_RUNTIME_DIR",   "G!NODE",        "G!EXE",         "G_NODE",
                    "G_EXE",          "GBNET_LINK_CONFIG", "GBNET_CHARSET", "GBNET_DROPDIR", "GBNET_BBS"};
    job.env = {{"GBNET_CONFIG", config}};
    job.env.insert(job.env.end(), env.begin(), env.end());
    job.fds = {{1, out}, {2, err}};
    RunResult run;
    {
        Process p(job);
        run.code = p.waitForExit();
    }
    ::close(out);
    ::close(err);
    run.out = gbe2e::readFile(outPath);
    run.err = gbe2e::readFile(errPath);
    return run;
}

// The programs besides the door, each with the arguments that make it read the file and stop.
struct ProgramCase {
    const char* program;
    std::vector<std::string> args;
    const char* prefix;  // how its messages start
};
const ProgramCase PROGRAMS[] = {
    {"nodeweaver", {}, "nodeweaver: "},     {"gbnet-monitor", {"--once"}, "gbnet-monitor: "},
    {"gbnet-link", {"-t"}, "gbnet-link: "}, {"GBNT!QST", {}, "GBNT!QST: "},
    {"GBNT!ACT", {}, "GBNT!ACT: "},
};

TEST(SharedConfiguration, ABadFileEndsEveryProgramWithItsLineAndKey) {
    TempDir dir;
    const std::string config = dir.file("gabblenet.conf");
    gbe2e::writeFile(config, "# the board\nsocket_dir = /run/x\ncharset = koi8   # a typo\n");
    const std::string why = config + " line 3: charset: must be utf8, cp437 or auto, not \"koi8\"";
    for (const ProgramCase& c : PROGRAMS) {
        const RunResult run = runProgram(dir, c.program, c.args, config);
        EXPECT_EQ(run.code, 2) << c.program << "\n" << run.err;
        EXPECT_EQ(run.err, std::string(c.prefix) + why + "\n") << c.program;
    }
    // A file named by GBNET_CONFIG that is not there is an error too; the default place's absence is not.
    for (const ProgramCase& c : PROGRAMS) {
        const RunResult run = runProgram(dir, c.program, c.args, dir.file("none.conf"));
        EXPECT_EQ(run.code, 2) << c.program;
        EXPECT_EQ(run.err, std::string(c.prefix) + "cannot read " + dir.file("none.conf") +
                               ": No such file or directory\n")
            << c.program;
    }
}

TEST(SharedConfiguration, EveryProgramShowsWhatItUsesAndWhereFrom) {
    TempDir dir;
    const std::string config = dir.file("gabblenet.conf");
    gbe2e::writeFile(
        config,
        "socket_dir = " + dir.socketDir() +
            "\nboard_name = \"The Harbour #1\"\nlink.board = HARBOUR\nlink.directory = " + dir.path() + "\n");
    std::vector<ProgramCase> all(std::begin(PROGRAMS), std::end(PROGRAMS));
    all.push_back({"GBNET!", {}, ""});
    for (ProgramCase& c : all) {
        c.args = {"--show-config"};
        const RunResult run = runProgram(dir, c.program, c.args, config, {{"G_NODE", "/bbs/nodes"}});
        EXPECT_EQ(run.code, 0) << c.program << "\n" << run.err;
        for (const std::string& line : {"# configuration file: " + config + "\n",
                                        "socket_dir = " + dir.socketDir() + "  # " + config + " line 1\n",
                                        "board_name = \"The Harbour #1\"  # " + config + " line 2\n",
                                        std::string("node_dir = /bbs/nodes  # environment G_NODE\n"),
                                        std::string("# charset not set: ")})
            EXPECT_NE(run.out.find(line), std::string::npos) << c.program << " lacks " << line << "in\n"
                                                             << run.out;
    }
    // The link's own settings then, from the same file.
    const RunResult link = runProgram(dir, "gbnet-link", {"--show-config"}, config);
    EXPECT_NE(link.out.find("# the link's settings: " + config + "\nboard HARBOUR on node 49"),
              std::string::npos)
        << link.out;
}

// gbnet-link takes its keys from the shared file when no link file is named: a bad one is told
// with the shared file's line; a link file named with -c wins over them.
TEST(SharedConfiguration, TheLinkReadsItsKeysFromTheSharedFile) {
    TempDir dir;
    const std::string config = dir.file("gabblenet.conf");
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"link.board = HARBOUR\nlink.port = 99999\n", "line 2: port must be 1 to 65535"},
        {"link.board = HARBOUR\n\nlink.colour = blue\n", "line 3: unknown key colour"},
    };
    for (const auto& c : bad) {
        gbe2e::writeFile(config, c.text);
        const RunResult run = runProgram(dir, "gbnet-link", {"-t"}, config);
        EXPECT_EQ(run.code, 1) << c.error;
        EXPECT_EQ(run.err, "gbnet-link: " + config + ": " + c.error + "\n");
        // The other programs leave the link's keys to it.
        EXPECT_EQ(runProgram(dir, "gbnet-monitor", {"--show-config"}, config).code, 0) << c.error;
    }
    gbe2e::writeFile(dir.file("link.conf"), "board = COVE\n");
    const RunResult named = runProgram(dir, "gbnet-link", {"-t", "-c", dir.file("link.conf")}, config);
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(named.out.rfind("board COVE on node 49", 0), 0u) << named.out;
}

// A socket directory too long for a socket's path in it: the service and the monitor say so.
TEST(SharedConfiguration, ASocketDirectoryTooLongForItsSocketsIsSaid) {
    TempDir dir;
    const std::string sockets = dir.file(std::string(110, 's'));
    const RunResult service = runProgram(dir, "nodeweaver", {}, "", {{"NODEWEAVER_DIR", sockets}});
    EXPECT_EQ(service.code, 1);
    EXPECT_NE(
        service.err.find("nodeweaver: the socket directory " + sockets +
                         " is too long for its socket's path (a Unix socket's path holds at most 107 bytes)"),
        std::string::npos)
        << service.err;
    const RunResult monitor = runProgram(dir, "gbnet-monitor", {"--once"}, "", {{"NODEWEAVER_DIR", sockets}});
    EXPECT_EQ(monitor.code, 1);
    EXPECT_NE(monitor.err.find("gbnet-monitor: cannot read the socket directory " + sockets +
                               ": its name is too long for the doors' socket paths"),
              std::string::npos)
        << monitor.err;
}

// A door started for a caller with a bad file: the caller's line says it cannot start, the
// BBS's log gets the file, the line and the key, each message on one line of its own however
// wide the local screen (the file's path alone is longer than it).
TEST(SharedConfiguration, ADoorWithABadFileTellsTheCallerAndTheLog) {
    TempDir dir;
    const std::string config = dir.mkdir(std::string(90, 'c')) + "/gabblenet.conf";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> stderrLines;
    } cases[] = {
        {"a bad value",
         "bbs = other\nidle_minutes = soon\n",
         {"gbnet: *** Configuration " + config + " line 2:\n",
          "gbnet: *** idle_minutes: must be a number of minutes from 0 (off) to 1440, not \"soon\"\n"}},
        {"a bad option",
         "options = Q  X9 G\n",
         {"gbnet: Unknown option <X>!\n", "gbnet: *** Option from " + config + " line 1 (options).\n"}},
    };
    for (const auto& c : cases) {
        gbe2e::writeFile(config, c.text);
        gbe2e::writeBbsDropFiles(dir.file("tmp/3"), BbsDropFiles{.node = 3});
        Door door(dir);
        door.setEnv("GBNET_CONFIG", config);
        door.startBbs({"3"});
        EXPECT_EQ(door.waitForExit(), 2) << c.what;
        EXPECT_TRUE(door.caller().waitForText("*** Sorry, the chat cannot start now.")) << c.what;
        const std::string err = door.stderrText();
        for (const std::string& line : c.stderrLines) {
            EXPECT_NE(err.find(line), std::string::npos) << c.what << ": " << line << "in\n" << err;
            // Once only.
            EXPECT_EQ(err.find(line), err.rfind(line)) << c.what << "\n" << err;
        }
        EXPECT_EQ(err.find("Usage :"), std::string::npos) << c.what << "\n" << err;
    }
}

// nodeweaver, two doors and gbnet-monitor given only the file (no NODEWEAVER_DIR, no
// XDG_RUNTIME_DIR): the doors chat through the service and the monitor lists them.
TEST(SharedConfiguration, TheServiceDoorsAndMonitorMeetThroughTheFile) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    TempDir dir;
    const std::string sockets = dir.socketDir();
    const std::string config = dir.file("gabblenet.conf");
    gbe2e::writeFile(config,
                     "socket_dir = " + sockets + "\nnode_dir = " + dir.slash() + "\ncharset = cp437\n");
    ProcessSpec service;
    service.program = bin("nodeweaver");
    service.unsetEnv = {"NODEWEAVER_DIR", "XDG_RUNTIME_DIR"};
    service.env = {{"GBNET_CONFIG", config}};
    Process weaver(service);
    ASSERT_TRUE(gbe2e::waitUntil([&] { return gbe2e::fileExists(sockets + "/int-66"); }));

    std::unique_ptr<Door> doors[3];
    for (int node : {1, 2}) {
        gbe2e::writeBbsDropFiles(dir.file("tmp/" + std::to_string(node)),
                                 BbsDropFiles{.node = node, .realName = node == 1 ? "Ann Lee" : "Bob Ray"});
        doors[node] = std::make_unique<Door>(dir);
        for (const char* name : {"NODEWEAVER_DIR", "XDG_RUNTIME_DIR", "G_NODE", "G_EXE"})
            doors[node]->unsetEnv(name);
        doors[node]->setEnv("GBNET_CONFIG", config);
        doors[node]->startBbs({std::to_string(node)});
        ASSERT_TRUE(doors[node]->caller().waitForText("(R/A) [A] : ")) << node;
        doors[node]->caller().type("r");
        ASSERT_TRUE(doors[node]->caller().waitForText("(M/F)?")) << node;
        doors[node]->caller().type("f");
        ASSERT_TRUE(doors[node]->caller().waitForText(" minutes.\n")) << node;
    }
    ASSERT_TRUE(doors[1]->caller().waitForText("BOB RAY has entered the room."));
    doors[2]->caller().typeLine("found you");
    ASSERT_TRUE(doors[1]->caller().waitForText("found you"));

    RunResult listed;
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        listed = runProgram(dir, "gbnet-monitor", {"--once"}, config);
        return listed.out.find("ANN LEE") != std::string::npos &&
               listed.out.find("BOB RAY") != std::string::npos;
    })) << listed.out
        << listed.err;
    EXPECT_EQ(listed.code, 0);
    for (int node : {1, 2}) {
        doors[node]->caller().typeLine("/BYE");
        EXPECT_EQ(doors[node]->waitForExit(), 15) << node;
    }
    weaver.signal(SIGTERM);
    EXPECT_EQ(weaver.waitForExit(), 0);
}

// Envy passes only the node number: the options (questionnaire, activity log, line chat), the
// directories and the board's name come from the file alone.
TEST(SharedConfiguration, TheDoorsOptionsFromTheFileUnderABbsThatGivesTheNodeNumber) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    TempDir dir;
    const std::string nodes = dir.mkdir("nodes");
    const std::string display = dir.mkdir("display");
    for (const char* name : {"GBNT!QST.TXT", "GBNT!ASK.TXT"})
        std::filesystem::copy_file(std::string(GBNET_SOURCE_DIR) + "/samples/" + name, display + "/" + name);
    const std::string config = dir.file("gabblenet.conf");
    gbe2e::writeFile(config,
                     "# as the package's file, with the door's keys set\n"
                     "node_dir = " +
                         nodes +
                         "\n"
                         "display_dir = " +
                         display +
                         "    # the compiled tables\n"
                         "options = Q G L\n"
                         "board_name = The Harbour\n"
                         "charset = cp437\n"
                         "socket_dir = " +
                         dir.socketDir() + "\n");
    // The questionnaire compiled as the sysop does it, with the same file.
    const RunResult compiled = runProgram(dir, "GBNT!QST", {}, config);
    ASSERT_EQ(compiled.code, 0) << compiled.out << compiled.err;
    ASSERT_TRUE(gbe2e::fileExists(display + "/GBNT!QST.DAT")) << compiled.out;

    gbe2e::Nodeweaver weaver(dir);
    ASSERT_TRUE(weaver.start());
    gbe2e::writeBbsDropFiles(dir.file("tmp/2"), BbsDropFiles{.node = 2, .realName = "Cy Old"});
    Door door(dir);
    for (const char* name : {"NODEWEAVER_DIR", "G_NODE", "G_EXE", "GBNET_CHARSET"}) door.unsetEnv(name);
    door.setEnv("GBNET_CONFIG", config);
    door.startBbs({"2"});
    gbe2e::Terminal& caller = door.caller();
    ASSERT_TRUE(caller.waitForText("(R/A) [A] : "));
    caller.type("r");
    ASSERT_TRUE(caller.waitForText("(M/F)?"));
    caller.type("m");
    ASSERT_TRUE(caller.waitForText("Please tell the other callers a little about yourself."));
    ASSERT_TRUE(caller.waitForText("How old are you?"));
    for (const char* answer : {"61", "Portland", "", "", ""}) {
        ASSERT_TRUE(caller.waitForText("-> ")) << answer;
        caller.typeLine(answer);
    }
    ASSERT_TRUE(caller.waitForText("The Harbour\n"));
    ASSERT_TRUE(caller.waitForText(" minutes.\n"));
    EXPECT_EQ(caller.printed().find("Envy Test BBS"), std::string::npos) << caller.describe();
    // Line chat is on from the start: a line goes out whole, on Enter.
    caller.typeLine("/LINE");
    ASSERT_TRUE(caller.waitForText("Line Chat Disabled."));
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);

    const std::string answers = gbe2e::readFile(nodes + "/GBNT!NFO.GBD");
    EXPECT_NE(answers.find("PORTLAND"), std::string::npos);
    const std::string log = gbe2e::readFile(nodes + "/GBNT!LOG.GBD");
    EXPECT_NE(log.find("++ entering"), std::string::npos) << log;
    EXPECT_NE(log.find("-- leaving"), std::string::npos) << log;
    EXPECT_FALSE(gbe2e::fileExists(dir.file("GBNT!USR.GBD"))) << "the shared files are in node_dir";
    EXPECT_TRUE(gbe2e::fileExists(nodes + "/GBNT!USR.GBD"));
}

}  // namespace
}  // namespace confige2e
