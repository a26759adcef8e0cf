// The package unpacked into a scratch root (package_test.sh gives it as GBNET_PACKAGE_ROOT):
// nodeweaver started as its system unit starts it, two doors started as Envy starts them and
// gbnet-monitor, all from the scratch root and given nothing but the package's configuration
// file (its socket directory moved to the test's socket directory), find each other: the doors chat
// through the service and the monitor lists them. No NODEWEAVER_DIR anywhere.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace packagee2e {
namespace {

using gbe2e::BbsDropFiles;
using gbe2e::Door;
using gbe2e::Process;
using gbe2e::ProcessSpec;
using gbe2e::TempDir;

// Every line of text that starts with key, without the key.
std::vector<std::string> linesAfter(const std::string& text, const std::string& key) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) found.push_back(line.substr(key.size()));
    return found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Variables the service, the doors and the monitor must not lean on.
const std::vector<std::string> NOT_SET = {"NODEWEAVER_DIR", "XDG_RUNTIME_DIR", "G!NODE",       "G!EXE",
                                          "G_NODE",         "G_EXE",           "GBNET_CHARSET"};

TEST(PackagedSetup, ServiceDoorsAndMonitorFindEachOtherThroughThePackagesFile) {
    const char* rootVariable = std::getenv("GBNET_PACKAGE_ROOT");
    if (rootVariable == nullptr || *rootVariable == '\0') GTEST_SKIP() << "run by package_test.sh";
    const std::string root = rootVariable;
    TempDir dir;

    // The package's file, with the test's socket directory and the group
    // one this process is in.
    const std::string packaged = gbe2e::readFile(root + "/etc/gabblenet/gabblenet.conf");
    ASSERT_NE(packaged.find("\nsocket_dir = /run/gabblenet\n"), std::string::npos) << packaged;
    ASSERT_NE(packaged.find("\nsocket_group = gabblenet\n"), std::string::npos) << packaged;
    const std::string sockets = dir.socketDir();
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    const std::string config = dir.file("gabblenet.conf");
    gbe2e::writeFile(
        config, replaced(replaced(packaged, "= /run/gabblenet\n", "= " + sockets + "\n"),
                         "socket_group = gabblenet\n", "socket_group = " + std::string(own->gr_name) + "\n"));

    // The system unit: its command, its environment but the socket directory's, and the runtime
    // directory systemd makes for it.
    const std::string unit = gbe2e::readFile(root + "/usr/lib/systemd/system/nodeweaver.service");
    const auto exec = linesAfter(unit, "ExecStart=");
    ASSERT_EQ(exec.size(), 1u) << unit;
    std::istringstream words(exec[0]);
    ProcessSpec service;
    words >> service.program;
    service.program = root + service.program;
    for (std::string word; words >> word;) service.args.push_back(word);
    service.unsetEnv = NOT_SET;
    for (const std::string& assignment : linesAfter(unit, "Environment=")) {
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos || assignment.substr(0, eq) == "NODEWEAVER_DIR") continue;
        service.env.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    service.env.emplace_back("GBNET_CONFIG", config);
    const auto modes = linesAfter(unit, "RuntimeDirectoryMode=");
    ASSERT_EQ(::mkdir(sockets.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sockets.c_str(), modes.empty() ? 0755 : mode_t(std::stoul(modes[0], nullptr, 8))), 0);
    Process weaver(service);
    ASSERT_TRUE(gbe2e::waitUntil([&] { return gbe2e::fileExists(sockets + "/int-66") || weaver.exited(); }) &&
                !weaver.exited())
        << "no socket in " << sockets;

    std::unique_ptr<Door> doors[3];
    for (int node : {1, 2}) {
        gbe2e::writeBbsDropFiles(dir.file("tmp/" + std::to_string(node)),
                                 BbsDropFiles{.node = node, .realName = node == 1 ? "Ann Lee" : "Bob Ray"});
        doors[node] = std::make_unique<Door>(dir);
        doors[node]->config.program = root + "/usr/bin/gbnet";
        for (const std::string& name : NOT_SET) doors[node]->unsetEnv(name);
        doors[node]->setEnv("GBNET_CONFIG", config);
        doors[node]->startBbs({std::to_string(node)});
        gbe2e::Terminal& caller = doors[node]->caller();
        ASSERT_TRUE(caller.waitForText("(R/A) [A] : ")) << node;
        caller.type("r");
        ASSERT_TRUE(caller.waitForText("(M/F)?")) << node;
        caller.type("m");
        ASSERT_TRUE(caller.waitForText(" minutes.\n")) << node;
    }
    ASSERT_TRUE(doors[1]->caller().waitForText("BOB RAY has entered the room."));
    doors[2]->caller().typeLine("through the packaged service");
    ASSERT_TRUE(doors[1]->caller().waitForText("through the packaged service"));

    // gbnet-monitor, started by hand as a sysop would.
    const std::string listPath = dir.file("monitor.out");
    std::string listed;
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        const int out = ::open(listPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ProcessSpec monitor;
        monitor.program = root + "/usr/bin/gbnet-monitor";
        monitor.args = {"--once"};
        monitor.unsetEnv = NOT_SET;
        monitor.env = {{"GBNET_CONFIG", config}};
        monitor.fds = {{1, out}};
        {
            Process p(monitor);
            p.waitForExit();
        }
        ::close(out);
        listed = gbe2e::readFile(listPath);
        return listed.find("ANN LEE") != std::string::npos && listed.find("BOB RAY") != std::string::npos;
    })) << listed;

    for (int node : {1, 2}) {
        doors[node]->caller().typeLine("/BYE");
        EXPECT_EQ(doors[node]->waitForExit(), 15) << node;
    }
    weaver.signal(SIGTERM);
    EXPECT_EQ(weaver.waitForExit(), 0);
}

}  // namespace
}  // namespace packagee2e
