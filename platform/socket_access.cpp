// The socket directory's and the sockets' owner, group and modes, and the peers they take.
#include "platform/socket_access.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/config_file.h"
#include "platform/syscalls.h"

namespace {

std::string number(unsigned long n) { return std::to_string(n); }

}  // namespace

// Looks the name up in the group database first and reads it as a number only when that finds
// nothing, so a group whose name is all digits wins over the gid of that value. The result is
// reset at the start: after a failure, as after an empty name, it says "no group".
bool socketAccessFor(const char* name, SocketAccess& access, std::string& error) {
    access = SocketAccess{};
    if (name == nullptr || *name == '\0') return true;
    std::vector<char> buffer(16384);
    struct group entry = {};
    struct group* found = nullptr;
    int r = sysCalls().getgrnamR(name, &entry, buffer.data(), buffer.size(), &found);
    if (r == 0 && found != nullptr) {
        access.group = found->gr_gid;
    } else {
        // A number names the group as chown takes one.
        char* end = nullptr;
        errno = 0;
        unsigned long gid = strtoul(name, &end, 10);
        // strtoul would skip leading blanks and take a sign, so the first character must be a
        // digit; "12x" fails at *end and an overflow through errno. 4294967295 is refused because
        // chown reads that gid, (gid_t)-1, as "leave the group alone".
        if (*name < '0' || *name > '9' || *end != '\0' || errno != 0 || gid >= 0xFFFFFFFFul) {
            error = std::string("unknown socket group ") + name +
                    (r != 0 ? std::string(" (") + strerror(r) + ")" : std::string());
            return false;
        }
        access.group = static_cast<gid_t>(gid);
    }
    access.grouped = true;
    access.groupName = name;
    return true;
}

// The environment ranks between two sources that share one configuration value, so the value's
// source decides when to look at it. An empty variable counts as unset and lets the file's group
// through, while an empty value on the command line ends the search with no group.
bool socketAccessConfigured(SocketAccess& access, std::string& error) {
    const gbconfig::Value& v = configuration().get(gbconfig::Key::SocketGroup);
    if (v.source == gbconfig::Source::CommandLine) return socketAccessFor(v.text.c_str(), access, error);
    const char* env = getenv(SOCKET_GROUP_VARIABLE);
    if (env != nullptr && *env != '\0') return socketAccessFor(env, access, error);
    return socketAccessFor(v.source == gbconfig::Source::File ? v.text.c_str() : nullptr, access, error);
}

// Tries to create the directory first and takes EEXIST as "already there", which leaves no gap
// between a test and the creation. Only a directory made by this call is adjusted; one that
// existed is judged as it stands and never changed. Both cases then pass the same check.
bool prepareSocketDirectory(const char* dir, const SocketAccess& access, std::string& error,
                            DirectoryOwner owner) {
    const SysCalls& sys = sysCalls();
    const uid_t self = sys.getuid();
    const mode_t mode = access.grouped ? 0770 : 0700;
    if (sys.mkdir(dir, mode) == 0) {
        // Made here: its group and mode whatever the umask and the parent's setgid bit say.
        if ((access.grouped && sys.chown(dir, static_cast<uid_t>(-1), access.group) != 0) ||
            sys.chmod(dir, mode) != 0) {
            error = std::string(dir) + ": " + strerror(errno);
            return false;
        }
    } else if (errno != EEXIST) {
        error = std::string("cannot create ") + dir + ": " + strerror(errno);
        return false;
    }
    struct stat st = {};
    // lstat, so that a symbolic link at this name is seen as a link and fails S_ISDIR, instead of
    // its target being judged.
    if (sys.lstat(dir, &st) != 0) {
        error = std::string(dir) + ": " + strerror(errno);
        return false;
    }
    if (!access.grouped) {
        // All twelve mode bits count here: 02700 is refused although nobody else could enter.
        if (S_ISDIR(st.st_mode) && st.st_uid == self && (st.st_mode & 07777) == 0700) return true;
        error = std::string("refusing ") + dir + ": must be a directory of uid " + number(self) +
                " with mode 0700 (fix: chown " + number(self) + " '" + dir + "' && chmod 0700 '" + dir + "')";
        return false;
    }
    // Shared: nobody outside the group may enter it.
    const bool ownerFits = owner == DirectoryOwner::Anyone || st.st_uid == self || st.st_uid == 0;
    // Only the nine permission bits are compared, so 02770 and 01770 pass while 0750 does not.
    if (S_ISDIR(st.st_mode) && ownerFits && st.st_gid == access.group && (st.st_mode & 0777) == 0770)
        return true;
    error =
        std::string("refusing ") + dir + ": must be a directory" +
        (owner == DirectoryOwner::Anyone ? std::string() : " of uid " + number(self) + " (or root)") +
        " and group " + access.groupName + " with mode 0770 (fix: " +
        (owner == DirectoryOwner::Anyone ? std::string() : "chown " + number(self) + " '" + dir + "' && ") +
        "chgrp " + access.groupName + " '" + dir + "' && chmod 0770 '" + dir + "')";
    return false;
}

// Sets the group before the mode: the other way round, 0660 would for a moment let in the group
// the socket was created with. The uid -1 leaves the owner as it is.
bool shareSocket(const char* path, const SocketAccess& access, std::string& error) {
    const SysCalls& sys = sysCalls();
    if (access.grouped && sys.chown(path, static_cast<uid_t>(-1), access.group) != 0) {
        error = std::string("cannot give ") + path + " to group " + access.groupName + ": " + strerror(errno);
        return false;
    }
    if (sys.chmod(path, access.grouped ? 0660 : 0600) != 0) {
        error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Goes from the cheapest test to the dearest: same user, root or primary group, then the
// supplementary groups. Without a socket group even root is refused unless this process runs as
// root.
bool peerAllowed(int fd, const SocketAccess& access, uid_t* uid, pid_t* pid) {
    const SysCalls& sys = sysCalls();
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    // A short answer would leave fields at zero, and uid 0 would then pass for root.
    if (sys.getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    // Filled in before the verdict, so a refused peer can be logged too; left untouched when the
    // credentials could not be read.
    if (uid != nullptr) *uid = peer.uid;
    if (pid != nullptr) *pid = peer.pid;
    if (peer.uid == sys.getuid()) return true;
    if (!access.grouped) return false;
    if (peer.uid == 0 || peer.gid == access.group) return true;
    // The peer's supplementary groups, as they were when it connected.
    std::vector<gid_t> groups(64);
    // The option counts in bytes, not entries: 64 groups of 4 bytes make 256.
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (sys.getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
        // ERANGE tells the size it needs.
        if (errno != ERANGE || size == 0) return false;
        // For a peer with 100 groups size comes back as 400, which gives 101 entries; the one
        // extra covers a size that is no whole number of entries.
        groups.resize(size / sizeof(gid_t) + 1);
        size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (sys.getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return false;
    }
    // size now holds the bytes really filled in. The entries after them are still zero and would
    // match a socket group of gid 0.
    for (size_t i = 0; i < size / sizeof(gid_t) && i < groups.size(); ++i)
        if (groups[i] == access.group) return true;
    return false;
}

// The client's counterpart of peerAllowed, and stricter: being in the group is not enough. The
// directory's owner, read afresh at each call that gets this far, must be the uid at the other
// end, and the directory must still belong to the socket group.
bool serviceTrusted(int fd, const char* dir, const SocketAccess& access) {
    const SysCalls& sys = sysCalls();
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    if (sys.getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    if (peer.uid == sys.getuid()) return true;
    if (!access.grouped) return false;
    if (peer.uid == 0) return true;
    struct stat st = {};
    return sys.lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == peer.uid &&
           st.st_gid == access.group;
}
