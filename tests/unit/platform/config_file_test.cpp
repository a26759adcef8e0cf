// The shared configuration: the file's lines, its errors, the layers' order, and reading the
// file (missing, unreadable, through a symbolic link).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/config.h"
#include "common/paths.h"
#include "platform/config_file.h"
#include "platform/exchange_protocol.h"
#include "platform/syscalls.h"

namespace {

using gbconfig::Configuration;
using gbconfig::Key;
using gbconfig::Source;
namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for one scope.
class EnvGuard {
  public:
    // A null value unsets the variable, while "" sets it to an empty string, which is a different
    // state for code that looks it up.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            // The text is copied before anything changes, since the pointer from getenv may no
            // longer be good after setenv or unsetenv.
            old_ = old;
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the state found at construction: the old text, or no variable at all.
    ~EnvGuard() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* name_;
    // Tells a variable that was unset from one that was set to an empty string; old_ is empty in
    // both cases.
    bool had_ = false;
    std::string old_;
};

// A new directory under /tmp for one scope, removed with its contents at the end.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the unique letters over the X's in place, so this has to be a writable
        // array and not a literal. It returns the same array, which path_ copies before it goes
        // out of scope.
        char pattern[] = "/tmp/gbnet-config-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links made in the
    // directory cannot take their targets with them.
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// What one file's text reads as: accepted with a key's value, or refused with an error.
struct FileCase {
    const char* what;
    const char* text;
    // Looked up only when the text is accepted; in a refused case it plays no part.
    Key key;
    const char* value;  // the key's value when accepted; nullptr: refused
    const char* error;  // the error after "<file> ", when refused
};

// Runs a table of texts through readFile. A case with a value must be accepted and give that
// value; a case with nullptr there must be refused with exactly the error listed.
TEST(ConfigurationFile, LinesAndTheirErrors) {
    // One character over the limit: the slash plus DIRECTORY_TEXT_LIMIT letters. longestPath below
    // has one letter fewer and so is exactly at the limit, which tests the boundary from both
    // sides.
    const std::string longPath = "node_dir = /" + std::string(DIRECTORY_TEXT_LIMIT, 'n') + "\n";
    const std::string longestPath = "/" + std::string(DIRECTORY_TEXT_LIMIT - 1, 'n');
    const std::string longestLine = "node_dir = " + longestPath + "\n";
    const std::string longError =
        "line 1: node_dir: is too long: at most " + std::to_string(DIRECTORY_TEXT_LIMIT) + " characters";
    // Some cases hold c_str() pointers into the strings above, so those must stay named variables
    // that live as long as the table.
    const FileCase cases[] = {
        {"a key", "node_dir = /bbs/nodes\n", Key::NodeDir, "/bbs/nodes", nullptr},
        {"blanks anywhere", "  \tcharset\t=   utf8  \n", Key::Charset, "utf8", nullptr},
        {"comment lines and blank lines", "# the board\n\n   # indented\nbbs = other\n", Key::Bbs, "other",
         nullptr},
        {"a comment after the value", "board_name = The Lighthouse   # shown in the welcome\n",
         Key::BoardName, "The Lighthouse", nullptr},
        {"a # inside a word is the value's", "board_name = Board#9\n", Key::BoardName, "Board#9", nullptr},
        {"a quoted value keeps its #", "board_name = \"The #1 Board\"  # quoted\n", Key::BoardName,
         "The #1 Board", nullptr},
        {"options in the command line's letters", "options = Q G L U3\n", Key::Options, "Q G L U3", nullptr},
        {"CR LF line ends", "idle_minutes = 15\r\nsocket_dir = /run/gabblenet\r\n", Key::SocketDir,
         "/run/gabblenet", nullptr},
        {"no newline at the end", "socket_group = gabblenet", Key::SocketGroup, "gabblenet", nullptr},
        {"a value of only a comment", "charset = # later\n", Key::Charset, nullptr,
         "line 1: charset: has no value (leave the line out for the default)"},
        {"unknown key", "# x\ncolour = blue\n", Key::Charset, nullptr, "line 2: unknown key \"colour\""},
        {"link. without its key", "link. = blue\n", Key::Charset, nullptr, "line 1: unknown key \"link.\""},
        {"no =", "\n\nnode_dir /bbs\n", Key::NodeDir, nullptr,
         "line 3: expected key = value, not \"node_dir /bbs\""},
        {"no key", "= 5\n", Key::NodeDir, nullptr, "line 1: a value without its key"},
        {"bad charset", "charset = koi8\n", Key::Charset, nullptr,
         "line 1: charset: must be utf8, cp437 or auto, not \"koi8\""},
        {"bad bbs", "bbs = wildcat\n", Key::Bbs, nullptr,
         "line 1: bbs: must be ra (Remote Access) or other, not \"wildcat\""},
        {"idle minutes not a number", "idle_minutes = ten\n", Key::IdleMinutes, nullptr,
         "line 1: idle_minutes: must be a number of minutes from 0 (off) to 1440, not \"ten\""},
        {"idle minutes too many", "idle_minutes = 1441\n", Key::IdleMinutes, nullptr,
         "line 1: idle_minutes: must be a number of minutes from 0 (off) to 1440, not \"1441\""},
        {"relative socket directory", "socket_dir = run/gabblenet\n", Key::SocketDir, nullptr,
         "line 1: socket_dir: must be an absolute path (starting with /)"},
        {"bad group", "socket_group = bbs users\n", Key::SocketGroup, nullptr,
         "line 1: socket_group: must be a group's name (letters, digits, _ - .) or number, not \"bbs "
         "users\""},
        {"the longest node directory", longestLine.c_str(), Key::NodeDir, longestPath.c_str(), nullptr},
        {"a node directory too long", longPath.c_str(), Key::NodeDir, nullptr, longError.c_str()},
        {"a key twice", "bbs = ra\n\nbbs = other\n", Key::Bbs, nullptr,
         "line 3: bbs: given twice (first on line 1)"},
        {"an open quote", "board_name = \"The Board\n", Key::BoardName, nullptr,
         "line 1: board_name: has an opening \" without its closing one"},
    };
    for (const FileCase& c : cases) {
        // A new object for each case, so that a value or file name from an earlier case cannot
        // satisfy a later one.
        Configuration config;
        std::string error;
        // The text is passed in beside the name. The name is what comes back in fileName() and at
        // the front of the errors.
        const bool ok = config.readFile("/etc/gb.conf", c.text, error);
        if (c.value != nullptr) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
            EXPECT_EQ(config.text(c.key), c.value) << c.what;
            EXPECT_EQ(config.get(c.key).source, Source::File) << c.what;
            EXPECT_EQ(config.fileName(), "/etc/gb.conf") << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(error, std::string("/etc/gb.conf ") + c.error) << c.what;
            // A refused text leaves no file name behind, so the configuration does not claim to
            // come from a file it turned down.
            EXPECT_EQ(config.fileName(), "") << c.what;
        }
    }
}

// The value remembers the line it came from.
TEST(ConfigurationFile, AValueNamesItsLine) {
    Configuration config;
    std::string error;
    ASSERT_TRUE(config.readFile("/etc/gb.conf", "# x\n\nboard_name = Harbour\n", error)) << error;
    EXPECT_EQ(config.get(Key::BoardName).line, 3);
    EXPECT_EQ(config.get(Key::BoardName).origin, "/etc/gb.conf line 3");
    // A key that the file does not mention stays not given.
    EXPECT_FALSE(config.given(Key::NodeDir));
}

// The link's keys, kept on their own lines so the link's own reader names the same lines; a
// channel's leading "#" is the channel's.
TEST(ConfigurationFile, TheLinkKeysKeepTheirLines) {
    Configuration config;
    std::string error;
    ASSERT_TRUE(config.readFile("/etc/gb.conf",
                                "link.board = HARBOUR\n"
                                "node_dir = /bbs\n"
                                "link.room PUBLIC = #gabblenet-public  # the main room\n"
                                "link.password = \"pa#ss\"\n",
                                error))
        << error;
    EXPECT_EQ(config.linkText(), "board = HARBOUR\n\nroom PUBLIC = #gabblenet-public\npassword = pa#ss\n");
    const std::string shown = config.describe();
    // The password's line says that it is set and where, but not what it is.
    EXPECT_NE(shown.find("link.password = (set)  # /etc/gb.conf line 4"), std::string::npos) << shown;
    // Searches the whole description, so the password showing up on some other line would fail the
    // test as well.
    EXPECT_EQ(shown.find("pa#ss"), std::string::npos) << shown;
}

// Command line, then environment, then the file, then the default: whatever order the layers
// are laid in.
TEST(ConfigurationLayers, HigherLayersWin) {
    // One call of set(): the layer it speaks for and the value it brings.
    struct Layer {
        Source source;
        const char* value;
    };
    const struct {
        const char* what;
        // In the order the calls are made, which is deliberately not always from the lowest layer
        // to the highest.
        std::vector<Layer> layers;
        const char* value;
        Source source;
    } cases[] = {
        {"file alone", {{Source::File, "cp437"}}, "cp437", Source::File},
        {"environment over file",
         {{Source::File, "cp437"}, {Source::Environment, "utf8"}},
         "utf8",
         Source::Environment},
        {"file after environment",
         {{Source::Environment, "utf8"}, {Source::File, "cp437"}},
         "utf8",
         Source::Environment},
        {"command line over all",
         {{Source::CommandLine, "auto"}, {Source::Environment, "utf8"}, {Source::File, "cp437"}},
         "auto",
         Source::CommandLine},
        {"nothing", {}, "", Source::Default},
    };
    for (const auto& c : cases) {
        Configuration config;
        for (const Layer& layer : c.layers) {
            std::string why;
            // A value from a lower layer is still accepted when a higher one already holds the
            // key; it just does not take effect. In "file after environment" the second call
            // returns true for cp437, and the text stays utf8.
            EXPECT_TRUE(
                config.set(Key::Charset, layer.value, layer.source, gbconfig::sourceName(layer.source), why))
                << c.what << ": " << why;
        }
        // With no layers at all the text is empty and the source is Default: text() does not
        // supply a built-in value for this key.
        EXPECT_EQ(config.text(Key::Charset), c.value) << c.what;
        EXPECT_EQ(config.get(Key::Charset).source, c.source) << c.what;
    }
}

TEST(ConfigurationLayers, TheEnvironmentOverTheFile) {
    // Cleared so that a value in the environment the tests run in cannot get in, and the node
    // directory can only come from G_NODE below.
    EnvGuard node("G!NODE", nullptr);
    EnvGuard nodeFallback("G_NODE", "/env/nodes");
    EnvGuard charset("GBNET_CHARSET", "");  // empty: not set
    EnvGuard drop("GBNET_DROPDIR", nullptr);
    Configuration config;
    std::string error;
    ASSERT_TRUE(config.readFile("/etc/gb.conf", "node_dir = /file/nodes\ncharset = cp437\n", error)) << error;
    // The environment is laid over a file already read: G_NODE replaces the file's node_dir, but
    // the empty GBNET_CHARSET leaves the file's cp437 and its source alone.
    config.readEnvironment();
    EXPECT_EQ(config.text(Key::NodeDir), "/env/nodes");
    EXPECT_EQ(config.get(Key::NodeDir).origin, "environment G_NODE");
    EXPECT_EQ(config.text(Key::Charset), "cp437");
    EXPECT_EQ(config.get(Key::Charset).source, Source::File);
    EXPECT_FALSE(config.given(Key::DropDir));
    const std::string shown = config.describe();
    // A key that is set is shown with its origin as a trailing comment. One that is not set, like
    // drop_dir below, becomes a whole comment line naming its default.
    EXPECT_NE(shown.find("node_dir = /env/nodes  # environment G_NODE\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("charset = cp437  # /etc/gb.conf line 2\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("# drop_dir not set: tmp/%N/\n"), std::string::npos) << shown;
}

// A command line's bad value is refused like the file's, and leaves the value as it was.
TEST(ConfigurationLayers, ABadCommandLineValueIsRefused) {
    Configuration config;
    std::string why;
    ASSERT_TRUE(config.set(Key::IdleMinutes, "12", Source::File, "f line 1", why));
    // The command line outranks the file, but the value is checked first: -3 is below the allowed
    // 0, so it must not push out the 12.
    EXPECT_FALSE(config.set(Key::IdleMinutes, "-3", Source::CommandLine, "option -i", why));
    // set() gives only the reason. The file name, line and key in front of it, as in the table of
    // file errors, are added when a file is read.
    EXPECT_EQ(why, "must be a number of minutes from 0 (off) to 1440, not \"-3\"");
    EXPECT_EQ(config.text(Key::IdleMinutes), "12");
}

// Reading the file: absent at the default place is no file; absent where GBNET_CONFIG points,
// unreadable, or not a file is an error naming it; a symbolic link to the file is read.
TEST(ConfigurationRead, MissingUnreadableAndLinkedFiles) {
    TempDir dir;
    // Cleared so that a socket directory from the surrounding environment cannot stand in for the
    // one expected from the file.
    EnvGuard nodeweaverDir("NODEWEAVER_DIR", nullptr);
    const std::string good = dir.file("gabblenet.conf", "socket_dir = /run/gb-test\n");
    const std::string link = dir.path() + "/linked.conf";
    fs::create_symlink(good, link);
    fs::create_directory(dir.path() + "/a-directory");
    const struct {
        const char* what;
        std::string path;
        // Decides only whether a missing file is an error: the same missing path passes with false
        // and fails with true. It does not excuse other trouble, as the directory is refused even
        // with false, and an empty path is accepted even with true.
        bool mustExist;
        bool ok;
        // A std::string, as the messages contain the temporary directory's path, which is known
        // only at run time.
        std::string error;
        const char* socketDir;
    } cases[] = {
        {"the file", good, true, true, "", "/run/gb-test"},
        {"through a symbolic link", link, true, true, "", "/run/gb-test"},
        {"missing at the default place", dir.path() + "/none.conf", false, true, "", ""},
        {"missing where it was named", dir.path() + "/none.conf", true, false,
         "cannot read " + dir.path() + "/none.conf: No such file or directory", ""},
        {"a directory", dir.path() + "/a-directory", false, false,
         "cannot read " + dir.path() + "/a-directory: not a file", ""},
        {"no file at all", "", true, true, "", ""},
    };
    for (const auto& c : cases) {
        Configuration config;
        std::string error;
        EXPECT_EQ(loadConfigurationFrom(config, c.path, c.mustExist, error), c.ok) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(config.text(Key::SocketDir), c.socketDir) << c.what;
    }
}

// The descriptor whose reads fail; -1 matches no open file. It is shared through a global because
// the replacement calls have the system calls' own parameters, with no room for a context.
int deniedFd = -1;
std::string deniedPath;
// Refuses the one path as the kernel would, with -1 and errno. Unlike taking away the file's
// permission bits, this also works when the tests run as root.
int openDenied(const char* path, int flags, mode_t mode) {
    if (deniedPath == path) {
        errno = EACCES;
        return -1;
    }
    return realSysCalls().open(path, flags, mode);
}
// Fails only on the remembered descriptor; reads of other files in the process go through to the
// real call.
ssize_t readFails(int fd, void* buf, size_t n) {
    if (fd == deniedFd) {
        errno = EIO;
        return -1;
    }
    return realSysCalls().read(fd, buf, n);
}
// Opens for real and notes the descriptor when the path is the chosen one, so that readFails can
// recognise it: read is given a number and not a path.
int openRemembered(const char* path, int flags, mode_t mode) {
    const int fd = realSysCalls().open(path, flags, mode);
    if (deniedPath == path) deniedFd = fd;
    return fd;
}

// A file the program may not open, or whose read fails, is an error even at the default place.
TEST(ConfigurationRead, AnUnreadableFileIsAnError) {
    TempDir dir;
    // The file exists and its text is valid, so a failure below can come only from the injected
    // faults.
    deniedPath = dir.file("gabblenet.conf", "bbs = other\n");
    SysCalls calls = realSysCalls();
    // Just this entry of the table is replaced; the loader's other calls work as usual.
    calls.open = openDenied;
    setSysCalls(calls);
    Configuration denied;
    std::string error;
    EXPECT_FALSE(loadConfigurationFrom(denied, deniedPath, false, error));
    EXPECT_EQ(error, "cannot read " + deniedPath + ": Permission denied");

    // The second fault: opening now succeeds, so the loader gets as far as read, which fails with
    // EIO. This replaces openDenied, which would have stopped it earlier.
    calls.open = openRemembered;
    calls.read = readFails;
    setSysCalls(calls);
    Configuration failed;
    EXPECT_FALSE(loadConfigurationFrom(failed, deniedPath, false, error));
    EXPECT_EQ(error, "cannot read " + deniedPath + ": Input/output error");
    // The table outlives this test, so the real calls must be put back. The checks above are
    // EXPECTs, which carry on after a failure, so this line is still reached.
    resetSysCalls();
    deniedFd = -1;
    // Nothing of a file that could not be read through ends up in the configuration.
    EXPECT_FALSE(failed.given(Key::Bbs));
}

// The socket directory of the service: the environment's, else the process's file, else the
// built-in default under XDG_RUNTIME_DIR.
TEST(ConfigurationRead, TheSocketDirectoryComesFromTheConfiguration) {
    TempDir dir;
    const std::string path = dir.file("gabblenet.conf", "socket_dir = /run/gb-packaged\n");
    EnvGuard config("GBNET_CONFIG", path.c_str());
    // Starts unset. The test changes the variable directly further down, and this guard still
    // restores what was there before the test.
    EnvGuard nodeweaverDir("NODEWEAVER_DIR", nullptr);
    EnvGuard runtime("XDG_RUNTIME_DIR", "/run/user/77");
    char socketDir[256];
    ASSERT_TRUE(exchangeSocketDir(socketDir, sizeof socketDir));
    // GBNET_CONFIG already points at the file, but it counts only after loadConfiguration; until
    // then the default is used, which ends in the user's number.
    EXPECT_EQ(std::string(socketDir),
              "/run/user/77/nodeweaver-" + std::to_string(getuid()));  // not loaded yet
    std::string error;
    ASSERT_TRUE(loadConfiguration(error)) << error;
    ASSERT_TRUE(exchangeSocketDir(socketDir, sizeof socketDir));
    EXPECT_STREQ(socketDir, "/run/gb-packaged");
    ::setenv("NODEWEAVER_DIR", "/tmp/gb-own", 1);
    // The variable was set after loading and takes effect without loading again, so the
    // environment is looked at when the directory is asked for.
    ASSERT_TRUE(exchangeSocketDir(socketDir, sizeof socketDir));
    EXPECT_STREQ(socketDir, "/tmp/gb-own");
    // Still shows the file's value, since the configuration was loaded before NODEWEAVER_DIR was
    // set.
    const std::string shown = describeConfiguration();
    EXPECT_NE(shown.find("# configuration file: " + path + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("socket_dir = /run/gb-packaged  # " + path + " line 1\n"), std::string::npos)
        << shown;
    // The loaded configuration belongs to the whole process and would carry over into later tests.
    resetConfiguration();
    ::unsetenv("NODEWEAVER_DIR");
    // With the variable gone and the configuration dropped the default is back, though
    // GBNET_CONFIG still names the file: a reset does not load it again.
    ASSERT_TRUE(exchangeSocketDir(socketDir, sizeof socketDir));
    EXPECT_EQ(std::string(socketDir), "/run/user/77/nodeweaver-" + std::to_string(getuid()));
}

}  // namespace
