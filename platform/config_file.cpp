/*
 * Loads the process-wide settings from an optional file and then the environment, and lets
 * command-line values be set on the same object. One static configuration holds the state:
 * loading, command-line setting and reset change it, while the getters and the description read
 * it. Reading the file is kept apart from parsing it, so an absent file can be told from an
 * unreadable one.
 */
#include "platform/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/exchange_protocol.h"
#include "platform/syscalls.h"

namespace {

// A configuration file is a few kilobytes; anything far larger is not one.
constexpr off_t CONFIG_FILE_LIMIT = 256 * 1024;

gbconfig::Configuration& processConfiguration() {
    static gbconfig::Configuration config;
    return config;
}

// Missing stands apart from Failed because only an absent file can be excused; a permission error,
// for instance, fails the load even when the file is optional.
enum class FileRead { Read, Missing, Failed };

FileRead readWholeFile(const std::string& path, std::string& text, std::string& error) {
    const SysCalls& sys = sysCalls();
    const int fd = sys.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        const int e = errno;
        error = "cannot read " + path + ": " + std::strerror(e);
        return e == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    struct stat st {};
    if (sys.fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        sys.close(fd);
        return FileRead::Failed;
    }
    // A file of exactly 262144 bytes passes; one byte more is refused before anything is read.
    if (!S_ISREG(st.st_mode) || st.st_size > CONFIG_FILE_LIMIT) {
        error = "cannot read " + path + ": " +
                (S_ISREG(st.st_mode) ? std::string("larger than a configuration file")
                                     : std::string("not a file"));
        sys.close(fd);
        return FileRead::Failed;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = sys.read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            sys.close(fd);
            return FileRead::Failed;
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
        // Checked again while reading, since the file can grow after fstat; text exceeds the limit
        // by at most one 4096-byte buffer before the read is given up.
        if (text.size() > size_t(CONFIG_FILE_LIMIT)) {
            error = "cannot read " + path + ": larger than a configuration file";
            sys.close(fd);
            return FileRead::Failed;
        }
    }
    sys.close(fd);
    return FileRead::Read;
}

}  // namespace

bool loadConfigurationFrom(gbconfig::Configuration& config, const std::string& path, bool mustExist,
                           std::string& error) {
    // An empty path skips the file even with mustExist set, leaving the environment as the only
    // source.
    if (!path.empty()) {
        std::string text;
        switch (readWholeFile(path, text, error)) {
        case FileRead::Read:
            if (!config.readFile(path, text, error)) return false;
            break;
        case FileRead::Missing:
            if (mustExist) return false;
            // The open failure left a message behind; an optional file's absence must not hand it
            // to a caller that gets true.
            error.clear();
            break;
        case FileRead::Failed:
            return false;
        }
    }
    config.readEnvironment();
    return true;
}

bool loadConfiguration(std::string& error) {
    const char* named = std::getenv("GBNET_CONFIG");
    // GBNET_CONFIG merely being set makes a non-empty path mandatory.
    return loadConfigurationFrom(processConfiguration(), gbconfig::configPath(), named != nullptr, error);
}

const gbconfig::Configuration& configuration() { return processConfiguration(); }

void resetConfiguration() { processConfiguration() = gbconfig::Configuration(); }

bool setConfigurationFromCommandLine(gbconfig::Key key, const std::string& text, const std::string& option,
                                     std::string& why) {
    return processConfiguration().set(key, text, gbconfig::Source::CommandLine, option, why);
}

// Precedence is command line, non-empty NODEWEAVER_DIR, file, then nullptr: with /a in the file
// and /b in the variable, the result is /b. The pointer is borrowed, so don't keep it across a
// configuration or environment change.
const char* configuredSocketDir() {
    const gbconfig::Value& v = configuration().get(gbconfig::Key::SocketDir);
    if (v.source == gbconfig::Source::CommandLine) return v.text.c_str();
    const char* env = std::getenv("NODEWEAVER_DIR");
    if (env != nullptr && *env != '\0') return env;
    if (v.source == gbconfig::Source::File) return v.text.c_str();
    return nullptr;
}

std::string describeConfiguration() {
    // Works on a copy, so the default directory filled in for display never reaches
    // configuredSocketDir.
    gbconfig::Configuration shown = configuration();
    char dir[256];
    if (!shown.given(gbconfig::Key::SocketDir) && exchangeSocketDir(dir, sizeof dir))
        shown.setDefault(gbconfig::Key::SocketDir, dir);
    std::string out = "# configuration file: ";
    const std::string path = gbconfig::configPath();
    if (!shown.fileName().empty())
        out += shown.fileName();
    else
        out += path.empty() ? std::string("none (GBNET_CONFIG is empty)") : "none (" + path + " not found)";
    out += "\n";
    return out + shown.describe();
}
