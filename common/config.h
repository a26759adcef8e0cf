// The settings every program of the system shares, read from one file (by default
// /etc/gabblenet/gabblenet.conf) of "key = value" lines.
//
// Each setting comes from one of four layers, the higher winning: the program's command line,
// the environment, the file, the built-in default. A value remembers its layer and where in it
// it was found, so a program can say what it uses and why. The text of the file is parsed
// here; reading it is the platform's (platform/config_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gbconfig {

enum class Key : uint8_t {
    NodeDir,      // the shared files (G!NODE)
    DisplayDir,   // display files and compiled tables (G!EXE); the node directory when unset
    SocketDir,    // the exchange service's sockets (NODEWEAVER_DIR)
    SocketGroup,  // the group that may reach the service besides its own user
    Options,      // the door's options, in the letters of its command line
    Charset,      // the callers' character set: utf8, cp437 or auto
    DropDir,      // where a door started with its node number finds its drop file, %N the node
    Bbs,          // the BBS: ra (Remote Access) or other
    BoardName,    // the board's name, shown in the welcome
    IdleMinutes,  // minutes a caller may stay silent; 0 off
    FloodLines,   // a caller's lines beyond "count/seconds" are not sent; off
    FloodChars,   // a caller's keys beyond "per second/burst" are not sent; off
    Count
};
inline constexpr size_t KEY_COUNT = size_t(Key::Count);

// Layers, lowest first: a value is replaced only by one of the same or a higher layer.
enum class Source : uint8_t { Default, File, Environment, CommandLine };

struct Value {
    std::string text;
    Source source = Source::Default;
    std::string origin;  // "/etc/gabblenet/gabblenet.conf line 4", "environment NODEWEAVER_DIR", ...
    int line = 0;        // the file's line, for a value of the file
};

// A line of the link's keys ("link.<key> = value"), kept for the link to read as its own
// configuration (link/config.h), which checks the values.
struct LinkLine {
    int line = 0;
    std::string key;  // without "link.", e.g. "server" or "room PUBLIC"
    std::string value;
};

const char* keyName(Key key);
// The key of a name as the file spells it; false for an unknown name.
bool keyOfName(std::string_view name, Key& key);
// The environment variable that sets a key ("G!NODE", ...), or nullptr for none.
const char* environmentName(Key key);
const char* sourceName(Source source);

// A flood limit's value: "off" (both 0) or two numbers "a/b", each 1 to 10000. False for any other.
bool rateValue(std::string_view text, unsigned& first, unsigned& second);

// Whether text is a value the key takes; why tells what is wrong.
bool checkValue(Key key, std::string_view text, std::string& why);

class Configuration {
  public:
    const Value& get(Key key) const { return values_[size_t(key)]; }
    const std::string& text(Key key) const { return get(key).text; }
    // True when a layer above the default gave the key.
    bool given(Key key) const { return get(key).source != Source::Default; }

    // Sets a key from a layer, unless a higher layer already gave it; false (and why) for a
    // value the key does not take. Values of the environment are not checked: each program
    // reads its variables as it always has.
    bool set(Key key, std::string_view text, Source source, std::string origin, std::string& why,
             int line = 0);

    // The value a program uses when no layer gives the key (e.g. a directory it computes);
    // shown by describe as the built-in default.
    void setDefault(Key key, std::string text);

    // The file that was read ("" when there was none) and the link's lines of it.
    const std::string& fileName() const { return fileName_; }
    const std::vector<LinkLine>& linkLines() const { return linkLines_; }
    // The link's lines in the form of its own file, each on the line it had, so that the
    // link's reader names the same line numbers.
    std::string linkText() const;

    // Reads the text of the file at path into the file layer. False on the first bad line,
    // with an error naming the file, the line and the key.
    bool readFile(const std::string& path, std::string_view text, std::string& error);
    // Lays the environment's variables over the file (getenv).
    void readEnvironment();

    // One line per key, "key = value  (where from)", then the link's lines when there are any.
    std::string describe() const;

  private:
    Value values_[KEY_COUNT];
    std::string fileName_;
    std::vector<LinkLine> linkLines_;
};

// The file the programs read: $GBNET_CONFIG, else /etc/gabblenet/gabblenet.conf. An empty
// GBNET_CONFIG means no file at all.
std::string configPath();
inline constexpr const char* DEFAULT_CONFIG_PATH = "/etc/gabblenet/gabblenet.conf";

}  // namespace gbconfig
