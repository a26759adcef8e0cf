// The include graph of the sources points one way: the door's layers from the base up to the
// session, below them platform/ and common/, which never include the door; nodeweaver/, the
// tools and the monitor build on platform/ and common/ alone, the link too. The shared chat
// files' protocol (common/shared_files/) is the one part of common/ above platform/, whose file
// layer it uses: the door and the link include it, nothing below them does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The door's layers, lowest first: a layer may include its own headers and those of lower ones.
const std::vector<std::string> DOOR_ORDER = {"base",    "exchange", "store",    "terminal", "console",
                                             "shown",   "engine",   "commands", "bbs",      "profile",
                                             "actions", "table",    "session"};

// What an area outside the door may include.
const std::map<std::string, std::vector<std::string>> AREA_ALLOWS = {
    {"common", {"common"}},
    {"common/shared_files", {"common", "platform", "common/shared_files"}},
    {"platform", {"common", "platform"}},
    {"nodeweaver", {"common", "platform", "nodeweaver"}},
    {"tools", {"common", "platform", "tools"}},
    // The monitor and the link are programs of their own beside the door.
    {"monitor", {"common", "platform", "monitor"}},
    {"link", {"common", "platform", "common/shared_files", "link"}},
};

int doorRank(const std::string& layer) {
    for (size_t i = 0; i < DOOR_ORDER.size(); ++i)
        if (DOOR_ORDER[i] == layer) return int(i);
    return -1;
}

// The area of a project path: "door/<layer>" for the door, "common/shared_files" for the shared
// files' protocol, else its top folder.
std::string areaOf(const std::string& path) {
    const size_t slash = path.find('/');
    const std::string top = path.substr(0, slash);
    if (path.rfind("common/shared_files/", 0) == 0) return "common/shared_files";
    if (top != "door" || slash == std::string::npos) return top;
    const size_t next = path.find('/', slash + 1);
    return next == std::string::npos ? top : "door/" + path.substr(slash + 1, next - slash - 1);
}

bool allowed(const std::string& from, const std::string& to) {
    if (from.rfind("door/", 0) == 0) {
        if (to.rfind("door/", 0) != 0)
            return to == "common" || to == "platform" || to == "common/shared_files";
        const int a = doorRank(from.substr(5)), b = doorRank(to.substr(5));
        return a >= 0 && b >= 0 && b <= a;
    }
    auto it = AREA_ALLOWS.find(from);
    if (it == AREA_ALLOWS.end()) return true;
    for (const std::string& area : it->second)
        if (area == to) return true;
    return false;
}

// Calls take(file, line number, line) for every line of the C++ sources under root's folders tops;
// file is the path relative to root.
void forEachSourceLine(const fs::path& root, std::initializer_list<const char*> tops,
                       const std::function<void(const std::string&, int, const std::string&)>& take) {
    for (const char* top : tops) {
        if (!fs::exists(root / top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp") continue;
            const std::string file = fs::relative(entry.path(), root).string();
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) take(file, number, line);
        }
    }
}

// Every include of a project header under root that breaks the order, as "file: included".
std::vector<std::string> wrongIncludes(const fs::path& root) {
    static const std::regex include(R"re(^\s*#\s*include\s+"([a-z_]+/[^"]+)")re");
    std::vector<std::string> wrong;
    forEachSourceLine(root, {"door", "platform", "common", "nodeweaver", "tools", "monitor", "link"},
                      [&](const std::string& file, int, const std::string& line) {
                          std::smatch m;
                          if (!std::regex_search(line, m, include)) return;
                          const std::string target = m[1];
                          if (!fs::exists(root / target)) return;  // a header of a library, not ours
                          if (!allowed(areaOf(file), areaOf(target))) wrong.push_back(file + ": " + target);
                      });
    return wrong;
}

TEST(Layers, TheTreeIncludesOnlyDownward) {
    const auto wrong = wrongIncludes(GBNET_SOURCE_DIR);
    std::string list;
    for (const auto& w : wrong) list += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << "includes against the layer order:" << list;
}

// The check itself, on a small tree of its own: each wrong edge is named, the right ones pass.
TEST(Layers, AWrongIncludeIsNamed) {
    const fs::path root = fs::temp_directory_path() / ("gbnet-layers-" + std::to_string(::getpid()));
    auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("door/base/config.h", "#pragma once\n");
    write("door/store/store.h", "#include \"door/base/config.h\"\n#include \"platform/dosfile.h\"\n");
    write("door/terminal/output.h", "#include \"door/store/store.h\"\n");
    write("door/store/line_ring.cpp", "#include \"door/terminal/output.h\"\n");  // up
    write("platform/dosfile.h", "#include \"common/words.h\"\n");
    write("platform/console.cpp", "#include \"door/base/config.h\"\n");               // into the door
    write("common/words.h", "#include <cstdio>\n#include \"platform/dosfile.h\"\n");  // up
    write("tools/qst/main.cpp", "#include \"common/words.h\"\n#include \"door/store/store.h\"\n");
    // The shared files' protocol may use platform/; platform/ and the rest of common/ may not use it.
    write("common/shared_files/slots.h", "#include \"platform/dosfile.h\"\n#include \"common/words.h\"\n");
    write("door/store/ring.cpp", "#include \"common/shared_files/slots.h\"\n");
    write("platform/files.cpp", "#include \"common/shared_files/slots.h\"\n");  // up
    write("common/names.cpp", "#include \"common/shared_files/slots.h\"\n");    // up
    const auto wrong = wrongIncludes(root);
    fs::remove_all(root);
    EXPECT_EQ(wrong.size(), 6u);
    for (const char* edge :
         {"door/store/line_ring.cpp: door/terminal/output.h", "platform/console.cpp: door/base/config.h",
          "common/words.h: platform/dosfile.h", "tools/qst/main.cpp: door/store/store.h",
          "platform/files.cpp: common/shared_files/slots.h", "common/names.cpp: common/shared_files/slots.h"})
        EXPECT_NE(std::find(wrong.begin(), wrong.end(), std::string(edge)), wrong.end()) << edge;
}

// Every direct system call outside platform/ under root, as "file:line: call". The door, the
// service, the tools, the monitor and the link reach the system only through platform/, whose
// calls all go through its table, so a test can make any of them fail.
std::vector<std::string> directSystemCalls(const fs::path& root) {
    static const std::regex call(
        R"re((^|[^A-Za-z0-9_>.:])::(open|openat|creat|close|read|write|pread|pwrite|lseek|fcntl|fsync|)re"
        R"re(ftruncate|fstat|stat|lstat|unlink|rename|mkostemp|mkdir|chmod|chown|umask|opendir|readdir|)re"
        R"re(closedir|poll|ppoll|select|pipe|pipe2|dup|dup2|isatty|tcgetattr|tcsetattr|ioctl|socket|)re"
        R"re(connect|bind|listen|accept|accept4|recv|recvfrom|recvmsg|send|sendto|sendmsg|getsockopt|)re"
        R"re(setsockopt|kill|fork|execv|execve|execvp|waitpid|signal|sigaction|clock_gettime|nanosleep|)re"
        R"re(usleep|sleep|flock)\s*\()re");
    std::vector<std::string> found;
    forEachSourceLine(root, {"door", "common", "nodeweaver", "tools", "monitor", "link"},
                      [&](const std::string& file, int number, const std::string& line) {
                          const std::string code = line.substr(0, line.find("//"));
                          std::smatch m;
                          if (std::regex_search(code, m, call))
                              found.push_back(file + ":" + std::to_string(number) + ": " + m[2].str());
                      });
    return found;
}

TEST(Layers, OnlyThePlatformCallsTheSystem) {
    const auto found = directSystemCalls(GBNET_SOURCE_DIR);
    std::string list;
    for (const auto& f : found) list += "\n  " + f;
    EXPECT_TRUE(found.empty()) << "system calls outside platform/:" << list;
}

// The check on a small tree: a qualified call outside platform/ is named; the same call inside
// platform/, a member of the same name and a call in a comment are not.
TEST(Layers, ADirectSystemCallIsNamed) {
    const fs::path root = fs::temp_directory_path() / ("gbnet-calls-" + std::to_string(::getpid()));
    auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("platform/files.cpp", "int f() { return ::open(\"x\", 0); }\n");
    write("common/reader.cpp", "void g(int fd) {\n  char b[4];\n  ::read(fd, b, 4);\n}\n");
    write("tools/qst/main.cpp",
          "// ::unlink(path) would follow no link\nint h() { return sys.close(3) + ::close (3); }\n");
    write("door/base/out.cpp", "void k(Out& o) { o.write(\"x\"); std::sleep_for(1); }\n");
    const auto found = directSystemCalls(root);
    fs::remove_all(root);
    EXPECT_EQ(found, (std::vector<std::string>{"common/reader.cpp:3: read", "tools/qst/main.cpp:2: close"}));
}

}  // namespace
